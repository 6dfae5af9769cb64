// TCP sockets for the socket server: an owning socket handle with the few operations the
// server needs (non-blocking mode, Nagle off, zero-time-out polling, one-shot recv/send), plus
// host-name services. Main thread only (the calls themselves are thread-safe per socket).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zelk::platform {

// An IPv4 address as the socket layer gives it: 4 bytes in network order.
using Ipv4Address = std::array<uint8_t, 4>;

// What a zero-time-out poll of one socket found.
struct PollResult {
    bool failed = false;     // the poll call itself failed (see LastSocketError)
    bool notSocket = false;  // the handle is not an open socket
    bool readable = false;   // data, an orderly close or an error is waiting for recv
    bool writable = false;
};

class Socket {
public:
    Socket() = default;
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // A new TCP/IPv4 stream socket; check Valid() (LastSocketError has the reason).
    static Socket CreateTcp();

    bool Valid() const { return fd_ >= 0; }
    void Close();

    bool SetNonBlocking();
    bool SetNoDelay();
    // Lets a restarted server bind its port while connections of the old copy linger in
    // TIME_WAIT; it never lets two live listeners share a port.
    bool SetReuseAddress();
    // Shrink the kernel buffers (used by tests to make a connection fill up quickly).
    bool SetReceiveBuffer(int bytes);
    bool SetSendBuffer(int bytes);

    bool Bind(const Ipv4Address& address, uint16_t port);
    bool Listen(int backlog);
    // Accepts one pending connection. Returns an invalid socket when none is pending or on
    // failure; the accepted socket is non-blocking.
    Socket Accept(Ipv4Address& peer);
    // Blocking connect.
    bool Connect(const Ipv4Address& address, uint16_t port);

    // One recv of at most size bytes: the count, 0 for an orderly close, -1 on failure.
    long Receive(uint8_t* buffer, size_t size);
    // One send: the count handed to the kernel, or -1 on failure. Never raises SIGPIPE.
    long Send(const uint8_t* data, size_t size);

    // Zero-time-out poll of this socket alone.
    PollResult Poll() const;

    // The local port the socket is bound to (0 when unknown).
    uint16_t LocalPort() const;

private:
    explicit Socket(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Error code of the last failed socket call of this thread.
int LastSocketError();
// True when the code means "try again later" on a non-blocking socket.
bool IsWouldBlock(int error);

// The local host name into buffer (null-terminated); false on failure.
bool LocalHostName(char* buffer, size_t size);
// Looks a host name up and gives the last IPv4 address of its address list; false on failure.
bool LookupHostLastAddress(const char* hostName, Ipv4Address& address);
// Parses four decimal parts a.b.c.d into network-order bytes; false when malformed.
bool ParseIpv4(const char* text, Ipv4Address& address);

}  // namespace zelk::platform
