// MessageSplitter: cuts the deciphered byte stream from the game server into whole messages,
// using the catalog's layouts, however the stream was cut into receive chunks. A code without
// a layout ends the parse: its length is unknown, so nothing after it can be found. Codes are
// looked up in the catalog first; then come the fixed code 45 of the zone-data burst and the
// spawn point's wire code (MessageLayouts.h tells why). One splitter per connection; the bot's
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bot/BotMessage.h"
#include "bot/MessageCatalog.h"

namespace zelk::bot {

class MessageSplitter {
public:
    // Bytes held while a variable-length message says it needs more: beyond this the stream
    // is taken as broken (no message of the game comes near it).
    static constexpr size_t kMaxPending = 1 << 20;

    explicit MessageSplitter(const MessageCatalog& catalog) : catalog_(catalog) {}

    // Appends bytes to the stream and moves every message completed by them to out, in order.
    // False (with Error() set) once the stream cannot be parsed; later calls then take nothing.
    bool Feed(std::span<const uint8_t> bytes, std::vector<BotMessage>& out);

    bool Failed() const { return failed_; }
    const std::string& Error() const { return error_; }
    // Bytes received but not yet part of a whole message.
    size_t Pending() const { return pending_.size(); }
    void Reset();

    // The layout the splitter uses for a code received from the server, or null.
    const MessageLayout* FindLayout(uint16_t code) const;

private:
    static constexpr uint16_t kSpawnPointSecondByte = 0x01;

    bool Fail(std::string text);

    const MessageCatalog& catalog_;
    std::vector<uint8_t> pending_;
    bool failed_ = false;
    std::string error_;
};

}  // namespace zelk::bot
