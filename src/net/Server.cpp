// Server: set-up, the per-pass accept/receive/send work, the queues, connection closing and
// the ban file. Every message names its operation and carries the Server's name as tag.
// Main thread only.
#include "net/Server.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/LogFile.h"
#include "common/PerfClock.h"
#include "platform/Clock.h"

namespace zelk {

namespace {

// Source module passed to the log with every message from Log.
constexpr const char* kSourceModule = "..\\src\\NetServer";

// "a.b.c.d" of 4 network-order address bytes; fits 16 bytes.
struct DottedAddress {
    explicit DottedAddress(const uint8_t* a) {
        std::snprintf(text, sizeof(text), "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    }
    char text[16];
};

// k is 0..3. The octet comes back as an int so that it suits the %d in the log formats.
int Octet(const platform::Ipv4Address& a, int k) {
    return a[static_cast<size_t>(k)];
}

}  // namespace

Server::Server() {
    // Other parts draw from the C library generator; seed it like every Server always has.
    std::srand(static_cast<unsigned>(static_cast<int>(PerfClock::Now())));
}

Server::~Server() {
    // Only a Server that ran Init checks for a missing Shutdown and writes the ban file, so a
    // Server that never ran Init leaves the file as it was.
    if (initialized_ && !shutdownCalled_) {
        Log(Level::Error, "Server::~Server", "Shutdown not called on NetServer!");
        ++stats_.errors;
    }
    if (initialized_ && !bans_.Save(BanFilePath())) {
        Log(Level::Warning, "Server::~Server", "Could not write the ban file %s!", BanFilePath().c_str());
        ++stats_.warnings;
    }
}

void Server::Log(Level level, Where where, const char* format, ...) {
    if (log_ == nullptr) {
        return;
    }
    // The formatted text is cut at 511 characters. Without a log nothing is written, and the
    // counters are still raised by the callers.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    log_->SetLocation(kSourceModule, where.function, where.line, name_.c_str());
    switch (level) {
        case Level::Info:
            log_->Info("%s", text);
            break;
        case Level::Warning:
            log_->Warning("%s", text);
            break;
        case Level::Success:
            log_->Success("%s", text);
            break;
        case Level::Error:
            log_->Error("%s", text);
            break;
    }
}

int Server::Init(uint16_t port, const char* name, const uint8_t* address, bool isClient, LogFile* log) {
    // With no log, the error can only go to stdout. This is the one failure that leaves
    // initialized_ false.
    if (log == nullptr) {
        std::printf("Error! NetServer does not have a logging class specified! Aborting...\n");
        std::fflush(stdout);
        return -55;
    }
    log_ = log;
    // initialized_ is set before anything can fail, so the destructor still writes the ban file
    // and complains about a missing Shutdown after any later failure.
    initialized_ = true;
    cipherCallback_ = nullptr;
    stats_ = ServerStats{};
    isClient_ = isClient;
    lastFullWarning_ = 0;
    fullWarned_ = false;
    name_.assign(name != nullptr ? name : "");
    if (name_.size() > kMaxNameLength) {
        name_.resize(kMaxNameLength);
    }
    port_ = port;
    // A restarted Server hands out connection ids from kFirstConnectionId again.
    ids_.Reset(kFirstConnectionId, kIdLimit);

    // The ban file is loaded before the socket is created, so the bans are in place even if a
    // later step fails.
    bans_.Load(BanFilePath());

    socket_ = platform::Socket::CreateTcp();
    if (!socket_.Valid()) {
        Log(Level::Error, "Server::Init", "An error has occured with socket()");
        ++stats_.errors;
        return -2;
    }
    // A client keeps a zero address until Connect and is neither bound nor listening.
    if (isClient_) {
        address_ = {0, 0, 0, 0};
        return 0;
    }

    char hostName[kHostNameSize] = {};
    if (!platform::LocalHostName(hostName, sizeof(hostName))) {
        Log(Level::Error, "Server::Init", "Error #%d", platform::LastSocketError());
        Log(Level::Error, "Server::Init", " when getting local host name.");
        ++stats_.errors;
        return -3;
    }
    Log(Level::Success, "Server::Init", "Success: Host name is: %s", hostName);

    platform::Ipv4Address hostAddress{};
    if (!platform::LookupHostLastAddress(hostName, hostAddress)) {
        Log(Level::Error, "Server::Init", "Host lookup failed.");
        ++stats_.errors;
        return -4;
    }
    // A given address overrides the host's own address. Either one is turned into text and parsed
    // back into address_.
    DottedAddress dotted(address != nullptr ? address : hostAddress.data());
    platform::ParseIpv4(dotted.text, address_);
    // A bind failure does not change the 0 returned here. It shows up in the first Listen, which
    // then stops the Server.
    Bind();
    return 0;
}

void Server::Bind() {
    // Without this a restarted server could not take its port back for as long as the old
    // copy's connections linger in TIME_WAIT.
    socket_.SetReuseAddress();
    if (!socket_.Bind(address_, port_)) {
        Log(Level::Error, "Server::Bind", "An error has occurred with bind()");
        ++stats_.errors;
        // An unbound socket would listen on a random port here; closing it makes the next
        // Listen fail and stop the server instead.
        socket_.Close();
        return;
    }
    // A failure here is logged, and the socket stays in use.
    if (!socket_.SetNonBlocking()) {
        Log(Level::Error, "Server::Bind", "ioctlsocket has failed!");
        ++stats_.errors;
    }
    DottedAddress dotted(address_.data());
    Log(Level::Success, "Server::Bind", "Success: Server: %s", dotted.text);
    Log(Level::Success, "Server::Bind", "Success: Port: %d", port_);
}

int Server::Listen(uint32_t now) {
    // Listen runs every pass on the same socket, and this is also where a socket closed by Bind is
    // detected.
    if (!socket_.Listen(kListenBacklog)) {
        Log(Level::Error, "Server::Listen", "Error in Listening");
        ++stats_.errors;
        socket_.Close();
        stopRequested_ = true;
        return -1;
    }
    // A full Server does not accept, so newcomers wait in the backlog. The warning repeats at most
    // once every kFullWarningMs, and the unsigned difference stays right across a wrap of the
    // millisecond clock.
    if (connections_.size() >= settings_.maxConnections) {
        if (!fullWarned_ || now - lastFullWarning_ > kFullWarningMs) {
            Log(Level::Warning, "Server::Listen", "Server is full!");
            ++stats_.warnings;
            lastFullWarning_ = now;
            fullWarned_ = true;
        }
        return 0;
    }

    platform::Ipv4Address peer{};
    // The socket is non-blocking, so Accept returns an invalid socket when nobody is waiting.
    platform::Socket accepted = socket_.Accept(peer);
    if (!accepted.Valid()) {
        return 0;
    }
    if (!accepted.SetNoDelay()) {
        Log(Level::Error, "Server::Listen", "Could not turn off Nagle algorithm.");
    }
    if (IsBanned(peer)) {
        return 0;  // closed silently by the socket's owner going away
    }
    if (!ids_.CanAllocate()) {
        // Every connection id is in use; the fixed fallback id would collide with a live one.
        Log(Level::Warning, "Server::Listen", "Refused connection from %d.%d.%d.%d: no free connection id!",
            Octet(peer, 0), Octet(peer, 1), Octet(peer, 2), Octet(peer, 3));
        ++stats_.warnings;
        return 0;
    }
    // operator[] creates the map entry. A new serial tells this connection apart from any earlier
    // one that had the same id.
    const auto id = static_cast<int16_t>(ids_.Allocate());
    Connection& connection = connections_[id];
    connection.socket = std::move(accepted);
    connection.connectionId = id;
    connection.peerAddress = peer;
    connection.serial = nextSerial_++;

    // PKT_OPENED is queued only when the settings ask for it, so handlers may see data without an
    // opened event.
    if (settings_.notifyConnect) {
        ReceiveEntry opened;
        opened.packet.connectionId = id;
        opened.packet.length = PKT_OPENED;
        receiveQueue_.push_back(std::move(opened));
    }
    Log(Level::Info, "Server::Listen", "Client Connection From: %d.%d.%d.%d Received", Octet(peer, 0), Octet(peer, 1),
        Octet(peer, 2), Octet(peer, 3));
    Log(Level::Info, "Server::Listen", "I have %d/%d slots connected.", static_cast<int>(connections_.size()),
        static_cast<int>(settings_.maxConnections));
    return 0;
}

int Server::Connect(const uint8_t* address) {
    // Returns -5 outside client mode, -1 when the connection fails, -2 when non-blocking mode
    // fails, and 0 on success.
    if (!isClient_) {
        Log(Level::Error, "Server::Connect", "Connect() cannot be called on servers with IsClient not enabled!");
        ++stats_.errors;
        return -5;
    }
    const uint8_t none[4] = {0, 0, 0, 0};
    DottedAddress dotted(address != nullptr ? address : none);
    // A null address fails before parsing. The connect itself blocks, because non-blocking mode is
    // set only once it succeeds.
    bool connected = address != nullptr && platform::ParseIpv4(dotted.text, address_) && socket_.Valid() &&
                     socket_.Connect(address_, port_);
    if (!connected) {
        Log(Level::Error, "Server::Connect", "Error #%d", platform::LastSocketError());
        Log(Level::Error, "Server::Connect", "Could not connect to server");
        ++stats_.errors;
        socket_.Close();
        return -1;
    }
    if (!socket_.SetNoDelay()) {
        Log(Level::Error, "Server::Connect", "Could not turn off Nagle algorithm.");
    }
    if (!socket_.SetNonBlocking()) {
        Log(Level::Error, "Server::Connect", "Error #%d", platform::LastSocketError());
        Log(Level::Error, "Server::Connect", "Changing to non-blocking socket failed!");
        ++stats_.errors;
        // On this path socket_ stays open and no connection is registered.
        return -2;
    }
    if (!ids_.CanAllocate()) {
        Log(Level::Error, "Server::Connect", "Could not connect to server");
        ++stats_.errors;
        socket_.Close();
        return -1;
    }
    const auto id = static_cast<int16_t>(ids_.Allocate());
    Connection& connection = connections_[id];
    // socket_ moves into the connection, so ClientConnectionId reports this id from now on.
    connection.socket = std::move(socket_);
    connection.connectionId = id;
    connection.peerAddress = address_;
    connection.serial = nextSerial_++;
    Log(Level::Success, "Server::Connect", "Connected To: %s", dotted.text);
    return 0;
}

// Each pass runs in this order: accept, disconnect timers, receive, send, then statistics.
void Server::Update() {
    const uint32_t now = PerfClock::NowMs();
    if (!isClient_ && Listen(now) < 0) {
        stopRequested_ = true;
    }

    for (const NetPacket& request : disconnectRequests_) {
        // Only requests whose connectionId is kDisconnectClose become timers. All requests, of any
        // kind, are dropped from the list afterwards.
        if (request.connectionId == kDisconnectClose) {
            timers_.push_back({static_cast<uint32_t>(kDisconnectClose), static_cast<uint16_t>(request.length),
                               static_cast<int16_t>(request.time), now});
        }
    }
    disconnectRequests_.clear();

    // Timers of any other kind are discarded. A timer fires once more than its delay has passed,
    // and it closes its connection through KillClient.
    for (auto it = timers_.begin(); it != timers_.end();) {
        if (it->kind != static_cast<uint32_t>(kDisconnectClose)) {
            it = timers_.erase(it);
        } else if (now - it->start > it->delay) {
            const int16_t id = it->connectionId;
            it = timers_.erase(it);
            KillClient(id);
        } else {
            ++it;
        }
    }

    if (!ReceivePass(now)) {
        return;  // a connection was lost: the rest waits for the next pass
    }
    SendPass(now);
    // NextReceived hands out only this many entries until the next Update. An entry added by
    // InjectReceived during handling therefore waits a pass.
    receivedCount_ = static_cast<int32_t>(receiveQueue_.size());
    // With kRolloverMs as the period, the current counters cover one period each.
    if (now - stats_.lastRollover >= kRolloverMs) {
        RollStatistics(now);
    }
}

bool Server::ReceivePass(uint32_t now) {
    for (auto& [id, connection] : connections_) {
        // Cleared here, at the start of every pass, so that SendPass starts with no connection
        // held.
        connection.heldThisPass = false;
        const platform::PollResult poll = connection.socket.Poll();
        if (poll.failed) {
            Log(Level::Error, "Server::Update", "An error has occurred with select()");
            ++stats_.errors;
            continue;
        }
        if (!poll.readable) {
            continue;
        }
        uint8_t buffer[kReceiveSize];
        const long result = connection.socket.Receive(buffer, sizeof(buffer));
        if (result < 0 && platform::IsWouldBlock(platform::LastSocketError())) {
            continue;  // nothing there after all; the connection is fine
        }
        // A result of 0 (peer closed) or -1 (error) makes CheckRecvError close the connection and
        // erase it from the map, which ends the loop.
        if (CheckRecvError(result, id) != 0) {
            return false;  // the map changed under the loop
        }
        ReceiveEntry entry;
        // The bytes are copied at their exact size and deciphered in place before they are queued,
        // so handlers see plain bytes. The cipher state advances in arrival order.
        entry.bytes = std::make_unique<uint8_t[]>(static_cast<size_t>(result));
        std::memcpy(entry.bytes.get(), buffer, static_cast<size_t>(result));
        if (connection.cipherOn && cipherCallback_ != nullptr) {
            cipherCallback_(entry.bytes.get(), entry.bytes.get(), static_cast<int32_t>(result),
                            &connection.cipherState);
        }
        entry.packet.connectionId = id;
        entry.packet.data = entry.bytes.get();
        entry.packet.length = static_cast<int16_t>(result);
        entry.packet.time = now;
        // packet.data points into entry.bytes. NextReceived later hands that buffer to the caller.
        receiveQueue_.push_back(std::move(entry));
        stats_.currentIn += static_cast<uint32_t>(result);
        ++stats_.currentPackets;
    }
    return true;
}

void Server::SendPass(uint32_t now) {
    // Entries that are not fully sent go into held in their original order. held then replaces the
    // queue, so they come first in the next pass.
    std::deque<SendEntry> held;
    for (SendEntry& entry : sendQueue_) {
        Connection* connection = FindConnection(entry.packet.connectionId);
        if (connection == nullptr || connection->serial != entry.serial) {
            // Also for a packet queued before its connection closed and the id came back:
            // it must never reach the newcomer that now has the id.
            Log(Level::Info, "Server::Update", "Failed to send packet: Client does not exist!");
            ++stats_.warnings;
            continue;  // the entry's buffer goes with it
        }
        if (entry.packet.length == CMD_TOGGLE_CIPHER) {
            // Behind a held packet the toggle waits too, so that the held packet is still
            // sent under the cipher setting it was queued under.
            if (connection->heldThisPass) {
                held.push_back(std::move(entry));
            } else {
                connection->cipherOn = !connection->cipherOn;
            }
            continue;
        }
        bool writable = false;
        // Once a connection is held, it is not polled again in this pass, and its later packets
        // join held behind the first one.
        if (!connection->heldThisPass) {
            const platform::PollResult poll = connection->socket.Poll();
            if (poll.failed) {
                Log(Level::Error, "Server::Update", "An error has occured with select()");
                ++stats_.errors;
            }
            writable = poll.writable;
        }
        if (writable) {
            const SendOutcome outcome = SendEntryBytes(entry, *connection, now);
            // A Dropped entry leaves the queue just like a Done one, and its buffer is freed with
            // the entry.
            if (outcome == SendOutcome::Done || outcome == SendOutcome::Dropped) {
                continue;
            }
        }
        connection->heldThisPass = true;
        held.push_back(std::move(entry));
    }
    sendQueue_ = std::move(held);
}

Server::SendOutcome Server::SendEntryBytes(SendEntry& entry, Connection& connection, uint32_t now) {
    NetPacket& packet = entry.packet;
    // The whole packet is enciphered once, before its first byte leaves. Enciphering it again
    // after a partial send would advance the stream cipher twice and garble the stream.
    if (!entry.enciphered) {
        if (connection.cipherOn && cipherCallback_ != nullptr) {
            cipherCallback_(packet.data, packet.data, packet.length, &connection.cipherState);
        }
        entry.enciphered = true;
    }
    // For example, with length 100 and 60 bytes already sent, the remaining 40 bytes start at
    // offset 60.
    const auto rest = static_cast<size_t>(packet.length - entry.sent);
    const long result = connection.socket.Send(packet.data + entry.sent, rest);
    // Zero bytes accepted is treated like a would-block, and the entry is kept for a later pass.
    if (result == 0) {
        Log(Level::Error, "Server::Update", "ZERO bytes sent!");
        ++stats_.errors;
        return SendOutcome::Held;
    }
    if (result < 0) {
        const int error = platform::LastSocketError();
        if (platform::IsWouldBlock(error)) {
            return SendOutcome::Held;
        }
        // The connection is broken; its closing shows up in the next receive pass.
        Log(Level::Error, "Server::Update", "Failed to send packet: Error #%d", error);
        ++stats_.errors;
        return SendOutcome::Dropped;
    }
    entry.sent += static_cast<int32_t>(result);
    stats_.currentOut += static_cast<uint32_t>(result);
    if (entry.sent < packet.length) {
        // The socket took only part of it: the rest goes first in a later pass, so the byte
        // stream stays whole.
        return SendOutcome::Held;
    }
    // The PKT_SENT event carries the packet's tag and the time of sending, and it is queued only
    // after the last byte leaves.
    if (packet.flags & PKT_FLAG_NOTIFY_SENT) {
        ReceiveEntry sent;
        sent.packet.connectionId = packet.connectionId;
        sent.packet.length = PKT_SENT;
        sent.packet.time = now;
        sent.packet.tag = packet.tag;
        receiveQueue_.push_back(std::move(sent));
    }
    ++stats_.currentPackets;
    return SendOutcome::Done;
}

void Server::RollStatistics(uint32_t now) {
    ServerStats& s = stats_;
    // The sum is taken in 64 bits, so two large counts cannot overflow before halving.
    auto half = [](uint32_t a, uint32_t b) { return static_cast<uint32_t>((static_cast<uint64_t>(a) + b) / 2); };
    s.lastSecondIn = s.currentIn;
    s.lastSecondOut = s.currentOut;
    // Each average is the mean of the previous average and the last period: an average of 100 with
    // a current count of 300 gives 200.
    s.averageIn = half(s.averageIn, s.currentIn);
    s.peakAverageIn = std::max(s.peakAverageIn, s.averageIn);
    s.averageOut = half(s.averageOut, s.currentOut);
    s.peakAverageOut = std::max(s.peakAverageOut, s.averageOut);
    s.peakIn = std::max(s.peakIn, s.currentIn);
    s.peakOut = std::max(s.peakOut, s.currentOut);
    s.inFigure = s.currentIn;
    s.outFigure = s.currentOut;
    s.currentIn = 0;
    s.currentOut = 0;
    s.currentSpare = 0;
    s.currentPackets = 0;
    s.lastRollover = now;
}

int Server::QueueSend(const NetPacket& packet) {
    // A toggle command carries no data. Any other packet needs data and a positive length, or -1
    // is returned.
    const bool command = packet.length == CMD_TOGGLE_CIPHER;
    if (!command && (packet.data == nullptr || packet.length <= 0)) {
        Log(Level::Warning, "Server::QueueSend", "Refused to queue a packet of length %d!", packet.length);
        ++stats_.warnings;
        return -1;
    }
    SendEntry entry;
    entry.packet = packet;
    entry.packet.data = nullptr;
    if (!command) {
        // The bytes are copied, so the caller keeps its own buffer. The copy is marked as owned by
        // the Server.
        entry.bytes = std::make_unique<uint8_t[]>(static_cast<size_t>(packet.length));
        std::memcpy(entry.bytes.get(), packet.data, static_cast<size_t>(packet.length));
        entry.packet.data = entry.bytes.get();
        entry.packet.flags |= PKT_FLAG_OWNED;
    }
    const Connection* connection = FindConnection(packet.connectionId);
    // The entry is tied to the connection that has the id now. An unknown id gets serial 0, and
    // SendPass finds no connection for it and drops it.
    entry.serial = connection != nullptr ? connection->serial : 0;
    sendQueue_.push_back(std::move(entry));
    return 0;
}

int Server::NextReceived(NetPacket& out) {
    // The count set by Update limits each pass. With nothing to hand out, length is set to
    // PKT_NONE.
    if (receiveQueue_.empty() || receivedCount_ <= 0) {
        out.length = PKT_NONE;
        return -1;
    }
    ReceiveEntry& entry = receiveQueue_.front();
    out = entry.packet;
    // Ownership of the bytes passes to the caller, who frees them with FreePacketData. Events come
    // with null data.
    out.data = entry.bytes.release();
    receiveQueue_.pop_front();
    --receivedCount_;
    return 0;
}

Server::ReceiveEntry Server::CopyEntry(const NetPacket& packet) {
    ReceiveEntry entry;
    entry.packet = packet;
    entry.packet.data = nullptr;
    // Only a positive length has bytes to copy; events and commands are stored without data.
    if (packet.length > 0) {
        entry.bytes = std::make_unique<uint8_t[]>(static_cast<size_t>(packet.length));
        std::memcpy(entry.bytes.get(), packet.data, static_cast<size_t>(packet.length));
        entry.packet.data = entry.bytes.get();
    }
    return entry;
}

bool Server::ValidReceivedRecord(const NetPacket& packet, const char* function) {
    // Events with no data pass. Only data-bearing lengths need a buffer.
    if (packet.length > 0 && packet.data == nullptr) {
        Log(Level::Warning, function, "Refused to queue a packet of length %d!", packet.length);
        ++stats_.warnings;
        return false;
    }
    return true;
}

int Server::RequeueFront(NetPacket& packet) {
    if (!ValidReceivedRecord(packet, "Server::RequeueFront")) {
        return -1;
    }
    // Counted in the current pass, so the next NextReceived call returns this packet again.
    ++receivedCount_;
    receiveQueue_.push_front(CopyEntry(packet));
    packet.data = nullptr;
    return 0;
}

int Server::InjectReceived(NetPacket& packet) {
    if (!ValidReceivedRecord(packet, "Server::InjectReceived")) {
        return -1;
    }
    // Not counted, so it is delivered after the next Update's count includes it.
    receiveQueue_.push_back(CopyEntry(packet));
    packet.data = nullptr;
    return 0;
}

int Server::ScheduleDisconnect(const NetPacket& request) {
    // Requests are acted on at the start of the next Update.
    disconnectRequests_.push_back(request);
    return 0;
}

Connection* Server::FindConnection(int16_t id) {
    auto it = connections_.find(id);
    return it != connections_.end() ? &it->second : nullptr;
}

int16_t Server::ClientConnectionId() const {
    // In client mode the one connection is the only entry in the map. Server mode, or no
    // connection yet, gives -1.
    if (!isClient_ || connections_.empty()) {
        return -1;
    }
    return connections_.begin()->first;
}

int Server::KillClient(int16_t id) {
    auto it = connections_.find(id);
    // An id with no connection is still handed back to the id pool.
    if (it == connections_.end()) {
        ids_.Release(static_cast<uint16_t>(id));
        return 0;
    }
    // Pending data and events for the id are removed, so handlers see nothing of it after
    // PKT_CLOSED. Send entries stay, and SendPass drops them by serial.
    std::erase_if(receiveQueue_, [id](const ReceiveEntry& entry) { return entry.packet.connectionId == id; });
    const platform::Ipv4Address peer = it->second.peerAddress;
    connections_.erase(it);  // closes the socket
    Log(Level::Info, "Server::KillClient", "Closed Connection To: %d.%d.%d.%d", Octet(peer, 0), Octet(peer, 1),
        Octet(peer, 2), Octet(peer, 3));
    Log(Level::Info, "Server::KillClient", "I have: %d/%d slots connected.", static_cast<int>(connections_.size()),
        static_cast<int>(settings_.maxConnections));
    ReceiveEntry closed;
    closed.packet.connectionId = id;
    closed.packet.length = PKT_CLOSED;
    receiveQueue_.push_back(std::move(closed));
    // The id is released last, after the events that name it are queued.
    ids_.Release(static_cast<uint16_t>(id));
    return 0;
}

void Server::Kick(int16_t id) {
    Log(Level::Success, "Server::Kick", "Kicked!");
    KillClient(id);
}

void Server::SetEncryptionState(int16_t id, const CipherState& state) {
    Connection* connection = FindConnection(id);
    if (connection == nullptr) {
        Log(Level::Error, "Server::SetEncryptionState", "Failed to set encryption state!");
        ++stats_.errors;
        return;
    }
    // The state takes effect at once. cipherOn is flipped later, when the queued toggle comes up
    // in SendPass, behind the packets queued before it. A second call flips it back off.
    connection->cipherState = state;
    NetPacket toggle;
    toggle.connectionId = id;
    toggle.length = CMD_TOGGLE_CIPHER;
    QueueSend(toggle);
}

int Server::CheckRecvError(long result, int16_t id) {
    // Positive results return 0. 0 (orderly close) returns -1 and -1 (error) returns -2, and both
    // of those close the connection.
    if (result != 0 && result != -1) {
        return 0;
    }
    const int error = result < 0 ? platform::LastSocketError() : 0;
    platform::Ipv4Address peer{};
    if (const Connection* connection = FindConnection(id)) {
        peer = connection->peerAddress;
    }
    if (result == 0) {
        Log(Level::Info, "Server::CheckRecvError", "Lost connection to: %d.%d.%d.%d - Terminated Gracefully.",
            Octet(peer, 0), Octet(peer, 1), Octet(peer, 2), Octet(peer, 3));
        KillClient(id);
        return -1;
    }
    Log(Level::Info, "Server::CheckRecvError", "Lost connection to: %d.%d.%d.%d Terminated Abnormally! Code #%d",
        Octet(peer, 0), Octet(peer, 1), Octet(peer, 2), Octet(peer, 3), error);
    KillClient(id);
    return -2;
}

bool Server::IsBanned(const platform::Ipv4Address& peer) {
    // Wall-clock seconds, to match the ban times stored in the file.
    return bans_.IsBanned(peer, platform::WallClockSeconds());
}

void Server::Shutdown(bool cleanup) {
    (void)cleanup;         // the socket layer needs no process-wide clean-up here
    // The ban file is not written here but in the destructor. Marking shutdown stops the
    // destructor's error.
    connections_.clear();  // closes every connection's socket
    socket_.Close();
    shutdownCalled_ = true;
}

}  // namespace zelk
