// BotConnection: one TCP connection of zelk-bot with deadlines on every wait: connect, send
// everything, wait for and read what arrived. Built on the platform socket; the bot's thread
// only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/Socket.h"

namespace zelk::bot {

using Clock = std::chrono::steady_clock;

class BotConnection {
public:
    // Result of Receive.
    enum class ReadResult { Data, Closed, TimedOut, Failed };

    // Connects to host (dotted address or host name) and port. The connect itself is bounded by
    // the system's connect time-out, which on 127.0.0.1 is immediate either way.
    bool Open(const std::string& host, uint16_t port, std::string& error);
    bool IsOpen() const { return socket_.Valid(); }
    void Close() { socket_.Close(); }

    // Sends every byte before the deadline.
    bool SendAll(std::span<const uint8_t> bytes, Clock::time_point deadline, std::string& error);

    // Waits until something can be read or the deadline passes, then reads once into buffer
    // (received holds the count). A deadline in the past still reads what is already there.
    ReadResult Receive(std::span<uint8_t> buffer, size_t& received, Clock::time_point deadline, std::string& error);

private:
    platform::Socket socket_;
};

}  // namespace zelk::bot
