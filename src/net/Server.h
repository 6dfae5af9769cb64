// Server: the one TCP endpoint class, listening for game clients or holding the single link to
// the login server. Game code meets it only through its send and receive queues; each Update
// accepts, receives, sends and rolls the traffic statistics. Main thread only; no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <source_location>
#include <string>
#include <vector>

#include "common/IdPool.h"
#include "net/BanList.h"
#include "net/CipherState.h"
#include "net/Connection.h"
#include "net/NetPacket.h"
#include "net/ServerStats.h"
#include "platform/Socket.h"

namespace zelk {

class LogFile;

struct ServerSettings {
    uint32_t maxConnections = 10;
    bool notifyConnect = false;  // queue PKT_OPENED for each accepted connection
};

class Server {
public:
    static constexpr size_t kReceiveSize = 2920;  // one recv per readable connection per pass
    static constexpr int kListenBacklog = 10;
    static constexpr uint32_t kFullWarningMs = 60000;  // "Server is full!" at most this often
    static constexpr uint32_t kRolloverMs = 1000;
    static constexpr size_t kMaxNameLength = 49;
    static constexpr size_t kHostNameSize = 80;
    static constexpr uint16_t kFirstConnectionId = 5;
    static constexpr uint32_t kIdLimit = 65536;
    static constexpr int16_t kDisconnectClose = 1;  // the one kind of disconnect request

    Server();
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // 0; -2 no socket; -3 no local host name; -4 host lookup failed; -55 no log given.
    // address: 4 bytes in network order to bind (listening mode), or null for the host's own.
    int Init(uint16_t port, const char* name, const uint8_t* address, bool isClient, LogFile* log);
    void Configure(ServerSettings settings) { settings_ = settings; }
    // Applied in place to the bytes of connections whose cipher is on; null applies none.
    void SetCipherCallback(CipherCallback callback) { cipherCallback_ = callback; }
    // Client mode only: blocking connect to the 4-byte address at the port given to Init.
    // 0; -1 connect failed; -2 non-blocking mode failed; -5 not in client mode.
    int Connect(const uint8_t* address);

    // One pass: accept (listening mode), disconnect timers, receive, send, statistics.
    void Update();

    // Queues a private copy of the packet (the caller keeps its own buffer). Accepts data
    // packets of 1..32767 bytes and CMD_TOGGLE_CIPHER; anything else is refused with -1,
    // since it could never be sent and would hold back the connection's later packets.
    int QueueSend(const NetPacket& packet);
    // The oldest received entry, or -1 with length PKT_NONE. The caller frees out's bytes.
    int NextReceived(NetPacket& out);
    // Puts a packet back at the front (bytes copied; the caller's data pointer is cleared).
    int RequeueFront(NetPacket& packet);
    // Appends a packet at the back, to be handled as if received (bytes copied).
    int InjectReceived(NetPacket& packet);
    // Request in packet layout: connectionId = kind (1 = close), length = delay in ms (read
    // as unsigned), time = id of the connection to close.
    int ScheduleDisconnect(const NetPacket& request);

    Connection* FindConnection(int16_t id);
    // The id of a client-mode Server's connection; -1 for a listening Server or no connection.
    int16_t ClientConnectionId() const;
    int KillClient(int16_t id);
    void Kick(int16_t id);
    void SetEncryptionState(int16_t id, const CipherState& state);
    // Judges the result of a recv just made on connection id: 0 fine, -1 closed by the peer,
    // -2 failed. The connection is killed in both failure cases.
    int CheckRecvError(long result, int16_t id);
    bool IsBanned(const platform::Ipv4Address& peer);

    void Shutdown(bool cleanup);

    const ServerStats& Stats() const { return stats_; }
    const std::string& Name() const { return name_; }
    bool StopRequested() const { return stopRequested_; }
    bool IsClient() const { return isClient_; }
    uint16_t Port() const { return port_; }
    // The port the listening socket is bound to (differs from Port() when that was 0).
    uint16_t LocalPort() const { return socket_.LocalPort(); }
    size_t ConnectionCount() const { return connections_.size(); }
    size_t SendQueueSize() const { return sendQueue_.size(); }
    size_t ReceiveQueueSize() const { return receiveQueue_.size(); }
    int32_t ReceivedCount() const { return receivedCount_; }
    BanList& Bans() { return bans_; }
    // The ban file of this Server, relative to the working directory.
    std::string BanFilePath() const { return "System/" + name_ + ".ban"; }

private:
    enum class Level { Info, Warning, Success, Error };
    // The operation's name as messages show it, and the line that reports.
    struct Where {
        Where(const char* fn, std::source_location loc = std::source_location::current())
            : function(fn), line(static_cast<int>(loc.line())) {}
        const char* function;
        int line;
    };

    struct ReceiveEntry {
        NetPacket packet;
        std::unique_ptr<uint8_t[]> bytes;  // packet.data points here (null for events)
    };
    struct SendEntry {
        NetPacket packet;
        std::unique_ptr<uint8_t[]> bytes;
        uint64_t serial = 0;      // the connection the packet was queued for
        int32_t sent = 0;         // bytes already handed to the socket
        bool enciphered = false;  // the cipher has run over the bytes already
    };
    struct DisconnectTimer {
        uint32_t kind = 0;
        uint32_t delay = 0;
        int16_t connectionId = 0;
        uint32_t start = 0;
    };

    int Listen(uint32_t now);
    void Bind();
    bool ReceivePass(uint32_t now);
    void SendPass(uint32_t now);
    void RollStatistics(uint32_t now);
    // The result of a send attempt for one queue entry.
    enum class SendOutcome { Done, Held, Dropped };
    SendOutcome SendEntryBytes(SendEntry& entry, Connection& connection, uint32_t now);
    static ReceiveEntry CopyEntry(const NetPacket& packet);
    bool ValidReceivedRecord(const NetPacket& packet, const char* function);
    void Log(Level level, Where where, const char* format, ...) __attribute__((format(printf, 4, 5)));

    bool stopRequested_ = false;
    CipherCallback cipherCallback_ = nullptr;
    std::map<int16_t, Connection> connections_;
    BanList bans_;
    std::deque<ReceiveEntry> receiveQueue_;
    std::deque<SendEntry> sendQueue_;
    std::vector<NetPacket> disconnectRequests_;
    std::vector<DisconnectTimer> timers_;
    IdPool16 ids_{kFirstConnectionId, kIdLimit};
    LogFile* log_ = nullptr;
    platform::Ipv4Address address_{};
    platform::Socket socket_;
    ServerSettings settings_;
    ServerStats stats_;
    uint16_t port_ = 0;
    std::string name_;
    uint32_t lastFullWarning_ = 0;
    bool fullWarned_ = false;  // no "Server is full!" written since Init
    int32_t receivedCount_ = 0;
    bool isClient_ = false;
    bool shutdownCalled_ = false;
    bool initialized_ = false;  // Init got a log: messages and the ban file are live
    uint64_t nextSerial_ = 1;
};

}  // namespace zelk
