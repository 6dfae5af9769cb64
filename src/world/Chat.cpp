// Chat: the CHAT_MESSAGE handler with its text check, speech to the instance, the hand-over of
// "/" lines, and the GENERAL_CHAT text packets. Main thread only.
#include "world/Chat.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "common/LogFile.h"
#include "common/Services.h"
#include "net/NetPacket.h"
#include "protocol/FieldReaders.h"
#include "protocol/Opcodes.h"
#include "protocol/PacketWriter.h"
#include "world/Agent.h"
#include "world/Character.h"
#include "world/Instance.h"
#include "world/Player.h"

namespace zelk {

namespace {

constexpr const char* kModule = ".\\src\\Chat";
constexpr size_t kCountAt = 2;   // u16 units, the prefix unit included
constexpr size_t kPrefixAt = 4;  // only its low byte selects
constexpr size_t kTextAt = 6;
constexpr int kFixedPart = 8;  // code, count, and four bytes behind the units

// Until command processing is installed no command is known.
void NoCommands(char* /*line*/, Player& player, Character* /*character*/) {
    SendServerText(Chat::kUnknownCommand, Chat::kServerMessageChannel, player.connectionId);
}

ChatCommandHook& CommandHook() {
    static ChatCommandHook hook = &NoCommands;
    return hook;
}

// A text the server handles: it fits the copy buffer, every unit is below 256, and it holds
// no "[" or "]" (which the game client reads as markup).
bool AcceptableText(const uint8_t* text, size_t units) {
    if (units > Chat::kMaxTextUnits) return false;
    for (size_t i = 0; i < units; ++i) {
        const uint8_t low = text[2 * i];
        const uint8_t high = text[2 * i + 1];
        if (high != 0 || low == '[' || low == ']') return false;
    }
    return true;
}

}  // namespace

std::vector<uint8_t> ChatTextBytes(const uint8_t* text, size_t units, uint8_t channel, uint16_t senderNumber) {
    if (text == nullptr || units == 0) return {};
    const size_t chunks = (units + Chat::kChunkUnits - 1) / Chat::kChunkUnits;
    PacketWriter writer;
    for (size_t i = 0; i < chunks; ++i) {
        const bool first = i == 0;
        const bool last = i + 1 == chunks;
        const size_t chunk = std::min(Chat::kChunkUnits, units - i * Chat::kChunkUnits);
        // Each count includes the markers and the terminator of its packet.
        const size_t count = chunk + (first ? 2 : 0) + (last ? 1 : 0);
        writer.PutCode(ServerOp::GENERAL_CHAT);
        writer.Put16(static_cast<uint16_t>(count));
        if (first) writer.Put32(Chat::kMarkers);
        writer.Write(text + 2 * i * Chat::kChunkUnits, 2 * chunk);
        if (last) writer.Put16(Chat::kTerminator);
    }
    if (senderNumber != 0) {
        writer.PutCode(ServerOp::GENERAL_CHAT_OWNER);
        writer.Put16(senderNumber);
    } else {
        writer.PutCode(ServerOp::GENERAL_CHAT_NO_OWNER);
        writer.Put16(0);
    }
    writer.Put8(channel);
    const std::span<uint8_t> bytes = writer.View();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void SendChatText(const uint8_t* text, size_t units, uint8_t channel, uint16_t senderNumber, uint16_t connectionId) {
    if (connectionId == 0) return;
    const std::vector<uint8_t> bytes = ChatTextBytes(text, units, channel, senderNumber);
    // One record; only a text of more than about 1400 units (longer than any chat message,
    // possible through broadcasts) leaves in several pieces of 2920 bytes.
    SendToConnection(connectionId, bytes.data(), bytes.size());
}

std::vector<uint8_t> WidenText(const char* text) {
    if (text == nullptr) return {};
    const size_t length = std::strlen(text);
    std::vector<uint8_t> wide(2 * length, 0);
    for (size_t i = 0; i < length; ++i) wide[2 * i] = static_cast<uint8_t>(text[i]);
    return wide;
}

void SendServerText(const char* text, uint8_t channel, uint16_t connectionId) {
    const std::vector<uint8_t> wide = WidenText(text);
    SendChatText(wide.data(), wide.size() / 2, channel, 0, connectionId);
}

void SendTextToInstance(Instance& instance, const uint8_t* text, size_t units, uint8_t channel, uint16_t senderNumber) {
    if (text == nullptr || units == 0) return;
    for (const auto& [id, agent] : instance.Agents()) {
        if (agent->IsPlayerAgent()) {
            SendChatText(text, units, channel, senderNumber, agent->character->ConnectionId());
        }
    }
}

void SetChatCommandHook(ChatCommandHook hook) {
    CommandHook() = hook != nullptr ? hook : &NoCommands;
}

int ChatMessageHandler(NetPacket& packet, Player* player) {
    uint16_t count = 0;
    const uint8_t* end = packet.data != nullptr && packet.length > 0 ? packet.data + packet.length : nullptr;
    if (end == nullptr || !ReadU16(packet.data + kCountAt, end, count) ||
        packet.length < static_cast<int>(count) * 2 + kFixedPart) {
        if (LogFile* log = Svc().coreLog) {
            log->SetLocation(kModule, "ChatMessageHandler", __LINE__);
            log->Warning("CHAT_MESSAGE of %d bytes is not whole!", static_cast<int>(packet.length));
        }
        return -1;
    }
    // Whatever the prefix, exactly this message is used up: what follows it is the next one.
    const int length = static_cast<int>(count) * 2 + kFixedPart;
    if (player == nullptr || player->character == nullptr || count == 0) return length;
    Character& character = *player->character;
    Agent* agent = character.agent;
    if (agent == nullptr || agent->instance == nullptr) return length;

    const uint8_t prefix = packet.data[kPrefixAt];
    if (prefix != '!' && prefix != '$' && prefix != '/') return length;  // ignored

    const uint8_t* text = packet.data + kTextAt;
    const size_t units = static_cast<size_t>(count) - 1;
    if (!AcceptableText(text, units)) {
        SendServerText(Chat::kRejected, Chat::kServerMessageChannel, player->connectionId);
        return length;
    }

    if (prefix == '!' || prefix == '$') {
        const uint8_t channel = prefix == '!' ? Chat::kSpeechChannel : Chat::kSecondSpeechChannel;
        SendTextToInstance(*agent->instance, text, units, channel, static_cast<uint16_t>(character.playerNumber));
        return length;
    }

    // "/": a command line, narrowed in a writable buffer that always ends in a zero unit.
    uint8_t line[Chat::kTextBuffer] = {};
    std::memcpy(line, text, 2 * units);
    NarrowInPlace(line, sizeof(line));
    CommandHook()(reinterpret_cast<char*>(line), *player, &character);
    return length;
}

void AddChatHandlers(ClientHandlers& handlers) {
    handlers[ClientOp::CHAT_MESSAGE] = &ChatMessageHandler;
}

}  // namespace zelk
