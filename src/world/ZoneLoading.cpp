// ZoneLoading: the load prompt, the item stream, the spawn point and the zone-data burst, byte
// by byte, and the handlers of the three loading requests. Main thread only.
#include "world/ZoneLoading.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

#include "common/CoreLogAt.h"
#include "common/LogFile.h"
#include "common/PerfClock.h"
#include "common/Services.h"
#include "items/ItemPackets.h"
#include "net/Server.h"
#include "protocol/OpcodeTable.h"
#include "protocol/Opcodes.h"
#include "protocol/PacketMan.h"
#include "protocol/PacketWriter.h"
#include "world/Agent.h"
#include "world/Character.h"
#include "world/Chat.h"
#include "world/EnterGame.h"
#include "world/Instance.h"
#include "world/Player.h"
#include "world/Zones.h"

namespace zelk {

// Defined outside the anonymous namespace because the header declares it extern; SendZoneData
// writes all 256 bytes unchanged right after the u16 64 of INSTANCE_START_STREAM.
const std::array<uint8_t, 256> kStartStreamBlock = {
    0x06, 0x44, 0x42, 0xd6, 0x56, 0x09, 0x44, 0x22, 0x38, 0x9b, 0x3d, 0x00, 0x40, 0x27, 0x40, 0x01,  // 0
    0x90, 0x84, 0x00, 0x23, 0x75, 0xf0, 0x93, 0x01, 0x25, 0x63, 0x6b, 0x52, 0x2e, 0x5c, 0xff, 0xdf,  // 16
    0xe7, 0x9d, 0x6f, 0xdf, 0x7f, 0x7b, 0xff, 0x3a, 0x26, 0x8c, 0x9b, 0xbf, 0x10, 0xea, 0x48, 0xf0,  // 32
    0xdb, 0xff, 0xfd, 0x9b, 0xc0, 0xff, 0xff, 0xd9, 0xff, 0xff, 0xfb, 0x1d, 0x00, 0x00, 0x00, 0x00,  // 48
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 64
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 80
    0x04, 0x91, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x01, 0x20, 0x40, 0x00, 0x04, 0x00, 0x12, 0x00,  // 96
    0x00, 0x00, 0x00, 0x20, 0x00, 0x21, 0x04, 0x41, 0x02, 0x00, 0x08, 0x00, 0x20, 0x00, 0x00, 0x00,  // 112
    0x00, 0x00, 0x08, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00,  // 128
    0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 144
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x10, 0x00, 0x00, 0x48, 0x00, 0xb0, 0xe0,  // 160
    0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64, 0x03, 0x10, 0x00, 0x00, 0x0c, 0x00, 0x40, 0x00,  // 176
    0x00, 0xfc, 0xff, 0xff, 0xff, 0xbf, 0xff, 0xff, 0x3f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 192
    0x00, 0x00, 0xc0, 0x48, 0x08, 0x00, 0x80, 0xc8, 0x00, 0x00, 0x00, 0x00, 0x00, 0xfe, 0xff, 0x01,  // 208
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 224
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,  // 240
};

namespace {

// Module name that CoreLogAt takes, with the function name and __LINE__, to place the warning and
// error lines below.
constexpr const char* kModule = ".\\src\\ZoneLoading";

// The map description that follows MAP_DATA's u32 8 and u16 16.
constexpr uint8_t kMapDataBytes[28] = {0xdf, 0x02, 0x3c, 0x03, 0x3b, 0x03, 0x3b, 0x03, 0x3b, 0x03,
                                       0x3c, 0x02, 0x3c, 0x02, 0xff, 0x9d, 0,    0,    0,    0,
                                       0,    0,    0,    0,    0,    0,    0,    0};
// Written after kCharacterInfoCode and the agent id, led by their count as a u16 (std::size gives
// 9).
constexpr uint32_t kCharacterInfoWords[9] = {37, 39, 40, 10, 11, 10, 12, 13, 12};
// The u32 that FADE_INTO_MAP carries after the agent id.
constexpr uint32_t kFadeIntoMapValue = 3;

// Page packet kinds with their values, and the bytes that follow each.
constexpr uint8_t kBagPageKind = 1;
constexpr uint8_t kBagPageValue = 0;
constexpr uint8_t kBagMarker = 20;
constexpr uint8_t kEquippedPageKind = 2;
constexpr uint8_t kEquippedPageValue = 10;
constexpr uint8_t kEquippedMarker = 7;
// Slot byte of INSTANCE_LOAD_WEAPON_BAR_SLOT, which then carries two u32 zeros.
constexpr uint8_t kWeaponBarSlot = 3;

// Timer values 0 mean "never"; a time stamp taken in the clock's first millisecond is 1.
int32_t TimerNow() {
    // std::max works on the unsigned reading before the cast, so a reading of 0 ms becomes 1 and
    // every later reading passes unchanged.
    return static_cast<int32_t>(std::max<uint32_t>(PerfClock::NowMs(), 1));
}

void Send(const Character& character, PacketWriter& writer) {
    const std::span<uint8_t> bytes = writer.View();
    SendToConnection(character.ConnectionId(), bytes.data(), bytes.size());
}

// Write runs only on a non-empty buffer, so an agent packet builder that returns nothing leaves
// the burst as it was.
void Append(PacketWriter& writer, const PacketBytes& bytes) {
    if (!bytes.empty()) writer.Write(bytes.data(), bytes.size());
}

// A new id from the character's inventory pool for an item that is written again; the id its
// earlier stream gave it goes back first, so repeated requests cannot drain the pool.
uint32_t StreamItemId(Character& character, const PlayerItem& item) {
    IdPool32* pool = character.inventoryIdPool;
    if (pool == nullptr) return 0;
    if (item.streamId != 0) pool->Release(item.streamId);
    // The new id is only returned; this function leaves item.streamId as it was.
    return pool->Allocate();
}

// page is pre-incremented and written back through the reference: from kFirstItemPage 300 the
// first page is 301, the next 302, and the caller's counter holds the number that the following
// items are put on.
void PutPage(PacketWriter& writer, uint16_t streamId, uint8_t kind, uint8_t value, uint16_t& page) {
    writer.PutCode(ServerOp::ITEM_PAGE_PACKET);
    writer.Put16(streamId);
    writer.Put8(kind);
    writer.Put8(value);
    writer.Put16(++page);
}

// Every item of the location with a new id and its item packets on the page.
void PutItemsAt(PacketWriter& writer, Character& character, uint8_t location, uint16_t page, uint16_t streamId) {
    for (auto& [serial, item] : character.items) {
        if (item.location != location) continue;
        // Each chosen item gives back its earlier stream id and draws a new one before its packets
        // go on the page just opened; items come in the map's order, chosen by location alone.
        WriteItemPackets(item, StreamItemId(character, item), page, streamId, writer);
    }
}

// The canned interface packet under the GUI-info code and this stream's id, if it is there.
void PutInterfaceInfo(PacketWriter& writer, uint16_t streamId) {
    PacketMan* packets = Svc().packets;
    const OpcodeTable* opcodes = Svc().opcodes;
    uint16_t code = 0;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (packets != nullptr) {
        // The directory is set on the shared PacketMan before each lookup, so the find does not
        // depend on what another caller set last.
        packets->SetDirectory(kPacketDirectory);
        data = packets->Find(kInterfaceInfoPacket, size);
    }
    // At least 4 bytes are needed for the code and stream id patched in below; a shorter or
    // missing packet, a missing opcode table or an unknown GUI-info code each skip the packet with
    // one warning, and the stream goes on without it.
    if (data == nullptr || size < 4 || opcodes == nullptr ||
        !opcodes->ServerCode(ServerOp::INSTANCE_LOAD_GUI_INFO, code)) {
        if (LogFile* log = CoreLogAt(kModule, "SendItemStream", __LINE__)) {
            log->Warning("No usable canned packet %s%s: the item stream goes without INSTANCE_LOAD_GUI_INFO.",
                         kPacketDirectory, kInterfaceInfoPacket);
        }
        return;
    }
    // Patching a copy leaves the bytes PacketMan returned as they were, ready for the next stream.
    std::vector<uint8_t> bytes(data, data + size);
    // Bytes 0-1 take the server code and 2-3 the stream id, low byte first: code 0x1234 with
    // stream 5 gives 34 12 05 00.
    bytes[0] = static_cast<uint8_t>(code);
    bytes[1] = static_cast<uint8_t>(code >> 8);
    bytes[2] = static_cast<uint8_t>(streamId);
    bytes[3] = static_cast<uint8_t>(streamId >> 8);
    writer.Write(bytes.data(), bytes.size());
}

void PutPartyWindows(PacketWriter& writer, uint16_t playerNumber) {
    // Six party-window packets, each naming the player's own number; only PARTY_WINDOW6 carries 0
    // instead.
    writer.PutCode(ServerOp::PARTY_WINDOW);
    writer.Put16(playerNumber);
    writer.Put16(playerNumber);
    writer.PutCode(ServerOp::PARTY_WINDOW2);
    writer.Put16(playerNumber);
    writer.PutCode(ServerOp::PARTY_WINDOW3);
    writer.Put16(playerNumber);
    writer.Put16(playerNumber);
    writer.Put8(1);
    writer.PutCode(ServerOp::PARTY_WINDOW4);
    writer.Put16(playerNumber);
    writer.PutCode(ServerOp::PARTY_WINDOW5);
    writer.Put16(playerNumber);
    writer.Put8(1);
    writer.PutCode(ServerOp::PARTY_WINDOW6);
    writer.Put16(0);
}

}  // namespace

bool SendLoadPrompt(Character& character) {
    Instance* instance = character.agent != nullptr ? character.agent->instance : nullptr;
    // Returns false before anything is allocated or sent when there is no instance or no
    // connection, so the next call of the character update tries again.
    if (instance == nullptr || character.ConnectionId() == 0) return false;
    // The number is drawn once and kept on the character, so retries and repeated prompts reuse
    // it.
    if (character.playerNumber == Character::kNoPlayerNumber) {
        character.playerNumber = instance->PlayerNumberPool().Allocate();
    }
    PacketWriter writer;
    writer.PutCode(ServerOp::INSTANCE_LOAD_CHARACTER_NAME);
    const size_t length = character.NameLength();
    // The name goes out as a u16 count and one u16 per character, each byte widened as unsigned:
    // "Ann" becomes 03 00 41 00 6E 00 6E 00.
    writer.Put16(static_cast<uint16_t>(length));
    for (size_t i = 0; i < length; ++i) writer.Put16(static_cast<uint8_t>(character.name[i]));
    writer.PutCode(ServerOp::INSTANCE_LOAD_DISTRICT_INFO);
    writer.Put32(character.playerNumber);
    writer.Put16(instance->ZoneId());
    writer.Put8(0);
    writer.Put16(1);
    writer.Put16(0);
    writer.Put8(0);
    writer.Put8(0);
    Send(character, writer);
    return true;
}

void SendItemStream(Character& character) {
    Instance* instance = character.agent != nullptr ? character.agent->instance : nullptr;
    // Without an instance nothing is sent and the spawn-prompt timer is left as it was.
    if (instance == nullptr) return;
    // A repeated request gets a fresh stream; the earlier stream's id goes back first.
    if (character.itemStreamId != 0) instance->ItemStreamPool().Release(static_cast<uint16_t>(character.itemStreamId));
    const uint16_t streamId = instance->ItemStreamPool().Allocate();
    // Kept as int16_t on the character; ids from 32768 up read back negative there, and the
    // uint16_t cast on release restores the same bits.
    character.itemStreamId = static_cast<int16_t>(streamId);
    uint16_t page = kFirstItemPage;

    PacketWriter writer;
    writer.PutCode(ServerOp::INSTANCE_LOAD_CHARINFO_HEAD1);
    writer.Put16(streamId);
    writer.Put8(0);
    writer.PutCode(ServerOp::INSTANCE_LOAD_CHARINFO_HEAD2);
    writer.Put16(streamId);
    writer.Put8(0);
    if (LogFile* log = Svc().coreLog) log->Info("Num items %d", static_cast<int>(character.items.size()));

    // Only the first equipped item opens the equipped page, and PutItemsAt then writes every
    // equipped item on it, so later equipped entries of this loop are skipped.
    bool equippedWritten = false;
    for (auto& [serial, item] : character.items) {
        if (item.location == ItemLocation::Bag) {
            // The bag itself is written with its fresh id and no page (nullopt), then its page
            // opens with marker 20 and that same id, and the InBag items follow on it.
            const uint32_t bagId = StreamItemId(character, item);
            WriteItemPackets(item, bagId, std::nullopt, streamId, writer);
            PutPage(writer, streamId, kBagPageKind, kBagPageValue, page);
            writer.Put8(kBagMarker);
            writer.Put32(bagId);
            PutItemsAt(writer, character, ItemLocation::InBag, page, streamId);
        } else if (item.location == ItemLocation::Equipped && !equippedWritten) {
            equippedWritten = true;
            // Kind 2 with value 10, then marker 7 and two u16 zeros, head the page of equipped
            // items.
            PutPage(writer, streamId, kEquippedPageKind, kEquippedPageValue, page);
            writer.Put8(kEquippedMarker);
            writer.Put16(0);
            writer.Put16(0);
            PutItemsAt(writer, character, ItemLocation::Equipped, page, streamId);
        }
    }

    writer.PutCode(ServerOp::INSTANCE_LOAD_WEAPON_BAR_SLOT);
    writer.Put16(streamId);
    writer.Put8(kWeaponBarSlot);
    writer.Put32(0);
    writer.Put32(0);
    PutInterfaceInfo(writer, streamId);
    writer.PutCode(ServerOp::INSTANCE_LOAD_CHARINFO_TERMINATOR);
    writer.Put8(0);
    writer.Put16(instance->ZoneId());
    writer.Put32(0);
    Send(character, writer);
    // Set only after a full send, so the early return above leaves the timer untouched.
    character.spawnRequestTime = TimerNow();
}

void SendSpawnPoint(Character& character) {
    // Restarted before the once-only check, so a repeated request after the point was sent still
    // restarts the timer.
    character.spawnRequestTime = TimerNow();
    if (character.GetFlag(CharacterFlag::SpawnPointSent)) return;
    Agent* agent = character.agent;
    Instance* instance = agent != nullptr ? agent->instance : nullptr;
    const ZoneTable* zones = Svc().zones;
    // The zone comes from the instance's zone index; any missing link in that chain gives null and
    // leads to the kick below.
    const Zone* zone = (instance != nullptr && zones != nullptr) ? zones->At(instance->ZoneIndex()) : nullptr;
    const OpcodeTable* opcodes = Svc().opcodes;
    uint16_t code = 0;
    if (zone == nullptr || opcodes == nullptr || !opcodes->ServerCode(ServerOp::INSTANCE_LOAD_SPAWN_POINT, code)) {
        // Entering refuses zones that are not loaded, so this instance was made some other way.
        if (LogFile* log = CoreLogAt(kModule, "SendSpawnPoint", __LINE__)) {
            log->Error("Zone %u is not loaded: no spawn point for connection %u, kicked.",
                       instance != nullptr ? static_cast<unsigned>(instance->ZoneId()) : 0u,
                       static_cast<unsigned>(character.ConnectionId()));
        }
        if (Server* server = Svc().gameServer) server->Kick(static_cast<int16_t>(character.ConnectionId()));
        return;
    }
    // The agent is moved to the zone's spawn coordinates, with 0 as the third value, before the
    // packet announces them.
    agent->SetPosition(zone->spawnX, zone->spawnY, 0.0f);

    PacketWriter writer;
    // Only the low byte of the code is written; with flag 1, mapID, two floats and a u32 zero the
    // packet is 1+1+4+4+4+4 = 18 bytes, the header's kSpawnPointPacketSize.
    writer.Put8(static_cast<uint8_t>(code));
    writer.Put8(0x01);
    writer.Put32(static_cast<uint32_t>(zone->mapID));
    writer.PutFloat(zone->spawnX);
    writer.PutFloat(zone->spawnY);
    writer.Put32(0);
    Send(character, writer);
    character.SetFlag(CharacterFlag::SpawnPointSent, true);
    character.lastPing = 1;
}

void SendZoneData(Character& character) {
    Agent* agent = character.agent;
    Instance* instance = agent != nullptr ? agent->instance : nullptr;
    // Both an instance and agent->state are required; without them nothing is sent and the
    // character does not enter the world.
    if (instance == nullptr || agent->state == nullptr) return;
    const uint32_t agentId = agent->agentId;

    PacketWriter writer;
    writer.PutCode(ServerOp::INSTANCE_START_STREAM);
    writer.Put16(64);
    writer.Write(kStartStreamBlock.data(), kStartStreamBlock.size());
    writer.PutCode(ServerOp::BEGIN_MY_CHARACTER_INFO);
    writer.Write("yalp", 4);
    Append(writer, agent->FreeAttributePointsPacket(0));
    Append(writer, agent->PrivateProfessionPacket(0));
    Append(writer, agent->SkillBarPacket(0));
    writer.PutCode(ServerOp::PREPARE_FOR_MAP_DATA);
    writer.Put32(64);
    writer.Put32(128);
    writer.Put32(32);
    writer.PutCode(ServerOp::MAP_DATA);
    writer.Put32(8);
    writer.Put16(16);
    writer.Write(kMapDataBytes, sizeof(kMapDataBytes));
    Append(writer, agent->PrivateStatsPacket(0));
    Append(writer, agent->PlayerAppearancePacket(0));
    Append(writer, agent->SetMoralePacket(0));
    Append(writer, agent->PublicProfessionComboPacket(0));
    Append(writer, agent->VitalStatusPacket(0));
    // Written with Put16 as a raw number, not through PutCode and the opcode table.
    writer.Put16(kCharacterInfoCode);
    writer.Put32(agentId);
    writer.Put16(static_cast<uint16_t>(std::size(kCharacterInfoWords)));
    for (uint32_t word : kCharacterInfoWords) writer.Put32(word);
    Append(writer, agent->MiscCapePacket(0));
    Append(writer, agent->OwnEquippedItemsPacket(0));

    character.SetFlag(CharacterFlag::InWorld, true);

    // The others to the newcomer (inside the burst), then the newcomer to each player.
    for (const auto& [id, other] : instance->Agents()) {
        // Skips this agent, detached agents and agents without a character; of the rest only
        // characters already in the world are shown.
        if (other.get() == agent || other->detached != 0 || other->character == nullptr) continue;
        // With connection 0 the result of SendAgentTo is appended to this burst; the next loop
        // passes a real connection id and drops the result.
        if (other->character->IsInWorld()) Append(writer, instance->SendAgentTo(*other->character, 0));
    }
    for (const auto& [id, other] : instance->Agents()) {
        // Only player agents other than this one receive the newcomer; unlike the loop above, the
        // other character's InWorld flag is not checked.
        if (other.get() == agent || !other->IsPlayerAgent()) continue;
        // These go out at once, so the other players get the newcomer before the newcomer's own
        // burst is sent below.
        instance->SendAgentTo(character, other->character->ConnectionId());
    }

    Append(writer, agent->AvailableSkillsPacket(0));
    writer.PutCode(ServerOp::FADE_INTO_MAP);
    writer.Put32(agentId);
    writer.Put32(kFadeIntoMapValue);
    PutPartyWindows(writer, static_cast<uint16_t>(character.playerNumber));
    Send(character, writer);

    // Stored persistent packets and Init follow the burst's Send, so the client gets the whole
    // burst first.
    instance->SendStoredPersistent(character);
    agent->Init();

    // A server message to this player alone, as command replies travel.
    const Player* owner = character.owner;
    // Needs an owning Player with NoPassword set; the notice goes to that player's connection id.
    if (owner != nullptr && (owner->flags & PlayerFlags::NoPassword) != 0) {
        SendServerText(kNoPasswordNotice, Chat::kServerMessageChannel, owner->connectionId);
    }
}

int RequestItemsHandler(NetPacket&, Player* player) {
    if (Character* character = PlacedCharacter(player)) {
        SendItemStream(*character);
        if (LogFile* log = Svc().coreLog) log->Info("CharInfo sent");
    }
    // The fixed length is returned whether or not a stream was sent, so the request is consumed
    // either way.
    return kRequestItemsLength;
}

int RequestSpawnPointHandler(NetPacket&, Player* player) {
    if (Character* character = PlacedCharacter(player)) SendSpawnPoint(*character);
    return kRequestSpawnPointLength;
}

int RequestZoneDataHandler(NetPacket&, Player* player) {
    if (Character* character = PlacedCharacter(player)) SendZoneData(*character);
    return kRequestZoneDataLength;
}

void AddZoneLoadingHandlers(ClientHandlers& handlers) {
    handlers[ClientOp::INSTANCE_LOAD_REQUEST_ITEMS] = &RequestItemsHandler;
    handlers[ClientOp::INSTANCE_LOAD_REQUEST_SPAWN_POINT] = &RequestSpawnPointHandler;
    handlers[ClientOp::INSTANCE_LOAD_REQUEST_ZONE_DATA] = &RequestZoneDataHandler;
    SetLoadPromptSender(&SendLoadPrompt);
}

}  // namespace zelk
