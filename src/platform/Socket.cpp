// BSD-socket form of the TCP services of the socket server. Sockets are polled with poll()
// and a zero time-out; sends use MSG_NOSIGNAL so that a peer that went away never kills the
// process with SIGPIPE.
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelk::platform {

namespace {

// The address bytes are already in network order and are copied as they are; only the port needs
// htons (8080 becomes bytes 0x1F, 0x90).
sockaddr_in MakeAddress(const Ipv4Address& address, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    std::memcpy(&sa.sin_addr.s_addr, address.data(), 4);
    return sa;
}

}  // namespace

Socket::~Socket() {
    Close();
}

// The moved-from socket is left at -1, so its destructor closes nothing.
Socket::Socket(Socket&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

Socket& Socket::operator=(Socket&& other) noexcept {
    // Without this check, a self-move would close the very descriptor it is about to keep.
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Socket Socket::CreateTcp() {
    // When socket() fails, fd is -1, which Valid() reports, and errno is left for LastSocketError.
    return Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
}

void Socket::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool Socket::SetNonBlocking() {
    int flags = ::fcntl(fd_, F_GETFL, 0);
    // The current flags are read first so O_NONBLOCK is added without clearing the others; either
    // fcntl failing gives false.
    return flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool Socket::SetNoDelay() {
    int on = 1;
    return ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0;
}

bool Socket::SetReuseAddress() {
    int on = 1;
    return ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0;
}

bool Socket::SetReceiveBuffer(int bytes) {
    // The kernel may round or scale the requested size; true only means the option was accepted.
    return ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)) == 0;
}

bool Socket::SetSendBuffer(int bytes) {
    return ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes)) == 0;
}

bool Socket::Bind(const Ipv4Address& address, uint16_t port) {
    sockaddr_in sa = MakeAddress(address, port);
    return ::bind(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) == 0;
}

bool Socket::Listen(int backlog) {
    return ::listen(fd_, backlog) == 0;
}

Socket Socket::Accept(Ipv4Address& peer) {
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    // accept4 makes the new socket non-blocking and close-on-exec in one call. On a non-blocking
    // listener with nothing pending it fails with EAGAIN, which yields an invalid Socket.
    int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        return Socket();
    }
    // peer is written only when a connection was accepted.
    std::memcpy(peer.data(), &sa.sin_addr.s_addr, 4);
    return Socket(fd);
}

bool Socket::Connect(const Ipv4Address& address, uint16_t port) {
    sockaddr_in sa = MakeAddress(address, port);
    int rc;
    // The call is repeated while a signal interrupts it; any other failure returns false with
    // errno set.
    do {
        rc = ::connect(fd_, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

long Socket::Receive(uint8_t* buffer, size_t size) {
    ssize_t n;
    do {
        // Interrupted receives are retried; a -1 result leaves errno for LastSocketError.
        n = ::recv(fd_, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

long Socket::Send(const uint8_t* data, size_t size) {
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE failure. The count may be less than size,
        // so the caller must send the rest itself.
        n = ::send(fd_, data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

PollResult Socket::Poll() const {
    PollResult result;
    // A closed or never-opened handle is reported without calling poll.
    if (fd_ < 0) {
        result.notSocket = true;
        return result;
    }
    pollfd p{};
    p.fd = fd_;
    p.events = POLLIN | POLLOUT;
    // A zero time-out makes poll return at once with the current state.
    int rc = ::poll(&p, 1, 0);
    if (rc < 0) {
        result.failed = true;
        return result;
    }
    // POLLNVAL means the descriptor is not open, which is reported like a missing socket.
    if (p.revents & POLLNVAL) {
        result.notSocket = true;
        return result;
    }
    // A hang-up or error is reported as readable: the next recv returns 0 or fails and so
    // tells the connection's fate, as a select() read set would.
    result.readable = (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    result.writable = (p.revents & POLLOUT) != 0;
    return result;
}

uint16_t Socket::LocalPort() const {
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    // A closed or unbound socket, or a failed getsockname, gives 0. After binding to port 0, this
    // returns the port the kernel chose.
    if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        return 0;
    }
    return ntohs(sa.sin_port);
}

int LastSocketError() {
    // errno is per thread and must be read before another call overwrites it.
    return errno;
}

bool IsWouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

bool LocalHostName(char* buffer, size_t size) {
    // gethostname may truncate without terminating, so the last byte is forced to zero; with size
    // 1 the result is always an empty string.
    if (size == 0 || ::gethostname(buffer, size) != 0) {
        return false;
    }
    buffer[size - 1] = '\0';
    return true;
}

bool LookupHostLastAddress(const char* hostName, Ipv4Address& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(hostName, nullptr, &hints, &list) != 0 || list == nullptr) {
        return false;
    }
    bool found = false;
    // The loop runs over the whole list and overwrites address each time, so the last usable IPv4
    // entry wins. Entries too short for sockaddr_in are skipped.
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            const auto* sa = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            std::memcpy(address.data(), &sa->sin_addr.s_addr, 4);
            found = true;
        }
    }
    ::freeaddrinfo(list);
    return found;
}

bool ParseIpv4(const char* text, Ipv4Address& address) {
    in_addr a{};
    // inet_pton returns 1 only for a well-formed dotted-decimal address; address is untouched
    // otherwise.
    if (text == nullptr || ::inet_pton(AF_INET, text, &a) != 1) {
        return false;
    }
    std::memcpy(address.data(), &a.s_addr, 4);
    return true;
}

}  // namespace zelk::platform
