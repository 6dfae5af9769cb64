// Layouts of the world messages: agent state (appearance, position, items, professions, skills,
// stats, values, status), movement, chat text and time sync. Read-only data; any thread.
#include <array>

#include "bot/MessageLayoutsReader.h"
#include "protocol/Opcodes.h"

namespace zelk::bot {

namespace {

// ParseGeneralChat compares units against these to set its first and last flags and to strip them
// from the text.
constexpr uint16_t kChatMarkerFirst = 0x0108;  // the two units before a text's first chunk
constexpr uint16_t kChatMarkerSecond = 0x0107;
constexpr uint16_t kChatTerminator = 0x0001;  // the unit after its last chunk
// Value ids compared against the first u32 of UPDATE_GENERIC_VALUE to add the named level, energy
// and health fields.
constexpr int64_t kLevelValue = 31;
constexpr int64_t kEnergyValue = 36;
constexpr int64_t kHealthValue = 37;

void ParseAgentOnly(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "agentId", in.U32());
}

// 2 code + 4 + 1 + 1 skipped = 8.
void ParseFreeAttributePoints(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "agentId", in.U32());
    SetInt(out, "points", in.U8());
    in.Skip(1);
}

void ParseProfessions(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "agentId", in.U32());
    SetInt(out, "primary", in.U8());
    SetInt(out, "secondary", in.U8());
}

void ParsePrivateProfession(FieldReader& in, ParsedMessage& out) {
    // Same fields as the public profession combo plus one trailing byte, which is why this layout
    // is 9 bytes and that one is 8.
    ParseProfessions(in, out);
    in.Skip(1);
}

// SET_SKILL_BAR: u32 agent id; u16 n; n u32; u16 m; m u32; u8 1.
size_t SkillBarLength(std::span<const uint8_t> bytes) {
    // The offset of the second count depends on the first count, so one CountedLength cannot
    // describe this message. Example: 8 skills and 8 copies put the second count at 6 + 2 + 32 =
    // 40 and give 40 + 2 + 32 + 1 = 75 bytes. The result is 0 until each count has arrived.
    constexpr size_t kFirstCountAt = 6;
    if (bytes.size() < kFirstCountAt + 2) return 0;
    const size_t first =
        static_cast<size_t>(bytes[kFirstCountAt]) | (static_cast<size_t>(bytes[kFirstCountAt + 1]) << 8);
    const size_t secondCountAt = kFirstCountAt + 2 + 4 * first;
    if (bytes.size() < secondCountAt + 2) return 0;
    const size_t second =
        static_cast<size_t>(bytes[secondCountAt]) | (static_cast<size_t>(bytes[secondCountAt + 1]) << 8);
    return secondCountAt + 2 + 4 * second + 1;
}

// Works like ReadWords but sign-extends each word through I32, so 0xFFFFFFFF becomes -1.
std::vector<int64_t> SignedWords(FieldReader& in, size_t count) {
    std::vector<int64_t> words;
    if (count > in.Left() / 4) {
        in.Skip(in.Left() + 1);  // marks the reader failed
        return words;
    }
    for (size_t i = 0; i < count; ++i) words.push_back(in.I32());
    return words;
}

void ParseSkillBar(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "agentId", in.U32());
    SetInts(out, "skillBar", SignedWords(in, in.U16()));
    SetInts(out, "skillBarCopy", SignedWords(in, in.U16()));
    // The last byte, the 1 of the layout, is not kept.
    in.Skip(1);
}

void ParseAvailableSkills(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "word", in.U32());
    // Code 2 + 4 + 302 gives the table's 308.
    SetBytes(out, "block", in.Bytes(302));
}

void ParseGenericValue(FieldReader& in, ParsedMessage& out) {
    const int64_t valueId = in.U32();
    SetInt(out, "valueId", valueId);
    SetInt(out, "agentId", in.U32());
    const uint32_t value = in.U32();
    // "value" keeps the unsigned reading of all three ids.
    SetInt(out, "value", value);
    // Health and energy are signed 16-bit values widened by sign; the level is unsigned.
    if (valueId == kLevelValue) SetInt(out, "level", value);
    // The int32_t cast turns 0xFFFFFFFF into -1, so energy and health can be negative while
    // "value" still shows 4294967295.
    if (valueId == kEnergyValue) SetInt(out, "energy", static_cast<int32_t>(value));
    if (valueId == kHealthValue) SetInt(out, "health", static_cast<int32_t>(value));
}

void ParseMorale(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "agentId", in.U32());
    SetInt(out, "morale", in.I32());
}

void ParsePrivateStats(FieldReader& in, ParsedMessage& out) {
    constexpr size_t kWords = 13;
    constexpr size_t kLevelWord = 7;
    // ReadWords gives an empty list when fewer than 52 bytes remain, so level is set only after a
    // full read. 2 + 52 = 54, the table's length.
    std::vector<int64_t> stats = ReadWords(in, kWords);
    if (stats.size() == kWords) SetInt(out, "level", stats[kLevelWord]);
    SetInts(out, "stats", std::move(stats));
}

// u32 player number; u32 agent id; 4 appearance bytes; 3 bytes 0; u32; u16; u16 n; n units.
void ParsePlayerAppearance(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "playerNumber", in.U32());
    SetInt(out, "agentId", in.U32());
    std::vector<int64_t> appearance;
    for (int i = 0; i < 4; ++i) appearance.push_back(in.U8());
    SetInts(out, "appearance", std::move(appearance));
    // Skips the three zero bytes, the u32 and the u16 in one step. This leaves the reader at
    // offset 2+4+4+4+9 = 23, where CountedLength<23, 25, 2> expects the name count.
    in.Skip(3 + 4 + 2);
    SetText(out, "name", in.Wide(in.U16()));
}

void ParseVitalStatus(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "agentId", in.U32());
    SetInt(out, "statusBits", in.U32());
}

// u32 agent id; u16 player number; u16; u16; f32 x; f32 y; u16; f32; f32 heading; u8;
// f32 speed; then 66 bytes of constants ("yalp" among them).
void ParseMiscCape(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "agentId", in.U32());
    SetInt(out, "playerNumber", in.U16());
    // Passes the two u16 fields after the player number.
    in.Skip(4);
    SetFloat(out, "x", in.F32());
    SetFloat(out, "y", in.F32());
    in.Skip(2 + 4);
    SetFloat(out, "heading", in.F32());
    in.Skip(1);
    SetFloat(out, "speed", in.F32());
    // These skips total 64 bytes. With the code and the fields above they give the table's 99.
    in.Skip(4 + 4 + 4 + 28 + 8 + 6 + 8 + 2);
}

void ParseEquippedItems(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "agentId", in.U32());
    // Seven words: 2 + 4 + 28 = 34.
    SetInts(out, "items", ReadWords(in, 7));
}

// u16 n; n units: the markers 0x0108 0x0107 open a text, the unit 0x0001 ends it.
void ParseGeneralChat(FieldReader& in, ParsedMessage& out) {
    const size_t units = in.U16();
    SetInt(out, "units", static_cast<int64_t>(units));
    // Checking the count before allocating keeps a bogus count from building a large vector. The
    // reader fails and only "units" is set.
    if (units > in.Left() / 2) {
        in.Skip(in.Left() + 1);
        return;
    }
    std::vector<uint16_t> unit(units);
    for (uint16_t& u : unit) u = in.U16();
    size_t from = 0;
    size_t to = units;
    // Example: units 0108 0107 0048 0069 0001 give text "Hi" with first=1 and last=1. A middle
    // chunk has neither flag and keeps all its units as text.
    const bool first = units >= 2 && unit[0] == kChatMarkerFirst && unit[1] == kChatMarkerSecond;
    if (first) from = 2;
    // The to > from test means a message holding only the two markers is not also checked for a
    // terminator. A lone 0001 gives empty text with last=1.
    const bool last = to > from && unit[to - 1] == kChatTerminator;
    if (last) --to;
    std::string text;
    // Same narrowing as UnitToChar: units above 255 become '?'.
    for (size_t i = from; i < to; ++i) text += unit[i] < 256 ? static_cast<char>(unit[i]) : '?';
    SetText(out, "text", std::move(text));
    SetInt(out, "first", first ? 1 : 0);
    SetInt(out, "last", last ? 1 : 0);
}

// u16 sender's player number (0 without owner); u8 channel.
void ParseChatSender(FieldReader& in, ParsedMessage& out) {
    // Both sender messages use this, and their arrival is what makes ChatLineReader emit the
    // gathered line. 2 + 2 + 1 = 5.
    SetInt(out, "senderNumber", in.U16());
    SetInt(out, "channel", in.U8());
}

void ParseMilliseconds(FieldReader& in, ParsedMessage& out) {
    // Shared by CLIENT_IM_HERE and PING_REPLY: the code plus one u32.
    SetInt(out, "milliseconds", in.U32());
}

void ParseGotoLocation(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "agentId", in.U32());
    SetFloat(out, "x", in.F32());
    SetFloat(out, "y", in.F32());
    // 2 + 4 + 12 = 18.
    SetFloat(out, "z", in.F32());
}

void ParseKeyboardMoveStart(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "agentId", in.U32());
    SetFloat(out, "dx", in.F32());
    SetFloat(out, "dy", in.F32());
    // 2 + 4 + 8 + 1 = 15.
    SetInt(out, "moveType", in.U8());
}

void ParseRotateAgent(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "agentId", in.U32());
    SetFloat(out, "heading", in.F32());
    SetFloat(out, "second", in.F32());
}

// u32 agent-item id; u16 model word; u16 0; 15 bytes of the item model.
void ParseAgentItem(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "agentItemId", in.U32());
    SetInt(out, "model", in.U16());
    in.Skip(2);
    // 2 + 4 + 2 + 2 + 15 = 25.
    SetBytes(out, "modelBytes", in.Bytes(15));
}

// The two skill-bar ops share one name, length rule and parser. The owner and no-owner chat ops
// share ParseChatSender.
constexpr std::array kLayouts = {
    MessageLayout{ServerOp::UPDATE_FREE_ATTRIB_POINTS, "UPDATE_FREE_ATTRIB_POINTS", 8, nullptr,
                  ParseFreeAttributePoints},
    MessageLayout{ServerOp::UPDATE_MY_PRIVATE_PROFESSION, "UPDATE_MY_PRIVATE_PROFESSION", 9, nullptr,
                  ParsePrivateProfession},
    MessageLayout{ServerOp::SET_SKILL_BAR, "SET_SKILL_BAR", 0, SkillBarLength, ParseSkillBar},
    MessageLayout{ServerOp::SET_SKILL_BAR2, "SET_SKILL_BAR", 0, SkillBarLength, ParseSkillBar},
    MessageLayout{ServerOp::AVAILABLE_SKILLS, "AVAILABLE_SKILLS", 308, nullptr, ParseAvailableSkills},
    MessageLayout{ServerOp::UPDATE_GENERIC_VALUE, "UPDATE_GENERIC_VALUE", 14, nullptr, ParseGenericValue},
    MessageLayout{ServerOp::SET_MORALE, "SET_MORALE", 10, nullptr, ParseMorale},
    MessageLayout{ServerOp::UPDATE_MY_PRIVATE_STATS, "UPDATE_MY_PRIVATE_STATS", 54, nullptr, ParsePrivateStats},
    MessageLayout{ServerOp::SET_PLAYER_APPEARANCE, "SET_PLAYER_APPEARANCE", 0, CountedLength<23, 25, 2>,
                  ParsePlayerAppearance},
    MessageLayout{ServerOp::SET_PUBLIC_PROFESSION_COMBO, "SET_PUBLIC_PROFESSION_COMBO", 8, nullptr, ParseProfessions},
    MessageLayout{ServerOp::UPDATE_PLAYER_VITAL_STATUS, "UPDATE_PLAYER_VITAL_STATUS", 10, nullptr, ParseVitalStatus},
    MessageLayout{ServerOp::SET_MY_MISCCAPE, "SET_MY_MISCCAPE", 99, nullptr, ParseMiscCape},
    MessageLayout{ServerOp::SET_EQUIPPED_AGENT_ITEMS, "SET_EQUIPPED_AGENT_ITEMS", 34, nullptr, ParseEquippedItems},
    MessageLayout{ServerOp::GENERAL_CHAT, "GENERAL_CHAT", 0, CountedLength<2, 4, 2>, ParseGeneralChat},
    MessageLayout{ServerOp::GENERAL_CHAT_OWNER, "GENERAL_CHAT_OWNER", 5, nullptr, ParseChatSender},
    MessageLayout{ServerOp::CLIENT_IM_HERE, "CLIENT_IM_HERE", 6, nullptr, ParseMilliseconds},
    MessageLayout{ServerOp::PING_REPLY, "PING_REPLY", 6, nullptr, ParseMilliseconds},
    MessageLayout{ServerOp::GOTO_LOCATION, "GOTO_LOCATION", 18, nullptr, ParseGotoLocation},
    MessageLayout{ServerOp::KEYBOARD_MOVE_START, "KEYBOARD_MOVE_START", 15, nullptr, ParseKeyboardMoveStart},
    MessageLayout{ServerOp::ROTATE_AGENT, "ROTATE_AGENT", 14, nullptr, ParseRotateAgent},
    MessageLayout{ServerOp::AGENT_ITEM, "AGENT_ITEM", 25, nullptr, ParseAgentItem},
    MessageLayout{ServerOp::DESTROY_AGENT, "DESTROY_AGENT", 6, nullptr, ParseAgentOnly},
    MessageLayout{ServerOp::GENERAL_CHAT_NO_OWNER, "GENERAL_CHAT_NO_OWNER", 5, nullptr, ParseChatSender},
};

}  // namespace

// The span views a namespace-scope constexpr array, so it stays valid for the program's whole run.
std::span<const MessageLayout> WorldMessageLayouts() {
    return kLayouts;
}

}  // namespace zelk::bot
