// Player map: zeroed records, insert/find/erase, connection-id reuse, and what erasing a record
// with a query in flight does to its pending completion (no database server needed).
#include <gtest/gtest.h>

#include <set>

#include "db/ZELKDatabase.h"
#include "world/PlayerMap.h"

namespace zelk {
namespace {

struct TrackedContext : QueryContext {
    explicit TrackedContext(bool* destroyed) : destroyed(destroyed) {}
    ~TrackedContext() override { *destroyed = true; }
    bool* destroyed;
};

int NoOpCallback(QueryResult*, Player*) {
    return 0;
}

void ExpectZeroed(const Player& p, uint16_t id) {
    EXPECT_EQ(p.connectionId, id);
    EXPECT_EQ(p.encrypted, 0);
    EXPECT_EQ(p.queryCallback, nullptr);
    EXPECT_EQ(p.pendingQuery, 0u);
    EXPECT_EQ(p.queryContext, nullptr);
    EXPECT_EQ(p.announced, 0);
    EXPECT_EQ(p.accountId, 0u);
    EXPECT_EQ(p.characterId, 0u);
    EXPECT_EQ(p.zoneId, 0);
    EXPECT_EQ(p.verifyValue1, 0u);
    EXPECT_EQ(p.verifyValue2, 0u);
    EXPECT_EQ(p.loginPlayerId, 0);
    EXPECT_EQ(p.announcementValue, 0u);
    EXPECT_EQ(p.pingSentAt, 0u);
    EXPECT_EQ(p.creationState, nullptr);
    EXPECT_EQ(p.instanceId, 0);
    EXPECT_EQ(p.character, nullptr);
    EXPECT_TRUE(p.items.empty());
    EXPECT_EQ(p.flags, 0u);
}

TEST(PlayerMap, InsertGivesZeroedRecordAndKeepsAnExistingOne) {
    PlayerMap players;
    Player& p = players.Insert(7);
    ExpectZeroed(p, 7);

    p.accountId = 42;
    p.encrypted = 1;
    Player& again = players.Insert(7);
    EXPECT_EQ(&again, &p);
    EXPECT_EQ(again.accountId, 42u);
    EXPECT_EQ(again.encrypted, 1);
    EXPECT_EQ(players.Size(), 1u);
}

TEST(PlayerMap, FindEraseAndReusedIdStartsFresh) {
    PlayerMap players;
    EXPECT_EQ(players.FindPlayer(3), nullptr);  // never connected
    EXPECT_FALSE(players.Erase(3));

    bool contextDestroyed = false;
    Player& p = players.Insert(3);
    p.accountId = 9;
    p.zoneId = 12;
    p.flags = PlayerFlags::NoPassword;
    p.queryContext = std::make_unique<TrackedContext>(&contextDestroyed);
    ASSERT_EQ(players.FindPlayer(3), &p);

    EXPECT_TRUE(players.Erase(3));
    EXPECT_TRUE(contextDestroyed);
    EXPECT_EQ(players.FindPlayer(3), nullptr);  // closed

    Player& fresh = players.Insert(3);  // a new connection that got the same id
    ExpectZeroed(fresh, 3);
}

TEST(PlayerMap, IterationVisitsEveryRecord) {
    PlayerMap players;
    for (uint16_t id : {5, 1, 900, 65535}) players.Insert(id);
    std::set<uint16_t> seen;
    for (auto& [id, player] : players) {
        EXPECT_EQ(id, player.connectionId);
        seen.insert(id);
    }
    EXPECT_EQ(seen, (std::set<uint16_t>{1, 5, 900, 65535}));
    players.Clear();
    EXPECT_TRUE(players.Empty());
}

// Erasing a player whose statement is still queued marks the request so that its completion
// is dropped when it arrives, instead of staying in the result map for ever.
TEST(PlayerMap, EraseWithQueryInFlightDiscardsItsCompletion) {
    ZELKDatabase database;  // no pipes: the statement stays queued
    PlayerMap players(&database);
    Player& p = players.Insert(4);
    p.pendingQuery = database.Query("SELECT 1");
    p.queryCallback = &NoOpCallback;

    Player& other = players.Insert(5);  // a record without a query does not touch the database
    (void)other;
    EXPECT_TRUE(players.Erase(5));
    EXPECT_EQ(database.DiscardedCount(), 0u);

    EXPECT_TRUE(players.Erase(4));
    EXPECT_EQ(database.DiscardedCount(), 1u);
    EXPECT_EQ(database.ResultCount(), 0u);

    database.FreeResult(12345);  // an id never issued is not remembered
    EXPECT_EQ(database.DiscardedCount(), 1u);
}

}  // namespace
}  // namespace zelk
