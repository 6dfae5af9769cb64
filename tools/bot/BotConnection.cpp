// BotConnection: deadline-bound connect, send and receive for zelk-bot over the platform socket.
// The platform offers zero-time-out polls, so waiting is a poll every millisecond until the
// deadline. The bot's thread only.
#include "bot/BotConnection.h"

#include <cerrno>
#include <cstring>

#include "platform/Clock.h"

namespace zelk::bot {

namespace {

// what, with the reason of the socket call that just failed.
std::string SystemError(const std::string& what, int code = platform::LastSocketError()) {
    return what + ": " + std::strerror(code);
}

}  // namespace

bool BotConnection::Open(const std::string& host, uint16_t port, std::string& error) {
    Close();
    platform::Ipv4Address address{};
    if (!platform::ParseIpv4(host.c_str(), address) && !platform::LookupHostLastAddress(host.c_str(), address)) {
        error = "cannot resolve the host " + host;
        return false;
    }
    platform::Socket socket = platform::Socket::CreateTcp();
    if (!socket.Valid()) {
        error = SystemError("cannot make a socket");
        return false;
    }
    if (!socket.Connect(address, port)) {
        const int code = platform::LastSocketError();
        error = SystemError("cannot connect to " + host + ":" + std::to_string(port), code);
        return false;
    }
    if (!socket.SetNonBlocking()) {
        error = SystemError("cannot make the socket non-blocking");
        return false;
    }
    socket.SetNoDelay();  // small messages should leave at once; failure only costs latency
    socket_ = std::move(socket);
    return true;
}

bool BotConnection::SendAll(std::span<const uint8_t> bytes, Clock::time_point deadline, std::string& error) {
    if (!socket_.Valid()) {
        error = "not connected";
        return false;
    }
    size_t sent = 0;
    while (sent < bytes.size()) {
        const long n = socket_.Send(bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && !platform::IsWouldBlock(platform::LastSocketError())) {
            error = SystemError("send failed");
            return false;
        }
        if (Clock::now() >= deadline) {
            error = "timed out sending " + std::to_string(bytes.size()) + " bytes (" + std::to_string(sent) + " sent)";
            return false;
        }
        platform::SleepMs(1);
    }
    return true;
}

BotConnection::ReadResult BotConnection::Receive(std::span<uint8_t> buffer, size_t& received,
                                                 Clock::time_point deadline, std::string& error) {
    received = 0;
    if (!socket_.Valid()) {
        error = "not connected";
        return ReadResult::Failed;
    }
    for (;;) {
        const platform::PollResult poll = socket_.Poll();
        if (poll.failed || poll.notSocket) {
            error = SystemError("poll failed");
            return ReadResult::Failed;
        }
        if (poll.readable) {
            const long n = socket_.Receive(buffer.data(), buffer.size());
            if (n > 0) {
                received = static_cast<size_t>(n);
                return ReadResult::Data;
            }
            if (n == 0) return ReadResult::Closed;
            const int code = platform::LastSocketError();
            if (!platform::IsWouldBlock(code)) {
                // A reset is the peer going away as far as the bot is concerned.
                if (code == ECONNRESET) return ReadResult::Closed;
                error = SystemError("receive failed", code);
                return ReadResult::Failed;
            }
        }
        if (Clock::now() >= deadline) return ReadResult::TimedOut;
        platform::SleepMs(1);
    }
}

}  // namespace zelk::bot
