// Layouts of the item messages (the item stream of zone loading and the item records of
// character creation) and of the other character-creation messages. Read-only data; any thread.
#include <array>

#include "bot/MessageLayoutsReader.h"

namespace zelk::bot {

namespace {

// GENERAL_ITEM: code, u32 id, then the general info: u16 model, u16 graphical options,
// u8 upgrade component, 3 colour bytes, 15 attribute bytes, u32 quantity (33 bytes so far),
// u16 name-id units n, 2n name-id bytes, u8 mod count m, 4m mod bytes.
constexpr size_t kNameIdCountAt = 33;

size_t GeneralItemLength(std::span<const uint8_t> bytes) {
    if (bytes.size() < kNameIdCountAt + 2) return 0;
    const size_t units =
        static_cast<size_t>(bytes[kNameIdCountAt]) | (static_cast<size_t>(bytes[kNameIdCountAt + 1]) << 8);
    const size_t modCountAt = kNameIdCountAt + 2 + 2 * units;
    if (bytes.size() < modCountAt + 1) return 0;
    return modCountAt + 1 + 4 * static_cast<size_t>(bytes[modCountAt]);
}

void ParseGeneralItem(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "itemId", in.U32());
    SetInt(out, "model", in.U16());
    SetInt(out, "graphicalOptions", in.U16());
    SetInt(out, "upgradeComponent", in.U8());
    SetBytes(out, "color", in.Bytes(3));
    SetBytes(out, "attributes", in.Bytes(15));
    SetInt(out, "quantity", in.I32());
    const size_t units = in.U16();
    SetBytes(out, "nameId", in.Bytes(2 * units));
    const size_t mods = in.U8();
    std::vector<int64_t> values;
    std::vector<int64_t> ids;
    for (size_t i = 0; i < mods && in.Ok(); ++i) {
        values.push_back(in.U16());  // value bytes, then mod id bytes
        ids.push_back(in.U16());
    }
    SetInts(out, "modValues", std::move(values));
    SetInts(out, "modIds", std::move(ids));
}

void ParseItemProfession(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "itemId", in.U32());
    SetInt(out, "profession", in.U8());
}

void ParseItemLocation(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "streamId", in.U16());
    SetInt(out, "itemId", in.U32());
    SetInt(out, "page", in.U16());
    SetInt(out, "slot", in.U8());
}

void ParseItemOwnerName(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "itemId", in.U32());
    SetText(out, "name", in.Wide(in.U16()));
}

// u16 stream id; u8 kind; u8 value; u16 page; then 5 bytes without a code of their own: u8 20
// and the bag's u32 id after a bag page (kind 1), u8 7 and two u16 0 after the equipped page.
void ParseItemPage(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "streamId", in.U16());
    const uint8_t kind = in.U8();
    SetInt(out, "kind", kind);
    SetInt(out, "value", in.U8());
    SetInt(out, "page", in.U16());
    SetInt(out, "marker", in.U8());
    const uint32_t tail = in.U32();
    SetInt(out, "tail", tail);
    if (kind == 1) SetInt(out, "bagItemId", tail);
}

void ParsePreviousItems(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "streamId", in.U16());
    SetInt(out, "itemId", in.U16());
    in.Skip(2);
}

void ParseBodyPart(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "streamId", in.U16());
    SetInt(out, "itemId", in.U32());
    SetInt(out, "bodyPart", in.U16());
    SetInt(out, "slot", in.U8());
}

void ParseStreamTerminator(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "itemId", in.U32());
    SetInt(out, "secondItemId", in.U32());
}

// u16 bind id; 00 00; u8 profession; 00 00; u8 flags (C5); 00 00 00.
void ParseProfessionBind(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "bindId", in.U16());
    in.Skip(2);
    SetInt(out, "profession", in.U8());
    in.Skip(2);
    SetInt(out, "bindFlags", in.U8());
    in.Skip(3);
}

void ParseCreationError(FieldReader& in, ParsedMessage& out) {
    SetInt(out, "errorCode", in.U32());
}

constexpr std::array kLayouts = {
    MessageLayout{ServerOp::CHARCREATE_PREVIOUS_ITEMS, "CHARCREATE_PREVIOUS_ITEMS", 8, nullptr, ParsePreviousItems},
    MessageLayout{ServerOp::GENERAL_ITEM, "GENERAL_ITEM", 0, GeneralItemLength, ParseGeneralItem},
    MessageLayout{ServerOp::ITEM_PROFESSION, "ITEM_PROFESSION", 7, nullptr, ParseItemProfession},
    MessageLayout{ServerOp::ITEM_LOCATION, "ITEM_LOCATION", 11, nullptr, ParseItemLocation},
    MessageLayout{ServerOp::CHARCREATE_ITEM_BODYPART, "CHARCREATE_ITEM_BODYPART", 11, nullptr, ParseBodyPart},
    MessageLayout{ServerOp::CHARCREATE_ITEM_STREAM_TERMINATOR, "CHARCREATE_ITEM_STREAM_TERMINATOR", 10, nullptr,
                  ParseStreamTerminator},
    MessageLayout{ServerOp::CHARCREATE_ITEM_PROFESSION_BIND, "CHARCREATE_ITEM_PROFESSION_BIND", 13, nullptr,
                  ParseProfessionBind},
    MessageLayout{ServerOp::CHARCREATE_ERROR, "CHARCREATE_ERROR", 6, nullptr, ParseCreationError},
    MessageLayout{ServerOp::ITEM_OWNER_NAME, "ITEM_OWNER_NAME", 0, CountedLength<6, 8, 2>, ParseItemOwnerName},
    MessageLayout{ServerOp::ITEM_PAGE_PACKET, "ITEM_PAGE_PACKET", 13, nullptr, ParseItemPage},
};

}  // namespace

std::span<const MessageLayout> ItemMessageLayouts() {
    return kLayouts;
}

}  // namespace zelk::bot
