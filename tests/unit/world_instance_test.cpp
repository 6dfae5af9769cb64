// Zones and instances: the id pools, placing players, destroying empty instances, removing a
// player, the persistent packet rules and ghosts. Packets are read by client sockets of a real
// GameServer on 127.0.0.1.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "world/Agent.h"
#include "world/Instance.h"
#include "world/InstanceRegistry.h"
#include "world/Player.h"
#include "world/Zones.h"
#include "world_rig.h"

namespace zelk {
namespace {

using test::Wire;
using test::WorldRig;

// Builds a zone with the given id and map id and the name "Zone <id>"; every other field keeps its
// default.
Zone MakeZone(uint16_t id, int32_t mapId) {
    Zone z;
    z.zoneID = id;
    // snprintf keeps the name within the buffer, cutting it short if needed.
    std::snprintf(z.zoneName, sizeof(z.zoneName), "Zone %u", id);
    z.mapID = mapId;
    return z;
}

// The 14-byte UPDATE_GENERIC_VALUE a client should receive for these three fields.
std::string GenericValue(uint32_t valueId, uint32_t agentId, uint32_t value) {
    return Wire().Code(ServerOp::UPDATE_GENERIC_VALUE).U32(valueId).U32(agentId).U32(value);
}

// ---------------------------------------------------------------------------------------------
// Pools, placing and destroying.

TEST(WorldInstance, EachPoolStartsAtItsFirstIdEndsAtItsLastAndReusesReleasedIdsFirst) {
    WorldRig rig;
    Instance instance(1);
    // Puts each pool behind lambdas so one loop checks all five. The release lambdas cast to
    // uint16_t for the two pools that take 16-bit ids.
    struct PoolCase {
        const char* name;
        std::function<uint32_t()> allocate;
        std::function<void(uint32_t)> release;
        uint32_t first;
        uint32_t last;
    };
    const std::vector<PoolCase> pools = {
        {"player number", [&] { return instance.PlayerNumberPool().Allocate(); },
         [&](uint32_t id) { instance.PlayerNumberPool().Release(static_cast<uint16_t>(id)); }, 5, 248},
        {"item stream", [&] { return instance.ItemStreamPool().Allocate(); },
         [&](uint32_t id) { instance.ItemStreamPool().Release(static_cast<uint16_t>(id)); }, 4001, 7999},
        {"agent", [&] { return instance.AgentIdPool().Allocate(); },
         [&](uint32_t id) { instance.AgentIdPool().Release(id); }, 8002, 68000},
        {"inventory", [&] { return instance.InventoryIdPool().Allocate(); },
         [&](uint32_t id) { instance.InventoryIdPool().Release(id); }, 68003, 128000},
        {"item", [&] { return instance.ItemIdPool().Allocate(); },
         [&](uint32_t id) { instance.ItemIdPool().Release(id); }, 128003, 188000},
    };
    // Per pool: the first two ids are consecutive, and releasing b then a hands them back in that
    // same order. Draining then ends at pool.last, after which Allocate returns 2.
    for (const PoolCase& pool : pools) {
        SCOPED_TRACE(pool.name);
        const uint32_t a = pool.allocate();
        const uint32_t b = pool.allocate();
        EXPECT_EQ(a, pool.first);
        EXPECT_EQ(b, pool.first + 1);
        pool.release(b);
        pool.release(a);
        EXPECT_EQ(pool.allocate(), b);  // oldest release first
        EXPECT_EQ(pool.allocate(), a);
        uint32_t last = 0;
        // The bound last < pool.last + 1 ends the loop even if the pool never returns 2.
        for (uint32_t id = pool.allocate(); id != 2 && last < pool.last + 1; id = pool.allocate()) last = id;
        EXPECT_EQ(last, pool.last);
        EXPECT_EQ(pool.allocate(), 2u);  // exhausted
    }
    // With no zones loaded, the instance has the default capacity of 10 and zone index -1.
    EXPECT_EQ(instance.Capacity(), 10);
    EXPECT_EQ(instance.ZoneIndex(), -1);  // zone 1 is not loaded
}

TEST(WorldInstance, PlayersCountButGhostsDoNot) {
    WorldRig rig;
    rig.zones.Add(MakeZone(7, 70));
    rig.zones.Add(MakeZone(1, 10));
    Instance instance(1);
    // Zone 1 was added second, so its index is 1: ZoneIndex is a position in the zone list, not
    // the id.
    EXPECT_EQ(instance.ZoneIndex(), 1);
    instance.SetCapacity(2);
    EXPECT_TRUE(instance.IsEmpty());
    // The ghost takes agent id 8002 but leaves the instance empty, so the first player's agent
    // gets 8003.
    EXPECT_EQ(instance.SpawnGhostEx("Ghost", 0, 0, 0, {}), 8002u);
    EXPECT_TRUE(instance.IsEmpty());
    Player& a = rig.players.Insert(5);
    Player& b = rig.players.Insert(6);
    Character& first = rig.Enter(instance, a, "First");
    EXPECT_EQ(first.agent->agentId, 8003u);
    EXPECT_EQ(instance.FindAgent(8003), first.agent);
    EXPECT_EQ(first.agent->instance, &instance);
    EXPECT_FALSE(instance.IsEmpty());
    EXPECT_FALSE(instance.IsFull());
    rig.Enter(instance, b, "Second");
    // Two players fill a capacity of 2.
    EXPECT_TRUE(instance.IsFull());
    EXPECT_EQ(instance.PlayerCount(), 2);
    EXPECT_EQ(instance.FindAgent(9999), nullptr);
}

TEST(WorldInstance, PlaceInZoneConsidersOnlyTheFirstInstanceOfTheZone) {
    WorldRig rig;
    // maxPerInstance 1 gives each new instance a capacity of 1.
    rig.settings.maxPerInstance = 1;
    rig.zones.Add(MakeZone(1, 10));
    rig.zones.Add(MakeZone(2, 20));

    // Instance ids start at 5.
    EXPECT_EQ(rig.registry.PlaceInZone(1), 5);
    EXPECT_EQ(rig.Count("Created new Instance #5"), 1u);
    Instance* first = rig.registry.FindInstance(5);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Capacity(), 1);
    EXPECT_EQ(first->ZoneId(), 1);
    EXPECT_EQ(first->InstanceId(), 5);
    EXPECT_EQ(rig.registry.PlaceInZone(1), 5);  // not full yet
    rig.Enter(*first, rig.players.Insert(5), "Anna");

    // Zone 2 gets a new instance, 6. Zone 1's first instance, 5, is full, so 7 is created.
    EXPECT_EQ(rig.registry.PlaceInZone(2), 6);
    EXPECT_EQ(rig.registry.PlaceInZone(1), 7);  // the first one is full
    // Instance 7 has room, but only the first instance of the zone (5, full) is looked at.
    EXPECT_EQ(rig.registry.PlaceInZone(1), 8);
    EXPECT_EQ(rig.registry.PlaceInZone(2), 6);
    // Instances 5, 6, 7 and 8.
    EXPECT_EQ(rig.registry.Count(), 4u);
}

TEST(WorldInstance, EmptyInstancesAreDestroyedOnePerPassAndTheirIdsReused) {
    WorldRig rig;
    const int32_t a = rig.registry.PlaceInZone(1);
    const int32_t b = rig.registry.PlaceInZone(2);
    const int32_t c = rig.registry.PlaceInZone(3);
    ASSERT_EQ(std::vector<int32_t>({a, b, c}), std::vector<int32_t>({5, 6, 7}));
    // Instance a holds only a ghost, plus a player record (stale) that claims to be in it.
    // Instance c holds a real player.
    rig.registry.FindInstance(a)->SpawnGhostEx("Only a ghost", 0, 0, 0, {});
    Player& stale = rig.players.Insert(20);
    stale.instanceId = a;
    Player& inside = rig.players.Insert(21);
    rig.Enter(*rig.registry.FindInstance(c), inside, "Stays");

    rig.registry.UpdateAll();
    EXPECT_EQ(rig.registry.DestroyOneEmptyInstance(&rig.players), a);  // ghosts do not keep it
    // Destroying an instance resets the instance id of any player that pointed at it.
    EXPECT_EQ(stale.instanceId, 0);
    EXPECT_EQ(rig.registry.Count(), 2u);
    EXPECT_EQ(rig.registry.DestroyOneEmptyInstance(&rig.players), b);
    // -1 once no empty instance is left; c keeps its player.
    EXPECT_EQ(rig.registry.DestroyOneEmptyInstance(&rig.players), -1);
    EXPECT_EQ(inside.instanceId, c);
    EXPECT_NE(inside.character, nullptr);

    EXPECT_EQ(rig.registry.PlaceInZone(4), a);  // released ids come back oldest first
    EXPECT_EQ(rig.registry.PlaceInZone(5), b);
    EXPECT_EQ(rig.registry.PlaceInZone(6), 8);

    // DestroyAll also detaches the players still inside: instance id 0 and no character.
    rig.registry.DestroyAll(&rig.players);
    EXPECT_EQ(rig.registry.Count(), 0u);
    EXPECT_EQ(inside.instanceId, 0);
    EXPECT_EQ(inside.character, nullptr);
    EXPECT_EQ(rig.registry.PlaceInZone(1), 5);  // the pool starts afresh
}

// ---------------------------------------------------------------------------------------------
// Players leaving and persistent packets, seen by real clients.

class WorldTraffic : public test::TwoPlayerWorld {
protected:
    uint32_t AgentA() const { return a_->agent->agentId; }
    // Pointers into the instance's record list, valid only until the list changes.
    std::vector<const PersistentPacket*> Stored() {
        std::vector<const PersistentPacket*> out;
        for (const PersistentPacket& p : instance_->PersistentPackets()) out.push_back(&p);
        return out;
    }
};

TEST_F(WorldTraffic, ANewerStateReplacesTheOlderOfItsTypeWhileTypeZeroRecordsAccumulate) {
    Agent& agent = *a_->agent;
    // Two Level values from the same agent: the second replaces the first in storage, while both
    // are still sent. The Permanent records, the type-zero case of the test name, are both kept.
    agent.UpdateGenericValue(31, 1, PersistentType::Level, 0, Agent::kBroadcast);
    agent.UpdateGenericValue(31, 2, PersistentType::Level, 0, Agent::kBroadcast);
    agent.UpdateGenericValue(50, 7, PersistentType::Permanent, 0, Agent::kBroadcast);
    agent.UpdateGenericValue(50, 8, PersistentType::Permanent, 0, Agent::kBroadcast);
    b_->agent->UpdateGenericValue(31, 9, PersistentType::Level, 0, Agent::kBroadcast);

    const std::string expected = GenericValue(31, AgentA(), 1) + GenericValue(31, AgentA(), 2) +
                                 GenericValue(50, AgentA(), 7) + GenericValue(50, AgentA(), 8) +
                                 GenericValue(31, b_->agent->agentId, 9);
    EXPECT_EQ(rig_.Read(*pa_, expected.size()), expected);  // the agent's own player included
    EXPECT_EQ(rig_.Read(*pb_, expected.size()), expected);

    const auto stored = Stored();
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(test::AsString(stored[0]->data), GenericValue(31, AgentA(), 2));  // 1 was replaced
    EXPECT_EQ(test::AsString(stored[1]->data), GenericValue(50, AgentA(), 7));
    EXPECT_EQ(test::AsString(stored[2]->data), GenericValue(50, AgentA(), 8));
    EXPECT_EQ(stored[3]->agentId, b_->agent->agentId);  // other agents' records stay
}

TEST_F(WorldTraffic, OneShotPacketsReachThePlayersPresentAndAreNotKept) {
    b_->SetFlag(CharacterFlag::InWorld, false);  // still loading: not a receiver
    // kOneShot goes to players in the world and is not stored; b, still loading, gets nothing.
    a_->agent->UpdateGenericValue(40, 3, PersistentType::Permanent, PersistentPacket::kOneShot, Agent::kBroadcast);
    EXPECT_EQ(rig_.Read(*pa_, 14), GenericValue(40, AgentA(), 3));
    EXPECT_EQ(rig_.Drain(*pb_), "");
    EXPECT_TRUE(instance_->PersistentPackets().empty());

    // A record about an agent that is not in the instance goes nowhere.
    PersistentPacket stray;
    // A record whose agent id is not in the instance is neither delivered nor kept.
    stray.data = {1, 2, 3};
    stray.agentId = 4242;
    instance_->BroadcastPersistent(stray);
    EXPECT_EQ(rig_.Drain(*pa_), "");
    EXPECT_TRUE(instance_->PersistentPackets().empty());
}

TEST_F(WorldTraffic, ARemovedAgentExpiresItsRecordsWhichAreDiscardedOnePerPass) {
    Agent& agent = *a_->agent;
    agent.UpdateGenericValue(31, 1, PersistentType::Level, 0, Agent::kBroadcast);
    agent.UpdateGenericValue(37, 2, PersistentType::Health, 0, Agent::kBroadcast);
    agent.UpdateGenericValue(36, 3, PersistentType::Energy, 0, Agent::kBroadcast);
    b_->agent->UpdateGenericValue(31, 4, PersistentType::Level, 0, Agent::kBroadcast);
    // Drains the four broadcasts so the next reads start at the destroy packet.
    rig_.Drain(*pa_);
    rig_.Drain(*pb_);

    // Broadcasting the removal marks the agent's records expired instead of deleting them.
    agent.DestroyAgentPacket(Agent::kBroadcast);
    const std::string destroy = Wire().Code(ServerOp::DESTROY_AGENT).U32(AgentA());
    EXPECT_EQ(rig_.Read(*pa_, destroy.size()), destroy);
    EXPECT_EQ(rig_.Read(*pb_, destroy.size()), destroy);
    auto stored = Stored();
    ASSERT_EQ(stored.size(), 4u);  // the removal itself is never kept
    // Exactly a's three records are marked; b's stays unmarked.
    for (const PersistentPacket* p : stored) EXPECT_EQ(p->IsMarkedExpired(), p->agentId == AgentA());

    // A late arrival gets only the records still valid.
    Player& late = rig_.Connect();
    Character& c = rig_.Enter(*instance_, late, "Late");
    // A late arrival receives only b's unmarked level record.
    instance_->SendStoredPersistent(c);
    EXPECT_EQ(rig_.Drain(late), GenericValue(31, b_->agent->agentId, 4));

    // Each Update discards one marked record, so the list shrinks from 4 to 3, 2 and 1. A further
    // pass leaves b's record in place.
    for (size_t left = 3; left > 0; --left) {
        instance_->Update();
        EXPECT_EQ(instance_->PersistentPackets().size(), left);
    }
    instance_->Update();
    ASSERT_EQ(instance_->PersistentPackets().size(), 1u);
    EXPECT_EQ(instance_->PersistentPackets().front().agentId, b_->agent->agentId);
}

TEST_F(WorldTraffic, TimedRecordsExpireAndSyncFlagsWrapTheDeliveryInTimeSyncPackets) {
    Agent& agent = *a_->agent;
    // A Movement record that lives 60000 ms; SyncBefore makes a time sync go out ahead of it.
    agent.UpdateGenericValue(60, 1, PersistentType::Movement, 60000, Agent::kBroadcast, PersistentFlags::SyncBefore);
    rig_.Drain(*pb_);
    // Alice's client: the time sync with the milliseconds since the clock began, then the record.
    const std::string got = rig_.Read(*pa_, 6 + 14);
    ASSERT_EQ(got.size(), 20u);
    EXPECT_EQ(got.substr(0, 2), std::string(Wire().Code(ServerOp::CLIENT_IM_HERE)));
    EXPECT_EQ(got.substr(6), GenericValue(60, AgentA(), 1));

    PersistentPacket& record = instance_->PersistentPackets().front();
    const int32_t now = static_cast<int32_t>(PerfClock::NowMs());
    // Back-dating the timestamp tests the lifetime: 1000 ms is within it, 60001 ms is past it.
    record.timestamp = now - 1000;
    EXPECT_FALSE(instance_->IsExpired(record));
    EXPECT_FALSE(record.IsMarkedExpired());
    record.timestamp = now - 60001;
    EXPECT_TRUE(instance_->IsExpired(record));
    // IsExpired also marks the record it finds expired, and the next Update removes it.
    EXPECT_TRUE(record.IsMarkedExpired());
    instance_->Update();
    EXPECT_TRUE(instance_->PersistentPackets().empty());

    // A marked record is not delivered at all.
    PersistentPacket marked;
    marked.data = {9, 9};
    marked.agentId = AgentA();
    // The expired mark wins over both sync flags: no time sync and no record is sent.
    marked.flags = PersistentFlags::Expired | PersistentFlags::SyncBefore | PersistentFlags::SyncAfter;
    instance_->SendPersistent(marked, *b_);
    EXPECT_EQ(rig_.Drain(*pb_), "");
}

TEST_F(WorldTraffic, RemovingAPlayerTellsTheOthersAndReturnsEveryId) {
    PlayerItem item;
    item.serial = 777;
    a_->AddItem(item);
    // Allocates an inventory id and an item stream id for a, so the test can check that
    // RemovePlayer returns them.
    a_->items.at(777).streamId = instance_->InventoryIdPool().Allocate();
    a_->itemStreamId = static_cast<int16_t>(instance_->ItemStreamPool().Allocate());
    const uint32_t agentId = AgentA();
    const uint32_t number = a_->playerNumber;
    const uint32_t itemId = a_->items.at(777).agentItemId;
    const uint32_t streamId = a_->items.at(777).streamId;

    // 0 on success. b is told with a DESTROY_AGENT, and a's character pointer is cleared.
    EXPECT_EQ(instance_->RemovePlayer(pa_->connectionId), 0);
    const std::string destroy = Wire().Code(ServerOp::DESTROY_AGENT).U32(agentId);
    EXPECT_EQ(rig_.Read(*pb_, destroy.size()), destroy);
    EXPECT_EQ(instance_->FindAgent(agentId), nullptr);
    EXPECT_EQ(pa_->character, nullptr);
    EXPECT_EQ(instance_->PlayerCount(), 1);
    // Each id is the next one its pool hands out.
    EXPECT_EQ(instance_->AgentIdPool().Allocate(), agentId);
    EXPECT_EQ(instance_->PlayerNumberPool().Allocate(), number);
    EXPECT_EQ(instance_->ItemIdPool().Allocate(), itemId);
    EXPECT_EQ(instance_->InventoryIdPool().Allocate(), streamId);
    // 4001, the stream pool's first id, comes back, so a's stream id was released.
    EXPECT_EQ(instance_->ItemStreamPool().Allocate(), 4001);

    EXPECT_EQ(instance_->RemovePlayer(pa_->connectionId), -1);  // no character any more
    EXPECT_EQ(instance_->RemovePlayer(999), -1);
    // Only one of the two failed removals logs "FAIL".
    EXPECT_EQ(rig_.Count("FAIL"), 1u);
}

// ---------------------------------------------------------------------------------------------
// Ghosts.

// The bundle of the ghost "Guard" at (10, -3, 0): what SendAgentTo builds with the rig's armour set
// (armour) or with empty pieces.
std::string GhostBundle(uint32_t agentId, uint32_t playerNumber, uint32_t firstItemId, bool armour) {
    // Player number and agent id, then appearance bytes 0, 0, 1, 0. The name is sent as one 16-bit
    // unit per letter after a count of 5.
    Wire w;
    w.Code(ServerOp::SET_PLAYER_APPEARANCE).U32(playerNumber).U32(agentId).U8(0).U8(0).U8(1).U8(0).Zeros(3);
    w.U32(0xDF280000u).U16(12109).U16(5);
    for (char ch : std::string("Guard")) w.U16(static_cast<uint8_t>(ch));
    w.Code(ServerOp::SET_MY_MISCCAPE).U32(agentId).U16(static_cast<uint16_t>(playerNumber)).U16(0x3000).U16(1281);
    w.F32(10.0f).F32(-3.0f).U16(0).U32(0x3F40E7C1u).F32(0.0f).U8(9).F32(288.0f).F32(1.0f).F32(12.0f).Text("yalp");
    w.Zeros(28).F32(0).F32(0).Zeros(6).F32(0).F32(0).Zeros(2);
    // Five AGENT_ITEMs with consecutive ids from firstItemId. The rig's armour set fills each with
    // the piece index and fixed bytes; an empty piece is 19 zero bytes.
    for (uint32_t piece = 0; piece < 5; ++piece) {
        w.Code(ServerOp::AGENT_ITEM).U32(firstItemId + piece);
        if (armour) {
            w.U8(0xA1).U8(piece).U16(0).U8(0x07).U8(0x11).U8(0x22).U8(0x33);
            for (int a = 0; a < 11; ++a) w.U8(0x20 + a);
        } else {
            w.Zeros(2 + 2 + 15);
        }
    }
    // Slots: equipment 0, 1, then armour pieces 1, 4, 3, 2, 0.
    w.Code(ServerOp::SET_EQUIPPED_AGENT_ITEMS).U32(agentId).U32(0).U32(0);
    for (uint32_t piece : {1u, 4u, 3u, 2u, 0u}) w.U32(firstItemId + piece);
    w.Code(ServerOp::SET_MORALE).U32(agentId).U32(0);
    // Profession combo 1 and 0, matching the ghost's primary profession of 1.
    w.Code(ServerOp::SET_PUBLIC_PROFESSION_COMBO).U32(agentId).U8(1).U8(0);
    w.Code(ServerOp::UPDATE_PLAYER_VITAL_STATUS).U32(agentId).U32(0);
    return w;
}

TEST_F(WorldTraffic, AGhostWearsTheStarterArmourAndAppearsToThePlayersInTheWorld) {
    // Without the starter set, creating the armour fails, as the next test shows.
    rig_.LoadStarterSet();
    b_->SetFlag(CharacterFlag::InWorld, false);  // loading players see it with the zone data later
    const uint32_t ghostId = instance_->SpawnGhost("Guard", 10.0f, -3.0f, 0.0f);
    // 8004 and player number 7 follow the two players' 8002/8003 and 5/6; the ghost is not counted
    // in PlayerCount.
    EXPECT_EQ(ghostId, 8004u);
    Agent* ghost = instance_->FindAgent(ghostId);
    ASSERT_NE(ghost, nullptr);
    Character& g = *ghost->character;
    EXPECT_TRUE(g.IsGhost());
    EXPECT_TRUE(g.IsInWorld());
    EXPECT_EQ(g.ConnectionId(), 0);
    EXPECT_EQ(g.playerNumber, 7u);
    EXPECT_EQ(ghost->state->primaryProfession, 1);
    EXPECT_EQ(instance_->PlayerCount(), 2);
    ASSERT_EQ(g.items.size(), 5u);
    std::set<uint8_t> slots;
    for (size_t piece = 0; piece < 5; ++piece) {
        // Armour pieces are worn at equipment indices 2 through 6. Each gets its slot code and an
        // agent item id from 128003 up.
        const PlayerItem* worn = g.EquippedItem(piece + 2);
        ASSERT_NE(worn, nullptr) << piece;
        EXPECT_EQ(worn->location, 3);
        EXPECT_EQ(worn->slot, Instance::kArmourSlotCode[piece]);
        EXPECT_EQ(worn->agentItemId, 128003u + piece);
        slots.insert(worn->slot);
    }
    // The five slot codes are all different.
    EXPECT_EQ(slots.size(), 5u);

    // The level broadcast of SendAgentTo leaves before the bundle itself.
    const std::string expected = GenericValue(31, ghostId, 0) + GhostBundle(ghostId, 7, 128003, true);
    EXPECT_EQ(rig_.Read(*pa_, expected.size()), expected);
    EXPECT_EQ(rig_.Drain(*pb_), "");
    EXPECT_EQ(rig_.Count("Failed to create Armor!"), 0u);
}

TEST_F(WorldTraffic, AGhostWhoseArmourCannotBeMadeKeepsEmptyPiecesAndTheFailureIsLogged) {
    b_->SetFlag(CharacterFlag::InWorld, false);
    const uint32_t ghostId = instance_->SpawnGhost("Guard", 10.0f, -3.0f, 0.0f);
    // Without the starter set, each of the five pieces fails and is logged, but the ghost still
    // spawns with empty pieces.
    EXPECT_EQ(
        rig_.Count("Failed to create Armor! [File: .\\src\\Instance, Function: Instance::SpawnGhost(), Line: 542)]"),
        5u);
    const std::string expected = GenericValue(31, ghostId, 0) + GhostBundle(ghostId, 7, 128003, false);
    EXPECT_EQ(rig_.Read(*pa_, expected.size()), expected);
}

TEST_F(WorldTraffic, SpawnGhostExMixesTheEightAppearanceValuesIntoFourBytes) {
    // The eight values end up as the four bytes 0x43, 0x78, 0x16, 0x25. The profession is 1 and no
    // armour is made.
    const uint32_t ghostId = instance_->SpawnGhostEx("Mix", 1.0f, 2.0f, 3.0f, {1, 2, 3, 4, 5, 6, 7, 8});
    Character& g = *instance_->FindAgent(ghostId)->character;
    EXPECT_EQ(std::vector<int>(g.appearance, g.appearance + 4), (std::vector<int>{0x43, 0x78, 0x16, 0x25}));
    EXPECT_EQ(g.agent->state->primaryProfession, 1);
    EXPECT_TRUE(g.items.empty());
    const Vec3 at = g.agent->CurrentPosition();
    EXPECT_EQ(at.x, 1.0f);
    EXPECT_EQ(at.y, 2.0f);
    EXPECT_EQ(at.z, 3.0f);
    rig_.Drain(*pb_);
    EXPECT_EQ(rig_.Count("Failed to create Armor!"), 0u);
}

}  // namespace
}  // namespace zelk
