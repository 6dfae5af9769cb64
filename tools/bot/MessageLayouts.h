// The server-to-client messages that zelk-bot can take apart: for each, how long it is and how
// to describe it. The table grows with every message the bot learns. Any thread (read-only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "protocol/Opcodes.h"

namespace zelk::bot {

// Total length of the message at the start of bytes (which holds at least its 2 code bytes),
// or 0 while more bytes are needed to tell. Used for messages whose length varies.
using MessageLengthRule = size_t (*)(std::span<const uint8_t> bytes);
// One readable line about a whole message (bytes holds exactly the message).
using MessageDescriber = std::string (*)(std::span<const uint8_t> message);

struct MessageLayout {
    ServerOp::Index index;
    size_t fixedLength;            // total length, code included; 0 when lengthRule decides
    MessageLengthRule lengthRule;  // null for fixed-length messages
    MessageDescriber describe;
};

// Every layout the bot knows, in ServerOp order.
std::span<const MessageLayout> ServerMessageLayouts();

// Field values of a DISPATCH message (the redirect to another game server).
struct DispatchInfo {
    uint16_t family = 0;      // 2: IPv4
    uint16_t port = 0;        // host order (sent in network order)
    uint8_t address[4] = {};  // a.b.c.d
    uint32_t value26 = 0;     // the three values the login server passed through
    uint16_t value31 = 0;
    uint32_t value34 = 0;
};
// Reads a DISPATCH message; false when it is not 38 bytes long.
bool ParseDispatch(std::span<const uint8_t> message, DispatchInfo& out);

}  // namespace zelk::bot
