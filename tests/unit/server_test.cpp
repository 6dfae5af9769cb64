// The socket server over real sockets on 127.0.0.1: accepting, ids, events, the receive and
// send passes with hold-back and the cipher toggle, closing, bans, client mode, statistics.
#include "net/Server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CapturedConsole.h"
#include "ChildProcess.h"
#include "LoopbackPeer.h"
#include "TempDir.h"
#include "common/LogFile.h"
#include "common/PerfClock.h"
#include "platform/Clock.h"
#include "platform/Socket.h"

using namespace zelk;
using platform::Socket;
using zelk::test::kLoopback;
using zelk::test::kLoopbackAddress;
using zelk::test::PumpUntil;
using zelk::test::ReadFile;
using zelk::test::SendAll;
using zelk::test::WaitUntil;
using zelk::test::WriteFile;

namespace {

// A received entry with its bytes copied out.
struct Received {
    // Connection id the entry was queued for; ids handed out by the server start at 5.
    int16_t id;
    // Positive for a data chunk; otherwise it is compared with event codes such as PKT_OPENED,
    // PKT_CLOSED and PKT_SENT, and such entries carry no bytes.
    int16_t length;
    // Copied before FreePacketData releases the packet's buffer, so the text stays valid after
    // Drain returns.
    std::string bytes;
    // Carried over from the queued packet; for example, the PKT_SENT event of a packet queued with
    // tag 77 reports 77.
    uint8_t tag;
};

// Test cipher: XOR with the first table byte of the connection's state, so that a test sees
// both whether the cipher ran and which state it ran with.
int XorCipher(uint8_t* input, uint8_t* output, int32_t length, CipherState* state) {
    // XOR is its own inverse, so one callback serves both directions: 'a' (0x61) with key 0x5A
    // becomes 0x3B, and 0x3B with 0x5A becomes 0x61 again.
    for (int32_t k = 0; k < length; ++k) output[k] = static_cast<uint8_t>(input[k] ^ state->s[0]);
    return 0;
}

// Builds the bytes a peer should see after XorCipher ran with the same key; applying it twice
// gives back the text.
std::string Xor(std::string text, uint8_t key) {
    for (char& c : text) c = static_cast<char>(static_cast<uint8_t>(c) ^ key);
    return text;
}

// Byte k is (7k + 13·seed) mod 256, so packets built with different seeds differ and a reordered
// or repeated piece shows in the comparison. Seed 1 starts 13, 20, 27.
std::string Pattern(size_t size, int seed) {
    std::string s(size, '\0');
    for (size_t k = 0; k < size; ++k) s[k] = static_cast<char>((k * 7 + static_cast<size_t>(seed) * 13) & 0xFF);
    return s;
}

// Points at the string's own buffer without copying, so the string must stay alive until the
// server call that takes the packet returns. Lengths above 32767 do not fit the int16_t field; the
// largest used here is 30000.
NetPacket Packet(int16_t id, const std::string& bytes) {
    NetPacket p;
    p.connectionId = id;
    p.data = reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data()));
    p.length = static_cast<int16_t>(bytes.size());
    return p;
}

// Every test shares one LogFile whose console output is captured, so its messages can be counted.
class ServerTest : public ::testing::Test {
protected:
    // Only output written after this mark is seen by Messages and Count, so one test's messages
    // never leak into another's counts.
    void SetUp() override { console_.Mark(); }

    // Console output since the fixture was set up.
    std::string Messages() { return console_.Recent(); }
    // Counts occurrences of text in the output since the mark; many tests expect exactly 1 to show
    // a message was written once and not repeated.
    size_t Count(const std::string& text) { return console_.Count(text); }

    // Every entry NextReceived hands out now.
    static std::vector<Received> Drain(Server& server) {
        // Entries come out in queue order, so index 0 is always the oldest entry handed out.
        std::vector<Received> out;
        NetPacket p;
        // Stops at the first non-zero return of NextReceived, meaning nothing more is handed out
        // now; the 10000 bound keeps a faulty queue from looping for ever.
        for (int k = 0; k < 10000 && server.NextReceived(p) == 0; ++k) {
            std::string bytes = p.length > 0 ? std::string(reinterpret_cast<char*>(p.data), p.length) : "";
            out.push_back({p.connectionId, p.length, std::move(bytes), p.tag});
            // Each handed-out packet's data is released here once its bytes are copied.
            FreePacketData(p);
        }
        return out;
    }

    // Runs passes until an entry of the given length arrives; the entries seen go to log.
    static bool PumpFor(Server& server, int16_t length, std::vector<Received>& seen) {
        // Entries accumulate in seen across passes. A positive length means any data chunk will
        // do, so PumpFor(server, 1, seen) waits for the first chunk of any size; a code such as
        // PKT_CLOSED must match exactly.
        return PumpUntil(server, [&] {
            for (const Received& r : Drain(server)) seen.push_back(r);
            for (const Received& r : seen)
                if (r.length == length || (length > 0 && r.length > 0)) return true;
            return false;
        });
    }

    // Runs passes while reading the client until size bytes or the end of its stream arrived.
    static std::string PumpAndRead(Server& server, Socket& client, size_t size) {
        // Update runs between reads so the server keeps sending held data while the client drains
        // it; this is what lets a blocked connection make progress.
        return test::ReceiveWhile(client, size, [&] { server.Update(); });
    }

    // Runs passes until the client sees the end of its stream.
    static bool PeerClosed(Server& server, Socket& client) {
        return PumpUntil(server, [&] {
            uint8_t b[64];
            // Receive returning 0 on a readable socket is an orderly end of stream; any bytes read
            // before it are thrown away in 64-byte pieces.
            return client.Poll().readable && client.Receive(b, sizeof(b)) == 0;
        });
    }

    // Every test stops its servers, so destruction never logs the missing-Shutdown message that
    // BindFailureStopsTheServerOnItsFirstPass counts.
    static void Stop(Server& server) { server.Shutdown(true); }

    // Declared before console_, so members are built in that order and the capture is bound to an
    // already constructed log.
    LogFile log_;

private:
    test::CapturedConsole console_{log_};
};

}  // namespace

TEST_F(ServerTest, AcceptsOnePerPassWithIdsFromFiveAndReusesThemInReleaseOrder) {
    auto server = test::ListeningServer(log_);
    Socket a = test::ConnectLoopback(server->LocalPort());
    Socket b = test::ConnectLoopback(server->LocalPort());
    ASSERT_TRUE(PumpUntil(*server, [&] { return server->ConnectionCount() >= 1; }));
    // Both clients are pending in the backlog, yet the first pass that accepts takes only one of
    // them.
    EXPECT_EQ(server->ConnectionCount(), 1u);  // one accept per pass
    ASSERT_TRUE(PumpUntil(*server, [&] { return server->ConnectionCount() == 2; }));
    std::vector<Received> events = Drain(*server);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, 5);
    EXPECT_EQ(events[0].length, PKT_OPENED);
    EXPECT_EQ(events[1].id, 6);
    EXPECT_EQ(events[1].length, PKT_OPENED);
    EXPECT_EQ(Count("Client Connection From: 127.0.0.1 Received"), 2u);
    // The slot message is written once, after the second accept, with the count of 2 out of 10.
    EXPECT_EQ(Count("I have 2/10 slots connected."), 1u);

    a.Close();
    std::vector<Received> seen;
    // Waits until a's close event shows up before closing b, so the two closes happen in separate
    // passes.
    ASSERT_TRUE(PumpFor(*server, PKT_CLOSED, seen));
    b.Close();
    // The pass that finds a lost connection ends early, so its event is handed out after the
    // next one.
    ASSERT_TRUE(PumpUntil(*server, [&] {
        for (const Received& r : Drain(*server)) seen.push_back(r);
        return seen.size() >= 2;
    }));
    ASSERT_EQ(seen.size(), 2u);
    // 5 closed first and 6 second, so the ids are released in that order.
    EXPECT_EQ(seen[0].id, 5);
    EXPECT_EQ(seen[1].id, 6);
    EXPECT_EQ(seen[1].length, PKT_CLOSED);
    EXPECT_EQ(Count("Lost connection to: 127.0.0.1 - Terminated Gracefully."), 2u);
    // The zero-slot message appears only after both closes.
    EXPECT_EQ(Count("I have: 0/10 slots connected."), 1u);

    Socket c = test::ConnectLoopback(server->LocalPort());
    ASSERT_TRUE(PumpUntil(*server, [&] { return server->ConnectionCount() == 1; }));
    Socket d = test::ConnectLoopback(server->LocalPort());
    ASSERT_TRUE(PumpUntil(*server, [&] { return server->ConnectionCount() == 2; }));
    events = Drain(*server);
    ASSERT_EQ(events.size(), 2u);
    // The next two connections get 5 and then 6: freed ids are reused in the order they were
    // released, not in order of value.
    EXPECT_EQ(events[0].id, 5);
    EXPECT_EQ(events[1].id, 6);
    Stop(*server);
}

TEST_F(ServerTest, FullServerLeavesNewcomersPendingAndWarnsOnce) {
    // Two slots and no connect events; the third client stays in the listen backlog instead of
    // being accepted.
    auto server = test::ListeningServer(log_, "Game Server", {2, false});
    Socket a = test::ConnectLoopback(server->LocalPort());
    Socket b = test::ConnectLoopback(server->LocalPort());
    Socket c = test::ConnectLoopback(server->LocalPort());
    ASSERT_TRUE(PumpUntil(*server, [&] { return server->ConnectionCount() == 2; }));
    // Twenty more passes show neither a third accept nor a second full-server message.
    for (int k = 0; k < 20; ++k) server->Update();
    EXPECT_EQ(server->ConnectionCount(), 2u);
    EXPECT_EQ(Count("Server is full!"), 1u);  // written at once, then not again within a minute
    // The single full-server message is also counted once as a warning.
    EXPECT_EQ(server->Stats().warnings, 1u);
    EXPECT_TRUE(Drain(*server).empty());  // notifyConnect off: no PKT_OPENED

    a.Close();  // a slot frees up: the pending third client is taken from the backlog
    // Counts all three accept messages, the first two included, so it waits until the pending
    // client is accepted into a's freed slot.
    ASSERT_TRUE(PumpUntil(*server, [&] { return Count("Client Connection From: 127.0.0.1 Received") == 3; }));
    EXPECT_EQ(server->ConnectionCount(), 2u);
    Stop(*server);
}

TEST_F(ServerTest, ChunksArriveAsSentAndTheCipherRunsFromTheToggleOn) {
    auto server = test::ListeningServer(log_);
    server->SetCipherCallback(XorCipher);
    Socket client = test::ConnectLoopback(server->LocalPort());
    std::vector<Received> seen;
    ASSERT_TRUE(PumpFor(*server, PKT_OPENED, seen));

    ASSERT_TRUE(SendAll(client, "plain hello"));
    seen.clear();
    // A length of 1 accepts the first data chunk of any size.
    ASSERT_TRUE(PumpFor(*server, 1, seen));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].id, 5);
    EXPECT_EQ(seen[0].bytes, "plain hello");

    std::string before = "before";
    NetPacket first = Packet(5, before);
    ASSERT_EQ(server->QueueSend(first), 0);
    // The client still reads "before" below, so changing the source after QueueSend has no effect
    // on what goes out.
    before.assign("XXXXXX");  // the server sent its own copy
    CipherState state;
    state.s[0] = 0x5A;
    // Set between the two sends: the packet queued before it goes out plain, the one after it goes
    // through XorCipher with key 0x5A, so the client reads 6 plain bytes plus 5 enciphered ones,
    // 11 in all.
    server->SetEncryptionState(5, state);
    const std::string afterBytes = "after";
    NetPacket after = Packet(5, afterBytes);
    // Only this packet asks for a sent notice, so the one event after the read is a PKT_SENT
    // carrying tag 77; the first packet produces none.
    after.flags = PKT_FLAG_NOTIFY_SENT;
    after.tag = 77;
    ASSERT_EQ(server->QueueSend(after), 0);
    EXPECT_EQ(PumpAndRead(*server, client, 11), "before" + Xor("after", 0x5A));

    std::vector<Received> events = Drain(*server);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].length, PKT_SENT);
    EXPECT_EQ(events[0].tag, 77);

    // Inbound bytes now go through the cipher too.
    ASSERT_TRUE(SendAll(client, Xor("secret", 0x5A)));
    seen.clear();
    ASSERT_TRUE(PumpFor(*server, 1, seen));
    EXPECT_EQ(seen[0].bytes, "secret");

    // No connection has id 42: the call logs a failure and adds one to the error count.
    server->SetEncryptionState(42, state);
    EXPECT_EQ(Count("Failed to set encryption state!"), 1u);
    EXPECT_EQ(server->Stats().errors, 1u);
    Stop(*server);
}

// A connection whose peer does not read: its packets are held back in order while other
// connections go on, the cipher toggle waits behind them, and the byte stream arrives whole.
TEST_F(ServerTest, HeldPacketsLeaveInQueueOrderAndOtherConnectionsGoOn) {
    auto server = test::ListeningServer(log_);
    server->SetCipherCallback(XorCipher);
    Socket slow = Socket::CreateTcp();
    // Set before Connect so the small window applies from the start; with it the kernel fills up
    // after fewer packets.
    ASSERT_TRUE(slow.SetReceiveBuffer(4096));
    ASSERT_TRUE(slow.Connect(kLoopbackAddress, server->LocalPort()));
    ASSERT_TRUE(PumpUntil(*server, [&] { return server->ConnectionCount() == 1; }));
    Socket other = test::ConnectLoopback(server->LocalPort());
    ASSERT_TRUE(PumpUntil(*server, [&] { return server->ConnectionCount() == 2; }));
    // Discards the two PKT_OPENED events so they do not mix with later checks.
    Drain(*server);

    CipherState state;
    state.s[0] = 0xA5;
    ASSERT_NE(server->FindConnection(5), nullptr);
    // Writing the state directly does not switch the cipher on; the packets queued before the
    // toggle below still go out plain.
    server->FindConnection(5)->cipherState = state;
    // A send buffer smaller than one packet: the socket takes every packet in pieces.
    ASSERT_TRUE(server->FindConnection(5)->socket.SetSendBuffer(4096));

    std::string expected;
    int seed = 0;
    // Each call queues 30000 bytes with a fresh seed and appends to expected exactly what the slow
    // peer should read, XORed with 0xA5 once the toggle has run.
    auto queue = [&](bool enciphered) {
        const std::string bytes = Pattern(30000, seed++);
        ASSERT_EQ(server->QueueSend(Packet(5, bytes)), 0);
        expected += enciphered ? Xor(bytes, 0xA5) : bytes;
    };
    // Fill until the kernel buffers are full and a packet is held.
    for (int k = 0; k < 2000 && server->SendQueueSize() == 0; ++k) {
        queue(false);
        server->Update();
    }
    ASSERT_GT(server->SendQueueSize(), 0u) << "the slow peer never filled up";

    // Queued behind the held data: one plain packet, the toggle as a send-queue entry with length
    // CMD_TOGGLE_CIPHER, then two packets that must be enciphered. Because the toggle waits in the
    // same queue, it takes effect exactly between them.
    queue(false);
    NetPacket toggle;
    toggle.connectionId = 5;
    toggle.length = CMD_TOGGLE_CIPHER;
    ASSERT_EQ(server->QueueSend(toggle), 0);
    queue(true);
    queue(true);
    // Queued last, yet the other connection reads it while connection 5 is still blocked.
    ASSERT_EQ(server->QueueSend(Packet(6, "not blocked")), 0);
    EXPECT_EQ(PumpAndRead(*server, other, 11), "not blocked");
    // The plain packet, the toggle and the two enciphered packets queued after the fill are all
    // still waiting, besides any held packet.
    EXPECT_GE(server->SendQueueSize(), 4u);  // the slow connection's packets are still waiting

    // Reading the slow socket frees its buffers, so the held packets drain in order during the
    // Update calls between reads.
    const std::string got = PumpAndRead(*server, slow, expected.size());
    ASSERT_EQ(got.size(), expected.size());
    // A plain comparison keeps a failure from printing two strings of many kilobytes.
    EXPECT_TRUE(got == expected) << "byte stream reordered or corrupted";
    EXPECT_TRUE(PumpUntil(*server, [&] { return server->SendQueueSize() == 0; }));
    EXPECT_EQ(server->Stats().errors, 0u);
    Stop(*server);
}

TEST_F(ServerTest, ClosingDropsWaitingChunksAndLeavesOneClosedEvent) {
    auto server = test::ListeningServer(log_);
    Socket client = test::ConnectLoopback(server->LocalPort());
    ASSERT_TRUE(PumpUntil(*server, [&] { return server->ConnectionCount() == 1; }));
    ASSERT_TRUE(SendAll(client, "waiting"));
    // With the chunk counted, the kill below has a waiting entry to drop.
    ASSERT_TRUE(PumpUntil(*server, [&] { return server->ReceiveQueueSize() == 2; }));  // PKT_OPENED + chunk

    // Both entries queued for id 5, PKT_OPENED included, are removed and a single PKT_CLOSED is
    // left in their place.
    ASSERT_EQ(server->KillClient(5), 0);
    EXPECT_EQ(server->ConnectionCount(), 0u);
    EXPECT_EQ(Count("Closed Connection To: 127.0.0.1"), 1u);
    EXPECT_EQ(Count("I have: 0/10 slots connected."), 1u);
    std::vector<Received> events = Drain(*server);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 5);
    EXPECT_EQ(events[0].length, PKT_CLOSED);
    // The peer sees the end of its stream after the kill.
    EXPECT_TRUE(PeerClosed(*server, client));

    // Killing an id that has no connection only releases it.
    EXPECT_EQ(server->KillClient(9), 0);
    server->Update();
    // Killing id 9 produced no event, even after another pass.
    EXPECT_TRUE(Drain(*server).empty());
    Stop(*server);
}

// A packet queued for a connection that closed must not reach the next connection that
// receives the same id.
TEST_F(ServerTest, PacketForAClosedConnectionNeverReachesTheNextHolderOfItsId) {
    auto server = test::ListeningServer(log_);
    Socket first = test::ConnectLoopback(server->LocalPort());
    ASSERT_TRUE(PumpUntil(*server, [&] { return server->ConnectionCount() == 1; }));
    ASSERT_EQ(server->QueueSend(Packet(5, "for the first client")), 0);
    // Kick closes connection 5 and frees its id while the packet for it is still queued.
    server->Kick(5);
    EXPECT_EQ(Count("Kicked!"), 1u);

    Socket second = test::ConnectLoopback(server->LocalPort());
    ASSERT_TRUE(PumpUntil(*server, [&] { return server->ConnectionCount() == 1; }));
    ASSERT_NE(server->FindConnection(5), nullptr);
    ASSERT_EQ(server->QueueSend(Packet(5, "welcome")), 0);
    EXPECT_EQ(PumpAndRead(*server, second, 7), "welcome");
    // The packet meant for the first client is refused when its turn comes, with one warning, and
    // the new holder of id 5 reads only its own 7 bytes.
    EXPECT_EQ(Count("Failed to send packet: Client does not exist!"), 1u);
    EXPECT_EQ(server->Stats().warnings, 1u);
    Stop(*server);
}

TEST_F(ServerTest, LostConnectionEndsThePass) {
    auto server = test::ListeningServer(log_);
    Socket a = test::ConnectLoopback(server->LocalPort());
    ASSERT_TRUE(PumpUntil(*server, [&] { return server->ConnectionCount() == 1; }));
    Socket b = test::ConnectLoopback(server->LocalPort());
    ASSERT_TRUE(PumpUntil(*server, [&] { return server->ConnectionCount() == 2; }));
    Drain(*server);

    ASSERT_TRUE(SendAll(b, "from b"));
    a.Close();
    // Dereferences FindConnection without a check, so it is used only while both connections
    // exist.
    auto readable = [&](int16_t id) { return server->FindConnection(id)->socket.Poll().readable; };
    // Waits until 5 shows its end of stream and 6 has data, so a single pass finds both ready.
    ASSERT_TRUE(WaitUntil([&] { return readable(5) && readable(6); }, test::kLoopbackDeadline));
    ASSERT_EQ(server->QueueSend(Packet(6, "to b")), 0);

    server->Update();  // connection 5 comes first in the pass and is found closed
    EXPECT_EQ(Count("Lost connection to: 127.0.0.1 - Terminated Gracefully."), 1u);
    EXPECT_EQ(server->SendQueueSize(), 1u);     // nothing sent in this pass
    EXPECT_EQ(server->ReceiveQueueSize(), 1u);  // only the PKT_CLOSED; b's chunk waits

    std::vector<Received> seen;
    // The following passes deliver b's chunk and send "to b"; nothing from the cut-short pass is
    // lost.
    ASSERT_TRUE(PumpFor(*server, 1, seen));
    EXPECT_EQ(PumpAndRead(*server, b, 4), "to b");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].length, PKT_CLOSED);
    EXPECT_EQ(seen[1].bytes, "from b");
    Stop(*server);
}

TEST_F(ServerTest, ScheduledDisconnectClosesInALaterPass) {
    auto server = test::ListeningServer(log_);
    Socket a = test::ConnectLoopback(server->LocalPort());
    ASSERT_TRUE(PumpUntil(*server, [&] { return server->ConnectionCount() == 1; }));
    Socket b = test::ConnectLoopback(server->LocalPort());
    ASSERT_TRUE(PumpUntil(*server, [&] { return server->ConnectionCount() == 2; }));

    // In this request the fields are reused: connectionId holds the kind, length the delay and
    // time the connection to close.
    NetPacket close;  // kind 1, delay 0, connection 5
    close.connectionId = 1;
    close.length = 0;
    close.time = 5;
    // Same request with kind 7 aimed at connection 6, which must survive.
    NetPacket unknownKind = close;  // only kind 1 closes
    unknownKind.connectionId = 7;
    unknownKind.time = 6;
    server->ScheduleDisconnect(unknownKind);
    server->ScheduleDisconnect(close);
    server->Update();
    // The pass that took the requests has not closed anything yet.
    EXPECT_EQ(server->ConnectionCount(), 2u);  // not in the pass that took the request
    ASSERT_TRUE(PumpUntil(*server, [&] { return server->FindConnection(5) == nullptr; }));
    EXPECT_NE(server->FindConnection(6), nullptr);
    EXPECT_TRUE(PeerClosed(*server, a));
    Stop(*server);
}

TEST_F(ServerTest, ReceiveQueueHandsOutOnlyWhatTheLastPassCounted) {
    auto server = test::ListeningServer(log_);
    NetPacket out;
    // An empty queue returns -1 and leaves the out packet marked PKT_NONE.
    EXPECT_EQ(server->NextReceived(out), -1);
    EXPECT_EQ(out.length, PKT_NONE);

    std::string bytes = "injected";
    NetPacket injected = Packet(5, bytes);
    // Overwriting the source afterwards does not change the entry, which is still handed out as
    // "injected".
    ASSERT_EQ(server->InjectReceived(injected), 0);
    bytes.assign("XXXXXXXX");
    // Nothing is handed out until the following pass has counted the injected entry.
    EXPECT_EQ(server->NextReceived(out), -1);  // counted by the next pass
    server->Update();

    const std::string restBytes = "rest";
    NetPacket rest = Packet(6, restBytes);
    // The requeued entry goes ahead of the injected one and is handed out without another pass.
    ASSERT_EQ(server->RequeueFront(rest), 0);
    // The call sets the caller's data pointer to null.
    EXPECT_EQ(rest.data, nullptr);
    std::vector<Received> got = Drain(*server);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].bytes, "rest");
    EXPECT_EQ(got[1].bytes, "injected");
    Stop(*server);
}

TEST_F(ServerTest, QueueSendRefusesWhatCouldNeverBeSent) {
    auto server = test::ListeningServer(log_);
    uint8_t byte = 1;
    struct Case {
        const char* name;
        uint8_t* data;
        int16_t length;
    };
    // Each case is refused: no bytes to send, a null buffer, a negative length, and an event code
    // used as a length.
    const Case cases[] = {
        {"zero length", &byte, 0},
        {"no data", nullptr, 4},
        {"negative length", &byte, -3},
        {"closed event", nullptr, PKT_CLOSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetPacket p;
        p.connectionId = 5;
        p.data = c.data;
        p.length = c.length;
        EXPECT_EQ(server->QueueSend(p), -1);
    }
    EXPECT_EQ(server->SendQueueSize(), 0u);
    // One warning for each of the four refused cases, and nothing reached the queue.
    EXPECT_EQ(server->Stats().warnings, 4u);
    Stop(*server);
}

TEST_F(ServerTest, BannedPeerIsClosedSilentlyAndAnExpiredBanIsDroppedFromTheFile) {
    // Writes 32-bit words low byte first; the time is split into its low and high halves, so a
    // time of 0x100000005 gives the words 5 and then 1. The word before them is always 1 here, and
    // two fixed 4-byte fields follow the duration.
    auto banFile = [](uint32_t duration, int64_t time) {
        std::string s;
        auto u32 = [&](uint32_t v) {
            for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>(v >> (8 * k)));
        };
        u32(1);
        u32(static_cast<uint32_t>(time));
        u32(static_cast<uint32_t>(static_cast<uint64_t>(time) >> 32));
        u32(duration);
        s.append("\x7f\x00\x00\x01", 4);
        s.append("\x7f\x00\x00\x01", 4);
        return s;
    };
    // Duration 0 with time 0: the entry the test expects to be kept as a permanent ban.
    WriteFile("System/Game Server.ban", banFile(0, 0));
    {
        auto server = test::ListeningServer(log_);
        Socket client = test::ConnectLoopback(server->LocalPort());
        // The banned client is closed without an accept message, an event or a slot.
        EXPECT_TRUE(PeerClosed(*server, client));
        for (int k = 0; k < 3; ++k) server->Update();
        EXPECT_EQ(server->ConnectionCount(), 0u);
        EXPECT_TRUE(Drain(*server).empty());
        EXPECT_EQ(Count("Client Connection From"), 0u);
        Stop(*server);
    }
    // The file is left byte for byte as written.
    EXPECT_EQ(ReadFile("System/Game Server.ban"), banFile(0, 0));  // permanent ban kept

    // A 10-second ban that began 100 seconds ago ran out 90 seconds ago, so the client is
    // accepted.
    WriteFile("System/Game Server.ban", banFile(10, platform::WallClockSeconds() - 100));
    {
        auto server = test::ListeningServer(log_);
        Socket client = test::ConnectLoopback(server->LocalPort());
        ASSERT_TRUE(PumpUntil(*server, [&] { return server->ConnectionCount() == 1; }));
        EXPECT_NE(server->FindConnection(5), nullptr);
        Stop(*server);
    }
    // Once the server is gone the expired entry has been removed, leaving four zero bytes.
    EXPECT_EQ(ReadFile("System/Game Server.ban"), std::string("\0\0\0\0", 4));
}

TEST_F(ServerTest, ClientModeHoldsOneLinkToItsPeer) {
    auto peer = test::ListeningServer(log_, "Peer", {10, false});
    Server client;
    // Client mode with no address given at Init; the address comes with Connect.
    ASSERT_EQ(client.Init(peer->LocalPort(), "Internal Communications Client", nullptr, true, &log_), 0);
    // -1 until a link exists.
    EXPECT_EQ(client.ClientConnectionId(), -1);
    ASSERT_EQ(client.Connect(kLoopback), 0);
    EXPECT_EQ(Count("Connected To: 127.0.0.1"), 1u);
    EXPECT_EQ(client.ClientConnectionId(), 5);
    // A server not in client mode also reports -1.
    EXPECT_EQ(peer->ClientConnectionId(), -1);
    ASSERT_TRUE(PumpUntil(*peer, [&] { return peer->ConnectionCount() == 1; }));

    ASSERT_EQ(client.QueueSend(Packet(client.ClientConnectionId(), "hello peer")), 0);
    // One client pass writes the queued bytes to the peer.
    client.Update();
    std::vector<Received> seen;
    ASSERT_TRUE(PumpFor(*peer, 1, seen));
    EXPECT_EQ(seen[0].bytes, "hello peer");

    // The peer numbers its own connections, so the client's link is 5 on the peer side too.
    ASSERT_EQ(peer->QueueSend(Packet(5, "hello client")), 0);
    peer->Update();
    seen.clear();
    ASSERT_TRUE(PumpFor(client, 1, seen));
    EXPECT_EQ(seen[0].bytes, "hello client");

    // Connect on a server not in client mode returns -5 and writes the message below.
    EXPECT_EQ(peer->Connect(kLoopback), -5);
    EXPECT_EQ(Count("Connect() cannot be called on servers with IsClient not enabled!"), 1u);
    client.Shutdown(true);
    Stop(*peer);
}

TEST_F(ServerTest, ConnectToAClosedPortFails) {
    auto probe = test::ListeningServer(log_);
    const uint16_t port = probe->LocalPort();
    Stop(*probe);
    // The port was in use a moment ago, so it is a real port on which nothing listens now.
    probe.reset();  // nothing listens on the port any more
    Server client;
    ASSERT_EQ(client.Init(port, "Internal Communications Client", nullptr, true, &log_), 0);
    // The failed connect returns -1 and counts one error.
    EXPECT_EQ(client.Connect(kLoopback), -1);
    EXPECT_EQ(Count("Could not connect to server"), 1u);
    EXPECT_EQ(client.Stats().errors, 1u);
    client.Shutdown(true);
}

TEST_F(ServerTest, BindFailureStopsTheServerOnItsFirstPass) {
    auto first = test::ListeningServer(log_);
    first->Update();  // listening: the port is taken for good
    auto second = std::make_unique<Server>();
    // Init still returns 0 even though bind failed; only the log message shows it here.
    ASSERT_EQ(second->Init(first->LocalPort(), "Second", kLoopback, false, &log_), 0);  // not reported here
    EXPECT_EQ(Count("An error has occurred with bind()"), 1u);
    EXPECT_FALSE(second->StopRequested());
    second->Update();
    // The first pass of the failed server logs a listening error and asks to stop.
    EXPECT_TRUE(second->StopRequested());
    EXPECT_EQ(Count("Error in Listening"), 1u);
    // Two errors: one from bind at Init and one from the listen in the first pass.
    EXPECT_EQ(second->Stats().errors, 2u);
    second.reset();  // destroyed without Shutdown
    EXPECT_EQ(Count("Shutdown not called on NetServer!"), 1u);
    Stop(*first);
}

TEST_F(ServerTest, InitWithoutLogIsRefused) {
    Server server;
    ::testing::internal::CaptureStdout();
    // With no log to write to, Init returns -55 and writes its message to standard output.
    EXPECT_EQ(server.Init(0, "Game Server", kLoopback, false, nullptr), -55);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Error! NetServer does not have a logging class specified! Aborting...\n");
}

TEST_F(ServerTest, StatisticsRollOverWithTheBytesOfTheLastSecond) {
    auto server = test::ListeningServer(log_);
    Socket client = test::ConnectLoopback(server->LocalPort());
    ASSERT_TRUE(PumpUntil(*server, [&] { return server->ConnectionCount() == 1; }));
    Drain(*server);
    // Wait for a roll-over so that the next second starts clean.
    const uint32_t start = server->Stats().lastRollover;
    // Starting right after a roll-over gives the single pass below the most room to land in one
    // second.
    ASSERT_TRUE(PumpUntil(*server, [&] { return server->Stats().lastRollover != start; }));

    ASSERT_TRUE(SendAll(client, std::string(100, 'x')));
    ASSERT_EQ(server->QueueSend(Packet(5, std::string(40, 'y'))), 0);
    // One pass takes the 100 bytes in and sends the 40 out, so both fall in the same second.
    ASSERT_TRUE(WaitUntil([&] { return server->FindConnection(5)->socket.Poll().readable; }, test::kLoopbackDeadline));
    const uint32_t before = server->Stats().lastRollover;
    server->Update();
    ASSERT_EQ(server->ReceiveQueueSize(), 1u);
    ASSERT_EQ(server->SendQueueSize(), 0u);
    // The figures are checked only after the second that holds the pass has been rolled over.
    if (server->Stats().lastRollover == before) {  // that pass did not roll over itself
        ASSERT_TRUE(PumpUntil(*server, [&] { return server->Stats().lastRollover != before; }));
    }
    const ServerStats& s = server->Stats();
    EXPECT_EQ(s.inFigure, 100u);
    EXPECT_EQ(s.lastSecondIn, 100u);
    EXPECT_EQ(s.peakIn, 100u);
    // Each average is half its second's figure: 100 bytes in give 50 and, below, 40 bytes out give
    // 20; the peak averages match them.
    EXPECT_EQ(s.averageIn, 50u);
    EXPECT_EQ(s.peakAverageIn, 50u);
    EXPECT_EQ(s.outFigure, 40u);
    EXPECT_EQ(s.averageOut, 20u);
    EXPECT_EQ(s.peakAverageOut, 20u);
    EXPECT_EQ(s.peakOut, 40u);
    // The running counters for the new second start at zero after the roll-over.
    EXPECT_EQ(s.currentIn, 0u);
    EXPECT_EQ(s.currentPackets, 0u);
    Stop(*server);
}
