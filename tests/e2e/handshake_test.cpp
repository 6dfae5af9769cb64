// The road into the game up to the announcement, with the real programs: zelk-login and
// zelk-gameserver on a fresh test database, and zelk-bot clients. Covers the handshake, the
// verification through the login server, the player count, and the game server's link to the
// login server (refused password, login server gone).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ServiceFixture.h"
#include "bot/Bot.h"

using namespace std::chrono_literals;
using namespace zelk::test;
using zelk::bot::Bot;
using zelk::bot::BotConfig;
using zelk::bot::BotStatus;
using zelk::bot::LoginTicket;

namespace {

// Step timeout of every bot and limit of every wait below.
constexpr auto kWait = 30s;

// Every bot starts at the login server's client port on loopback; the game host and port come
// later from the ticket the login returns.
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

class Handshake : public ::testing::Test {
protected:
    // Brings the database, login server and game server up in that order, then waits for the game
    // server's link to be authorized before any bot logs in.
    void StartAll(ServiceFixture& services) {
        ASSERT_TRUE(services.DatabaseReady());
        ASSERT_TRUE(services.StartLogin()) << services.Diagnostics();
        ASSERT_TRUE(services.StartGameServer()) << services.Diagnostics();
        ASSERT_TRUE(services.WaitAuthorized()) << services.Diagnostics();
        EXPECT_TRUE(FileContains(services.LoginLog(), "Accepted the game server on link"));
    }
};

TEST_F(Handshake, BotLogsInIsAnnouncedAndCountedUntilItLeaves) {
    ServiceFixture services("handshake_announce");
    StartAll(services);

    Bot bot(BotFor(services, "alice", "alicepass"));
    ASSERT_EQ(bot.Login(), BotStatus::Ok) << bot.Error() << services.Diagnostics();
    // The ticket must point at the game server started by this fixture.
    EXPECT_EQ(bot.Ticket().gamePort, services.GamePort());
    ASSERT_EQ(bot.Connect(), BotStatus::Ok) << bot.Error();
    ASSERT_EQ(bot.Handshake(), BotStatus::Ok) << bot.Error() << services.Diagnostics();
    EXPECT_TRUE(services.WaitCoreLog("Encrypted connection established!"));

    // The login server matched the values and announced alice with her character.
    EXPECT_TRUE(services.WaitLoginLog("Announced account ")) << services.Diagnostics();
    EXPECT_TRUE(FileContains(services.LoginLog(), "as player "));
    EXPECT_TRUE(services.WaitLoginLog("Player count: 1")) << services.Diagnostics();

    bot.Close();
    const std::string log = services.LoginLog();
    // log holds the login log's path; the wait passes only once "Player count: 0" appears after
    // "Player count: 1".
    EXPECT_TRUE(WaitUntil([&] { return ContainsAfter(log, "Player count: 1", "Player count: 0"); }, kWait))
        << services.Diagnostics();
    EXPECT_TRUE(FileContains(log, " left (account "));
    // A client leaving must not bring the game server down.
    EXPECT_TRUE(services.GameServer().Running());
}

TEST_F(Handshake, VerificationValuesThatMatchNoLoginCloseTheConnection) {
    ServiceFixture services("handshake_forged");
    StartAll(services);

    // A real login whose values were tampered with, and values nobody handed out.
    Bot real(BotFor(services, "bob", "bobpass"));
    ASSERT_EQ(real.Login(), BotStatus::Ok) << real.Error();
    LoginTicket tampered = real.Ticket();
    // Flips bit 16 of the first value, so it is close to a real one but matches no login.
    tampered.verify1 ^= 0x00010000u;
    // Values nobody handed out, aimed at the real game port.
    const LoginTicket made = {"127.0.0.1", static_cast<uint16_t>(services.GamePort()), 12345u, 67890u};

    for (const LoginTicket& ticket : {tampered, made}) {
        SCOPED_TRACE(ticket.verify1);
        Bot bot(BotFor(services, "bob", "bobpass"));
        bot.SetTicket(ticket);
        ASSERT_EQ(bot.Connect(), BotStatus::Ok) << bot.Error();
        // The handshake itself succeeds; the closing comes afterwards, once the login server has
        // checked the values.
        ASSERT_EQ(bot.Handshake(), BotStatus::Ok) << bot.Error() << services.Diagnostics();
        EXPECT_EQ(bot.WaitClosed(kWait), BotStatus::Closed) << bot.Error() << services.Diagnostics();
    }
    // One closing per ticket, and neither ticket reached an announcement or the player count.
    EXPECT_EQ(CountInFile(services.LoginLog(), "matches no login: closing it."), 2u);
    EXPECT_FALSE(FileContains(services.LoginLog(), "Announced account "));
    EXPECT_FALSE(FileContains(services.LoginLog(), "Player count: 1"));
    EXPECT_TRUE(services.GameServer().Running());
}

TEST_F(Handshake, GameServerStopsWhenTheLoginServerRefusesItsPassword) {
    ServiceOptions options;
    // A link password the login server refuses.
    options.loginServerPassword = "notthelinkpassword";
    ServiceFixture services("handshake_refused", options);
    ASSERT_TRUE(services.DatabaseReady());
    ASSERT_TRUE(services.StartLogin()) << services.Diagnostics();
    // The refusal may come before or after the game server reports that it serves.
    ASSERT_TRUE(services.LaunchGameServer());
    int code = -1;
    // The exit is awaited instead of the authorization, which never comes here.
    ASSERT_TRUE(services.WaitGameServerExit(code)) << services.Diagnostics();
    // The refusal ends the game server with exit code 0, after its log closes normally.
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(FileContains(services.CoreLog(), "Incorrect authorization password! Shutting down..."))
        << services.Diagnostics();
    EXPECT_FALSE(FileContains(services.CoreLog(), "Authorized with the Login Server"));
    EXPECT_TRUE(FileContains(services.CoreLog(), "Closing this log..."));
    EXPECT_TRUE(FileContains(services.LoginLog(), "wrong password"));
}

TEST_F(Handshake, GameServerStopsWhenTheLoginServerGoesAway) {
    ServiceFixture services("handshake_link_lost");
    StartAll(services);
    // Losing the login server also stops the game server, again with code 0.
    ASSERT_TRUE(services.StopLogin());
    int code = -1;
    ASSERT_TRUE(services.WaitGameServerExit(code)) << services.Diagnostics();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(FileContains(services.CoreLog(), "Closing this log..."));
}

}  // namespace
