// The typed view of a parsed message (ParsedMessage accessors and its description), the chat
// line reader, and FieldReader. Pure functions on the caller's objects; any thread.
#include <cstdio>
#include <cstring>

#include "bot/MessageLayoutsReader.h"
#include "bot/ParsedMessages.h"

namespace zelk::bot {

namespace {

// Narrows one UTF-16 unit to one byte: units 0 to 255 keep their value (0x41 gives 'A', 0xE9 gives
// byte 0xE9), and anything higher becomes '?'.
char UnitToChar(uint16_t unit) {
    return unit < 256 ? static_cast<char>(unit) : '?';
}

// Renders one field value for Describe by trying each alternative in turn. The final std::get
// throws std::bad_variant_access if the value holds none of the types tested.
std::string FormatValue(const FieldValue& value) {
    char number[48];
    if (const auto* i = std::get_if<int64_t>(&value)) {
        std::snprintf(number, sizeof number, "%lld", static_cast<long long>(*i));
        return number;
    }
    if (const auto* d = std::get_if<double>(&value)) {
        std::snprintf(number, sizeof number, "%g", *d);
        return number;
    }
    if (const auto* s = std::get_if<std::string>(&value)) {
        std::string quoted = "\"";
        // Control bytes below 0x20 and DEL print as '.', so a newline inside a text cannot break
        // the one-line description. Bytes from 0x80 up pass unchanged.
        for (char c : *s) quoted += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '.' : c;
        return quoted + "\"";
    }
    // Byte blocks print as their size only, so a 28-byte block shows as "28 bytes".
    if (const auto* b = std::get_if<std::vector<uint8_t>>(&value)) return std::to_string(b->size()) + " bytes";
    const auto& list = std::get<std::vector<int64_t>>(value);
    std::string text = "[";
    for (size_t i = 0; i < list.size(); ++i) {
        // Example: the list {3, -1} becomes "[3, -1]". The 48-byte buffer holds the ", " prefix
        // plus any 64-bit decimal.
        std::snprintf(number, sizeof number, "%s%lld", i == 0 ? "" : ", ", static_cast<long long>(list[i]));
        text += number;
    }
    return text + "]";
}

}  // namespace

// ParsedMessage ---------------------------------------------------------------------------

std::optional<int64_t> ParsedMessage::Int(std::string_view key) const {
    // Gives a value only when the key exists and holds an int64. A double or a text under the key
    // gives nullopt, not a conversion.
    auto found = fields.find(key);
    if (found == fields.end()) return std::nullopt;
    if (const auto* i = std::get_if<int64_t>(&found->second)) return *i;
    return std::nullopt;
}

std::optional<double> ParsedMessage::Float(std::string_view key) const {
    auto found = fields.find(key);
    if (found == fields.end()) return std::nullopt;
    if (const auto* d = std::get_if<double>(&found->second)) return *d;
    // Integer fields are accepted and widened, so an int64 7 gives 7.0. Int never narrows a double
    // in the other direction.
    if (const auto* i = std::get_if<int64_t>(&found->second)) return static_cast<double>(*i);
    return std::nullopt;
}

std::optional<std::string> ParsedMessage::Text(std::string_view key) const {
    auto found = fields.find(key);
    if (found == fields.end()) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&found->second)) return *s;
    return std::nullopt;
}

// The pointer refers into this message's own map. It stays valid only while the message lives and
// that entry is not replaced. It is null when the key is absent or holds another type.
const std::vector<uint8_t>* ParsedMessage::Bytes(std::string_view key) const {
    auto found = fields.find(key);
    return found == fields.end() ? nullptr : std::get_if<std::vector<uint8_t>>(&found->second);
}

const std::vector<int64_t>* ParsedMessage::Ints(std::string_view key) const {
    auto found = fields.find(key);
    return found == fields.end() ? nullptr : std::get_if<std::vector<int64_t>>(&found->second);
}

std::string ParsedMessage::Describe() const {
    std::string text;
    // Walks order rather than the map, so fields print in the order they were first Set. Keys
    // missing from fields are skipped.
    for (const std::string& key : order) {
        auto found = fields.find(key);
        if (found == fields.end()) continue;
        if (!text.empty()) text += ' ';
        text += key + "=" + FormatValue(found->second);
    }
    return text.empty() ? "(no fields)" : text;
}

void ParsedMessage::Set(const std::string& key, FieldValue value) {
    // Replacing an existing key keeps its first position, so a key never appears twice in order.
    auto [at, inserted] = fields.insert_or_assign(key, std::move(value));
    if (inserted) order.push_back(key);
}

// ChatLineReader ---------------------------------------------------------------------------

std::optional<ChatLine> ChatLineReader::Add(const ParsedMessage& message) {
    if (message.index == ServerOp::GENERAL_CHAT) {
        // A chunk flagged first discards whatever was gathered before it. No line comes out until
        // an owner or no-owner sender message follows the chunks.
        if (message.IntOr("first", 0) != 0) text_.clear();  // a new text starts
        text_ += message.Text("text").value_or("");
        return std::nullopt;
    }
    if (message.index != ServerOp::GENERAL_CHAT_OWNER && message.index != ServerOp::GENERAL_CHAT_NO_OWNER) {
        return std::nullopt;
    }
    ChatLine line;
    line.text = std::move(text_);
    line.channel = static_cast<uint8_t>(message.IntOr("channel", 0));
    line.senderNumber = static_cast<uint16_t>(message.IntOr("senderNumber", 0));
    // Clearing after the move leaves text_ empty for the next text, whatever the moved-from string
    // held.
    text_.clear();
    return line;
}

// FieldReader ------------------------------------------------------------------------------

const uint8_t* FieldReader::Take(size_t n) {
    // Once the reader has failed, every later Take fails too, so a parser can read on and check Ok
    // once at the end. Comparing n with Left() before adding keeps a huge n from overflowing
    // offset_.
    if (!ok_ || n > Left()) {
        ok_ = false;
        return nullptr;
    }
    const uint8_t* p = bytes_.data() + offset_;
    offset_ += n;
    return p;
}

uint8_t FieldReader::U8() {
    const uint8_t* p = Take(1);
    return p != nullptr ? p[0] : 0;
}

uint16_t FieldReader::U16() {
    const uint8_t* p = Take(2);
    // Little-endian: bytes 34 12 give 0x1234.
    return p != nullptr ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : 0;
}

uint32_t FieldReader::U32() {
    const uint8_t* p = Take(4);
    if (p == nullptr) return 0;
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

int64_t FieldReader::I16() {
    // The cast through int16_t sign-extends, so bytes FF FF read as -1 rather than 65535.
    return static_cast<int16_t>(U16());
}

int64_t FieldReader::I32() {
    return static_cast<int32_t>(U32());
}

double FieldReader::F32() {
    const uint32_t bits = U32();
    float value;
    // memcpy reinterprets the 32 bits as a float. For example, bits 0x3F800000 give 1.0.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::vector<uint8_t> FieldReader::Bytes(size_t n) {
    const uint8_t* p = Take(n);
    return p != nullptr ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}

std::string FieldReader::Wide(size_t units) {
    // Checking units against Left()/2 before doubling keeps 2*units from overflowing. A count that
    // is too large fails the reader and returns empty text.
    if (units > Left() / 2) {
        ok_ = false;
        return {};
    }
    const uint8_t* p = Take(2 * units);
    if (p == nullptr) return {};
    std::string text;
    text.reserve(units);
    for (size_t i = 0; i < units; ++i) text += UnitToChar(static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
    return text;
}

std::string FieldReader::Narrow(size_t n) {
    const uint8_t* p = Take(n);
    return p != nullptr ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
}

void FieldReader::Skip(size_t n) {
    Take(n);
}

std::vector<int64_t> ReadWords(FieldReader& in, size_t count) {
    std::vector<int64_t> words;
    if (count > in.Left() / 4) {
        // Asking for one byte more than remains is what sets the failed flag, because Take fails
        // on any request longer than Left().
        in.Skip(in.Left() + 1);  // marks the reader failed
        return words;
    }
    // The check above bounds this reserve by the bytes present: 10 bytes left allow at most 2
    // words.
    words.reserve(count);
    for (size_t i = 0; i < count; ++i) words.push_back(in.U32());
    return words;
}

}  // namespace zelk::bot
