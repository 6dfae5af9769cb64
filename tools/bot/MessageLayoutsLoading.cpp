// Layouts of the zone-loading messages: the load prompt, the item stream frame (heads, weapon
// bar slot, interface info, terminator), the spawn point and the fixed parts of the zone-data
// burst (stream start, map data, fade-in, party windows). Read-only data; any thread.
#include <array>

#include "bot/MessageLayoutsReader.h"

namespace zelk::bot {

namespace {

// The name is a u16 unit count followed by that many UTF-16LE units. The table's CountedLength<2,
// 4, 2> makes a 5-unit name 4 + 2*5 = 14 bytes with its code.
void ParseCharacterName(FieldReader& in, ParsedMessage& out) {
    SetText(out, "name", in.Wide(in.U16()));
}

// u32 player number; u16 zone id; u8 0; u16 1; u16 0; u8 0; u8 0.
void ParseDistrictInfo(FieldReader& in, ParsedMessage& out) {
    // The reads and skips cover 4+2+1+2+4 = 13 bytes, which with the 2-byte code gives the table's
    // 15. The u16 kept as "district" is the one the comment above gives as 1.
    SetInt(out, "playerNumber", in.U32());
    SetInt(out, "zoneId", in.U16());
    in.Skip(1);
    SetInt(out, "district", in.U16());
    in.Skip(4);
}

void ParseCharInfoHead(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "streamId", in.U16());
    // The byte after the stream id is not kept. Code 2 + 2 + 1 gives the fixed length 5 that both
    // head messages use.
    in.Skip(1);
}

void ParseWeaponBarSlot(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "streamId", in.U16());
    SetInt(out, "slot", in.U8());
    // The slot byte is followed by two u32 words: 2 + 2 + 1 + 8 = 13.
    SetInts(out, "values", ReadWords(in, 2));
}

// Our interface info: u16 stream id; u16 n; n u32 option words.
void ParseGuiInfo(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "streamId", in.U16());
    // The count is read first and bounds ReadWords; a count larger than the bytes left fails the
    // reader instead. CountedLength<4, 6, 4> finds the count after the code and stream id, so 3
    // options make 6 + 12 = 18 bytes.
    SetInts(out, "options", ReadWords(in, in.U16()));
}

// u8 0; u16 zone id; 4 bytes 0.
void ParseCharInfoTerminator(FieldReader& in, ParsedMessage& out) {
    in.Skip(1);
    // 1 + 2 + 4 bytes after the code give the table's 9.
    SetInt(out, "zoneId", in.U16());
    in.Skip(4);
}

// u32 map id; f32 x; f32 y; 4 bytes 0.
void ParseSpawnPoint(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "mapId", in.U32());
    // F32 widens the float bits to double. Code 2 + 4 + 4 + 4 + 4 skipped gives the table's 18.
    SetFloat(out, "x", in.F32());
    SetFloat(out, "y", in.F32());
    in.Skip(4);
}

// u16 n; n words (the server sends 64 words: its 256-byte block).
void ParseStartStream(FieldReader& in, ParsedMessage& out) {
    const size_t words = in.U16();
    SetInt(out, "wordCount", static_cast<int64_t>(words));
    // The words stay raw bytes. With 64 words the message is 4 + 256 = 260 bytes, matching
    // CountedLength<2, 4, 4>. If fewer bytes remain, Bytes returns an empty block and the reader
    // fails.
    SetBytes(out, "block", in.Bytes(4 * words));
}

void ParseBeginCharacterInfo(FieldReader& in, ParsedMessage& out) {
    // Four bytes are kept as text without conversion; with the code that is the table's 6.
    SetText(out, "tag", in.Narrow(4));
}

void ParsePrepareForMapData(FieldReader& in, ParsedMessage& out) {
    // Three u32 words after the code make 14 bytes.
    SetInts(out, "values", ReadWords(in, 3));
}

// u32 8; u16 16; 28 bytes.
void ParseMapData(FieldReader& in, ParsedMessage& out) {
    const int64_t first = in.U32();
    const int64_t second = in.U16();
    // Both numbers go into one list in the order read: the u32 first, then the u16.
    SetInts(out, "values", {first, second});
    // 2 + 4 + 2 + 28 = 36, the table's fixed length.
    SetBytes(out, "data", in.Bytes(28));
}

void ParseFadeIntoMap(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "agentId", in.U32());
    SetInt(out, "value", in.U32());
}

void ParsePartyWindow(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "playerNumber", in.U16());
    SetInt(out, "secondNumber", in.U16());
}

// Shared by PARTY_WINDOW2 and PARTY_WINDOW4, both 4 bytes: the code and one u16.
void ParsePartyNumber(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "playerNumber", in.U16());
}

void ParsePartyWindow3(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "playerNumber", in.U16());
    SetInt(out, "secondNumber", in.U16());
    SetInt(out, "flag", in.U8());
}

void ParsePartyWindow5(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "playerNumber", in.U16());
    SetInt(out, "flag", in.U8());
}

void ParsePartyWindow6(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "value", in.U16());
}

// Each entry gives the ServerOp, its printed name, a fixed byte length, a length function and a
// parser. The fixed length is 0 wherever a length function computes the size from the bytes
// instead. Both stream-start ops share one name, rule and parser.
constexpr std::array kLayouts = {
    MessageLayout{ServerOp::INSTANCE_LOAD_CHARACTER_NAME, "INSTANCE_LOAD_CHARACTER_NAME", 0, CountedLength<2, 4, 2>,
                  ParseCharacterName},
    MessageLayout{ServerOp::INSTANCE_LOAD_DISTRICT_INFO, "INSTANCE_LOAD_DISTRICT_INFO", 15, nullptr, ParseDistrictInfo},
    MessageLayout{ServerOp::INSTANCE_LOAD_CHARINFO_HEAD1, "INSTANCE_LOAD_CHARINFO_HEAD1", 5, nullptr,
                  ParseCharInfoHead},
    MessageLayout{ServerOp::INSTANCE_LOAD_CHARINFO_HEAD2, "INSTANCE_LOAD_CHARINFO_HEAD2", 5, nullptr,
                  ParseCharInfoHead},
    MessageLayout{ServerOp::INSTANCE_LOAD_WEAPON_BAR_SLOT, "INSTANCE_LOAD_WEAPON_BAR_SLOT", 13, nullptr,
                  ParseWeaponBarSlot},
    MessageLayout{ServerOp::INSTANCE_LOAD_GUI_INFO, "INSTANCE_LOAD_GUI_INFO", 0, CountedLength<4, 6, 4>, ParseGuiInfo},
    MessageLayout{ServerOp::INSTANCE_LOAD_CHARINFO_TERMINATOR, "INSTANCE_LOAD_CHARINFO_TERMINATOR", 9, nullptr,
                  ParseCharInfoTerminator},
    MessageLayout{ServerOp::INSTANCE_LOAD_SPAWN_POINT, "INSTANCE_LOAD_SPAWN_POINT", 18, nullptr, ParseSpawnPoint},
    MessageLayout{ServerOp::INSTANCE_START_STREAM, "INSTANCE_START_STREAM", 0, CountedLength<2, 4, 4>,
                  ParseStartStream},
    MessageLayout{ServerOp::INSTANCE_START_STREAM2, "INSTANCE_START_STREAM", 0, CountedLength<2, 4, 4>,
                  ParseStartStream},
    MessageLayout{ServerOp::BEGIN_MY_CHARACTER_INFO, "BEGIN_MY_CHARACTER_INFO", 6, nullptr, ParseBeginCharacterInfo},
    MessageLayout{ServerOp::PREPARE_FOR_MAP_DATA, "PREPARE_FOR_MAP_DATA", 14, nullptr, ParsePrepareForMapData},
    MessageLayout{ServerOp::MAP_DATA, "MAP_DATA", 36, nullptr, ParseMapData},
    MessageLayout{ServerOp::FADE_INTO_MAP, "FADE_INTO_MAP", 10, nullptr, ParseFadeIntoMap},
    MessageLayout{ServerOp::PARTY_WINDOW, "PARTY_WINDOW", 6, nullptr, ParsePartyWindow},
    MessageLayout{ServerOp::PARTY_WINDOW2, "PARTY_WINDOW2", 4, nullptr, ParsePartyNumber},
    MessageLayout{ServerOp::PARTY_WINDOW3, "PARTY_WINDOW3", 7, nullptr, ParsePartyWindow3},
    MessageLayout{ServerOp::PARTY_WINDOW4, "PARTY_WINDOW4", 4, nullptr, ParsePartyNumber},
    MessageLayout{ServerOp::PARTY_WINDOW5, "PARTY_WINDOW5", 5, nullptr, ParsePartyWindow5},
    MessageLayout{ServerOp::PARTY_WINDOW6, "PARTY_WINDOW6", 4, nullptr, ParsePartyWindow6},
};

}  // namespace

// The span views a namespace-scope constexpr array, so it stays valid for the program's whole run.
std::span<const MessageLayout> LoadingMessageLayouts() {
    return kLayouts;
}

}  // namespace zelk::bot
