// Helpers shared by the message layout files: FieldReader, a bounds-checked cursor over one
// message, the length rule of messages with one count field, and the area tables that make up
// the bot's layout table. Internal to zelk_bot_lib; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bot/MessageLayouts.h"
#include "bot/ParsedMessages.h"

namespace zelk::bot {

// Reads little-endian fields one after the other. A read past the end yields zeros (an empty
// block or text) and marks the reader failed; nothing is ever read outside the bytes.
class FieldReader {
public:
    explicit FieldReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    int64_t I16();  // sign-extended
    int64_t I32();  // sign-extended
    double F32();
    std::vector<uint8_t> Bytes(size_t n);
    // n UTF-16LE units as text: units below 256 become their character, others '?'.
    std::string Wide(size_t units);
    // n bytes as text (short tags such as "yalp").
    std::string Narrow(size_t n);
    void Skip(size_t n);

    bool Ok() const { return ok_; }
    size_t Offset() const { return offset_; }
    size_t Left() const { return bytes_.size() - offset_; }

private:
    // The next n bytes, or null (and failed) when fewer are left.
    const uint8_t* Take(size_t n);

    std::span<const uint8_t> bytes_;
    size_t offset_ = 0;
    bool ok_ = true;
};

// Shorthands of the parsers.
inline void SetInt(ParsedMessage& out, const char* key, int64_t value) {
    out.Set(key, FieldValue(std::in_place_type<int64_t>, value));
}
inline void SetFloat(ParsedMessage& out, const char* key, double value) {
    out.Set(key, FieldValue(std::in_place_type<double>, value));
}
inline void SetText(ParsedMessage& out, const char* key, std::string value) {
    out.Set(key, FieldValue(std::in_place_type<std::string>, std::move(value)));
}
inline void SetBytes(ParsedMessage& out, const char* key, std::vector<uint8_t> value) {
    out.Set(key, FieldValue(std::in_place_type<std::vector<uint8_t>>, std::move(value)));
}
inline void SetInts(ParsedMessage& out, const char* key, std::vector<int64_t> value) {
    out.Set(key, FieldValue(std::in_place_type<std::vector<int64_t>>, std::move(value)));
}
// count u32 words read into a list.
std::vector<int64_t> ReadWords(FieldReader& in, size_t count);

// Length of a message with one u16 count at offset At: Base bytes plus Unit bytes per counted
// element; 0 while the count itself has not arrived.
template <size_t At, size_t Base, size_t Unit>
size_t CountedLength(std::span<const uint8_t> bytes) {
    static_assert(Base >= At + 2, "the count lies inside the fixed part");
    if (bytes.size() < At + 2) return 0;
    const size_t count = static_cast<size_t>(bytes[At]) | (static_cast<size_t>(bytes[At + 1]) << 8);
    return Base + Unit * count;
}

// The area tables, each in ServerOp order.
std::span<const MessageLayout> ItemMessageLayouts();     // items and character creation
std::span<const MessageLayout> LoadingMessageLayouts();  // zone loading
std::span<const MessageLayout> WorldMessageLayouts();    // agents, movement, chat, time sync

}  // namespace zelk::bot
