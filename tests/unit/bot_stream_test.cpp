// zelk-bot's receive side and wire format: the message splitter on streams cut anywhere, codes it
// cannot take apart, the message codes file, the login answer, and the handshake bytes against
// an in-test game server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "bot/Bot.h"
#include "bot/LoginClient.h"
#include "bot/MessageCatalog.h"
#include "bot/MessageLayouts.h"
#include "bot/MessageSplitter.h"
#include "protocol/FieldReaders.h"

using namespace zelk;
using namespace zelk::bot;
using namespace std::chrono_literals;

namespace {

// The real codes file from the source tree, so the codes the splitter and bot use are the same
// ones the in-test server writes by hand further down.
const std::string kHeaders = std::string(ZELK_SOURCE_DIR) + "/runtime/Data/GameHeaders.ini";

// Each test gets a catalog loaded from kHeaders; the ASSERT in SetUp ends the test before any body
// runs if the file cannot be loaded.
class BotSplitter : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(catalog.Load(kHeaders, error)) << error;
    }

    // A message of the given server index: its code, then length - 2 bytes counting up from seed.
    std::vector<uint8_t> Message(ServerOp::Index index, size_t length, uint8_t seed) {
        // value() assumes the loaded catalog has a code for the index; every index passed here
        // comes from the real codes file.
        const uint16_t code = catalog.ServerCode(index).value();
        // Low byte first: a code of 0x80B2 becomes B2 80, the same order the in-test server uses
        // for DISPATCH below.
        std::vector<uint8_t> bytes = {static_cast<uint8_t>(code & 0xFF), static_cast<uint8_t>(code >> 8)};
        // Body bytes are seed + position, wrapping at 256, so messages with different seeds
        // differ; seed 50 and length 38 give 52 through 87.
        for (size_t i = 2; i < length; ++i) bytes.push_back(static_cast<uint8_t>(seed + i));
        return bytes;
    }

    MessageCatalog catalog;
};

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(BotSplitter, FindsEveryMessageHoweverTheStreamIsCut) {
    // 22 + 38 + 22 makes an 82-byte stream, with the two SERVER_SEED messages told apart only by
    // their seeds.
    const std::vector<std::vector<uint8_t>> expected = {Message(ServerOp::SERVER_SEED, 22, 0),
                                                        Message(ServerOp::DISPATCH, 38, 50),
                                                        Message(ServerOp::SERVER_SEED, 22, 9)};
    const std::vector<uint8_t> stream = Join(expected);

    // A fresh splitter for each cut list; cuts must be ascending and below the stream size, each
    // Feed gets the bytes between two cuts and the last Feed gets the remainder.
    auto check = [&](const std::vector<size_t>& cuts) {
        MessageSplitter splitter(catalog);
        std::vector<BotMessage> out;
        size_t from = 0;
        for (size_t cut : cuts) {
            // An ASSERT inside the lambda returns from the lambda only, so the outer loop goes on
            // with the next cut list.
            ASSERT_TRUE(splitter.Feed(std::span(stream).subspan(from, cut - from), out)) << splitter.Error();
            from = cut;
        }
        ASSERT_TRUE(splitter.Feed(std::span(stream).subspan(from), out));
        ASSERT_EQ(out.size(), expected.size());
        for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].bytes, expected[i]) << "message " << i;
        EXPECT_EQ(out[0].name, "SERVER_SEED");
        EXPECT_EQ(out[1].name, "DISPATCH");
        EXPECT_EQ(out[1].serverIndex, ServerOp::DISPATCH);
        // Nothing may stay buffered once the last message is complete.
        EXPECT_EQ(splitter.Pending(), 0u);
    };

    // One read, two messages in one read plus a split, every single cut (inside a code, on a
    // boundary, inside a body), every pair of cuts, and one byte at a time.
    check({});
    // 60 = 22 + 38, so the first read carries two whole messages and the second read the last one.
    check({60});
    for (size_t a = 1; a < stream.size(); ++a) {
        SCOPED_TRACE(a);
        check({a});
        // Stepping b by 7 keeps the pair count to a few hundred instead of about 3300 for the
        // 82-byte stream.
        for (size_t b = a + 1; b < stream.size(); b += 7) check({a, b});
    }
    std::vector<size_t> everyByte;
    for (size_t i = 1; i < stream.size(); ++i) everyByte.push_back(i);
    // 81 feeds of one byte each, so every code and every body is assembled across many calls.
    check(everyByte);
}

TEST_F(BotSplitter, ACodeWithoutALayoutStopsTheStreamVisibly) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bad;
        const char* mentions;
    };
    // The first code reads as 0xEEEE, which the error must show in upper-case hex; the second is a
    // known name with no layout, so its length is unknown too.
    const Case cases[] = {
        {"code nobody names", {0xEE, 0xEE, 1, 2, 3}, "unknown message code EEEE"},
        {"named, but the bot knows no layout", Message(ServerOp::KEYBOARD_MOVE_STOP, 6, 0), "KEYBOARD_MOVE_STOP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> seed = Message(ServerOp::SERVER_SEED, 22, 0);
        // The whole message before the bad code is delivered, even when the bad code arrives
        // in the same read; nothing after it is.
        std::vector<uint8_t> first = seed;
        // Only the first byte of the bad code goes with the good message, so the code is completed
        // only by the next Feed.
        first.insert(first.end(), c.bad.begin(), c.bad.begin() + 1);
        MessageSplitter splitter(catalog);
        std::vector<BotMessage> out;
        EXPECT_TRUE(splitter.Feed(first, out));
        ASSERT_EQ(out.size(), 1u);

        std::vector<uint8_t> rest(c.bad.begin() + 1, c.bad.end());
        const std::vector<uint8_t> more = Message(ServerOp::SERVER_SEED, 22, 1);
        rest.insert(rest.end(), more.begin(), more.end());
        // The read that completes the bad code also carries a valid SERVER_SEED, which must not be
        // delivered.
        EXPECT_FALSE(splitter.Feed(rest, out));
        EXPECT_TRUE(splitter.Failed());
        EXPECT_NE(splitter.Error().find(c.mentions), std::string::npos) << splitter.Error();
        EXPECT_NE(splitter.Error().find("cannot be known"), std::string::npos) << splitter.Error();
        // After a failure the splitter stays failed: later feeds return false and add nothing to
        // out.
        EXPECT_FALSE(splitter.Feed(more, out));
        EXPECT_EQ(out.size(), 1u);
    }
}

TEST(BotCatalog, ReportsWhatTheCodesFileLacks) {
    zelk::test::TempDir dir;
    const std::string path = dir / "GameHeaders.ini";
    // Everything but DISPATCH and CLIENT_SEED.
    std::string text;
    // Three names only, so Load must name both missing ones in one error.
    for (const char* line : {"VERIFY_CLIENT=A151", "SERVER_SEED=B251", "PING_REPLY=B278"})
        text += std::string(line) + "\n";
    zelk::test::WriteFile(path, text);
    MessageCatalog catalog;
    std::string error;
    EXPECT_FALSE(catalog.Load(path, error));
    EXPECT_NE(error.find("CLIENT_SEED"), std::string::npos) << error;
    EXPECT_NE(error.find("DISPATCH"), std::string::npos) << error;
    // A failed Load leaves the catalog unloaded rather than partly filled.
    EXPECT_FALSE(catalog.Loaded());

    // The same catalog and error string are reused; the new error replaces the old one.
    EXPECT_FALSE(catalog.Load(dir / "missing.ini", error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;

    // Codes read the way the server reads them: the digits in wire order.
    ASSERT_TRUE(catalog.Load(kHeaders, error)) << error;
    // 0x52A1 goes on the wire as A1 then 52, the two bytes the handshake test checks at the start
    // of CLIENT_SEED.
    EXPECT_EQ(catalog.ClientCode(ClientOp::CLIENT_SEED), 0x52A1);
    EXPECT_EQ(catalog.ServerCode(ServerOp::DISPATCH), 0x80B2);
}

TEST(BotLogin, ParsesTheAnswerLine) {
    struct Case {
        const char* line;
        LoginClient::Result result;
    };
    // An accepted answer is OK followed by host, port, verify1 and verify2; a missing field, port
    // 0, a value outside 32 bits or an unknown first word fails, while ERR with or without a
    // reason is a refusal.
    const Case cases[] = {
        {"OK 127.0.0.1 9112 2849302711 1029384756", LoginClient::Result::Accepted},
        {"ERR bad login", LoginClient::Result::Refused},
        {"ERR", LoginClient::Result::Refused},
        {"OK 127.0.0.1 9112 1", LoginClient::Result::Failed},
        {"OK 127.0.0.1 0 1 2", LoginClient::Result::Failed},
        {"OK 127.0.0.1 9112 4294967296 1", LoginClient::Result::Failed},  // beyond 32 bits
        {"OK 127.0.0.1 9112 -1 1", LoginClient::Result::Failed},
        {"HELLO", LoginClient::Result::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LoginTicket ticket;
        std::string error;
        EXPECT_EQ(LoginClient::ParseAnswer(c.line, ticket, error), c.result);
        // Every result other than Accepted must come with an error text.
        if (c.result != LoginClient::Result::Accepted) {
            EXPECT_FALSE(error.empty());
        }
    }
    LoginTicket ticket;
    std::string error;
    // 4294967295 is the largest 32-bit value and must pass, against 4294967296 failing above.
    ASSERT_EQ(LoginClient::ParseAnswer("OK 10.1.2.3 9112 4294967295 7", ticket, error), LoginClient::Result::Accepted);
    EXPECT_EQ(ticket.gameHost, "10.1.2.3");
    EXPECT_EQ(ticket.gamePort, 9112);
    EXPECT_EQ(ticket.verify1, 4294967295u);
    EXPECT_EQ(ticket.verify2, 7u);
    EXPECT_EQ(LoginClient::ParseAnswer("ERR account banned", ticket, error), LoginClient::Result::Refused);
    // On a refusal the error holds the text after ERR and its space.
    EXPECT_EQ(error, "account banned");

    // Words that would break the request line are refused before anything is sent.
    EXPECT_EQ(LoginClient::Login("127.0.0.1", 1, "alice bob", "x", 1s, ticket, error), LoginClient::Result::Failed);
    EXPECT_EQ(LoginClient::Login("127.0.0.1", 1, "alice", "pass\nLOGIN", 1s, ticket, error),
              LoginClient::Result::Failed);
}

// A stand-in game server on 127.0.0.1 that accepts one connection; reads are bounded by a
// receive time-out so that a silent bot cannot hang the test.
class Peer {
public:
    // The port stays zero in addr, so the system picks a free loopback port and getsockname reads
    // it back for the bot's ticket.
    Peer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(listener_, 1), 0);
        socklen_t len = sizeof addr;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    // CloseClient sets client_ to -1, so the destructor never closes the same descriptor twice.
    ~Peer() {
        if (client_ >= 0) close(client_);
        close(listener_);
    }
    uint16_t Port() const { return port_; }

    // Blocks until the bot connects; the 10-second receive limit makes a stalled recv fail and end
    // Read.
    bool Accept() {
        client_ = accept(listener_, nullptr, nullptr);
        if (client_ < 0) return false;
        timeval limit{10, 0};
        setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return true;
    }
    // Exactly n bytes, or what arrived before the time-out or close.
    std::vector<uint8_t> Read(size_t n) {
        std::vector<uint8_t> bytes(n);
        size_t got = 0;
        while (got < n) {
            const ssize_t r = recv(client_, bytes.data() + got, n - got, 0);
            // Zero means the bot closed and a negative value is an error or the time-out; either
            // way the shorter result is returned and the tests check its size.
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        bytes.resize(got);
        return bytes;
    }
    // MSG_NOSIGNAL keeps a write to an already closed bot from raising SIGPIPE; the result of send
    // is not checked.
    void Write(const std::vector<uint8_t>& bytes) { send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void CloseClient() {
        close(client_);
        client_ = -1;
    }

private:
    int listener_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
};

TEST(BotHandshake, SendsTheSeedAndTheVerificationValuesInTheirPlaces) {
    Peer peer;
    std::vector<uint8_t> clientSeed, verify, dispatch;
    // The server side runs on its own thread while this thread drives the bot; the captured
    // vectors are read only after join.
    std::thread server([&] {
        if (!peer.Accept()) return;
        clientSeed = peer.Read(66);
        // A 22-byte SERVER_SEED whose code bytes B2 51 form 0x51B2, low byte first.
        std::vector<uint8_t> serverSeed(22, 0);
        serverSeed[0] = 0xB2;
        serverSeed[1] = 0x51;
        peer.Write(serverSeed);
        verify = peer.Read(64);
        // A redirect, sent in two pieces, then the connection closes.
        dispatch = std::vector<uint8_t>(38, 0);
        dispatch[0] = 0xB2;
        dispatch[1] = 0x80;
        dispatch[2] = 2;
        // 0x17 then 0xE0 is 0x17E0 = 6112, the port the parse must report; bytes 6 to 9 give the
        // address 10.0.0.7.
        dispatch[4] = 0x17;
        dispatch[5] = 0xE0;
        dispatch[6] = 10;
        dispatch[9] = 7;
        dispatch[26] = 5;
        // Only three bytes go first, so the body reaches the bot in a later read.
        peer.Write(std::vector<uint8_t>(dispatch.begin(), dispatch.begin() + 3));
        peer.Write(std::vector<uint8_t>(dispatch.begin() + 3, dispatch.end()));
        peer.CloseClient();
    });

    BotConfig config;
    config.headersPath = kHeaders;
    Bot bot(config);
    // Ticket fields are host, port, verify1 and verify2; the verify values must reappear in
    // VERIFY_CLIENT at offsets 12 and 20.
    bot.SetTicket({"127.0.0.1", peer.Port(), 0xA1B2C3D4u, 0x01020304u});
    std::vector<std::string> steps;
    bot.OnStep([&](const std::string& s) { steps.push_back(s); });
    // Connect, Handshake and WaitFor must run in this order, each step using the connection the
    // one before it made.
    ASSERT_EQ(bot.Connect(), BotStatus::Ok) << bot.Error();
    EXPECT_EQ(bot.Handshake(), BotStatus::Ok) << bot.Error();
    BotMessage redirect;
    EXPECT_EQ(bot.WaitFor(ServerOp::DISPATCH, 10s, &redirect), BotStatus::Ok) << bot.Error();
    // CloseClient on the server side is what makes WaitClosed report Closed.
    EXPECT_EQ(bot.WaitClosed(10s), BotStatus::Closed) << bot.Error();
    server.join();

    ASSERT_EQ(clientSeed.size(), 66u);
    EXPECT_EQ(clientSeed[0], 0xA1);
    EXPECT_EQ(clientSeed[1], 0x52);
    ASSERT_EQ(verify.size(), 64u);
    EXPECT_EQ(verify[0], 0xA1);
    EXPECT_EQ(verify[1], 0x51);
    EXPECT_EQ(ReadU32(verify.data() + 12), 0xA1B2C3D4u);
    EXPECT_EQ(ReadU32(verify.data() + 20), 0x01020304u);
    for (size_t i = 2; i < 64; ++i) {
        // Apart from the code and the two values, every byte of the 64-byte verification must be
        // zero.
        if (i < 12 || (i >= 16 && i < 20) || i >= 24) {
            EXPECT_EQ(verify[i], 0) << "offset " << i;
        }
    }

    EXPECT_EQ(redirect.bytes, dispatch);
    DispatchInfo info;
    ASSERT_TRUE(ParseDispatch(redirect.bytes, info));
    EXPECT_EQ(info.port, 6112);
    EXPECT_EQ(info.address[0], 10);
    EXPECT_EQ(info.address[3], 7);
    EXPECT_EQ(info.value26, 5u);
    // The description shows the address and port as host:port.
    EXPECT_NE(redirect.description.find("10.0.0.7:6112"), std::string::npos) << redirect.description;
    ASSERT_FALSE(steps.empty());
    // The closing is reported as the last step.
    EXPECT_EQ(steps.back(), "closed by the game server");
}

TEST(BotHandshake, ReportsAServerThatNeverAnswers) {
    Peer peer;
    std::thread server([&] {
        if (!peer.Accept()) return;
        // The client seed is read and the connection closed without ever sending SERVER_SEED.
        peer.Read(66);
        peer.CloseClient();  // no SERVER_SEED
    });
    BotConfig config;
    config.headersPath = kHeaders;
    // Bounds each handshake step, so the test fails instead of hanging if the close were never
    // noticed.
    config.stepTimeout = 10s;
    Bot bot(config);
    bot.SetTicket({"127.0.0.1", peer.Port(), 1, 2});
    ASSERT_EQ(bot.Connect(), BotStatus::Ok) << bot.Error();
    // The peer closes rather than staying silent, so the result is Closed and not a time-out.
    EXPECT_EQ(bot.Handshake(), BotStatus::Closed);
    EXPECT_NE(bot.Error().find("before SERVER_SEED"), std::string::npos) << bot.Error();
    server.join();
}

}  // namespace
