// Both ends of test connections on 127.0.0.1: listening Servers, plain client sockets, the far
// end of a client-mode Server played by a Server or by a plain socket, and reading what reaches
// a socket while the other side runs its passes. Every wait has a deadline. Test thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/Server.h"
#include "platform/Socket.h"

namespace zelk {
class LogFile;
}

namespace zelk::test {

inline constexpr std::chrono::milliseconds kLoopbackDeadline = std::chrono::seconds(10);
inline constexpr uint8_t kLoopback[4] = {127, 0, 0, 1};                 // as Server takes it
inline constexpr platform::Ipv4Address kLoopbackAddress{127, 0, 0, 1};  // as Socket takes it

// A Server named name on a free port of 127.0.0.1 with settings, after the first pass (which
// starts listening). A failed Init is a test failure.
std::unique_ptr<Server> ListeningServer(LogFile& log, const char* name = "Game Server",
                                        ServerSettings settings = {10, true});

// A plain socket connected (blocking) to port on 127.0.0.1. A failed connect is a test failure.
platform::Socket ConnectLoopback(uint16_t port);

// Passes of server until done holds or the deadline passes; the last result of done.
bool PumpUntil(Server& server, const std::function<bool()>& done,
               std::chrono::milliseconds timeout = kLoopbackDeadline);

// Passes of server until it hands out a PKT_OPENED event; that connection's id, or -1 at the
// deadline. The events before it are freed.
int16_t WaitForOpened(Server& server);

// One send of all the bytes; true when the kernel took them all.
bool SendAll(platform::Socket& socket, const std::string& bytes);

// Runs pump and reads socket in turn until size bytes came, the stream ended or the deadline
// passed. Never reads past size, so that the next call starts where this one stopped.
std::string ReceiveWhile(platform::Socket& socket, size_t size, const std::function<void()>& pump,
                         std::chrono::milliseconds timeout = kLoopbackDeadline);

// Whatever socket can read right now (up to the end of its stream).
std::string ReadAvailable(platform::Socket& socket);

// The far end of a client-mode Server played by a listening Server: login listens on
// 127.0.0.1 and client (named name) connects to it. True once login holds the connection;
// failed steps are test failures.
bool LinkToServer(LogFile& log, std::unique_ptr<Server>& login, std::unique_ptr<Server>& client,
                  const char* name = "Internal Communications Client");

// Passes of client and login until the bytes login received reach size (or the deadline).
std::string ReceivedByServer(Server& client, Server& login, size_t size);

// The far end of a client-mode Server played by a plain socket: listener listens on 127.0.0.1,
// client (named name) connects to it and peer becomes the accepted end (non-blocking). Keep
// listener while the link is in use. True when linked; failed steps are test failures.
bool LinkToPlainSocket(LogFile& log, platform::Socket& listener, platform::Socket& peer,
                       std::unique_ptr<Server>& client, const char* name = "Internal Communications Client");

}  // namespace zelk::test
