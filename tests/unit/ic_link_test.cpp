// The login-server link of the game server over a real client-mode Server connected to a
// socket on 127.0.0.1 that plays the login server: framing of received chunks (several
// messages in one chunk, a message cut across chunks), every incoming type, the exact bytes
// of the outgoing messages, and the SHA-256 helper they rest on.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CapturedConsole.h"
#include "LoopbackPeer.h"
#include "app/ProcessICPackets.h"
#include "common/LogFile.h"
#include "common/Services.h"
#include "common/Settings.h"
#include "common/Sha256.h"
#include "login/ICLink.h"
#include "net/Server.h"
#include "platform/Socket.h"
#include "protocol/OpcodeTable.h"
#include "protocol/Opcodes.h"
#include "world/Player.h"
#include "world/PlayerMap.h"

using namespace zelk;
using platform::Socket;
using zelk::test::PumpUntil;

namespace {

// The fixture registers server opcode k as 0x1000 + k, so this is DISPATCH's code in that table.
constexpr uint16_t kDispatchCode = 0x1000 + ServerOp::DISPATCH;

using Bytes = std::vector<uint8_t>;

// Turns each pair of hex digits into a byte; a trailing odd digit is dropped.
Bytes Hex(const std::string& hex) {
    Bytes out;
    for (size_t k = 0; k + 1 < hex.size(); k += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(k, 2), nullptr, 16)));
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes U16(uint16_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}
Bytes U32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
// An IC message is a type byte, a length byte and the payload. The length is payload.size() cut to
// 8 bits, so payloads must stay under 256 bytes.
Bytes Message(uint8_t type, const Bytes& payload) {
    return Cat({{type, static_cast<uint8_t>(payload.size())}, payload});
}

// Announcement with a character: login player id, connection, account, zone, character, value.
Bytes Announce(uint16_t loginPlayerId, uint16_t connectionId, uint32_t accountId, uint16_t zoneId, uint32_t characterId,
               uint32_t value) {
    // The payload is 24 bytes, including six 0xEE bytes after the login player id that no checked
    // field picks up, so the message is 26 bytes.
    return Message(ICIn::AnnounceWithCharacter, Cat({U16(loginPlayerId), Bytes(6, 0xEE), U16(connectionId),
                                                     U32(accountId), U16(zoneId), U32(characterId), U32(value)}));
}

// Points the global Services at fixture-owned parts. ic_ is a client-mode Server connected to
// login_, the plain socket playing the login server.
class ICLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The globals are saved here and restored last in TearDown, since SetUp overwrites them.
        saved_ = Svc();
        std::snprintf(settings_.gameServPass, sizeof(settings_.gameServPass), "zelkdevlink");
        // Only address bytes 0 and 3 are set; the authorization test expects bytes 1 and 2 to
        // default to 0.
        settings_.ipAddress[0] = 127;
        settings_.ipAddress[3] = 1;
        settings_.maxPlayers = 100;
        for (uint16_t k = 0; k < ServerOp::COUNT; ++k) opcodes_.RegisterServer(0x1000 + k, "S");

        ASSERT_TRUE(test::LinkToPlainSocket(log_, listener_, login_, ic_));

        Services& svc = Svc();
        // Services is reset to defaults first so no pointer from another test remains.
        svc = Services{};
        svc.coreLog = &log_;
        svc.settings = &settings_;
        svc.flags = &flags_;
        svc.opcodes = &opcodes_;
        svc.icClient = ic_.get();
        svc.icLink = &link_;
        svc.players = &players_;
    }

    void TearDown() override {
        // The Servers write their ban files and last messages here, before the log goes.
        if (game_) game_->Shutdown(true);
        if (ic_) ic_->Shutdown(true);
        game_.reset();
        ic_.reset();
        Svc() = saved_;
    }

    std::string Messages() { return console_.Text(); }
    size_t Count(const std::string& text) { return console_.Count(text); }

    // The login server writes bytes; the game server receives them as one chunk and handles it.
    void Feed(const Bytes& bytes) {
        // One Send is expected to arrive as one chunk, and ProcessICPackets must consume all of
        // it.
        ASSERT_EQ(login_.Send(bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
        ASSERT_TRUE(PumpUntil(*ic_, [&] { return ic_->ReceiveQueueSize() > 0; }));
        ProcessICPackets();
        EXPECT_EQ(ic_->ReceiveQueueSize(), 0u);
    }

    // Everything the game server sends until at least n bytes have arrived.
    Bytes Sent(size_t n) {
        Bytes out;
        // Reads on each pump until n bytes are in and ic_ has nothing left to send, so it can
        // return more than n. A short read shows up in the caller's comparison.
        PumpUntil(*ic_, [&] {
            const std::string got = test::ReadAvailable(login_);
            out.insert(out.end(), got.begin(), got.end());
            return out.size() >= n && ic_->SendQueueSize() == 0;
        });
        return out;
    }

    // A listening game server with one connected client that has a Player.
    uint16_t ConnectGameClient(Socket& client) {
        // The connection id comes from the PKT_OPENED event, and a Player is inserted under it.
        game_ = test::ListeningServer(log_);
        Svc().gameServer = game_.get();
        client = test::ConnectLoopback(game_->LocalPort());
        EXPECT_TRUE(client.SetNonBlocking());
        const int16_t opened = test::WaitForOpened(*game_);
        EXPECT_GE(opened, 0) << "no PKT_OPENED for the client";
        const auto id = static_cast<uint16_t>(opened);
        players_.Insert(id);
        return id;
    }

    LogFile log_;
    test::CapturedConsole console_{log_};
    Settings settings_;
    ProcessFlags flags_;
    OpcodeTable opcodes_;
    PlayerMap players_;
    ICLink link_;
    std::unique_ptr<Server> ic_;
    std::unique_ptr<Server> game_;
    Socket listener_;
    Socket login_;
    Services saved_;
};

// Each digest is checked both as hex and, through Hex, as raw bytes.
TEST(Sha256, KnownDigests) {
    const struct {
        const char* text;
        const char* hex;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"alicepass", "13dc8554575637802eec3c0117f41591a990e1a2d37160018c48c9125063838a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sha256Hex(c.text), c.hex) << c.text;
        Sha256Digest digest{};
        ASSERT_TRUE(Sha256(c.text, digest));
        EXPECT_EQ(Bytes(digest.begin(), digest.end()), Hex(c.hex)) << c.text;
    }
    EXPECT_TRUE(ConstantTimeEqual("abcd", "abcd", 4));
    EXPECT_FALSE(ConstantTimeEqual("abcd", "abce", 4));
}

// Type 0x01 with a 38-byte payload: a 32-byte SHA-256 digest of the link password, the 4 address
// bytes and maxPlayers 100 as little-endian 16 bits, making 40 bytes.
TEST_F(ICLinkTest, AuthorizationAnswerIsDigestAddressAndMaxPlayers) {
    Feed(Message(ICIn::AskAuthorization, {}));
    // printf zelkdevlink | sha256sum
    const Bytes expected = Cat({{0x01, 38},
                                Hex("d1e1910deaf91e4f63fb5eae31dac37e232d5f0511548e5d43ce64f153ec9e01"),
                                {127, 0, 0, 1},
                                {100, 0}});
    EXPECT_EQ(Sent(40), expected);

    Feed(Message(ICIn::Authorized, {}));
    EXPECT_EQ(Count("Authorized with the Login Server"), 1u);
    EXPECT_FALSE(flags_.stop.load());
}

// The high-size hold is logged once after each message that still had bytes behind it. Refused,
// handled last, sets the stop flag.
TEST_F(ICLinkTest, SeveralMessagesInOneChunkAreHandledInOrder) {
    Feed(Cat({Message(ICIn::Authorized, {}), Message(ICIn::AskAuthorization, {}), Message(ICIn::Refused, {})}));
    EXPECT_EQ(Count("Holding due to high size!"), 2u);
    const std::string all = Messages();
    const size_t authorized = all.find("Authorized with the Login Server");
    const size_t refused = all.find("Incorrect authorization password! Shutting down...");
    ASSERT_NE(authorized, std::string::npos);
    ASSERT_NE(refused, std::string::npos);
    EXPECT_LT(authorized, refused);
    EXPECT_EQ(Sent(40).size(), 40u);  // the middle message was answered
    EXPECT_TRUE(flags_.stop.load());
    EXPECT_TRUE(link_.SetAside().empty());
}

// The same stream cut into chunks at different places: the result never depends on the cuts.
TEST_F(ICLinkTest, MessagesCutAcrossChunksAreJoined) {
    // The stream is 28 bytes: a 26-byte announcement, then a 2-byte Authorized. For example, {26,
    // 27} sends the whole announcement, then one header byte of Authorized, then its last byte.
    const uint16_t id = 7;
    players_.Insert(id);
    const Bytes stream = Cat({Announce(0x0102, id, 33, 4, 55, 0xCAFEBABE), Message(ICIn::Authorized, {})});
    const std::vector<std::vector<size_t>> cuts = {{1}, {2}, {10}, {25}, {26, 27}, {1, 2, 3, 20, 27}};
    for (const auto& points : cuts) {
        // The map is refilled each round so the player starts unannounced; the log and link_ keep
        // counting.
        players_.Clear();
        players_.Insert(id);
        const size_t holdsBefore = Count("Holding due to low size: ");
        const size_t authorizedBefore = Count("Authorized with the Login Server");
        size_t from = 0;
        for (size_t to : points) {
            Feed(Bytes(stream.begin() + static_cast<long>(from), stream.begin() + static_cast<long>(to)));
            from = to;
        }
        // Even in the {26, 27} round, Authorized must wait for its final byte.
        EXPECT_EQ(Count("Authorized with the Login Server"), authorizedBefore) << "handled before its last piece";
        Feed(Bytes(stream.begin() + static_cast<long>(from), stream.end()));

        const Player* player = players_.FindPlayer(id);
        ASSERT_NE(player, nullptr);
        EXPECT_EQ(player->announced, 1);
        EXPECT_EQ(player->loginPlayerId, 0x0102);
        EXPECT_EQ(player->accountId, 33u);
        EXPECT_EQ(player->zoneId, 4);
        EXPECT_EQ(player->characterId, 55u);
        EXPECT_EQ(player->announcementValue, 0xCAFEBABEu);
        EXPECT_EQ(Count("Authorized with the Login Server"), authorizedBefore + 1);
        // Every cut list splits at least one message, so each round logs at least one low-size
        // hold.
        EXPECT_GE(Count("Holding due to low size: "), holdsBefore + 1);
        EXPECT_TRUE(link_.HeldBytes().empty());
    }
    // players_.Clear never resets link_'s count, so it grows by one each round.
    EXPECT_EQ(link_.PlayerCount(), static_cast<int16_t>(cuts.size()));  // one new Player per round
}

// The repeated announcement for 9 leaves it announced once. Connections 999 and 998 have no
// Player, so they are logged as ignored and add no entry. Only one PlayerCount message, reporting
// 1, is expected.
TEST_F(ICLinkTest, AnnouncementsCountEachPlayerOnceAndSkipLeftConnections) {
    players_.Insert(9);
    Feed(Message(ICIn::AnnounceForCreation, Cat({U16(9), U32(44)})));
    Feed(Message(ICIn::AnnounceForCreation, Cat({U16(9), U32(44)})));  // restarts creation
    Feed(Message(ICIn::AnnounceForCreation, Cat({U16(999), U32(45)})));
    Feed(Announce(3, 998, 46, 1, 2, 0));
    const Player* player = players_.FindPlayer(9);
    EXPECT_EQ(player->announced, 1);
    EXPECT_EQ(player->accountId, 44u);
    EXPECT_EQ(Count("Prof: 1"), 2u);
    EXPECT_EQ(Count("Ignored character creation announcement for connection 999"), 1u);
    EXPECT_EQ(Count("Ignored player announcement for connection 998"), 1u);
    EXPECT_EQ(players_.Size(), 1u);
    EXPECT_EQ(link_.PlayerCount(), 1);
    EXPECT_EQ(Sent(4), Message(ICOut::PlayerCount, U16(1)));
}

TEST_F(ICLinkTest, UnknownAndShortMessagesAreDumpedAndSkipped) {
    // The unknown type and the AnnounceWithCharacter with a too-short payload are each dumped and
    // skipped by their length byte, so the Authorized behind them is still handled.
    Feed(Cat({Message(0x2A, {0x55}), Message(ICIn::AnnounceWithCharacter, {1, 2}), Message(ICIn::Authorized, {})}));
    EXPECT_EQ(Count("Unknown IC packet: 2A 1"), 1u);
    EXPECT_EQ(Count("Short IC packet"), 1u);
    EXPECT_EQ(Count("Unknown packet:"), 2u);  // the dumps
    EXPECT_NE(Messages().find("2A 01 55"), std::string::npos);
    EXPECT_EQ(Count("Authorized with the Login Server"), 1u);
}

// ProcessICPackets runs on every pump until it sees the closed link and sets the stop flag.
TEST_F(ICLinkTest, LostLinkStopsTheServer) {
    login_.Close();
    ASSERT_TRUE(PumpUntil(*ic_, [&] {
        ProcessICPackets();
        return flags_.stop.load();
    }));
    EXPECT_EQ(Count("Lost the link to the Login Server!"), 1u);
}

// Each case reads exactly its expected byte count back, so a message of the wrong length breaks
// this case or the next one.
TEST_F(ICLinkTest, OutgoingMessagesHaveTheirExactLayout) {
    const struct {
        const char* name;
        std::function<void()> send;
        Bytes bytes;
    } cases[] = {
        {"verification", [] { SendVerification(0x11223344, 0xAABBCCDD, 0x0107); }, Hex("020A44332211DDCCBBAA0701")},
        {"count up", [] { PlayerCountUp(); }, Hex("04020100")},
        {"count down", [] { PlayerCountDown(); }, Hex("04020000")},
        {"player left, sign-widened", [] { SendPlayerLeft(0xFFFE); }, Hex("0604FEFFFFFF")},
        {"player left", [] { SendPlayerLeft(0x1234); }, Hex("060434120000")},
        {"kick request", [] { SendKickRequest(0x0A0B); }, Hex("07020B0A")},
        {"logout", [] { SendLogout(0x01020304); }, Hex("080404030201")},
        {"travel request", [] { SendTravelRequest(2, 0x0304, 0x0506); }, Hex("0906020004030605")},
        {"command reply", [] { SendCommandReply(0x0201, "hi %s"); }, Cat({Hex("05070102"), {'h', 'i', ' ', '%', 's'}})},
        {"character create", [] { SendCharacterCreateRequest(0xA1A2A3A4, 1, "Bob", 0x0B0C0D0E); },
         Cat({Hex("0321A4A3A2A101000000"), {3, 'B', 'o', 'b'}, Bytes(17, 0), Hex("0E0D0C0B")})},
    };
    for (const auto& c : cases) {
        c.send();
        EXPECT_EQ(Sent(c.bytes.size()), c.bytes) << c.name;
    }
    // A reply payload is the 2-byte issuer plus the text, so 254 characters would need 256 bytes,
    // more than the length byte holds. A name gets a length byte and a 20-byte zero-padded field
    // (Bob takes 3 letters and 17 zeros), so 21 characters do not fit.
    EXPECT_EQ(SendCommandReply(1, std::string(254, 'x')), -1);
    EXPECT_EQ(SendCharacterCreateRequest(0, 0, std::string(21, 'x'), 1), -1);
}

TEST_F(ICLinkTest, RemoteCommandsAbove250CharactersAreRefused) {
    // 250 characters are accepted and reach the command step, which only logs that commands are
    // unavailable.
    Feed(Message(ICIn::RemoteCommand, Cat({U16(12), Bytes(250, 'a')})));
    EXPECT_EQ(Count("Commands are not available yet: remote command of issuer 12"), 1u);

    // 251 characters get two CommandReply messages, the error text and then TERMINATOR, and never
    // reach the command step.
    Feed(Message(ICIn::RemoteCommand, Cat({U16(12), Bytes(251, 'a')})));
    EXPECT_EQ(Count("Refused a remote command of 251 characters"), 1u);
    const std::string tooLong = "Command buffer too long!";
    const std::string terminator = "TERMINATOR";
    const Bytes expected =
        Cat({Message(ICOut::CommandReply, Cat({U16(12), Bytes(tooLong.begin(), tooLong.end())})),
             Message(ICOut::CommandReply, Cat({U16(12), Bytes(terminator.begin(), terminator.end())}))});
    EXPECT_EQ(Sent(expected.size()), expected);
    EXPECT_EQ(Count("Commands are not available yet"), 1u);
}

TEST_F(ICLinkTest, RedirectSendsDispatchAndCloseEndsTheConnection) {
    Socket client;
    const uint16_t id = ConnectGameClient(client);
    // The payload holds the connection id, a 16-bit value, a 4-byte address and three 32-bit
    // values.
    Feed(Message(ICIn::Redirect,
                 Cat({U16(id), U16(0x4142), {10, 1, 2, 3}, U32(0x51525354), U32(0x61626364), U32(0xFFFFFFFF)})));
    EXPECT_TRUE(players_.FindPlayer(id)->flags & PlayerFlags::Dispatched);
    Bytes got;
    ASSERT_TRUE(PumpUntil(*game_, [&] {
        const std::string bytes = test::ReadAvailable(client);
        got.insert(got.end(), bytes.begin(), bytes.end());
        return got.size() >= 38;
    }));
    // 38 bytes: code, a 16-bit 2, two fixed bytes, the address, 16 zeros, the first 32-bit value,
    // the 16-bit value between single zeros, and the second 32-bit value. The third value does not
    // appear.
    const Bytes expected = Cat({U16(kDispatchCode),
                                U16(2),
                                {0x17, 0xE0},
                                {10, 1, 2, 3},
                                Bytes(16, 0),
                                U32(0x51525354),
                                {0},
                                U16(0x4142),
                                {0},
                                U32(0x61626364)});
    EXPECT_EQ(got, expected);

    // Redirect for a connection without a Player does nothing.
    Feed(Message(ICIn::Redirect, Cat({U16(999), Bytes(18, 0)})));
    EXPECT_EQ(game_->SendQueueSize(), 0u);

    Feed(Message(ICIn::CloseConnection, U16(id)));
    ASSERT_TRUE(PumpUntil(*game_, [&] { return game_->ConnectionCount() == 0; }));
    EXPECT_EQ(Count("Closed Connection To: 127.0.0.1"), 1u);
}

TEST_F(ICLinkTest, KickAndCloseByAccountTakeOnlyAnnouncedPlayers) {
    Socket client;
    const uint16_t id = ConnectGameClient(client);
    // Account 0 is what an unannounced connection carries: it names nobody.
    Feed(Message(ICIn::KickAccount, Cat({U32(0), U32(1)})));
    Feed(Message(ICIn::CloseAccount, U32(0)));
    // One Update lets any close take effect before the count is read.
    game_->Update();
    EXPECT_EQ(game_->ConnectionCount(), 1u);

    Feed(Message(ICIn::AnnounceForCreation, Cat({U16(id), U32(70)})));
    Feed(Message(ICIn::KickAccount, Cat({U32(70), U32(2)})));  // only flag 1 kicks
    EXPECT_EQ(game_->ConnectionCount(), 1u);
    // Once account 70 is announced, flag 1 closes the connection at once, before any Update.
    Feed(Message(ICIn::KickAccount, Cat({U32(70), U32(1)})));
    EXPECT_EQ(game_->ConnectionCount(), 0u);
    EXPECT_EQ(Count("Kicked!"), 1u);
}

}  // namespace
