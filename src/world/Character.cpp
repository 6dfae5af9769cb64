// Character: construction, appearance and items, and the per-pass character update (ping,
// time sync, load prompt, forced spawn request). Main thread only.
#include "world/Character.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/LogFile.h"
#include "common/PerfClock.h"
#include "common/Services.h"
#include "net/NetPacket.h"
#include "net/Server.h"
#include "protocol/OpcodeTable.h"
#include "protocol/Opcodes.h"
#include "protocol/PacketWriter.h"
#include "world/Agent.h"
#include "world/Player.h"

namespace zelk {

namespace {

constexpr const char* kModule = ".\\src\\Agent";
// Must equal the dispatcher's ping tag, so that the PKT_SENT record of this packet stores the send
// time in the player's pingSentAt.
constexpr uint8_t kPingSentTag = 1;  // PKT_SENT of a ping record: the dispatcher notes the time

// A function-local static holds the installed sender; it stays null until SetLoadPromptSender is
// called, and Update skips the load prompt while it is null.
LoadPromptSender& PromptSender() {
    static LoadPromptSender sender = nullptr;
    return sender;
}

// Milliseconds from then to now on the 32-bit clock; negative when then lies ahead (a time
// stored while the clock was below the reserved values 0 and 1).
int32_t Since(uint32_t now, uint32_t then) {
    // The unsigned difference wraps before the cast to signed, so a clock that passed zero still
    // gives the true gap: now 10 and then 0xFFFFFFF0 give 26.
    return static_cast<int32_t>(now - then);
}

}  // namespace

void AppendTimeSync(PacketWriter& writer, Character& character, uint32_t now) {
    writer.PutCode(ServerOp::CLIENT_IM_HERE);
    // The field is the time since the previous sync: lastTimeSync 1000 and now 1600 write 600.
    // While lastTimeSync is still 0, the field is now itself.
    writer.Put32(now - static_cast<uint32_t>(character.lastTimeSync));
    character.lastTimeSync = static_cast<int32_t>(now);
}

void SetLoadPromptSender(LoadPromptSender sender) {
    PromptSender() = sender;
}

uint8_t ProfessionDigit(uint32_t value, size_t digit) {
    char text[16];
    // Lowercase "%x" makes a digit a-f fail the '0'..'9' test and give 0. Sixteen bytes hold the
    // at most eight hex digits and the zero. A digit index past the text also gives 0.
    std::snprintf(text, sizeof(text), "%x", value);
    if (digit >= std::strlen(text)) return 0;
    const char c = text[digit];
    return (c >= '0' && c <= '9') ? static_cast<uint8_t>(c - '0') : 0;
}

Character::Character(const char* name, Player* owner) : owner(owner) {
    if (name != nullptr) {
        // The length is capped at 49, so name[n] stays inside the 50-byte field; a longer name is
        // cut to its first 49 characters.
        const size_t n = strnlen(name, kNameField - 1);
        std::memcpy(this->name, name, n);
        this->name[n] = '\0';
    }
}

bool Character::GetFlag(int bit) const {
    return bit >= 0 && bit < 32 && ((flags >> bit) & 1u) != 0;
}

void Character::SetFlag(int bit, bool on) {
    if (bit < 0 || bit >= 32) return;
    if (on) {
        flags |= 1u << bit;
    } else {
        flags &= ~(1u << bit);
    }
}

uint16_t Character::ConnectionId() const {
    // Connection 0 is read as "nobody to send to" by SendTimeSync and SendChatText.
    return (IsGhost() || owner == nullptr) ? 0 : owner->connectionId;
}

uint32_t Character::AccountId() const {
    return (IsGhost() || owner == nullptr) ? 0 : owner->accountId;
}

size_t Character::NameLength() const {
    return strnlen(name, kNameField - 1);
}

void Character::SetAppearance(uint32_t value, size_t index) {
    if (index >= kAppearance) return;
    appearance[index] = static_cast<uint8_t>(value);
    if (index == 2 && agent != nullptr && agent->state != nullptr) {
        agent->state->primaryProfession = ProfessionDigit(value, 0);
    }
}

void Character::SetSecondaryProfession(uint8_t value) {
    if (agent != nullptr && agent->state != nullptr) agent->state->secondaryProfession = value;
}

void Character::SetEquipment(size_t piece, const PlayerItem& item) {
    if (piece >= kArmourPieces) return;
    // Only the serial is stored; EquippedItem finds the item only if the same serial is also in
    // items. Piece 4 lands in entry 6, the last of the seven.
    equipment[piece + 2] = item.serial;
}

void Character::AddItem(const PlayerItem& item) {
    auto existing = items.find(item.serial);
    // An id of 0 means none was given, so only nonzero ids go back to their pools.
    if (existing != items.end()) {
        // A second item under the same id replaces the first; its ids go back first.
        if (existing->second.streamId != 0 && inventoryIdPool != nullptr) {
            inventoryIdPool->Release(existing->second.streamId);
        }
        if (existing->second.agentItemId != 0 && itemIdPool != nullptr) {
            itemIdPool->Release(existing->second.agentItemId);
        }
    }
    PlayerItem copy = item;
    // The stored copy always gets a fresh agent-item id, or 0 when there is no pool. Its streamId
    // is taken unchanged from the item passed in.
    copy.agentItemId = itemIdPool != nullptr ? itemIdPool->Allocate() : 0;
    items.insert_or_assign(copy.serial, copy);
}

void Character::ReleaseItemIds() {
    for (auto& [id, item] : items) {
        if (item.streamId != 0 && inventoryIdPool != nullptr) inventoryIdPool->Release(item.streamId);
        if (item.agentItemId != 0 && itemIdPool != nullptr) itemIdPool->Release(item.agentItemId);
    }
    items.clear();
}

const PlayerItem* Character::EquippedItem(size_t slot) const {
    // Entry value 0 means empty. A serial with no entry in items also gives null.
    if (slot >= kEquipment || equipment[slot] == 0) return nullptr;
    auto it = items.find(equipment[slot]);
    return it == items.end() ? nullptr : &it->second;
}

void Character::SendTimeSync() {
    const uint16_t connectionId = ConnectionId();
    if (connectionId == 0) return;
    PacketWriter writer;
    AppendTimeSync(writer, *this, PerfClock::NowMs());
    const std::span<uint8_t> bytes = writer.View();
    SendToConnection(connectionId, bytes.data(), bytes.size());
}

void Character::Update() {
    // Nothing happens until the CLIENT_SEED handler has set encrypted, so no packet is sent before
    // SERVER_SEED.
    if (IsGhost() || owner == nullptr || owner->encrypted == 0) return;
    const uint32_t now = PerfClock::NowMs();
    Server* server = Svc().gameServer;

    if (IsInWorld()) {
        // lastPing 1 asks for the first ping at once.
        if (lastPing != 0 && (lastPing == 1 || Since(now, lastPing) > kPingInterval)) {
            // The ping packet carries a time sync as well, which restarts the time-sync clock. The
            // separate sync below therefore waits a further 500 ms.
            PacketWriter writer;
            writer.PutCode(ServerOp::PING);
            AppendTimeSync(writer, *this, now);
            int16_t length = 0;
            uint8_t* bytes = writer.Finish(length);
            if (server != nullptr && bytes != nullptr) {
                NetPacket packet;
                packet.connectionId = static_cast<int16_t>(owner->connectionId);
                packet.data = bytes;
                packet.length = length;
                packet.tag = kPingSentTag;
                // The notify flag makes the server report the sent packet, and the tag lets the
                // dispatcher tell it apart as a ping.
                packet.flags = PKT_FLAG_NOTIFY_SENT;
                server->QueueSend(packet);
            }
            lastPing = std::max<uint32_t>(now, 2);  // never the "off" or "ping now" values
        }
        // The time sync stays off while lastTimeSync is 0. Returning here skips the load prompt
        // and the spawn request for a character in the world.
        if (lastTimeSync != 0 && Since(now, static_cast<uint32_t>(lastTimeSync)) >= kTimeSyncInterval) SendTimeSync();
        return;
    }

    if (!GetFlag(CharacterFlag::LoadInfoSent)) {
        LoadPromptSender sender = PromptSender();
        // The prompt is tried again on every pass until the sender reports that it went out.
        if (sender != nullptr && sender(*this)) SetFlag(CharacterFlag::LoadInfoSent, true);
    }
    if (spawnRequestTime != 0 && Since(now, static_cast<uint32_t>(spawnRequestTime)) > kSpawnPrompt) {
        // Handled as if the client had asked for its spawn point.
        uint16_t code = 0;
        const OpcodeTable* opcodes = Svc().opcodes;
        // If the code cannot be looked up, nothing is injected, but the warning is still logged.
        if (server != nullptr && opcodes != nullptr &&
            opcodes->ServerCode(ServerOp::INSTANCE_LOAD_REQUEST_SPAWN_POINT, code)) {
            // The message is only the opcode, written low byte first.
            uint8_t message[2] = {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8)};
            NetPacket packet;
            packet.connectionId = static_cast<int16_t>(owner->connectionId);
            packet.data = message;
            packet.length = 2;
            packet.time = now;
            // It is handed in as a received message, so the normal client dispatch processes it.
            server->InjectReceived(packet);
        }
        if (LogFile* log = Svc().coreLog) {
            log->SetLocation(kModule, "Character::Update", __LINE__);
            log->Warning("Forcing Spawn Point Packet!");
        }
    }
}

}  // namespace zelk
