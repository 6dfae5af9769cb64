// Entering the game against the seeded private MariaDB: a character announced by the login
// server (message type 6 through the link's own handling) is loaded by the chain of queries,
// placed, loads its zone over a real client socket and answers pings; accounts without a
// password; announcements that are refused (zone not loaded, no character row); a connection
// that closes while its chain runs; LOGOUT with and without the Dispatched flag. The login
// server is a socket on 127.0.0.1 that reads what the game server's link sends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../unit/world_rig.h"
#include "TestDatabase.h"
#include "app/ProcessICPackets.h"
#include "db/ZELKDatabase.h"
#include "login/ICLink.h"
#include "world/Agent.h"
#include "world/EnterGame.h"
#include "world/Player.h"
#include "world/ProcessPlayerQueries.h"
#include "world/ZoneLoading.h"

namespace zelk {
namespace {

using test::Wire;
using test::WorldRig;

constexpr auto kDeadline = std::chrono::seconds(30);

// One IC message: type, payload length, payload.
std::string IC(uint8_t type, const std::string& payload) {
    return std::string(Wire().U8(type).U8(static_cast<uint32_t>(payload.size()))) + payload;
}

class EnterGameDb : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(database_.Ok());
        db_.SetConsole(nullptr);
        db_.OpenLog("Queries.txt");
        const test::TestDatabaseParams& p = test::TestDatabase();
        ASSERT_TRUE(db_.EstablishConnections(p.host.c_str(), p.user.c_str(), p.password.c_str(),
                                             database_.Name().c_str(), p.port, 2));
        rig_.players.SetDatabase(&db_);
        Svc().database = &db_;
        ASSERT_EQ(rig_.zones.LoadZones(db_, rig_.log), 0);
        rig_.StartServer();

        ASSERT_TRUE(test::LinkToPlainSocket(rig_.log, login_, linkPeer_, ic_));
        Svc().icClient = ic_.get();
        Svc().icLink = &link_;

        ClientHandlers handlers{};
        AddEnterGameHandlers(handlers);
        AddZoneLoadingHandlers(handlers);
        rig_.UseClientHandlers(handlers);
    }
    void TearDown() override {
        SetLoadPromptSender(nullptr);
        if (ic_ != nullptr) ic_->Shutdown(true);
    }

    // The login server announces a player with a character (type 6).
    void Announce(const Player& player, uint16_t loginPlayerId, uint32_t accountId, uint16_t zoneId,
                  uint32_t characterId) {
        const std::string message = IC(ICIn::AnnounceWithCharacter, Wire()
                                                                        .U16(loginPlayerId)
                                                                        .Zeros(6)
                                                                        .U16(player.connectionId)
                                                                        .U32(accountId)
                                                                        .U16(zoneId)
                                                                        .U32(characterId)
                                                                        .U32(0));
        HandleICMessage(reinterpret_cast<const uint8_t*>(message.data()), message.size());
    }

    // One pass of the main loop's steps that this test needs.
    void Pass() {
        db_.Update();
        ProcessPlayerQueries(rig_.players, db_);
        ic_->Update();
        rig_.Pass();
        rig_.registry.UpdateAll();
        rig_.registry.DestroyOneEmptyInstance(&rig_.players);
    }
    bool Run(const std::function<bool()>& done) {
        return test::WaitUntil(
            [&] {
                Pass();
                return done();
            },
            kDeadline);
    }

    // Runs passes, collecting what the player's client receives, until done(bytes).
    bool RunReading(const Player& player, std::string& bytes, const std::function<bool(const std::string&)>& done) {
        return Run([&] {
            bytes += test::ReadAvailable(rig_.Client(player));
            return done(bytes);
        });
    }
    void SendFrom(const Player& player, const std::string& bytes) {
        EXPECT_TRUE(test::SendAll(rig_.Client(player), bytes));
    }

    // What the login server has received, read until it holds size bytes.
    std::string LinkBytes(size_t size) {
        Run([&] {
            if (linkReceived_.size() < size) linkReceived_ += test::ReadAvailable(linkPeer_);
            return linkReceived_.size() >= size;
        });
        std::string taken = linkReceived_.substr(0, size);
        linkReceived_.erase(0, taken.size());
        return taken;
    }

    // Announces a player and runs the chain until its character is placed.
    Player& Enter(uint16_t loginPlayerId, uint32_t accountId, uint16_t zoneId, uint32_t characterId) {
        Player& player = rig_.Connect();
        Announce(player, loginPlayerId, accountId, zoneId, characterId);
        EXPECT_TRUE(Run([&] { return player.character != nullptr; }));
        return player;
    }

    test::ScopedTestDatabase database_{"enter_game", true};
    ZELKDatabase db_;
    WorldRig rig_;
    ICLink link_;
    platform::Socket login_;
    platform::Socket linkPeer_;
    std::unique_ptr<Server> ic_;
    std::string linkReceived_;
};

TEST_F(EnterGameDb, ASeededCharacterIsLoadedPlacedAndEntersTheWorld) {
    Player& player = Enter(77, 2, 1, 2);
    ASSERT_NE(player.character, nullptr);
    Character& character = *player.character;
    EXPECT_EQ(std::string(character.name), "Alice Arrow");
    EXPECT_EQ(character.appearance[0], 2);
    EXPECT_EQ(character.appearance[1], 0x41);
    EXPECT_EQ(character.appearance[2], 0x24);
    EXPECT_EQ(character.appearance[3], 0x02);
    EXPECT_EQ(character.agent->state->primaryProfession, 2);
    EXPECT_EQ(character.agent->state->secondaryProfession, 3);
    EXPECT_EQ(character.groupId, 1);
    EXPECT_EQ(character.agent->state->level, 10);
    EXPECT_EQ(character.agent->state->morale, 100);
    EXPECT_FALSE(character.GetFlag(CharacterFlag::TypeOne));
    EXPECT_EQ(player.flags & PlayerFlags::NoPassword, 0u);
    // The seeded Starter armour: serials 400..404 in slots 4 2 6 3 5, i.e. pieces 0..4.
    for (uint32_t piece = 0; piece < 5; ++piece) EXPECT_EQ(character.equipment[piece + 2], 400 + piece);
    EXPECT_TRUE(player.items.empty());
    EXPECT_EQ(character.items.size(), 5u);
    EXPECT_EQ(rig_.Count("Loaded 5 player items."), 1u);
    EXPECT_EQ(player.pendingQuery, 0u);
    EXPECT_EQ(player.queryContext, nullptr);
    EXPECT_EQ(LinkBytes(4), IC(ICOut::PlayerCount, Wire().U16(1)));

    // The client loads the zone: prompt, items, spawn point, zone data.
    std::string got;
    ASSERT_TRUE(RunReading(player, got, [](const std::string& b) { return !b.empty(); }));
    EXPECT_EQ(got.find(std::string(Wire().Code(ServerOp::INSTANCE_LOAD_CHARACTER_NAME).U16(11))), 0u);
    SendFrom(player, Wire()
                         .U16(WorldRig::ClientCode(ClientOp::INSTANCE_LOAD_REQUEST_ITEMS))
                         .U16(0)
                         .U16(WorldRig::ClientCode(ClientOp::INSTANCE_LOAD_REQUEST_SPAWN_POINT))
                         .U16(WorldRig::ClientCode(ClientOp::INSTANCE_LOAD_REQUEST_ZONE_DATA)));
    const std::string fade = Wire().Code(ServerOp::FADE_INTO_MAP).U32(character.agent->agentId).U32(3);
    ASSERT_TRUE(RunReading(player, got, [&](const std::string& b) { return b.find(fade) != std::string::npos; }));
    EXPECT_TRUE(character.IsInWorld());
    EXPECT_NE(got.find(std::string(Wire().Code(ServerOp::ITEM_PAGE_PACKET).U16(4001).U8(2).U8(10).U16(301))),
              std::string::npos);
    const std::string spawn = Wire()
                                  .U8(WorldRig::Code(ServerOp::INSTANCE_LOAD_SPAWN_POINT) & 0xFF)
                                  .U8(1)
                                  .U32(101)
                                  .F32(1536.0f)
                                  .F32(-2240.5f)
                                  .U32(0);
    EXPECT_NE(got.find(spawn), std::string::npos);

    // The spawn point started pinging: a PING leaves, its sending is noted, the client answers.
    ASSERT_TRUE(Run([&] { return player.pingSentAt != 0; }));
    SendFrom(player, Wire().U16(WorldRig::ClientCode(ClientOp::PING)).U32(0));
    const std::string reply = Wire().Code(ServerOp::PING_REPLY);
    const std::string timeSync = Wire().Code(ServerOp::CLIENT_IM_HERE);
    size_t at = std::string::npos;
    ASSERT_TRUE(RunReading(player, got, [&](const std::string& b) {
        for (at = b.find(reply); at != std::string::npos; at = b.find(reply, at + 1)) {
            if (b.size() >= at + 8 && b.compare(at + 6, 2, timeSync) == 0) return true;
        }
        return false;
    }));
    uint32_t trip = 0;
    std::memcpy(&trip, got.data() + at + 2, 4);
    EXPECT_EQ(static_cast<int32_t>(trip), character.latency);
}

TEST_F(EnterGameDb, AnAccountWithAnEmptyPasswordIsMarked) {
    ASSERT_TRUE(test::RunSql(database_.Name(), "UPDATE accounts SET Password='' WHERE AccountID=2"));
    Player& alice = Enter(1, 2, 1, 2);
    Player& bob = Enter(2, 3, 2, 3);
    EXPECT_NE(alice.flags & PlayerFlags::NoPassword, 0u);
    EXPECT_EQ(bob.flags & PlayerFlags::NoPassword, 0u);
    EXPECT_NE(alice.instanceId, bob.instanceId);  // zones 1 and 2
}

TEST_F(EnterGameDb, RefusedAnnouncementsKickTheConnection) {
    struct Case {
        const char* name;
        uint16_t zoneId;
        uint32_t characterId;
        std::string line;
        bool queried;
    };
    const Case cases[] = {
        {"zone without map", 9, 2, "Zone 9 of character 2 is not loaded", false},
        {"zone not in the table", 77, 2, "Zone 77 of character 2 is not loaded", false},
        {"no character row", 1, 999, "Could not load the character row of character 999", true},
    };
    uint16_t loginPlayerId = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player& player = rig_.Connect();
        const uint16_t id = player.connectionId;
        const uint32_t queued = db_.QueuedCount();
        Announce(player, ++loginPlayerId, 2, c.zoneId, c.characterId);
        ASSERT_TRUE(Run([&] { return rig_.players.FindPlayer(id) == nullptr; }));
        EXPECT_EQ(rig_.Count(c.line), 1u);
        EXPECT_EQ(db_.QueuedCount() != queued, c.queried);
        EXPECT_EQ(rig_.registry.Count(), 0u);
        // Counted in, reported as gone, counted out.
        EXPECT_EQ(LinkBytes(14), IC(ICOut::PlayerCount, Wire().U16(1)) +
                                     IC(ICOut::PlayerLeft, Wire().U32(loginPlayerId)) +
                                     IC(ICOut::PlayerCount, Wire().U16(0)));
    }
}

TEST_F(EnterGameDb, AConnectionClosedWhileItsChainRunsIsErasedAndItsCompletionFreed) {
    Player& player = rig_.Connect();
    const uint16_t id = player.connectionId;
    Announce(player, 5, 2, 1, 2);
    // Run the database side only until the items step has queued the password query.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            db_.Update();
            ProcessPlayerQueries(rig_.players, db_);
            return rig_.Count("Loaded 5 player items.") == 1;
        },
        kDeadline));
    const uint32_t pending = player.pendingQuery;
    ASSERT_NE(pending, 0u);
    ASSERT_EQ(db_.GetResult(pending), nullptr);

    rig_.Client(player).Close();
    ASSERT_TRUE(rig_.RunUntil([&] { return rig_.players.FindPlayer(id) == nullptr; }, kDeadline));
    // The statement still runs; its completion is dropped on arrival and nobody is placed.
    ASSERT_TRUE(Run([&] { return db_.QueuedRequests() == 0 && db_.RunningJobs() == 0; }));
    EXPECT_EQ(db_.GetResult(pending), nullptr);
    EXPECT_EQ(db_.ResultCount(), 0u);
    EXPECT_EQ(db_.DiscardedCount(), 0u);
    EXPECT_EQ(rig_.registry.Count(), 0u);
    EXPECT_EQ(rig_.Count("Created new Instance"), 0u);
}

TEST_F(EnterGameDb, LogoutReportsToTheLoginServerThenCloses) {
    struct Case {
        const char* name;
        bool dispatched;
        std::string link;  // what the login server receives after the announcement's count
    };
    const Case cases[] = {
        {"in an instance", false,
         IC(ICOut::Logout, Wire().U32(2)) + IC(ICOut::PlayerLeft, Wire().U32(40)) +
             IC(ICOut::PlayerCount, Wire().U16(0))},
        {"dispatched", true, IC(ICOut::PlayerCount, Wire().U16(0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player& player = Enter(40, 2, 1, 2);
        ASSERT_NE(player.character, nullptr);
        EXPECT_EQ(LinkBytes(4), IC(ICOut::PlayerCount, Wire().U16(1)));
        if (c.dispatched) player.flags |= PlayerFlags::Dispatched;
        const uint16_t id = player.connectionId;
        Instance* instance = rig_.registry.FindInstance(player.instanceId);
        ASSERT_NE(instance, nullptr);
        SendFrom(player, Wire().U16(WorldRig::ClientCode(ClientOp::LOGOUT)));
        ASSERT_TRUE(Run([&] { return rig_.players.FindPlayer(id) == nullptr; }));
        EXPECT_EQ(LinkBytes(c.link.size()), c.link);
        EXPECT_TRUE(Run([&] { return rig_.registry.Count() == 0; }));  // emptied, then destroyed
    }
}

}  // namespace
}  // namespace zelk
