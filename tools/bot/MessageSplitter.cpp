// MessageSplitter: whole messages out of a byte stream cut anywhere. The bot's thread only.
#include "bot/MessageSplitter.h"

#include <cstdio>
#include <optional>

#include "bot/MessageLayouts.h"
#include "protocol/FieldReaders.h"

namespace zelk::bot {

namespace {

// Up to 16 bytes from p as hexadecimal, for error texts.
std::string HexHead(const std::vector<uint8_t>& bytes) {
    std::string text;
    // At most 16 bytes are shown, with " ..." after them when more exist. Bytes 01 02 FF print as
    // "01 02 FF".
    const size_t shown = bytes.size() < 16 ? bytes.size() : 16;
    for (size_t i = 0; i < shown; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%s%02X", i == 0 ? "" : " ", bytes[i]);
        text += pair;
    }
    if (bytes.size() > shown) text += " ...";
    return text;
}

}  // namespace

// Appends the new bytes, then cuts whole messages from the front while at least a 2-byte code
// remains. An unfinished message stays in pending_ for the next call. After any failure every call
// returns false until Reset.
bool MessageSplitter::Feed(std::span<const uint8_t> bytes, std::vector<BotMessage>& out) {
    if (failed_) return false;
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());

    size_t start = 0;
    while (pending_.size() - start >= 2) {
        const std::span<const uint8_t> rest(pending_.data() + start, pending_.size() - start);
        const uint16_t code = ReadU16(rest.data());
        const MessageLayout* layout = FindLayout(code);
        if (layout == nullptr) {
            // Drops the messages already cut, so the hex dump starts at the unknown code.
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
            const std::string name = catalog_.ServerName(code);
            char head[96];
            std::snprintf(head, sizeof head, "unknown message code %02X%02X%s%s%s from the game server", rest[0],
                          rest[1], name.empty() ? "" : " (", name.c_str(), name.empty() ? "" : ", no layout known)");
            return Fail(std::string(head) + "; its length cannot be known, so the rest of the stream is not read " +
                        "(bytes: " + HexHead(pending_) + ")");
        }
        const size_t length = MessageLength(*layout, rest);
        // A length of 0 means the rule cannot decide yet; leaving the loop keeps the partial
        // bytes.
        if (length == 0) break;  // the rule needs more bytes
        if (length < 2) {
            return Fail(std::string("the length rule of ") + layout->name + " gave " + std::to_string(length) +
                        " bytes");
        }
        // Only complete messages are emitted; a short tail waits for more bytes.
        if (rest.size() < length) break;

        BotMessage message;
        message.code = code;
        message.serverIndex = layout->index;
        message.name = layout->name;
        message.bytes.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(length));
        message.description = DescribeServerMessage(*layout, message.bytes);
        out.push_back(std::move(message));
        // Advancing start moves the next pass to the code that follows this message.
        start += length;
    }
    // Erasing once after the loop keeps the offsets used inside it valid.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
    // This runs after cutting, so the limit applies to the one unfinished message left over.
    if (pending_.size() > kMaxPending) {
        return Fail("a message of more than " + std::to_string(kMaxPending) + " bytes is still incomplete");
    }
    return true;
}

const MessageLayout* MessageSplitter::FindLayout(uint16_t code) const {
    // The catalog wins; the two fallbacks are tried only for codes it does not map.
    if (const MessageLayout* layout = catalog_.Layout(code)) return layout;
    // The fixed code of the zone-data burst, when no named message has taken it.
    if (code == kCharacterInfoCode) return &CharacterInfoLayout();
    // The spawn point goes out as the low byte of its code followed by 01.
    const std::optional<uint16_t> spawn = catalog_.ServerCode(ServerOp::INSTANCE_LOAD_SPAWN_POINT);
    // Example: if the catalog gives the spawn point code 0x0123, a code whose low byte is 0x23 and
    // whose high byte equals kSpawnPointSecondByte matches.
    if (spawn && (code >> 8) == kSpawnPointSecondByte && (code & 0xFF) == (*spawn & 0xFF)) {
        return FindMessageLayout(ServerOp::INSTANCE_LOAD_SPAWN_POINT);
    }
    return nullptr;
}

void MessageSplitter::Reset() {
    // Reset is the only way out of the failed state, and it also drops any partial bytes.
    pending_.clear();
    failed_ = false;
    error_.clear();
}

// Always returns false, so callers can end with return Fail(...).
bool MessageSplitter::Fail(std::string text) {
    failed_ = true;
    error_ = std::move(text);
    return false;
}

}  // namespace zelk::bot
