// Test connections on 127.0.0.1 and reading from them with deadlines.
#include "LoopbackPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ChildProcess.h"
#include "net/NetPacket.h"

namespace zelk::test {

namespace {

// Size of one receive call. ReceiveWhile also caps each read at the bytes still wanted, so this is
// only an upper bound.
constexpr size_t kReadBuffer = 65536;
// Bounds the reads in one pass. Without it, a peer that keeps data flowing could keep the loop
// from returning to the pump and to the deadline check.
constexpr int kReadsPerPass = 1000;

}  // namespace

std::unique_ptr<Server> ListeningServer(LogFile& log, const char* name, ServerSettings settings) {
    auto server = std::make_unique<Server>();
    // EXPECT rather than ASSERT: a failed Init is recorded, but the server is still configured,
    // run once and returned.
    EXPECT_EQ(server->Init(0, name, kLoopback, false, &log), 0) << name;
    server->Configure(settings);
    server->Update();  // the first pass starts listening
    return server;
}

platform::Socket ConnectLoopback(uint16_t port) {
    platform::Socket socket = platform::Socket::CreateTcp();
    EXPECT_TRUE(socket.Connect(kLoopbackAddress, port)) << "port " << port;
    return socket;
}

// Each pass runs Update before asking done. So done always sees the state after at least one pass,
// even when it already held before the call.
bool PumpUntil(Server& server, const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return WaitUntil(
        [&] {
            server.Update();
            return done();
        },
        timeout);
}

int16_t WaitForOpened(Server& server) {
    int16_t id = -1;
    PumpUntil(server, [&] {
        NetPacket event;
        while (server.NextReceived(event) == 0) {
            // Only the first PKT_OPENED is kept. The loop still drains the rest of the queue so
            // that every event's data is freed.
            if (event.length == PKT_OPENED && id < 0) id = event.connectionId;
            FreePacketData(event);
        }
        return id >= 0;
    });
    return id;
}

bool SendAll(platform::Socket& socket, const std::string& bytes) {
    // A single Send with no retry. A partial send or a negative return both give false.
    return socket.Send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) == static_cast<long>(bytes.size());
}

std::string ReceiveWhile(platform::Socket& socket, size_t size, const std::function<void()>& pump,
                         std::chrono::milliseconds timeout) {
    std::string got;
    std::vector<uint8_t> buffer(kReadBuffer);
    bool ended = false;
    WaitUntil(
        [&] {
            pump();
            // The stop at size and the min below keep reads from going past size. For example,
            // with size 10 and 7 bytes held, a read asks for at most 3, so the surplus stays in
            // the socket for the next call.
            for (int k = 0; k < kReadsPerPass && got.size() < size && socket.Poll().readable; ++k) {
                const long n = socket.Receive(buffer.data(), std::min(buffer.size(), size - got.size()));
                // Zero or a negative count ends the wait early, and the result then holds fewer
                // than size bytes.
                if (n <= 0) {
                    ended = true;
                    break;
                }
                got.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
            }
            return ended || got.size() >= size;
        },
        timeout);
    return got;
}

std::string ReadAvailable(platform::Socket& socket) {
    std::string got;
    std::vector<uint8_t> buffer(kReadBuffer);
    // No pump and no waiting: it stops as soon as Poll reports nothing readable, or the stream
    // ends.
    for (int k = 0; k < kReadsPerPass && socket.Poll().readable; ++k) {
        const long n = socket.Receive(buffer.data(), buffer.size());
        if (n <= 0) break;
        got.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
    }
    return got;
}

bool LinkToServer(LogFile& log, std::unique_ptr<Server>& login, std::unique_ptr<Server>& client, const char* name) {
    login = ListeningServer(log, "Login Server");
    client = std::make_unique<Server>();
    // The client aims at login's own port. Failures here are recorded but do not stop the wait
    // below.
    EXPECT_EQ(client->Init(login->LocalPort(), name, nullptr, true, &log), 0) << name;
    EXPECT_EQ(client->Connect(kLoopback), 0) << name;
    // Only login runs passes in this wait. It ends when login counts exactly one connection.
    return PumpUntil(*login, [&] { return login->ConnectionCount() == 1; });
}

std::string ReceivedByServer(Server& client, Server& login, size_t size) {
    std::string got;
    WaitUntil(
        [&] {
            client.Update();
            login.Update();
            NetPacket p;
            // At most 100 packets per pass. Packets with a length of zero or less add no bytes but
            // are still freed.
            for (int k = 0; k < 100 && login.NextReceived(p) == 0; ++k) {
                if (p.length > 0) got.append(reinterpret_cast<const char*>(p.data), static_cast<size_t>(p.length));
                FreePacketData(p);
            }
            // Packets are appended whole, so the result can run past size.
            return got.size() >= size;
        },
        kLoopbackDeadline);
    return got;
}

bool LinkToPlainSocket(LogFile& log, platform::Socket& listener, platform::Socket& peer,
                       std::unique_ptr<Server>& client, const char* name) {
    listener = platform::Socket::CreateTcp();
    // Backlog of 4. The kernel picks the port because 0 is passed; the client reads it back
    // through LocalPort.
    if (!listener.Bind(kLoopbackAddress, 0) || !listener.Listen(4)) {
        ADD_FAILURE() << "no listening socket on 127.0.0.1";
        return false;
    }
    client = std::make_unique<Server>();
    if (client->Init(listener.LocalPort(), name, nullptr, true, &log) != 0 || client->Connect(kLoopback) != 0) {
        ADD_FAILURE() << name << " could not connect";
        return false;
    }
    platform::Ipv4Address from{};
    // Accept is retried on each pass, and peer is overwritten until it holds a valid socket or the
    // deadline passes.
    const bool accepted = WaitUntil([&] { return (peer = listener.Accept(from)).Valid(); }, kLoopbackDeadline);
    EXPECT_TRUE(accepted) << "no connection from " << name;
    return accepted;
}

}  // namespace zelk::test
