// Zone loading byte by byte as a real GameServer sends it to client sockets on 127.0.0.1: the
// load prompt, the item stream with bags, bag items and equipped items, the canned interface
// packet, the spawn point (once), the zone-data burst of a lone player, two players seeing each
// other, and the password notice.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "protocol/PacketMan.h"
#include "world/Agent.h"
#include "world/Chat.h"
#include "world/EnterGame.h"
#include "world/Instance.h"
#include "world/Player.h"
#include "world/ZoneLoading.h"
#include "world_rig.h"

namespace zelk {
namespace {

using test::AsString;
using test::Wire;
using test::WorldRig;

// Spawn coordinates of zone 1. Both are exact in float, the .5 included, so the position and the
// F32 bytes can be compared with plain equality.
constexpr float kSpawnX = 1536.0f;
constexpr float kSpawnY = -2240.5f;
constexpr uint16_t kStream = 4001;  // first item stream id of an instance
// The first id the inventory id pool of a fresh instance hands out. The stream gives ids upward
// from it in the order items are written, so the sixth item written gets 68008.
constexpr uint32_t kFirstInventoryId = 68003;

// A stored item of account 2 and character 2, the account Place gives its player. In the cases
// below, location 0 opens a bag page, location 1 puts items on it, location 3 puts them on the
// equipped page, and location 2 produces nothing.
PlayerItem Item(uint32_t serial, uint8_t location, uint8_t slot) {
    PlayerItem item;
    item.accountId = 2;
    item.characterId = 2;
    item.serial = serial;
    item.location = location;
    item.slot = slot;
    // The serial's low 16 bits become the item id word, low byte first, matching U16(serial &
    // 0xFFFF) in ItemPackets; serial 400 gives bytes 90 01.
    item.data.itemId[0] = static_cast<uint8_t>(serial);
    item.data.itemId[1] = static_cast<uint8_t>(serial >> 8);
    return item;
}

// The item packets of an item with an empty body apart from its item id word.
std::string ItemPackets(uint32_t serial, uint32_t id, std::optional<uint16_t> page, uint8_t slot) {
    // GENERAL_ITEM holds the inventory id and the item id word, then 21 zero bytes, then a zero
    // U32, U16 and U8.
    Wire w;
    w.Code(ServerOp::GENERAL_ITEM).U32(id).U16(serial & 0xFFFF).Zeros(2 + 1 + 3 + 15).U32(0).U16(0).U8(0);
    // Only items placed on a page get ITEM_LOCATION with the stream, inventory id, page number and
    // slot. A bag item passes std::nullopt and is followed by its page instead.
    if (page) w.Code(ServerOp::ITEM_LOCATION).U16(kStream).U32(id).U16(*page).U8(slot);
    return w;
}

// Opens page number page on stream kStream. The cases use kind 1 value 0 followed by U8(20) and
// the bag's inventory id, and kind 2 value 10 followed by U8(7) and two zero words.
std::string Page(uint8_t kind, uint8_t value, uint16_t page) {
    return Wire().Code(ServerOp::ITEM_PAGE_PACKET).U16(kStream).U8(kind).U8(value).U16(page);
}

// UPDATE_GENERIC_VALUE holds value id, agent id and value as U32s. The burst tests expect ids 37
// and 36 at 0, and id 31 carrying the row's level 10.
std::string GenericValue(uint32_t valueId, uint32_t agentId, uint32_t value) {
    return Wire().Code(ServerOp::UPDATE_GENERIC_VALUE).U32(valueId).U32(agentId).U32(value);
}

// Raw bytes expected after INSTANCE_START_STREAM and its U16: sixteen lines of 32 hex digits each,
// 256 bytes in all.
std::string StartStreamBlock() {
    const char* lines[] = {
        "064442d656094422389b3d0040274001", "9084002375f0930125636b522e5cffdf", "e79d6fdf7f7bff3a268c9bbf10ea48f0",
        "dbfffd9bc0ffffd9fffffb1d00000000", "00000000000000000000000000000000", "00000000000000000000000000000000",
        "04910000004000000120400004001200", "00000020002104410200080020000000", "00000800080000000000000400000000",
        "0000000000f001080000000000000000", "0000000000002000001000004800b0e0", "8000000000000064031000000c004000",
        "00fcffffffbfffff3f00000000000000", "0000c048080080c80000000000feff01", "00000000000000000000000000000000",
        "00000000000000000000000004000000"};
    std::string out;
    for (const char* line : lines) {
        // Each pair of hex digits, parsed in base 16 by std::stoul, becomes one byte, so one line
        // gives 16 bytes.
        for (size_t k = 0; line[k] != '\0'; k += 2) {
            out.push_back(static_cast<char>(std::stoul(std::string(line + k, 2), nullptr, 16)));
        }
    }
    return out;
}

// Each test gets a fresh rig with a listening server and zone 1 (map 101) at the spawn point. The
// handlers are called directly with a bare packet, not through opcode dispatch.
class ZoneLoading : public ::testing::Test {
protected:
    void SetUp() override {
        rig_.StartServer();
        Zone zone;
        zone.zoneID = 1;
        zone.mapID = 101;
        zone.spawnX = kSpawnX;
        zone.spawnY = kSpawnY;
        rig_.zones.Add(zone);
        ClientHandlers handlers{};
        AddZoneLoadingHandlers(handlers);
        // This only checks that the zone loading registration maps the item request to
        // RequestItemsHandler. The table is never installed in the rig's opcodes, which is why the
        // tests call the handlers themselves.
        ASSERT_EQ(handlers[ClientOp::INSTANCE_LOAD_REQUEST_ITEMS], &RequestItemsHandler);
    }
    // Clears the load prompt sender and the packet table in the shared services. The item stream
    // test points Svc().packets at a PacketMan on its stack, and an ASSERT leaving that loop early
    // would otherwise leave the pointer behind.
    void TearDown() override {
        SetLoadPromptSender(nullptr);
        Svc().packets = nullptr;
    }

    // A player announced for zone 1 whose character is placed from its row with these items.
    Player& Place(const char* name, std::vector<PlayerItem> items = {}) {
        // Zone 1 must match the zone SetUp added; with a zone that has no record the spawn request
        // is refused, as the zone 2 test shows.
        Player& player = rig_.Connect();
        player.zoneId = 1;
        player.accountId = 2;
        // accountId 2 matches the account Item puts on every stored item.
        player.items = std::move(items);
        CharacterRow row;
        row.name = name;
        row.professionHairStyle = 0x24;
        row.secondProfession = 0x13;
        // Level 10 reappears in the zone data burst as generic value 31 with value 10.
        row.level = 10;
        EXPECT_EQ(PlacePlayer(player, row), 0);
        return player;
    }
    Instance& InstanceOf(const Player& player) { return *rig_.registry.FindInstance(player.instanceId); }

    // Only the connection id is set, because the handlers take the player as a separate argument.
    static NetPacket Request(const Player& player) {
        NetPacket packet;
        packet.connectionId = static_cast<int16_t>(player.connectionId);
        return packet;
    }
    // Load prompt, items and spawn point, as the client asks before the zone data.
    void LoadUpToZoneData(Player& player) {
        // Update sends the load prompt and sets LoadInfoSent. The item and spawn point requests
        // then follow in the order the client sends them before asking for zone data.
        InstanceOf(player).Update();
        NetPacket packet = Request(player);
        RequestItemsHandler(packet, &player);
        RequestSpawnPointHandler(packet, &player);
    }

    WorldRig rig_;
};

TEST_F(ZoneLoading, LoadPromptCarriesTheNameAndTheFirstPlayerNumberOnce) {
    Player& player = Place("Mira");
    InstanceOf(player).Update();
    // The name goes as a U16 count of 4 and one U16 per character. The 5 in the district info
    // becomes 6 for the second player placed in TwoPlayersSeeEachOther.
    EXPECT_EQ(rig_.Drain(player), std::string(Wire()
                                                  .Code(ServerOp::INSTANCE_LOAD_CHARACTER_NAME)
                                                  .U16(4)
                                                  .U16('M')
                                                  .U16('i')
                                                  .U16('r')
                                                  .U16('a')
                                                  .Code(ServerOp::INSTANCE_LOAD_DISTRICT_INFO)
                                                  .U32(5)
                                                  .U16(1)
                                                  .U8(0)
                                                  .U16(1)
                                                  .U16(0)
                                                  .U8(0)
                                                  .U8(0)));
    EXPECT_TRUE(player.character->GetFlag(CharacterFlag::LoadInfoSent));
    // A second Update sends nothing, because LoadInfoSent is already set.
    InstanceOf(player).Update();
    EXPECT_EQ(rig_.Drain(player), "");
}

TEST_F(ZoneLoading, ItemStreamWritesBagsBagItemsAndEquippedItemsOnNumberedPages) {
    struct Case {
        const char* name;
        std::vector<PlayerItem> items;
        std::string body;    // between the head packets and the weapon bar slot
        std::string canned;  // InterfaceInfo file content; empty: no file
        std::string gui;     // expected INSTANCE_LOAD_GUI_INFO payload after the stream id
    };
    const uint32_t id = kFirstInventoryId;
    // In "bag first", bag 400 takes the first id, and its items follow as 401, 402, 403 though
    // listed 403, 401, 402. Equipped 500 and 501 keep their listed order on page 302, and 450 at
    // location 2 gets no packet and no id. In "equipped first" the equipped page is opened first,
    // so it is numbered 301.
    const std::vector<Case> cases = {
        {"bag first",
         {Item(403, 1, 3), Item(500, 3, 4), Item(400, 0, 0), Item(450, 2, 1), Item(401, 1, 1), Item(501, 3, 2),
          Item(402, 1, 2)},
         ItemPackets(400, id, std::nullopt, 0) + Page(1, 0, 301) + std::string(Wire().U8(20).U32(id)) +
             ItemPackets(401, id + 1, 301, 1) + ItemPackets(402, id + 2, 301, 2) + ItemPackets(403, id + 3, 301, 3) +
             Page(2, 10, 302) + std::string(Wire().U8(7).U16(0).U16(0)) + ItemPackets(500, id + 4, 302, 4) +
             ItemPackets(501, id + 5, 302, 2),
         "\xEE\xEE\xEE\xEEgui",
         "gui"},
        {"equipped first",
         {Item(400, 3, 4), Item(401, 3, 6), Item(500, 0, 0), Item(501, 1, 0), Item(502, 1, 7)},
         Page(2, 10, 301) + std::string(Wire().U8(7).U16(0).U16(0)) + ItemPackets(400, id, 301, 4) +
             ItemPackets(401, id + 1, 301, 6) + ItemPackets(500, id + 2, std::nullopt, 0) + Page(1, 0, 302) +
             std::string(Wire().U8(20).U32(id + 2)) + ItemPackets(501, id + 3, 302, 0) +
             ItemPackets(502, id + 4, 302, 7),
         "",
         ""},
        {"canned packet too short", {}, "", "\xEE\xEE\xEE", ""},
    };
    // The captured console accumulates over cases, so each count is read before the case and
    // compared after it as a difference.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string numItems = "Num items " + std::to_string(c.items.size());
        const size_t numItemsBefore = rig_.Count(numItems);
        const size_t charInfoBefore = rig_.Count("CharInfo sent");
        const size_t missingBefore = rig_.Count("without INSTANCE_LOAD_GUI_INFO");
        // Each case rebuilds Data/Packets, so a file from an earlier case cannot be loaded;
        // without a file PacketMan still loads.
        std::filesystem::remove_all("Data");
        std::filesystem::create_directories("Data/Packets");
        // In "bag first" the file's first four bytes are not sent and "gui" follows the stream id.
        // A three-byte file is too short and yields no GUI packet, just as with no file.
        if (!c.canned.empty()) test::WriteFile("Data/Packets/InterfaceInfo", c.canned);
        PacketMan packets(&rig_.log);
        ASSERT_EQ(packets.Load("Data/Packets/"), 0);
        Svc().packets = &packets;

        Player& player = Place(c.name, c.items);
        NetPacket packet = Request(player);
        // The whole stream goes out from this one call: two heads, the item body, the weapon bar
        // slot, the GUI info if any, and the terminator.
        EXPECT_EQ(RequestItemsHandler(packet, &player), kRequestItemsLength);
        Wire expected;
        expected.Code(ServerOp::INSTANCE_LOAD_CHARINFO_HEAD1).U16(kStream).U8(0);
        expected.Code(ServerOp::INSTANCE_LOAD_CHARINFO_HEAD2).U16(kStream).U8(0);
        expected.Text(c.body);
        expected.Code(ServerOp::INSTANCE_LOAD_WEAPON_BAR_SLOT).U16(kStream).U8(3).U32(0).U32(0);
        if (!c.gui.empty()) expected.Code(ServerOp::INSTANCE_LOAD_GUI_INFO).U16(kStream).Text(c.gui);
        expected.Code(ServerOp::INSTANCE_LOAD_CHARINFO_TERMINATOR).U8(0).U16(1).U32(0);
        EXPECT_EQ(rig_.Drain(player), expected.str());

        EXPECT_EQ(rig_.Count(numItems), numItemsBefore + 1);
        EXPECT_EQ(rig_.Count("CharInfo sent"), charInfoBefore + 1);
        // Exactly one log line for the missing GUI packet whenever c.gui is empty, both for the
        // short file and for no file.
        EXPECT_EQ(rig_.Count("without INSTANCE_LOAD_GUI_INFO"), missingBefore + (c.gui.empty() ? 1u : 0u));
        EXPECT_NE(player.character->spawnRequestTime, 0);

        // Destroying the instances returns the stream and inventory ids, so the next case again
        // starts at 4001 and 68003.
        rig_.registry.DestroyAll(&rig_.players);  // the next case starts with fresh pools
        Svc().packets = nullptr;
    }
}

TEST_F(ZoneLoading, RepeatedItemRequestsGiveTheirIdsBack) {
    Player& player = Place("Mira", {Item(400, 0, 0), Item(401, 1, 0), Item(402, 1, 1), Item(500, 3, 4)});
    NetPacket packet = Request(player);
    RequestItemsHandler(packet, &player);
    const std::string first = rig_.Drain(player);
    // Each repeat must give back the last request's stream and inventory ids before taking new
    // ones. Otherwise four requests of four items would leave 4 streams and 16 ids in use.
    for (int k = 0; k < 3; ++k) RequestItemsHandler(packet, &player);
    rig_.Drain(player);
    Instance& instance = InstanceOf(player);
    // One stream and four inventory ids, one per item including the bag.
    EXPECT_EQ(instance.ItemStreamPool().UsedCount(), 1u);
    EXPECT_EQ(instance.InventoryIdPool().UsedCount(), 4u);
    RequestItemsHandler(packet, &player);
    // The freed ids are taken again in the same order, so the fifth request repeats the first byte
    // for byte.
    EXPECT_EQ(rig_.Drain(player), first);  // the same ids come back, so the same stream
}

TEST_F(ZoneLoading, SpawnPointIsSentOnceButEveryRequestRestartsThePromptTimer) {
    Player& player = Place("Mira");
    Character& character = *player.character;
    NetPacket packet = Request(player);
    EXPECT_EQ(RequestSpawnPointHandler(packet, &player), kRequestSpawnPointLength);
    // The rig code's low byte followed by 0x01 equals Code(INSTANCE_LOAD_SPAWN_POINT) in
    // little-endian order while the server index is below 256. Then come map id 101, the spawn x
    // and y as floats, and a zero U32: 18 bytes.
    const std::string spawn = Wire()
                                  .U8(WorldRig::Code(ServerOp::INSTANCE_LOAD_SPAWN_POINT) & 0xFF)
                                  .U8(0x01)
                                  .U32(101)
                                  .F32(kSpawnX)
                                  .F32(kSpawnY)
                                  .U32(0);
    ASSERT_EQ(spawn.size(), kSpawnPointPacketSize);
    EXPECT_EQ(rig_.Drain(player), spawn);
    EXPECT_TRUE(character.GetFlag(CharacterFlag::SpawnPointSent));
    // lastPing becomes 1 when the spawn point is sent; the repeat below leaves it at 0 because
    // nothing is sent then.
    EXPECT_EQ(character.lastPing, 1u);
    const Vec3 at = character.agent->CurrentPosition();
    EXPECT_EQ(at.x, kSpawnX);
    EXPECT_EQ(at.y, kSpawnY);
    EXPECT_EQ(at.z, 0.0f);

    // Setting the timer to -5 and lastPing to 0 makes both effects of the repeat visible: the
    // timer restarts at a positive value, while lastPing stays put.
    character.spawnRequestTime = -5;
    character.lastPing = 0;
    EXPECT_EQ(RequestSpawnPointHandler(packet, &player), kRequestSpawnPointLength);
    EXPECT_GT(character.spawnRequestTime, 0);
    EXPECT_EQ(character.lastPing, 0u);
    EXPECT_EQ(rig_.Drain(player), "");
}

TEST_F(ZoneLoading, ASpawnPointRequestInAnInstanceWithoutZoneRecordIsRefused) {
    // Entering refuses such zones; an instance made some other way must not reach its spawn.
    Player& player = rig_.Connect();
    // With no zone record, PlacePlayer still returns 0 and places the character, so only the spawn
    // request can refuse it.
    player.zoneId = 2;  // not in the zone table
    ASSERT_EQ(PlacePlayer(player, CharacterRow{"Mira"}), 0);
    NetPacket packet = Request(player);
    EXPECT_EQ(RequestSpawnPointHandler(packet, &player), kRequestSpawnPointLength);
    // The refusal logs once and closes the connection, so the server has no connection left.
    EXPECT_EQ(rig_.Count("Zone 2 is not loaded"), 1u);
    EXPECT_FALSE(player.character->GetFlag(CharacterFlag::SpawnPointSent));
    EXPECT_EQ(rig_.server->ConnectionCount(), 0u);  // kicked
}

// The burst is compared byte for byte. Agent-built packets come from the agent itself with
// argument 0, so only the fixed parts are spelled out.
TEST_F(ZoneLoading, ZoneDataBurstOfALonePlayer) {
    Player& player = Place("Mira", {Item(400, 3, 4)});
    LoadUpToZoneData(player);
    rig_.Drain(player);
    Agent& agent = *player.character->agent;
    const uint32_t id = agent.agentId;
    NetPacket packet = Request(player);
    EXPECT_EQ(RequestZoneDataHandler(packet, &player), kRequestZoneDataLength);
    EXPECT_TRUE(player.character->IsInWorld());

    Wire expected;
    // INSTANCE_START_STREAM carries a U16 of 64 and the fixed block of StartStreamBlock.
    expected.Code(ServerOp::INSTANCE_START_STREAM).U16(64).Text(StartStreamBlock());
    expected.Code(ServerOp::BEGIN_MY_CHARACTER_INFO).Text("yalp");
    expected.Text(AsString(agent.FreeAttributePointsPacket(0)));
    expected.Text(AsString(agent.PrivateProfessionPacket(0)));
    expected.Text(AsString(agent.SkillBarPacket(0)));
    expected.Code(ServerOp::PREPARE_FOR_MAP_DATA).U32(64).U32(128).U32(32);
    expected.Code(ServerOp::MAP_DATA).U32(8).U16(16);
    // Sixteen fixed MAP_DATA bytes, then twelve zero bytes.
    for (uint32_t b : {0xdf, 0x02, 0x3c, 0x03, 0x3b, 0x03, 0x3b, 0x03, 0x3b, 0x03, 0x3c, 0x02, 0x3c, 0x02, 0xff, 0x9d})
        expected.U8(b);
    expected.Zeros(12);
    expected.Text(AsString(agent.PrivateStatsPacket(0)));
    expected.Text(AsString(agent.PlayerAppearancePacket(0)));
    expected.Text(AsString(agent.SetMoralePacket(0)));
    expected.Text(AsString(agent.PublicProfessionComboPacket(0)));
    expected.Text(AsString(agent.VitalStatusPacket(0)));
    // Written with the literal header 45 rather than a rig code, then the agent id and a U16 of 9,
    // equal to the count of U32 words that follow.
    expected.U16(45).U32(id).U16(9);
    for (uint32_t w : {37, 39, 40, 10, 11, 10, 12, 13, 12}) expected.U32(w);
    expected.Text(AsString(agent.MiscCapePacket(0)));
    expected.Text(AsString(agent.OwnEquippedItemsPacket(0)));
    expected.Text(AsString(agent.AvailableSkillsPacket(0)));
    expected.Code(ServerOp::FADE_INTO_MAP).U32(id).U32(3);
    expected.Code(ServerOp::PARTY_WINDOW).U16(5).U16(5);
    expected.Code(ServerOp::PARTY_WINDOW2).U16(5);
    expected.Code(ServerOp::PARTY_WINDOW3).U16(5).U16(5).U8(1);
    expected.Code(ServerOp::PARTY_WINDOW4).U16(5);
    expected.Code(ServerOp::PARTY_WINDOW5).U16(5).U8(1);
    expected.Code(ServerOp::PARTY_WINDOW6).U16(0);
    // Agent::Init (no scripts here: base values 0), then the level.
    expected.Text(GenericValue(37, id, 0)).Text(GenericValue(36, id, 0)).Text(GenericValue(31, id, 10));
    const std::string got = rig_.Drain(player);
    // Comparing sizes first reports a length mismatch on its own, ahead of the full byte
    // comparison.
    EXPECT_EQ(got.size(), expected.str().size());
    EXPECT_EQ(got, expected.str());
    // The own equipment list names the item by the id its stream gave it.
    EXPECT_EQ(player.character->items.at(400).streamId, kFirstInventoryId);
}

TEST_F(ZoneLoading, AnAccountWithoutPasswordIsToldAfterTheBurst) {
    // WidenText gives two bytes per character, so units.size() / 2 is the character count passed
    // to ChatTextBytes.
    const std::vector<uint8_t> units = WidenText(kNoPasswordNotice);
    const std::string notice = AsString(ChatTextBytes(units.data(), units.size() / 2, 13, 0));
    EXPECT_EQ(std::string(kNoPasswordNotice), "Your account has no password. Use /password to change your password.");
    for (bool noPassword : {true, false}) {
        SCOPED_TRACE(noPassword ? "no password" : "password set");
        Player& player = Place("Mira");
        // The flag alone decides whether the notice is sent; the loop runs once with it and once
        // without.
        if (noPassword) player.flags |= PlayerFlags::NoPassword;
        LoadUpToZoneData(player);
        rig_.Drain(player);
        NetPacket packet = Request(player);
        RequestZoneDataHandler(packet, &player);
        const std::string got = rig_.Drain(player);
        const uint32_t id = player.character->agent->agentId;
        // The burst ends with the party windows; the base values and level follow.
        const std::string tail = std::string(Wire().Code(ServerOp::PARTY_WINDOW6).U16(0)) + GenericValue(37, id, 0) +
                                 GenericValue(36, id, 0) + GenericValue(31, id, 10);
        // With the flag, the notice is the last thing sent, after the level value; without it, the
        // output ends with the level value.
        const std::string expectedEnd = tail + (noPassword ? notice : "");
        ASSERT_GE(got.size(), expectedEnd.size());
        EXPECT_EQ(got.substr(got.size() - expectedEnd.size()), expectedEnd);
        // Destroying the instances lets the second pass place a new Mira with fresh pools.
        rig_.registry.DestroyAll(&rig_.players);
    }
}

TEST_F(ZoneLoading, TwoPlayersSeeEachOther) {
    Player& first = Place("Mira", {Item(400, 3, 4)});
    LoadUpToZoneData(first);
    NetPacket packet = Request(first);
    RequestZoneDataHandler(packet, &first);
    rig_.Drain(first);

    Player& second = Place("Tomas");
    LoadUpToZoneData(second);
    const std::string prompt = rig_.Drain(second);
    // The second player's district info carries 6 where a lone player's carries 5.
    EXPECT_NE(prompt.find(std::string(Wire().Code(ServerOp::INSTANCE_LOAD_DISTRICT_INFO).U32(6))), std::string::npos);
    Agent& a = *first.character->agent;
    Agent& b = *second.character->agent;
    // What one player is shown of another: appearance, cape, one AGENT_ITEM per equipped slot,
    // then the equipped items, morale, profession combo and vital status. It is built from the
    // agents as they stand after both are placed.
    auto bundle = [](Agent& agent) {
        std::string out = AsString(agent.PlayerAppearancePacket(0)) + AsString(agent.MiscCapePacket(0));
        for (size_t slot = 0; slot < Character::kEquipment; ++slot) {
            if (const PlayerItem* item = agent.character->EquippedItem(slot))
                out += AsString(agent.AgentItemPacket(*item, 0));
        }
        return out + AsString(agent.EquippedItemsPacket(0)) + AsString(agent.SetMoralePacket(0)) +
               AsString(agent.PublicProfessionComboPacket(0)) + AsString(agent.VitalStatusPacket(0));
    };
    const std::string bundleOfFirst = bundle(a);
    const std::string bundleOfSecond = bundle(b);
    // The first player has item 400 equipped, so its bundle must contain an AGENT_ITEM; the second
    // player has no items.
    EXPECT_NE(bundleOfFirst.find(std::string(Wire().Code(ServerOp::AGENT_ITEM))), std::string::npos);

    packet = Request(second);
    RequestZoneDataHandler(packet, &second);
    const std::string toSecond = rig_.Drain(second);
    const std::string toFirst = rig_.Drain(first);

    // The newcomer: the first player's level first, then the burst with the first's bundle
    // between its own equipment and the skills, then the stored packets and its own values.
    const size_t burst = toSecond.find(std::string(Wire().Code(ServerOp::INSTANCE_START_STREAM).U16(64)));
    ASSERT_NE(burst, std::string::npos);
    // The first player's level reaches the newcomer before its burst starts. A missing value gives
    // npos, which also fails this check.
    const size_t firstLevel = toSecond.find(GenericValue(31, a.agentId, 10));
    EXPECT_LT(firstLevel, burst);
    const size_t shown = toSecond.find(bundleOfFirst, burst);
    ASSERT_NE(shown, std::string::npos);
    // The first player's bundle sits after the newcomer's own equipped items and before the
    // newcomer's FADE_INTO_MAP. The first player's stored value 37 comes after the bundle.
    EXPECT_GT(shown, toSecond.find(AsString(b.OwnEquippedItemsPacket(0)), burst));
    EXPECT_LT(shown, toSecond.find(std::string(Wire().Code(ServerOp::FADE_INTO_MAP).U32(b.agentId))));
    EXPECT_NE(toSecond.find(GenericValue(37, a.agentId, 0), shown), std::string::npos);  // stored, after

    // The first player: the newcomer's bundle on its own, and the newcomer's values.
    EXPECT_NE(toFirst.find(bundleOfSecond), std::string::npos);
    // The first player gets no second burst, only the newcomer's bundle and values.
    EXPECT_EQ(toFirst.find(std::string(Wire().Code(ServerOp::INSTANCE_START_STREAM))), std::string::npos);
    EXPECT_NE(toFirst.find(GenericValue(37, b.agentId, 0)), std::string::npos);
    EXPECT_EQ(InstanceOf(first).PlayerCount(), 2);
}

}  // namespace
}  // namespace zelk
