// NetPacket: the record that travels through a Server's send and receive queues, the
// dispatcher and the handlers. Main thread only.
#pragma once

#include <cstdint>

namespace zelk {

// Reserved lengths: events in the receive queue, commands in the send queue.
constexpr int16_t PKT_CLOSED = -2;
constexpr int16_t PKT_OPENED = -3;
constexpr int16_t PKT_SENT = -4;
constexpr int16_t CMD_TOGGLE_CIPHER = -90;
constexpr int16_t PKT_NONE = -9999;

// flags bits
constexpr uint8_t PKT_FLAG_OWNED = 0x1;       // the Server owns data and frees it after sending
constexpr uint8_t PKT_FLAG_NOTIFY_SENT = 0x2; // queue a PKT_SENT event after sending

struct NetPacket {
    int16_t connectionId = 0;
    uint8_t* data = nullptr;
    int16_t length = 0;  // 1..32767 bytes; zero or negative: an event or command
    uint32_t time = 0;   // PerfClock milliseconds: receipt, or for PKT_SENT the sending
    uint8_t tag = 0;
    uint8_t flags = 0;
};

// Frees the bytes of a packet that was handed out by a Server (NextReceived) and clears it.
void FreePacketData(NetPacket& packet);

}  // namespace zelk
