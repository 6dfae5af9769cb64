// Entering the game without a database: placing a character from its row (appearance,
// professions, TypeOne, group, armour pieces, level, morale, skill bar, items), instances by
// capacity, the keep-alive, PING and LOGOUT handlers, messages from players that are not
// placed, and a placed player's connection closing. Bytes are read by client sockets of a real
// GameServer on 127.0.0.1; client messages go through the real dispatcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "world/Agent.h"
#include "world/EnterGame.h"
#include "world/Instance.h"
#include "world/Player.h"
#include "world/ZoneLoading.h"
#include "world_rig.h"

namespace zelk {
namespace {

using test::Wire;
using test::WorldRig;

// Builds a PlayerItem with only serial, location and slot filled in; every other field keeps its
// default.
PlayerItem Item(uint32_t serial, uint8_t location, uint8_t slot) {
    PlayerItem item;
    item.serial = serial;
    item.location = location;
    item.slot = slot;
    return item;
}

// Each test runs a real GameServer on loopback with zone 1 (map 101) registered and the enter-game
// and zone-loading handlers installed, so client bytes reach the real handlers.
class EnterGame : public ::testing::Test {
protected:
    void SetUp() override {
        rig_.StartServer();
        Zone zone;
        zone.zoneID = 1;
        zone.mapID = 101;
        rig_.zones.Add(zone);
        ClientHandlers handlers{};
        AddEnterGameHandlers(handlers);
        AddZoneLoadingHandlers(handlers);
        rig_.UseClientHandlers(handlers);
    }
    // The load-prompt sender is reset to null after every test so one installed during a test
    // cannot reach the next test.
    void TearDown() override { SetLoadPromptSender(nullptr); }

    // Gives the items before placing, because PlacePlayer moves player.items over to the
    // character, and the armour test finds player.items empty afterwards.
    Player& Place(const CharacterRow& row, std::vector<PlayerItem> items = {}) {
        Player& player = rig_.Connect();
        player.zoneId = 1;
        player.items = std::move(items);
        // EXPECT rather than ASSERT, so a failed placement is reported and the player still
        // reaches the caller's checks.
        EXPECT_EQ(PlacePlayer(player, row), 0);
        return player;
    }
    // Placement alone leaves the character out of the world, so this marks it InWorld and takes a
    // player number from its own instance's pool. The close test later sees that number handed
    // back to the pool.
    Player& PlaceInWorld(const char* name) {
        CharacterRow row;
        row.name = name;
        row.level = 3;
        Player& player = Place(row);
        player.character->SetFlag(CharacterFlag::InWorld, true);
        player.character->playerNumber = rig_.registry.FindInstance(player.instanceId)->PlayerNumberPool().Allocate();
        return player;
    }

    // Sends bytes from the player's client and runs passes until done() or the deadline.
    bool SendAndRun(const Player& player, const std::string& bytes, const std::function<bool()>& done) {
        EXPECT_TRUE(test::SendAll(rig_.Client(player), bytes));
        // The deadline result is passed on so callers can ASSERT on it rather than check state the
        // server never reached.
        return rig_.RunUntil(done);
    }

    // Sends bytes from the player's client and runs passes until size bytes came back.
    std::string SendAndRead(const Player& player, const std::string& bytes, size_t size) {
        EXPECT_TRUE(test::SendAll(rig_.Client(player), bytes));
        // One rig pass runs between reads, so the server both handles the message and flushes its
        // reply before size bytes are read.
        return test::ReceiveWhile(rig_.Client(player), size, [&] { rig_.Pass(); });
    }

    WorldRig rig_;
};

// The expected professions are hex digits read as decimal. Primary is the first hex digit of
// professionHairStyle and secondary the second hex digit of secondProfession, so 0x24 gives 2 and
// 0x13 gives 3, while 0xA5 and 0x1A give 0. TypeOne is expected only for characterType 1.
TEST_F(EnterGame, TheRowPlacesTheCharacter) {
    struct Case {
        const char* name;
        uint32_t professionHairStyle;
        uint32_t secondProfession;
        uint32_t characterType;
        uint8_t primary;
        uint8_t secondary;
        bool typeOne;
    };
    const Case cases[] = {
        {"Alice Arrow", 0x24, 0x13, 0, 2, 3, false},
        {"Hex Digit", 0x35, 0xA7, 1, 3, 7, true},
        {"Letter Digit", 0xA5, 0x1A, 2, 0, 0, false},  // a-f read as decimal give 0
        {"Small Value", 0x10, 0x05, 1, 1, 0, true},    // below 16 there is no second digit
        {"A Name Longer Than Nineteen", 0x10, 0x00, 0, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CharacterRow row;
        row.name = c.name;
        row.heightSex = 7;
        row.hairSkinColor = 0x41;
        row.professionHairStyle = c.professionHairStyle;
        row.campaignFace = 0x102;  // only the low byte is kept
        row.secondProfession = c.secondProfession;
        row.characterType = c.characterType;
        row.level = 20;
        row.groupId = 100;
        Player& player = Place(row);
        Character& character = *player.character;
        Instance& instance = *rig_.registry.FindInstance(player.instanceId);
        // Only the first 19 characters of the long name are expected to survive.
        EXPECT_EQ(std::string(character.name), std::string(c.name).substr(0, 19));
        EXPECT_EQ(character.owner, &player);
        EXPECT_EQ(character.agent->instance, &instance);
        EXPECT_EQ(character.appearance[0], 7);
        EXPECT_EQ(character.appearance[1], 0x41);
        EXPECT_EQ(character.appearance[2], c.professionHairStyle & 0xFF);
        EXPECT_EQ(character.appearance[3], 0x02);
        const AgentState& state = *character.agent->state;
        EXPECT_EQ(state.primaryProfession, c.primary);
        EXPECT_EQ(state.secondaryProfession, c.secondary);
        EXPECT_EQ(character.GetFlag(CharacterFlag::TypeOne), c.typeOne);
        EXPECT_EQ(character.groupId, 100);
        EXPECT_EQ(state.level, 20);
        // Neither morale nor the skill bar comes from the row, yet morale must be 100 and every
        // skill within 1..2000.
        EXPECT_EQ(state.morale, 100);
        for (int16_t skill : state.skillBar) {
            EXPECT_GE(skill, 1);
            EXPECT_LE(skill, 2000);
        }
        // Inventory and item ids are drawn from pools owned by the instance.
        EXPECT_EQ(character.inventoryIdPool, &instance.InventoryIdPool());
        EXPECT_EQ(character.itemIdPool, &instance.ItemIdPool());
        EXPECT_FALSE(character.GetFlag(CharacterFlag::LoadInfoSent));
        EXPECT_FALSE(character.IsInWorld());
    }
}

TEST_F(EnterGame, ArmourPiecesComeFromTheFirstEquippedItemOfEachSlotAndItemsMoveToTheCharacter) {
    // Slots 4 2 6 3 5 are pieces 0..4; nothing is worn in slots 6 and 5.
    Player& player = Place(CharacterRow{"Mira"}, {Item(401, 1, 4), Item(402, 3, 4), Item(403, 3, 2), Item(404, 3, 3),
                                                  Item(405, 3, 4), Item(406, 0, 6)});
    // Only location 3 counts as worn. 401 sits in slot 4 at location 1 and is passed over, and
    // 405, also worn in slot 4, loses to the earlier 402. Piece k lands in equipment[k + 2], so
    // slot 3 (piece 3) is equipment[5].
    Character& character = *player.character;
    EXPECT_EQ(character.equipment[2], 402u);  // piece 0: the first equipped item of slot 4
    EXPECT_EQ(character.equipment[3], 403u);
    EXPECT_EQ(character.equipment[4], 0u);
    EXPECT_EQ(character.equipment[5], 404u);
    EXPECT_EQ(character.equipment[6], 0u);
    EXPECT_TRUE(player.items.empty());
    ASSERT_EQ(character.items.size(), 6u);
    // Each item gets its own agent item id. The six expected ids are consecutive and are compared
    // as a set, so the order of the item map does not matter.
    std::set<uint32_t> agentItemIds;
    for (const auto& [serial, item] : character.items) agentItemIds.insert(item.agentItemId);
    EXPECT_EQ(agentItemIds, (std::set<uint32_t>{128003, 128004, 128005, 128006, 128007, 128008}));
}

// With room for one player per instance, the second placement gets a new instance for the same
// zone. An instance id of 0 means none, which is why both ids are checked above 0.
TEST_F(EnterGame, AFullFirstInstanceGivesTheNextPlayerANewOne) {
    rig_.settings.maxPerInstance = 1;
    Player& a = Place(CharacterRow{"One"});
    Player& b = Place(CharacterRow{"Two"});
    EXPECT_GT(a.instanceId, 0);
    EXPECT_GT(b.instanceId, 0);
    EXPECT_NE(a.instanceId, b.instanceId);
    EXPECT_EQ(rig_.registry.FindInstance(b.instanceId)->ZoneId(), 1);
}

// Each handler must return its message's fixed length even without a character, so the dispatcher
// can step past it. The 8-byte buffer is longer than every expected count, which shows the count
// comes from the opcode and not from packet.length.
TEST_F(EnterGame, MessagesOfPlayersWithoutACharacterAreConsumedAndIgnored) {
    struct Case {
        ClientOp::Position position;
        int consumed;
    };
    const Case cases[] = {
        {ClientOp::INSTANCE_LOAD_REQUEST_ITEMS, 4},     {ClientOp::INSTANCE_LOAD_REQUEST_SPAWN_POINT, 2},
        {ClientOp::INSTANCE_LOAD_REQUEST_ZONE_DATA, 2}, {ClientOp::PING, 6},
        {ClientOp::REQUEST_SERVER_IM_HERE, 2},          {ClientOp::REQUEST_SERVER_IM_HERE2, 2},
    };
    Player& unplaced = rig_.Connect();
    // A player whose instance has gone (the registry forgets its character).
    Player& orphan = PlaceInWorld("Orphan");
    // Given the player map, DestroyAll clears character and instanceId on the players it held, as
    // the asserts below check.
    rig_.registry.DestroyAll(&rig_.players);
    ASSERT_EQ(orphan.character, nullptr);
    ASSERT_EQ(orphan.instanceId, 0);
    orphan.instanceId = 5;  // names an instance that does not exist
    for (Player* player : {&unplaced, &orphan}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(kClientOpcodeNames[c.position]);
            // The opcode goes in little-endian and the other bytes stay zero.
            uint8_t message[8] = {static_cast<uint8_t>(WorldRig::ClientCode(c.position)),
                                  static_cast<uint8_t>(WorldRig::ClientCode(c.position) >> 8)};
            NetPacket packet;
            packet.connectionId = static_cast<int16_t>(player->connectionId);
            packet.data = message;
            packet.length = sizeof(message);
            packet.time = 1234;
            // The handler is called straight from the opcode table, skipping the socket, so its
            // return value can be compared.
            EXPECT_EQ(rig_.opcodes.FindClient(WorldRig::ClientCode(c.position))->handler(packet, player), c.consumed);
        }
        EXPECT_EQ(rig_.Drain(*player), "");
    }
    EXPECT_EQ(rig_.Count("CharInfo sent"), 0u);
}

// PingRoundTrip uses receivedAt, or now when receivedAt is 0. It gives 0 when no PING was sent or
// the stamp precedes the send. Otherwise it subtracts in unsigned 32-bit arithmetic, so in the
// last case 5 - 0xFFFFFFF0 wraps to 21.
TEST(EnterGamePing, RoundTripFromTheReceiveTimeOrNowNeverNegative) {
    struct Case {
        uint32_t receivedAt;
        uint32_t sentAt;
        uint32_t now;
        uint32_t trip;
    };
    const Case cases[] = {
        {1000, 970, 5000, 30},       // the receive time stamp of the chunk
        {0, 970, 1000, 30},          // a message that followed another in its chunk: now
        {1000, 0, 5000, 0},          // no PING has left yet
        {960, 970, 5000, 0},         // a stamp before the ping left
        {5, 0xFFFFFFF0u, 5000, 21},  // across the wrap of the clock
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PingRoundTrip(c.receivedAt, c.sentAt, c.now), c.trip) << c.receivedAt << " " << c.sentAt;
    }
}

// The trip runs from pingSentAt to packet.time: (now + 142) - (now + 100) gives the 42 expected in
// the reply and in latency.
TEST_F(EnterGame, PingIsAnsweredWithTheRoundTripAndATimeSync) {
    Player& player = PlaceInWorld("Mira");
    Character& character = *player.character;
    const uint32_t now = PerfClock::NowMs();
    player.pingSentAt = now + 100;  // stamps of the future keep the test free of the clock
    character.lastTimeSync = static_cast<int32_t>(now + 100);
    uint8_t message[6] = {static_cast<uint8_t>(WorldRig::ClientCode(ClientOp::PING)),
                          static_cast<uint8_t>(WorldRig::ClientCode(ClientOp::PING) >> 8)};
    NetPacket packet;
    packet.connectionId = static_cast<int16_t>(player.connectionId);
    packet.data = message;
    packet.length = sizeof(message);
    packet.time = now + 142;
    EXPECT_EQ(PingHandler(packet, &player), kPingLength);
    const std::string got = rig_.Drain(player);
    // Of the 12 reply bytes, the first 8 hold PING_REPLY with the trip and then CLIENT_IM_HERE;
    // the last 4 are not checked.
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(got.substr(0, 8), std::string(Wire().Code(ServerOp::PING_REPLY).U32(42).Code(ServerOp::CLIENT_IM_HERE)));
    EXPECT_EQ(character.latency, 42);
    EXPECT_NE(character.lastTimeSync, static_cast<int32_t>(now + 100));  // the time-sync clock restarted
}

// pingSentAt is kept at 1 or more because a zero send time yields a trip of 0. Since the PING's
// stamp is 0, the trip is measured from now. A value at or above 0x80000000 would mean the 0 stamp
// itself had been subtracted from.
TEST_F(EnterGame, KeepAliveAndAPingBehindItInOneChunk) {
    // The PING is the rest of the chunk and comes back with time 0.
    for (ClientOp::Position imHere : {ClientOp::REQUEST_SERVER_IM_HERE, ClientOp::REQUEST_SERVER_IM_HERE2}) {
        SCOPED_TRACE(kClientOpcodeNames[imHere]);
        Player& player = PlaceInWorld("Mira");
        player.pingSentAt = std::max<uint32_t>(PerfClock::NowMs(), 1);
        const std::string chunk =
            Wire().U16(WorldRig::ClientCode(imHere)).U16(WorldRig::ClientCode(ClientOp::PING)).U32(0);
        const std::string got = SendAndRead(player, chunk, 12);
        EXPECT_EQ(player.character->lastPing, 1u);
        ASSERT_EQ(got.size(), 12u);
        EXPECT_EQ(got.substr(0, 2), std::string(Wire().Code(ServerOp::PING_REPLY)));
        uint32_t trip = 0;
        std::memcpy(&trip, got.data() + 2, 4);
        EXPECT_LT(trip, 0x80000000u);  // not the time stamp 0 minus the send time
    }
}

TEST_F(EnterGame, LogoutClosesTheConnection) {
    Player& player = PlaceInWorld("Mira");
    const uint16_t id = player.connectionId;
    const std::string logout = Wire().U16(WorldRig::ClientCode(ClientOp::LOGOUT));
    ASSERT_TRUE(SendAndRun(player, logout, [&] { return rig_.players.FindPlayer(id) == nullptr; }));
    EXPECT_EQ(rig_.server->ConnectionCount(), 0u);
    EXPECT_EQ(rig_.registry.begin()->second->PlayerCount(), 0);
}

// The leaving client closes its own socket, and the server notices on a later pass.
TEST_F(EnterGame, ClosingAPlacedPlayersConnectionTakesItsAgentOut) {
    Player& stays = PlaceInWorld("Stays");
    Player& leaves = PlaceInWorld("Leaves");
    Instance& instance = *rig_.registry.FindInstance(stays.instanceId);
    ASSERT_EQ(instance.PlayerCount(), 2);
    // Both ids are copied now so the checks do not read through leaves after its player is
    // removed.
    const uint32_t leaving = leaves.character->agent->agentId;
    const uint16_t id = leaves.connectionId;
    rig_.Client(leaves).Close();
    ASSERT_TRUE(rig_.RunUntil([&] { return rig_.players.FindPlayer(id) == nullptr; }));
    EXPECT_EQ(instance.PlayerCount(), 1);
    EXPECT_EQ(instance.FindAgent(leaving), nullptr);
    // Both players took a number, and only the leaver's is given back.
    EXPECT_EQ(instance.PlayerNumberPool().UsedCount(), 1u);
    // The staying player's whole queue is this one message, so nothing else was sent to it.
    EXPECT_EQ(rig_.Drain(stays), std::string(Wire().Code(ServerOp::DESTROY_AGENT).U32(leaving)));
}

// The count of exactly one FAIL also shows the successful lookup logs none.
TEST_F(EnterGame, FindCharacterOfAnUnknownConnectionFails) {
    Player& player = PlaceInWorld("Mira");
    EXPECT_EQ(FindCharacter(player.connectionId), player.character);
    EXPECT_EQ(FindCharacter(999), nullptr);
    EXPECT_EQ(rig_.Count("FAIL"), 1u);
}

}  // namespace
}  // namespace zelk
