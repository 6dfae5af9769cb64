// Into the world with the real programs: zelk-login and zelk-gameserver on a fresh seeded test
// database, and zelk-bot game sessions that load the zone as a game client does. Covers seeing
// each other, walking (click, keyboard, stop, turn) with the relayed packets and their order,
// speech with its channels and the rejection of markup, the stored state a later arrival gets,
// a full instance, logging out and dropping the connection as the login server sees them, and
// the notice for an account without a password.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ServiceFixture.h"
#include "bot/GameSession.h"

using namespace std::chrono_literals;
using namespace zelk::test;
namespace ServerOp = zelk::ServerOp;
using zelk::bot::Bot;
using zelk::bot::BotConfig;
using zelk::bot::BotStatus;
using zelk::bot::ChatEntry;
using zelk::bot::GameSession;
using zelk::bot::ParsedMessage;
using zelk::bot::Position;
using zelk::bot::ReceivedMessage;

namespace {

constexpr auto kWait = 30s;
constexpr const char* kNoPasswordNotice = "Your account has no password. Use /password to change your password.";

BotConfig BotFor(const ServiceFixture& services, const std::string& account, const std::string& password) {
    BotConfig config;
    config.loginHost = "127.0.0.1";
    config.loginPort = static_cast<uint16_t>(services.ClientPort());
    config.account = account;
    config.password = password;
    config.headersPath = services.HeadersPath();
    config.stepTimeout = kWait;
    return config;
}

// Polls every open session in turn until condition holds; false when the deadline passes.
bool Pump(std::initializer_list<GameSession*> sessions, const std::function<bool()>& condition,
          std::chrono::milliseconds timeout = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        for (GameSession* session : sessions) {
            if (session->CurrentStage() != GameSession::Stage::Closed) session->Poll(2ms);
        }
    }
    return true;
}

// The messages of a session with the given index (and agent, when not 0), in arrival order.
std::vector<const ParsedMessage*> MessagesOf(const GameSession& session, int index, uint32_t agentId = 0) {
    std::vector<const ParsedMessage*> found;
    for (const ReceivedMessage& received : session.Received()) {
        if (received.message.index != index) continue;
        if (agentId != 0 && received.message.IntOr("agentId", -1) != agentId) continue;
        found.push_back(&received.message);
    }
    return found;
}

// Position of the first message with the index (and agent) after position from, or -1.
long IndexOf(const GameSession& session, int index, uint32_t agentId = 0, long from = 0) {
    const std::vector<ReceivedMessage>& all = session.Received();
    for (size_t i = static_cast<size_t>(from); i < all.size(); ++i) {
        if (all[i].message.index != index) continue;
        if (agentId != 0 && all[i].message.IntOr("agentId", -1) != agentId) continue;
        return static_cast<long>(i);
    }
    return -1;
}

std::vector<std::string> Texts(const GameSession& session) {
    std::vector<std::string> texts;
    for (const ChatEntry& line : session.View().ChatLines()) texts.push_back(line.text);
    return texts;
}

class World : public ::testing::Test {
protected:
    // Makes the services; the caller may change configurations before StartServices.
    void MakeServices(const std::string& hint, ServiceOptions options = {}) {
        services_ = std::make_unique<ServiceFixture>(hint, options);
        ASSERT_TRUE(services_->DatabaseReady());
    }

    void StartServices() { ASSERT_TRUE(services_->Start()) << services_->Diagnostics(); }

    // Runs SQL in the test database.
    void Sql(const std::string& sql, std::vector<SqlRow>* rows = nullptr) {
        std::string error;
        ASSERT_TRUE(RunSql(services_->DatabaseName(), sql, rows, &error)) << error;
    }

    // Bob's character lives in zone 2; the tests want him beside alice and admin in zone 1.
    void BobToZoneOne() { Sql("UPDATE characters SET ZoneID = 1 WHERE Name = 'Bob Healer'"); }

    std::unique_ptr<GameSession> Enter(const std::string& account, const std::string& password) {
        auto session = std::make_unique<GameSession>(BotFor(*services_, account, password));
        const BotStatus status = session->Enter(kWait);
        EXPECT_EQ(status, BotStatus::Ok) << account << ": " << session->Error() << services_->Diagnostics();
        return status == BotStatus::Ok ? std::move(session) : nullptr;
    }

    std::unique_ptr<ServiceFixture> services_;
};

TEST_F(World, PlayersOfOneZoneSeeEachOtherWalkTogetherAndHearEachOther) {
    MakeServices("world_together");
    BobToZoneOne();
    std::vector<SqlRow> bobRow;
    Sql("SELECT HeightSex, HairSkinColor, ProfessionHairStyle, CampaignFace FROM characters "
        "WHERE Name = 'Bob Healer'",
        &bobRow);
    ASSERT_EQ(bobRow.size(), 1u);
    StartServices();

    auto alice = Enter("alice", "alicepass");
    auto bob = Enter("bob", "bobpass");
    ASSERT_TRUE(alice && bob);
    GameSession& a = *alice;
    GameSession& b = *bob;

    // Each sees the other with name, numbers and look.
    ASSERT_TRUE(Pump({&a, &b}, [&] { return a.View().Others().size() == 1 && b.View().Others().size() == 1; }));
    const zelk::bot::AgentView* bobSeen = a.View().FindByName("Bob Healer");
    const zelk::bot::AgentView* aliceSeen = b.View().FindByName("Alice Arrow");
    ASSERT_NE(bobSeen, nullptr);
    ASSERT_NE(aliceSeen, nullptr);
    EXPECT_EQ(bobSeen->agentId, b.View().OwnAgentId());
    EXPECT_EQ(bobSeen->playerNumber, b.View().OwnPlayerNumber());
    EXPECT_EQ(aliceSeen->agentId, a.View().OwnAgentId());
    EXPECT_EQ(aliceSeen->playerNumber, a.View().OwnPlayerNumber());
    EXPECT_NE(a.View().OwnAgentId(), b.View().OwnAgentId());
    ASSERT_TRUE(bobSeen->appearance.has_value());
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(std::to_string((*bobSeen->appearance)[i]), bobRow[0][i].value_or("")) << "appearance byte " << i;
    }
    ASSERT_TRUE(aliceSeen->appearance.has_value());
    EXPECT_EQ((*aliceSeen->appearance)[0], 2);  // alice's HeightSex in the seed
    const uint32_t aliceAgent = a.View().OwnAgentId();

    // A click reaches both, the walker included, with the destination.
    a.ClearReceived();
    b.ClearReceived();
    ASSERT_EQ(a.ClickLocation(1600.0f, -2200.0f, 0.0f), BotStatus::Ok);
    ASSERT_TRUE(Pump({&a, &b}, [&] {
        return !MessagesOf(a, ServerOp::GOTO_LOCATION, aliceAgent).empty() &&
               !MessagesOf(b, ServerOp::GOTO_LOCATION, aliceAgent).empty();
    }));
    for (GameSession* session : {&a, &b}) {
        const ParsedMessage& go = *MessagesOf(*session, ServerOp::GOTO_LOCATION, aliceAgent)[0];
        EXPECT_FLOAT_EQ(static_cast<float>(go.Float("x").value_or(0)), 1600.0f);
        EXPECT_FLOAT_EQ(static_cast<float>(go.Float("y").value_or(0)), -2200.0f);
        EXPECT_FLOAT_EQ(static_cast<float>(go.Float("z").value_or(-1)), 0.0f);
    }

    // Keyboard moves, a stop and two turns: the packets bob receives for alice, in order, each
    // right behind a time-sync packet.
    b.ClearReceived();
    const Position from{1600.0f, -2200.0f, 0.0f};
    const Position later{1700.0f, -2100.0f, 0.0f};
    const Position stop{1750.0f, -2050.0f, 0.0f};
    ASSERT_EQ(a.KeyboardMove(from, 3.0f, 4.0f, 1), BotStatus::Ok);   // new direction: start + go
    ASSERT_EQ(a.KeyboardMove(later, 3.0f, 4.0f, 1), BotStatus::Ok);  // same direction and type: go
    ASSERT_EQ(a.KeyboardMove(later, 6.0f, 8.0f, 2), BotStatus::Ok);  // same direction, new type
    ASSERT_EQ(a.KeyboardStop(stop), BotStatus::Ok);
    ASSERT_EQ(a.Rotate(1.25f), BotStatus::Ok);  // first turn: heading 0, kept for later arrivals
    ASSERT_EQ(a.Rotate(1.25f), BotStatus::Ok);  // second: the heading
    struct Expected {
        int index;
        float x, y;  // destination, or direction; heading in x for ROTATE_AGENT
        int moveType;
    };
    const float reach = 512.0f;
    const std::vector<Expected> expected = {
        {ServerOp::KEYBOARD_MOVE_START, 0.6f, 0.8f, 1},
        {ServerOp::GOTO_LOCATION, from.x + 0.6f * reach, from.y + 0.8f * reach, 0},
        {ServerOp::GOTO_LOCATION, later.x + 0.6f * reach, later.y + 0.8f * reach, 0},
        {ServerOp::KEYBOARD_MOVE_START, 0.6f, 0.8f, 2},
        {ServerOp::GOTO_LOCATION, later.x + 0.6f * reach, later.y + 0.8f * reach, 0},
        {ServerOp::GOTO_LOCATION, stop.x, stop.y, 0},
        {ServerOp::ROTATE_AGENT, 0.0f, 0.0f, 0},
        {ServerOp::ROTATE_AGENT, 1.25f, 0.0f, 0},
    };
    auto movement = [&] {
        std::vector<const ReceivedMessage*> moves;
        for (const ReceivedMessage& received : b.Received()) {
            const int index = received.message.index;
            if ((index == ServerOp::KEYBOARD_MOVE_START || index == ServerOp::GOTO_LOCATION ||
                 index == ServerOp::ROTATE_AGENT) &&
                received.message.IntOr("agentId", 0) == aliceAgent) {
                moves.push_back(&received);
            }
        }
        return moves;
    };
    ASSERT_TRUE(Pump({&a, &b}, [&] { return movement().size() >= expected.size(); })) << movement().size();
    const std::vector<const ReceivedMessage*> moves = movement();
    ASSERT_EQ(moves.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("movement packet " + std::to_string(i));
        const ParsedMessage& got = moves[i]->message;
        ASSERT_EQ(got.index, expected[i].index) << got.name;
        if (got.index == ServerOp::KEYBOARD_MOVE_START) {
            EXPECT_FLOAT_EQ(static_cast<float>(got.Float("dx").value_or(0)), expected[i].x);
            EXPECT_FLOAT_EQ(static_cast<float>(got.Float("dy").value_or(0)), expected[i].y);
            EXPECT_EQ(got.IntOr("moveType", -1), expected[i].moveType);
        } else if (got.index == ServerOp::GOTO_LOCATION) {
            EXPECT_NEAR(got.Float("x").value_or(0), expected[i].x, 1e-3);
            EXPECT_NEAR(got.Float("y").value_or(0), expected[i].y, 1e-3);
        } else {
            EXPECT_FLOAT_EQ(static_cast<float>(got.Float("heading").value_or(-1)), expected[i].x);
        }
        const size_t at = static_cast<size_t>(moves[i] - b.Received().data());
        ASSERT_GT(at, 0u);
        EXPECT_EQ(b.Received()[at - 1].message.index, ServerOp::CLIENT_IM_HERE) << "no time sync before it";
    }

    // Speech: "!" on channel 3 and "$" on channel 12 reach both with alice's number; a text
    // with "[" is refused to alice alone and reaches nobody.
    struct Line {
        char prefix;
        std::string text;
        bool delivered;
        uint8_t channel;
    };
    const std::vector<Line> lines = {
        {'!', "hello", true, 3},
        {'!', "see [this]", false, 13},
        {'$', "over here", true, 12},
    };
    const size_t aliceBefore = a.View().ChatLines().size();
    const size_t bobBefore = b.View().ChatLines().size();
    size_t aliceCount = aliceBefore;
    size_t bobCount = bobBefore;
    for (const Line& line : lines) {
        SCOPED_TRACE(std::string(1, line.prefix) + line.text);
        ASSERT_EQ(a.Say(line.text, line.prefix), BotStatus::Ok);
        ++aliceCount;
        if (line.delivered) ++bobCount;
        ASSERT_TRUE(Pump({&a, &b}, [&] {
            return a.View().ChatLines().size() >= aliceCount && b.View().ChatLines().size() >= bobCount;
        }));
        const ChatEntry& own = a.View().ChatLines().back();
        EXPECT_EQ(own.channel, line.channel);
        if (line.delivered) {
            EXPECT_EQ(own.text, line.text);
            EXPECT_EQ(own.senderNumber, a.View().OwnPlayerNumber());
            const ChatEntry& heard = b.View().ChatLines().back();
            EXPECT_EQ(heard.text, line.text);
            EXPECT_EQ(heard.channel, line.channel);
            EXPECT_EQ(heard.senderNumber, a.View().OwnPlayerNumber());
            EXPECT_EQ(heard.senderName, "Alice Arrow");
        } else {
            EXPECT_EQ(own.text, "Message rejected.");
            EXPECT_EQ(own.senderNumber, 0);
        }
    }
    // The delivered line behind the refused one arrived, so the refused one would have too.
    EXPECT_EQ(a.View().ChatLines().size(), aliceCount);
    EXPECT_EQ(b.View().ChatLines().size(), bobCount);
    EXPECT_EQ(Texts(b), (std::vector<std::string>{"hello", "over here"}));
    EXPECT_EQ(a.Unreadable() + b.Unreadable(), 0u);
}

TEST_F(World, ALaterArrivalGetsStoredLevelsAndOnlyTheMovesStillUnderWay) {
    MakeServices("world_later");
    BobToZoneOne();
    StartServices();
    auto alice = Enter("alice", "alicepass");
    auto bob = Enter("bob", "bobpass");
    ASSERT_TRUE(alice && bob);
    GameSession& a = *alice;
    GameSession& b = *bob;
    const uint32_t aliceAgent = a.View().OwnAgentId();
    const uint32_t bobAgent = b.View().OwnAgentId();
    ASSERT_TRUE(a.View().SpawnPoint().has_value());
    const Position spawn = *a.View().SpawnPoint();

    // Alice sets off on a walk of 100 s (28800 units at 288 per second), bob on one of 100 ms.
    ASSERT_EQ(a.ClickLocation(spawn.x + 28800.0f, spawn.y, 0.0f), BotStatus::Ok);
    ASSERT_TRUE(Pump({&a, &b}, [&] { return !MessagesOf(b, ServerOp::GOTO_LOCATION, aliceAgent).empty(); }));
    b.ClearReceived();
    ASSERT_EQ(b.ClickLocation(spawn.x + 28.8f, spawn.y, 0.0f), BotStatus::Ok);
    // Bob's walk is over once the server's own time-sync packets to him, which count the
    // milliseconds since the previous one, add up to well beyond its 100 ms.
    auto sinceBobsWalk = [&] {
        const long go = IndexOf(b, ServerOp::GOTO_LOCATION, bobAgent);
        int64_t total = 0;
        if (go < 0) return total;
        for (size_t i = static_cast<size_t>(go) + 1; i < b.Received().size(); ++i) {
            if (b.Received()[i].message.index == ServerOp::CLIENT_IM_HERE) {
                total += b.Received()[i].message.IntOr("milliseconds", 0);
            }
        }
        return total;
    };
    ASSERT_TRUE(Pump({&a, &b}, [&] { return sinceBobsWalk() >= 400; })) << sinceBobsWalk();

    auto admin = Enter("admin", "adminpass");
    ASSERT_TRUE(admin);
    GameSession& c = *admin;
    const uint32_t adminAgent = c.View().OwnAgentId();
    // The stored packets follow the burst; the newcomer's own level (its entry's last value)
    // comes behind them.
    const long fade = IndexOf(c, ServerOp::FADE_INTO_MAP);
    ASSERT_GE(fade, 0);
    auto ownLevelAfterFade = [&] {
        for (long i = IndexOf(c, ServerOp::UPDATE_GENERIC_VALUE, adminAgent, fade); i >= 0;
             i = IndexOf(c, ServerOp::UPDATE_GENERIC_VALUE, adminAgent, i + 1)) {
            if (c.Received()[static_cast<size_t>(i)].message.Has("level")) return i;
        }
        return -1L;
    };
    ASSERT_TRUE(Pump({&a, &b, &c}, [&] { return ownLevelAfterFade() >= 0; }));
    const long end = ownLevelAfterFade();

    auto storedLevel = [&](uint32_t agent) -> std::optional<int64_t> {
        for (long i = fade; i < end; ++i) {
            const ParsedMessage& m = c.Received()[static_cast<size_t>(i)].message;
            if (m.index == ServerOp::UPDATE_GENERIC_VALUE && m.IntOr("agentId", 0) == agent && m.Has("level")) {
                return m.Int("level");
            }
        }
        return std::nullopt;
    };
    EXPECT_EQ(storedLevel(aliceAgent), std::optional<int64_t>(10));  // the levels of the seed
    EXPECT_EQ(storedLevel(bobAgent), std::optional<int64_t>(3));

    const std::vector<const ParsedMessage*> aliceMoves = MessagesOf(c, ServerOp::GOTO_LOCATION, aliceAgent);
    ASSERT_EQ(aliceMoves.size(), 1u) << "alice's walk is still under way";
    EXPECT_FLOAT_EQ(static_cast<float>(aliceMoves[0]->Float("x").value_or(0)), spawn.x + 28800.0f);
    const long aliceMove = IndexOf(c, ServerOp::GOTO_LOCATION, aliceAgent);
    EXPECT_GT(aliceMove, fade);
    EXPECT_LT(aliceMove, end);
    EXPECT_TRUE(MessagesOf(c, ServerOp::GOTO_LOCATION, bobAgent).empty()) << "bob's walk was over";

    // Both earlier players see the newcomer.
    ASSERT_TRUE(Pump({&a, &b, &c}, [&] {
        return a.View().FindByName("Zelk Admin") != nullptr && b.View().FindByName("Zelk Admin") != nullptr;
    }));
    EXPECT_EQ(c.View().Others().size(), 2u);
}

TEST_F(World, AFullInstancePutsTheNextPlayerIntoANewOne) {
    MakeServices("world_full");
    BobToZoneOne();
    services_->GameDir().SetConfig("MaxPerInstance", "1");
    StartServices();
    auto alice = Enter("alice", "alicepass");
    auto bob = Enter("bob", "bobpass");
    ASSERT_TRUE(alice && bob);
    GameSession& a = *alice;
    GameSession& b = *bob;

    // Every instance numbers its players and agents afresh, from the same first values.
    EXPECT_EQ(a.View().OwnPlayerNumber(), b.View().OwnPlayerNumber());
    EXPECT_EQ(a.View().OwnAgentId(), b.View().OwnAgentId());
    EXPECT_EQ(a.View().ZoneId(), b.View().ZoneId());

    // Each is alone: neither sees nor hears the other.
    ASSERT_EQ(a.Say("anyone?"), BotStatus::Ok);
    ASSERT_EQ(b.Say("me"), BotStatus::Ok);
    ASSERT_TRUE(Pump({&a, &b}, [&] { return !a.View().ChatLines().empty() && !b.View().ChatLines().empty(); }));
    EXPECT_EQ(Texts(a), std::vector<std::string>{"anyone?"});
    EXPECT_EQ(Texts(b), std::vector<std::string>{"me"});
    EXPECT_TRUE(a.View().Others().empty());
    EXPECT_TRUE(b.View().Others().empty());
    EXPECT_EQ(MessagesOf(a, ServerOp::SET_PLAYER_APPEARANCE).size(), 1u);  // its own only
    EXPECT_EQ(MessagesOf(b, ServerOp::SET_PLAYER_APPEARANCE).size(), 1u);
}

TEST_F(World, LeavingIsShownToTheOthersAndReportedToTheLoginServer) {
    MakeServices("world_leaving");
    BobToZoneOne();
    StartServices();
    auto admin = Enter("admin", "adminpass");
    auto alice = Enter("alice", "alicepass");
    auto bob = Enter("bob", "bobpass");
    ASSERT_TRUE(admin && alice && bob);
    GameSession& c = *admin;
    GameSession& a = *alice;
    GameSession& b = *bob;
    ASSERT_TRUE(Pump({&a, &b, &c}, [&] { return c.View().Others().size() == 2; }));
    const uint32_t aliceAgent = a.View().OwnAgentId();
    const uint32_t bobAgent = b.View().OwnAgentId();
    const std::string log = services_->LoginLog();
    ASSERT_TRUE(services_->WaitLoginLog("Player count: 3")) << services_->Diagnostics();

    // Bob's connection drops: the others see him go; the login server hears "left" (type 6)
    // and the new count (type 4).
    b.Close();
    ASSERT_TRUE(Pump({&a, &c}, [&] {
        return !MessagesOf(a, ServerOp::DESTROY_AGENT, bobAgent).empty() &&
               !MessagesOf(c, ServerOp::DESTROY_AGENT, bobAgent).empty();
    }));
    EXPECT_TRUE(services_->WaitLoginLog("left (account 3, character 3)")) << services_->Diagnostics();
    EXPECT_TRUE(
        WaitUntil([&] { return ContainsAfter(log, "left (account 3, character 3)", "Player count: 2"); }, kWait));
    EXPECT_FALSE(FileContains(log, "Account 3 logged out."));

    // Alice logs out: the server tells the login server (type 8) and closes; admin sees her go.
    ASSERT_EQ(a.Logout(kWait), BotStatus::Ok) << a.Error();
    EXPECT_TRUE(a.RawBot().ClosedByServer());
    ASSERT_TRUE(Pump({&c}, [&] { return !MessagesOf(c, ServerOp::DESTROY_AGENT, aliceAgent).empty(); }));
    EXPECT_TRUE(services_->WaitLoginLog("Account 2 logged out.")) << services_->Diagnostics();
    EXPECT_TRUE(
        WaitUntil([&] { return ContainsAfter(log, "Account 2 logged out.", "left (account 2, character 2)"); }, kWait));
    EXPECT_TRUE(
        WaitUntil([&] { return ContainsAfter(log, "left (account 2, character 2)", "Player count: 1"); }, kWait));

    // The one who stays sees nobody else.
    EXPECT_TRUE(c.View().Others().empty());
}

TEST_F(World, AnAccountWithoutPasswordIsToldAfterEnteringTheWorld) {
    ServiceOptions options;
    options.allowEmptyPasswords = true;
    MakeServices("world_no_password", options);
    BobToZoneOne();
    Sql("UPDATE accounts SET Password = '' WHERE Name = 'alice'");
    StartServices();

    // zelk-login takes any password for the account without one, and says so in its log.
    auto alice = Enter("alice", "anything");
    ASSERT_TRUE(alice);
    GameSession& a = *alice;
    EXPECT_TRUE(FileContains(services_->LoginLog(), "\"alice\" accepted without a password check"));
    ASSERT_TRUE(Pump({&a}, [&] { return !a.View().ChatLines().empty(); }));
    const ChatEntry& notice = a.View().ChatLines().front();
    EXPECT_EQ(notice.text, kNoPasswordNotice);
    EXPECT_EQ(notice.channel, 13);
    EXPECT_EQ(notice.senderNumber, 0);
    const long fade = IndexOf(a, ServerOp::FADE_INTO_MAP);
    const long noSender = IndexOf(a, ServerOp::GENERAL_CHAT_NO_OWNER);
    ASSERT_GE(fade, 0);
    EXPECT_GT(noSender, fade);

    // An account with a password gets no notice (its own speech is the first line it hears),
    // and a wrong password is still refused.
    auto bob = Enter("bob", "bobpass");
    ASSERT_TRUE(bob);
    ASSERT_EQ(bob->Say("done"), BotStatus::Ok);
    ASSERT_TRUE(Pump({bob.get()}, [&] { return !bob->View().ChatLines().empty(); }));
    EXPECT_EQ(Texts(*bob), std::vector<std::string>{"done"});
    Bot wrong(BotFor(*services_, "bob", "notbobspass"));
    EXPECT_EQ(wrong.Login(), BotStatus::Failed);
    EXPECT_NE(wrong.Error().find("bad login"), std::string::npos) << wrong.Error();
}

TEST_F(World, EmptyPasswordsAreRefusedUnlessTheLoginServerAllowsThem) {
    MakeServices("world_empty_refused");
    Sql("UPDATE accounts SET Password = '' WHERE Name = 'alice'");
    ASSERT_TRUE(services_->StartLogin()) << services_->Diagnostics();
    Bot bot(BotFor(*services_, "alice", "anything"));
    EXPECT_EQ(bot.Login(), BotStatus::Failed);
    EXPECT_NE(bot.Error().find("bad login"), std::string::npos) << bot.Error();
    EXPECT_FALSE(FileContains(services_->LoginLog(), "without a password check"));
}

}  // namespace
