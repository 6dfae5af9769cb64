// Chat: CHAT_MESSAGE from game clients (speech to the instance on channel 3 or 12, "/" lines
// for command processing) and the GENERAL_CHAT text packets that carry a text to one player.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/PopulateOpcodeTable.h"

namespace zelk {

struct NetPacket;
struct Player;
class Character;
class Instance;

namespace Chat {
constexpr uint8_t kSpeechChannel = 3;          // "!"
constexpr uint8_t kSecondSpeechChannel = 12;   // "$"
constexpr uint8_t kServerMessageChannel = 13;  // replies and notices to one player
constexpr size_t kChunkUnits = 119;            // UTF-16 units of text in one GENERAL_CHAT
constexpr uint32_t kMarkers = 0x01070108;      // units 0x0108, 0x0107 before the first chunk
constexpr uint16_t kTerminator = 0x0001;       // unit after the last chunk
constexpr size_t kTextBuffer = 250;            // bytes of the copy of a received text
constexpr size_t kMaxTextUnits = 124;          // units that fit the copy with a zero unit behind
constexpr const char* kRejected = "Message rejected.";
constexpr const char* kUnknownCommand = "Unknown Command";
}  // namespace Chat

// Builds the text packets for one receiver: GENERAL_CHAT pieces of at most 119 units (markers
// before the first, terminator after the last), the sender (GENERAL_CHAT_OWNER with its player
// number, or GENERAL_CHAT_NO_OWNER when senderNumber is 0) and the channel byte. text holds
// units UTF-16LE units (2 bytes each). Empty for a null text or no units.
std::vector<uint8_t> ChatTextBytes(const uint8_t* text, size_t units, uint8_t channel, uint16_t senderNumber);
// Queues ChatTextBytes to the connection as one record. Nothing for a null text, no units or
// connection 0.
void SendChatText(const uint8_t* text, size_t units, uint8_t channel, uint16_t senderNumber, uint16_t connectionId);
// A narrow text as UTF-16LE units (each character c becomes c, 0), without a terminator.
std::vector<uint8_t> WidenText(const char* text);
// A narrow text widened for SendChatText, without a sender (server messages to one player).
void SendServerText(const char* text, uint8_t channel, uint16_t connectionId);
// SendChatText of the text to every player agent of the instance, the sender's own included.
void SendTextToInstance(Instance& instance, const uint8_t* text, size_t units, uint8_t channel, uint16_t senderNumber);

// Where a chat line that began with "/" goes: line is the narrow text without the "/", zero-
// terminated in a writable buffer of Chat::kTextBuffer bytes that the receiver may cut up.
using ChatCommandHook = void (*)(char* line, Player& player, Character* character);
// Installs command processing for chat lines; null restores the default, which answers every
// line with "Unknown Command" on channel 13 as long as no command is known.
void SetChatCommandHook(ChatCommandHook hook);

// CHAT_MESSAGE: returns the message length (count * 2 + 8) for every prefix; -1 when the
// message is not whole. A player without a character in an instance is ignored.
int ChatMessageHandler(NetPacket& packet, Player* player);

// Puts the chat handler into its place of the handler table.
void AddChatHandlers(ClientHandlers& handlers);

}  // namespace zelk
