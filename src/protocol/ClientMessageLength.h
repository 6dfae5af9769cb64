// ClientMessageLength: the full length of each game-client message, known from its code and,
// for the two messages of variable size, from a length field near their start. The client
// dispatch uses it to join messages that TCP cut across receive chunks. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/Opcodes.h"

namespace zelk {

// No client message is longer than this; a message declaring more is malformed.
constexpr int32_t kMaxClientMessage = 1024;

// Results besides a length (which is always at least 2, the code included).
constexpr int32_t kMessageNeedsMoreBytes = 0;  // the length field itself is not there yet
constexpr int32_t kMessageTooLong = -1;        // declares more than kMaxClientMessage bytes

// The length of the message at bytes (its code first) of the client message at position.
// available is how many bytes are at hand; only those are read.
int32_t ClientMessageLength(ClientOp::Position position, const uint8_t* bytes, size_t available);

// The position of a client message by its name in the header file, or ClientOp::COUNT.
ClientOp::Position ClientPositionByName(const char* name);

}  // namespace zelk
