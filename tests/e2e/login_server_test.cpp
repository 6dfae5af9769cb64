// zelk-login alone, over raw sockets on 127.0.0.1: the test plays the game server on the link
// (authorization with a right, wrong or malformed digest; forwarded verifications) and a test
// client on the text port, against a seeded test database.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"
#include "TestDatabase.h"
#include "common/Sha256.h"
#include "platform/Socket.h"

using namespace std::chrono_literals;
using namespace zelk::test;
using zelk::platform::Socket;

namespace {

// Limit of every read and log wait in these tests.
constexpr auto kDeadline = 10s;
constexpr zelk::platform::Ipv4Address kLoopback{127, 0, 0, 1};
using Bytes = std::vector<uint8_t>;

std::string LoginBinary() {
    return std::string(ZELK_BINARY_DIR) + "/zelk-login";
}

// Low byte first: 0x1234 gives 34 12.
Bytes U16(uint16_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}
// Low byte first: 0x01020304 gives 04 03 02 01.
Bytes U32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
// A link message is its type, one length byte and the payload: Message(2, {U32, U32, U16}) gives
// 2, 10 and ten bytes; the length byte keeps only the size modulo 256.
Bytes Message(uint8_t type, std::initializer_list<Bytes> parts) {
    Bytes payload;
    for (const Bytes& p : parts) payload.insert(payload.end(), p.begin(), p.end());
    Bytes out{type, static_cast<uint8_t>(payload.size())};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}
uint16_t Get16(const Bytes& b, size_t at) {
    // Reads back what U16 wrote, low byte at the given offset.
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t Get32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The 32-byte SHA-256 digest of the password, then 127, 0, 0, 1, 100, 0, giving 38 bytes by
// default; a smaller payloadSize cuts the tail, so 37 drops the last zero.
Bytes Authorization(const std::string& password, size_t payloadSize = 38) {
    zelk::Sha256Digest digest{};
    zelk::Sha256(password, digest);
    Bytes payload(digest.begin(), digest.end());
    payload.insert(payload.end(), {127, 0, 0, 1, 100, 0});
    payload.resize(payloadSize, 0);
    return Message(1, {payload});
}

// One TCP connection to zelk-login, read with deadlines.
class Peer {
public:
    // Non-blocking is set after the connect, so Receive never waits; all waiting happens in
    // WaitUntil with kDeadline.
    explicit Peer(int port) : socket_(Socket::CreateTcp()) {
        EXPECT_TRUE(socket_.Connect(kLoopback, static_cast<uint16_t>(port)));
        EXPECT_TRUE(socket_.SetNonBlocking());
    }
    void Write(const Bytes& bytes) {
        EXPECT_EQ(socket_.Send(bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
    }
    void Write(const std::string& text) { Write(Bytes(text.begin(), text.end())); }
    // Exactly n bytes (fewer when the deadline passes).
    Bytes Read(size_t n) {
        WaitUntil(
            [&] {
                Fill();
                return buffer_.size() >= n;
            },
            kDeadline);
        // At most n bytes are taken and anything beyond stays buffered for the next read; after a
        // passed deadline the result is shorter than n.
        const size_t take = std::min(n, buffer_.size());
        Bytes out(buffer_.begin(), buffer_.begin() + static_cast<long>(take));
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(take));
        return out;
    }
    // One IC message: its type and length byte, then the payload.
    Bytes ReadMessage() {
        Bytes head = Read(2);
        // A head cut short by the deadline comes back as it is, so comparisons with the expected
        // message fail instead of reading on.
        if (head.size() < 2) return head;
        // head[1] is the payload length; type 1 with length 0 reads nothing more.
        Bytes payload = Read(head[1]);
        head.insert(head.end(), payload.begin(), payload.end());
        return head;
    }
    std::string ReadLine() {
        std::string line;
        WaitUntil(
            [&] {
                Fill();
                // The line ends at the first '\n', which is dropped; a '\r' before it stays in the
                // line, and on a passed deadline the result is empty.
                for (size_t k = 0; k < buffer_.size(); ++k) {
                    if (buffer_[k] == '\n') {
                        line.assign(buffer_.begin(), buffer_.begin() + static_cast<long>(k));
                        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(k) + 1);
                        return true;
                    }
                }
                return false;
            },
            kDeadline);
        return line;
    }

private:
    // Drains until Receive returns no bytes, appending what arrives in order at the buffer's end.
    void Fill() {
        uint8_t chunk[1024];
        long n = 0;
        while ((n = socket_.Receive(chunk, sizeof(chunk))) > 0) buffer_.insert(buffer_.end(), chunk, chunk + n);
    }
    Socket socket_;
    Bytes buffer_;
};

class LoginServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(db_.Ok());
        const TestDatabaseParams& params = TestDatabase();
        // Both ports are picked free at run time rather than fixed.
        icPort_ = FreeTcpPort();
        clientPort_ = FreeTcpPort();
        std::ostringstream config;
        // GamePort 9112 is what the OK answers of AnswersLoginRequests expect; GameServPass is the
        // link password the tests authorize with.
        config << "BindAddress=127.0.0.1\nICPort=" << icPort_ << "\nClientPort=" << clientPort_
               << "\nGameServPass=zelkdevlink\nGameHost=127.0.0.1\nGamePort=9112\n"
               << "DatabaseIP=" << params.host << "\nDatabasePort=" << params.port << "\nDatabaseName=" << db_.Name()
               << "\nDatabaseUser=" << params.user << "\nDatabasePass=" << params.password << "\n";
        std::filesystem::create_directories(dir_.Path() / "Config");
        WriteFile(dir_ / "Config/LoginConfig.ini", config.str());
        ASSERT_TRUE(process_.Start(LoginBinary(), {"Config/LoginConfig.ini"}, dir_.Path().string(), Console()));
        // Nothing is sent before the start banner is in the console file.
        ASSERT_TRUE(WaitUntil([&] { return FileContains(Console(), "[Login Server Started]"); }, kDeadline))
            << ReadFile(Console());
    }

    std::string Console() const { return dir_ / "console.txt"; }
    std::string Log() const { return dir_ / "Logs/Login.txt"; }

    // A game-server link that has been asked for, and given, the right password.
    Peer AuthorizedLink() {
        Peer link(icPort_);
        // The server asks with type 1 and an empty payload, and type 2 accepts;
        // AuthorizesOnlyTheRightDigest shows type 3 for a refusal.
        EXPECT_EQ(link.ReadMessage(), Bytes({1, 0}));
        link.Write(Authorization("zelkdevlink"));
        EXPECT_EQ(link.ReadMessage(), Bytes({2, 0}));
        return link;
    }

    // LOGIN on the client port; the verification values of the OK answer.
    bool Login(const std::string& account, const std::string& password, uint32_t& v1, uint32_t& v2) {
        // Each call uses its own client connection; the answer must be "OK" with four address
        // parts, a port and the two values, and anything else fails the test and returns false.
        Peer client(clientPort_);
        client.Write("LOGIN " + account + " " + password + "\n");
        const std::string answer = client.ReadLine();
        unsigned a = 0, b = 0, c = 0, d = 0, port = 0;
        unsigned long x = 0, y = 0;
        if (std::sscanf(answer.c_str(), "OK %u.%u.%u.%u %u %lu %lu", &a, &b, &c, &d, &port, &x, &y) != 7) {
            ADD_FAILURE() << "answer: " << answer << "\n" << ReadFile(Console());
            return false;
        }
        v1 = static_cast<uint32_t>(x);
        v2 = static_cast<uint32_t>(y);
        return true;
    }

    ScopedTestDatabase db_{"login_server", true};
    TempDir dir_;
    ChildProcess process_;
    int icPort_ = 0;
    int clientPort_ = 0;
};

TEST_F(LoginServer, AuthorizesOnlyTheRightDigest) {
    const struct {
        const char* name;
        Bytes answer;
        Bytes reply;
        const char* logLine;
    } cases[] = {
        {"wrong password", Authorization("zelkdevlinK"), {3, 0}, "wrong password"},
        {"short answer", Authorization("zelkdevlink", 37), {3, 0}, "malformed authorization (37 bytes)"},
        {"right password", Authorization("zelkdevlink"), {2, 0}, "Accepted the game server"},
    };
    // Counts the links opened so far; the server's "asking for authorization" and "waiting for a
    // new one" lines are matched against it, one of each per link.
    int links = 0;
    // The cases are a password differing only in the case of its last letter, a 37-byte answer one
    // short of the full 38, and the right one, each on its own link.
    for (const auto& c : cases) {
        {
            Peer link(icPort_);
            ++links;
            EXPECT_EQ(link.ReadMessage(), Bytes({1, 0})) << c.name;
            // The answer arrives in two pieces: the link joins them.
            link.Write(Bytes(c.answer.begin(), c.answer.begin() + 5));
            // The first five bytes go alone and the rest only after the server has logged this
            // link's request, so the server must join the two pieces.
            ASSERT_TRUE(
                WaitUntil([&] { return CountInFile(Log(), "asking for authorization") == static_cast<size_t>(links); },
                          kDeadline));
            link.Write(Bytes(c.answer.begin() + 5, c.answer.end()));
            EXPECT_EQ(link.ReadMessage(), c.reply) << c.name;
            EXPECT_TRUE(WaitUntil([&] { return FileContains(Log(), c.logLine); }, kDeadline)) << c.name;
        }
        // The link closes; the server waits for the next one.
        EXPECT_TRUE(WaitUntil([&] { return CountInFile(Log(), "waiting for a new one") == static_cast<size_t>(links); },
                              kDeadline));
    }
    // The link password never appears in the log.
    EXPECT_EQ(ReadFile(Log()).find("zelkdevlink"), std::string::npos);
}

TEST_F(LoginServer, AnswersLoginRequests) {
    const struct {
        const char* request;
        const char* answerStart;
    } cases[] = {
        {"LOGIN alice alicepass\n", "OK 127.0.0.1 9112 "},
        {"LOGIN ALICE alicepass\r\n", "OK 127.0.0.1 9112 "},
        {"LOGIN alice bobpass\n", "ERR bad login"},
        {"LOGIN nobody alicepass\n", "ERR bad login"},
        {"LOGIN alice' alicepass\n", "ERR bad login"},
        {"LOGIN alice'OR'1'='1 x\n", "ERR bad login"},
        {"LOGIN alice\n", "ERR bad request"},
        {"LOGIN alice alicepass extra\n", "ERR bad request"},
        {"HELLO\n", "ERR unknown command"},
        {"\n", "ERR unknown command"},
    };
    // An upper-case account name and a trailing \r still log in; a quote in the name gets a bad
    // login like an unknown account; a wrong word count is a bad request.
    Peer client(clientPort_);
    for (const auto& c : cases) {
        client.Write(std::string(c.request));
        const std::string answer = client.ReadLine();
        EXPECT_EQ(answer.rfind(c.answerStart, 0), 0u) << c.request << " -> " << answer;
    }
    // 300 bytes without a newline get the too-long answer on the same connection.
    client.Write(std::string(300, 'x'));
    EXPECT_EQ(client.ReadLine(), "ERR line too long");

    // Two logins of the same account get different values.
    uint32_t a1 = 0, a2 = 0, b1 = 0, b2 = 0;
    ASSERT_TRUE(Login("bob", "bobpass", a1, a2));
    ASSERT_TRUE(Login("bob", "bobpass", b1, b2));
    EXPECT_FALSE(a1 == b1 && a2 == b2);
    // Passwords stay out of the log.
    EXPECT_EQ(ReadFile(Log()).find("alicepass"), std::string::npos);
}

TEST_F(LoginServer, AnnouncesVerifiedPlayersOnceAndClosesTheRest) {
    Peer link = AuthorizedLink();
    uint32_t v1 = 0, v2 = 0;
    ASSERT_TRUE(Login("alice", "alicepass", v1, v2));

    // Alice (account 2) has character 2 in zone 1.
    link.Write(Message(2, {U32(v1), U32(v2), U16(17)}));
    const Bytes announce = link.ReadMessage();
    // 2 head bytes and a 24-byte payload: player id at 0, the u16 17 sent with the values echoed
    // at 8, account 2 at 10, zone 1 at 14 and character 2 at 16.
    ASSERT_EQ(announce.size(), 26u);
    EXPECT_EQ(announce[0], 6);
    const uint16_t playerId = Get16(announce, 2);
    EXPECT_GE(playerId, 1);
    // Player ids lie from 1 to 0x7FFF.
    EXPECT_LE(playerId, 0x7FFF);
    EXPECT_EQ(Get16(announce, 2 + 8), 17);
    EXPECT_EQ(Get32(announce, 2 + 10), 2u);
    EXPECT_EQ(Get16(announce, 2 + 14), 1);
    EXPECT_EQ(Get32(announce, 2 + 16), 2u);

    // The same values again (used up), and forged ones: close that connection.
    link.Write(Message(2, {U32(v1), U32(v2), U16(18)}));
    // Type 4 with the echoed id is the closing answer; used-up values close just like forged ones.
    EXPECT_EQ(link.ReadMessage(), Message(4, {U16(18)}));
    link.Write(Message(2, {U32(v1 ^ 1), U32(v2), U16(19)}));
    EXPECT_EQ(link.ReadMessage(), Message(4, {U16(19)}));

    // newbie (account 4) has no character: announced for character creation.
    ASSERT_TRUE(Login("newbie", "newbiepass", v1, v2));
    link.Write(Message(2, {U32(v1), U32(v2), U16(20)}));
    // Type 5 carries the echoed id and the account number 4.
    EXPECT_EQ(link.ReadMessage(), Message(5, {U16(20), U32(4)}));

    // Reports of the game server are logged.
    link.Write(Message(4, {U16(1)}));
    link.Write(Message(8, {U32(2)}));
    link.Write(Message(6, {U32(playerId)}));
    link.Write(Message(9, {U16(1), U16(playerId), U16(17)}));
    // The reports draw no read here; each is checked through its log line.
    EXPECT_TRUE(WaitUntil([&] { return FileContains(Log(), "Player count: 1"); }, kDeadline));
    EXPECT_TRUE(WaitUntil([&] { return FileContains(Log(), "Account 2 logged out."); }, kDeadline));
    EXPECT_TRUE(WaitUntil([&] { return FileContains(Log(), "left (account 2, character 2)"); }, kDeadline));
    EXPECT_TRUE(WaitUntil([&] { return FileContains(Log(), "Received message type 9 (6 bytes)"); }, kDeadline));
}

TEST_F(LoginServer, IgnoresVerificationsFromAnUnauthorizedLink) {
    uint32_t v1 = 0, v2 = 0;
    ASSERT_TRUE(Login("alice", "alicepass", v1, v2));
    {
        Peer intruder(icPort_);
        EXPECT_EQ(intruder.ReadMessage(), Bytes({1, 0}));
        intruder.Write(Message(2, {U32(v1), U32(v2), U16(17)}));
        EXPECT_TRUE(WaitUntil([&] { return FileContains(Log(), "from the unauthorized link"); }, kDeadline));
    }
    // The login is still there for the real game server.
    Peer link = AuthorizedLink();
    link.Write(Message(2, {U32(v1), U32(v2), U16(17)}));
    // Type 6 is the announcement, so the login was not used up by the unauthorized link.
    EXPECT_EQ(link.ReadMessage()[0], 6);
}

TEST_F(LoginServer, StopsCleanlyOnSigtermAndSigint) {
    // SIGINT stops the process SetUp started; SIGTERM needs a fresh start, whose banner is the
    // second in the same console file.
    for (int sig : {SIGINT, SIGTERM}) {
        if (sig == SIGTERM) {
            ASSERT_TRUE(process_.Start(LoginBinary(), {"Config/LoginConfig.ini"}, dir_.Path().string(), Console()));
            ASSERT_TRUE(WaitUntil([&] { return CountInFile(Console(), "[Login Server Started]") == 2; }, kDeadline));
        }
        process_.Signal(sig);
        int code = -1;
        ASSERT_TRUE(process_.WaitExit(code, kDeadline)) << sig;
        EXPECT_EQ(code, 0) << sig;
        // The log file is appended across runs, so one closing line after SIGINT and two after
        // SIGTERM.
        EXPECT_EQ(CountInFile(Log(), "Closing this log..."), sig == SIGINT ? 1u : 2u);
    }
}

TEST_F(LoginServer, EndsWhenItCannotListen) {
    // The fixture's server is stopped first to free the client port for the holder.
    process_.Signal(SIGTERM);
    int code = -1;
    ASSERT_TRUE(process_.WaitExit(code, kDeadline));
    Socket holder = Socket::CreateTcp();
    ASSERT_TRUE(holder.Bind(kLoopback, static_cast<uint16_t>(clientPort_)));
    ASSERT_TRUE(holder.Listen(1));
    ASSERT_TRUE(process_.Start(LoginBinary(), {"Config/LoginConfig.ini"}, dir_.Path().string(), Console()));
    ASSERT_TRUE(process_.WaitExit(code, kDeadline));
    // Exit code 1 when the client port is already taken.
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(FileContains(Log(), "Could not listen on the client port"));
}

}  // namespace
