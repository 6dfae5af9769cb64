// ParsedMessage: one server-to-client message taken apart into named, typed fields, and
// ChatLine, a chat text put back together from its pieces. This is the bot's typed view of what
// the game server says; the field names of every message are listed below and stay stable.
// Plain data and pure functions; any thread (each on its own objects).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bot/BotMessage.h"
#include "protocol/Opcodes.h"

namespace zelk::bot {

// The message of the zone-data burst whose code is the fixed number 45 (bytes 2D 00), not a code
// of the headers file. It has no ServerOp index, so it gets the first number after them.
inline constexpr int kCharacterInfoIndex = ServerOp::COUNT;
inline constexpr uint16_t kCharacterInfoCode = 45;
inline constexpr const char* kCharacterInfoName = "CHARACTER_INFO";

// A field's value:
//   int64_t               every integer field (u8/u16/u32 as they are, signed fields sign-extended)
//   double                every f32 field
//   std::string           UTF-16 texts (each unit below 256 becomes one character, others '?'),
//                         and a few 4-letter tags ("yalp") and the DISPATCH address "a.b.c.d"
//   std::vector<uint8_t>  raw blocks the game client reads and the bot does not interpret
//   std::vector<int64_t>  repeated integer fields (skill bars, equipped items, word lists)
using FieldValue = std::variant<int64_t, double, std::string, std::vector<uint8_t>, std::vector<int64_t>>;

struct ParsedMessage {
    int index = -1;    // ServerOp index, or kCharacterInfoIndex
    std::string name;  // the headers-file name of that index (kCharacterInfoName for code 45)
    std::map<std::string, FieldValue, std::less<>> fields;
    std::vector<std::string> order;  // field names in the order they stand in the message

    bool Has(std::string_view key) const { return fields.find(key) != fields.end(); }
    // The value when the field exists with that type (Float also converts an integer field).
    std::optional<int64_t> Int(std::string_view key) const;
    std::optional<double> Float(std::string_view key) const;
    std::optional<std::string> Text(std::string_view key) const;
    const std::vector<uint8_t>* Bytes(std::string_view key) const;
    const std::vector<int64_t>* Ints(std::string_view key) const;
    int64_t IntOr(std::string_view key, int64_t fallback) const { return Int(key).value_or(fallback); }

    // One readable line: "key=value" pairs in message order (lists in [], blocks as a byte count).
    std::string Describe() const;
    // Adds or replaces a field (parsers use it; the order keeps the first position).
    void Set(const std::string& key, FieldValue value);
};

// Takes apart exactly one whole message of the layout of index (the bytes include the 2 code
// bytes, which are not checked: the splitter already chose the layout by them). Nothing when
// the index has no layout or the bytes are not exactly one well-formed message of it.
std::optional<ParsedMessage> ParseServerMessage(int index, std::span<const uint8_t> message);
// The same for a message the splitter delivered.
inline std::optional<ParsedMessage> ParseServerMessage(const BotMessage& message) {
    return ParseServerMessage(message.serverIndex, message.bytes);
}

// A chat text travels as GENERAL_CHAT pieces followed by one GENERAL_CHAT_OWNER (sender's
// player number) or GENERAL_CHAT_NO_OWNER (a server message), which also carries the channel.
struct ChatLine {
    std::string text;           // without the marker and terminator units
    uint8_t channel = 0;        // 3 and 12 speech, 13 server messages to one player
    uint16_t senderNumber = 0;  // the speaker's player number; 0 for a server message
};

// Feed it every parsed message in arrival order; Add returns the line when its sender message
// completes it. Other messages are ignored; a sender message without pieces before it gives a
// line with an empty text. One per connection.
class ChatLineReader {
public:
    std::optional<ChatLine> Add(const ParsedMessage& message);
    void Reset() { text_.clear(); }

private:
    std::string text_;
};

// Fields by message (names of the headers file; index in ServerOp). "id" fields of items are
// the u32 item ids of the stream they belong to. Constant words that the server always sends
// the same are checked for presence only and not listed, except where a client may want them.
//
//   SERVER_SEED                      seed (bytes, 20)
//   CHARCREATE_PREVIOUS_ITEMS        streamId, itemId
//   GENERAL_ITEM                     itemId, model, graphicalOptions, upgradeComponent, color (bytes 3),
//                                    attributes (bytes 15), quantity, nameId (bytes), modValues, modIds
//   ITEM_PROFESSION                  itemId, profession
//   ITEM_LOCATION                    streamId, itemId, page, slot
//   CHARCREATE_ITEM_BODYPART         streamId, itemId, bodyPart, slot
//   CHARCREATE_ITEM_STREAM_TERMINATOR itemId, secondItemId
//   CHARCREATE_ITEM_PROFESSION_BIND  bindId, profession, bindFlags
//   CHARCREATE_ERROR                 errorCode (29 name taken, 31 name not allowed)
//   ITEM_OWNER_NAME                  itemId, name
//   ITEM_PAGE_PACKET                 streamId, kind, value, page, marker, tail; bagItemId (kind 1)
//   INSTANCE_LOAD_CHARACTER_NAME     name
//   INSTANCE_LOAD_DISTRICT_INFO      playerNumber, zoneId, district
//   INSTANCE_LOAD_CHARINFO_HEAD1/2   streamId
//   INSTANCE_LOAD_WEAPON_BAR_SLOT    streamId, slot, values (2)
//   INSTANCE_LOAD_GUI_INFO           streamId, options (u16 count, then that many u32 words)
//   INSTANCE_LOAD_CHARINFO_TERMINATOR zoneId
//   INSTANCE_LOAD_SPAWN_POINT        mapId, x, y
//   INSTANCE_START_STREAM            wordCount, block (bytes, 4 per word)
//   BEGIN_MY_CHARACTER_INFO          tag ("yalp")
//   UPDATE_FREE_ATTRIB_POINTS        agentId, points
//   UPDATE_MY_PRIVATE_PROFESSION     agentId, primary, secondary
//   SET_SKILL_BAR                    agentId, skillBar, skillBarCopy (signed skill ids)
//   PREPARE_FOR_MAP_DATA             values (3)
//   MAP_DATA                         values (2), data (bytes, 28)
//   AVAILABLE_SKILLS                 word, block (bytes, 302)
//   UPDATE_GENERIC_VALUE             valueId, agentId, value; plus level (value id 31),
//                                    energy (36) or health (37) holding the same value
//   SET_MORALE                       agentId, morale
//   UPDATE_MY_PRIVATE_STATS          stats (13 words), level (word 7)
//   SET_PLAYER_APPEARANCE            playerNumber, agentId, appearance (4), name
//   SET_PUBLIC_PROFESSION_COMBO      agentId, primary, secondary
//   UPDATE_PLAYER_VITAL_STATUS       agentId, statusBits
//   SET_MY_MISCCAPE                  agentId, playerNumber, x, y, heading, speed
//   SET_EQUIPPED_AGENT_ITEMS         agentId, items (7)
//   FADE_INTO_MAP                    agentId, value
//   PARTY_WINDOW                     playerNumber, secondNumber
//   PARTY_WINDOW2, PARTY_WINDOW4     playerNumber
//   PARTY_WINDOW3                    playerNumber, secondNumber, flag
//   PARTY_WINDOW5                    playerNumber, flag
//   PARTY_WINDOW6                    value
//   GENERAL_CHAT                     units, text, first (1: starts a text), last (1: ends it)
//   GENERAL_CHAT_OWNER               senderNumber, channel
//   GENERAL_CHAT_NO_OWNER            senderNumber (0), channel
//   CLIENT_IM_HERE                   milliseconds (since the previous time sync)
//   PING_REPLY                       milliseconds (the measured round trip)
//   GOTO_LOCATION                    agentId, x, y, z
//   KEYBOARD_MOVE_START              agentId, dx, dy, moveType
//   ROTATE_AGENT                     agentId, heading, second
//   AGENT_ITEM                       agentItemId, model, modelBytes (bytes 15)
//   DESTROY_AGENT                    agentId
//   DISPATCH                         family, port, address, endpoint ("a.b.c.d:port"), value26, value31, value34
//   PING, INSTANCE_LOAD_REQUEST_SPAWN_POINT   (no fields: the code alone)
//   CHARACTER_INFO (code 45)         agentId, values (u16 count, then that many u32 words)
//
// KEYBOARD_MOVE_STOP and INSTANCE_LOAD_AVAILABLE_CAMPAIGNS have no known layout: the server never
// sends them, and the bot stops reading a stream that holds them.

}  // namespace zelk::bot
