// zelk-bot's message table against the game server: our canned packets read whole and hold what
// character creation scans for; the server's own packet builders read back to the values they
// were built from; and everything two players receive in a session on a real GameServer reads
// whole, message by message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"
#include "bot/MessageCatalog.h"
#include "bot/MessageLayouts.h"
#include "bot/MessageSplitter.h"
#include "bot/ParsedMessages.h"
#include "common/LogFile.h"
#include "common/Services.h"
#include "items/ItemPackets.h"
#include "net/NetPacket.h"
#include "packetgen/CreationScans.h"
#include "protocol/OpcodeTable.h"
#include "protocol/Opcodes.h"
#include "protocol/PacketMan.h"
#include "protocol/PacketWriter.h"
#include "world/Agent.h"
#include "world/Chat.h"
#include "world/EnterGame.h"
#include "world/Instance.h"
#include "world/Movement.h"
#include "world/Player.h"
#include "world/ZoneLoading.h"
#include "world_rig.h"

namespace zelk {
namespace {

using bot::FieldValue;
using bot::ParsedMessage;
using Bytes = std::vector<uint8_t>;

// ZELK_SOURCE_DIR comes from the build, so the shipped codes file and canned packets are read from
// the source tree, not the working directory.
const std::string kSource = ZELK_SOURCE_DIR;
const std::string kHeaders = kSource + "/runtime/Data/GameHeaders.ini";
const std::string kPackets = kSource + "/runtime/Data/Packets/";

FieldValue I(int64_t v) {
    return FieldValue(std::in_place_type<int64_t>, v);
}
// The float is widened exactly, so an expected 1536.0f or 1.25f matches the value the parser reads
// from a 4-byte float field.
FieldValue F(float v) {
    return FieldValue(std::in_place_type<double>, static_cast<double>(v));
}
FieldValue T(const std::string& v) {
    return FieldValue(std::in_place_type<std::string>, v);
}
FieldValue L(std::vector<int64_t> v) {
    return FieldValue(std::in_place_type<std::vector<int64_t>>, std::move(v));
}
FieldValue B(Bytes v) {
    return FieldValue(std::in_place_type<Bytes>, std::move(v));
}

// A file that cannot be opened yields an empty vector; callers assert non-empty before going on.
Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits bytes as the bot does, in one read or one byte per read, and parses every message. Any
// byte left over, a refused stream or a message that does not parse fails the test.
std::vector<ParsedMessage> ReadAll(const bot::MessageCatalog& catalog, std::span<const uint8_t> bytes,
                                   bool byteByByte = false) {
    bot::MessageSplitter splitter(catalog);
    std::vector<bot::BotMessage> messages;
    if (byteByByte) {
        // Feeding stops at the first failure, so the error reported is the one from the byte that
        // caused it.
        for (size_t i = 0; i < bytes.size() && !splitter.Failed(); ++i) splitter.Feed(bytes.subspan(i, 1), messages);
    } else {
        splitter.Feed(bytes, messages);
    }
    EXPECT_FALSE(splitter.Failed()) << splitter.Error();
    // A non-zero Pending means the stream ended partway through a message, even though the
    // splitter itself did not fail.
    EXPECT_EQ(splitter.Pending(), 0u) << "bytes left inside an unfinished message";
    std::vector<ParsedMessage> parsed;
    for (const bot::BotMessage& m : messages) {
        std::optional<ParsedMessage> p = bot::ParseServerMessage(m);
        EXPECT_TRUE(p.has_value()) << m.name << ": " << m.description;
        if (p) parsed.push_back(std::move(*p));
    }
    return parsed;
}

std::string Names(const std::vector<ParsedMessage>& messages) {
    std::string text;
    // The names are joined with spaces so that a count mismatch prints the whole sequence that was
    // read.
    for (const ParsedMessage& m : messages) text += (text.empty() ? "" : " ") + m.name;
    return text;
}

// Every expected field is there with exactly that value (other fields are not looked at).
void ExpectFields(const ParsedMessage& got, const std::vector<std::pair<std::string, FieldValue>>& fields) {
    for (const auto& [key, value] : fields) {
        auto found = got.fields.find(key);
        if (found == got.fields.end()) {
            ADD_FAILURE() << got.name << " has no field " << key << " (" << got.Describe() << ")";
        } else {
            EXPECT_TRUE(found->second == value) << got.name << "." << key << " (" << got.Describe() << ")";
        }
    }
}

// The catalog of the shipped codes file.
class ShippedCodes : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // An ASSERT in SetUp ends the test before its body runs, so every test of this fixture
        // works from a loaded catalog.
        ASSERT_TRUE(catalog.Load(kHeaders, error)) << error;
    }
    bot::MessageCatalog catalog;
};

// ---------------------------------------------------------------------------------------------
// Canned packets

using CannedPackets = ShippedCodes;

TEST_F(CannedPackets, ReadWholeWithTheBotsTable) {
    struct Case {
        const char* file;
        size_t messages;
        int first;
    };
    // InterfaceInfo must be exactly one message: the item stream replaces its first code only.
    const Case cases[] = {
        {"InterfaceInfo", 1, ServerOp::INSTANCE_LOAD_GUI_INFO},
        {"CharacterCreation/Data1", 2, ServerOp::INSTANCE_LOAD_CHARINFO_HEAD1},
        {"CharacterCreation/A34Data1", 20, ServerOp::GENERAL_ITEM},
        {"CharacterCreation/Data2", 7, ServerOp::ITEM_PAGE_PACKET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes bytes = ReadFileBytes(kPackets + c.file);
        ASSERT_FALSE(bytes.empty());
        // A file starting with '#' would be passed over by the packet store, so the canned data
        // would never be sent.
        EXPECT_NE(bytes[0], '#') << "the packet store would skip the file";
        // Reading whole and reading one byte at a time must give the same messages, so no length
        // rule may depend on how the bytes arrive.
        for (bool byteByByte : {false, true}) {
            const std::vector<ParsedMessage> messages = ReadAll(catalog, bytes, byteByByte);
            ASSERT_EQ(messages.size(), c.messages) << Names(messages);
            EXPECT_EQ(messages[0].index, c.first);
        }
    }
}

TEST_F(CannedPackets, CreationScansFindWhatTheMessagesHold) {
    const Bytes a34 = ReadFileBytes(kPackets + "CharacterCreation/A34Data1");
    const Bytes data2 = ReadFileBytes(kPackets + "CharacterCreation/Data2");
    const std::vector<ParsedMessage> a34Messages = ReadAll(catalog, a34);
    const std::vector<ParsedMessage> data2Messages = ReadAll(catalog, data2);
    ASSERT_FALSE(data2Messages.empty());

    // What a client reads in the messages.
    const int64_t stream = data2Messages[0].IntOr("streamId", -1);
    std::vector<uint16_t> defaultIds;
    std::set<int64_t> bodySlots;
    std::set<int64_t> described;
    std::set<int64_t> placed;
    std::optional<int64_t> page;
    std::optional<int64_t> bind;
    std::optional<int64_t> bodyPart;
    for (const ParsedMessage& m : a34Messages) {
        // Default pieces are the GENERAL_ITEM messages whose graphicalOptions read 0x8000; their
        // ids both list the expected scan result in order and form the set that must be placed.
        if (m.index == ServerOp::GENERAL_ITEM && m.IntOr("graphicalOptions", 0) == 0x8000) {
            defaultIds.push_back(static_cast<uint16_t>(m.IntOr("itemId", 0)));
            described.insert(m.IntOr("itemId", 0));
        }
        // Only body-part messages in that same stream count; bodyPart keeps the value of the last
        // one seen.
        if (m.index == ServerOp::CHARCREATE_ITEM_BODYPART && m.IntOr("streamId", -1) == stream) {
            bodyPart = m.Int("bodyPart");
            bodySlots.insert(m.IntOr("slot", 0));
        }
    }
    for (const ParsedMessage& m : data2Messages) {
        if (m.index == ServerOp::ITEM_LOCATION && m.IntOr("streamId", -1) == stream) {
            page = m.Int("page");
            placed.insert(m.IntOr("itemId", 0));
        }
        // Only the first profession bind is taken, matching a scan that stops at its first hit.
        if (m.index == ServerOp::CHARCREATE_ITEM_PROFESSION_BIND && !bind) bind = m.Int("bindId");
    }
    ASSERT_EQ(defaultIds.size(), 5u);
    EXPECT_EQ(bodySlots, (std::set<int64_t>{4, 2, 6, 3, 5})) << "one body part per armour slot";
    EXPECT_EQ(placed, described) << "every default piece lies on the creation page";

    // What the server finds with its byte scans.
    packetgen::CreationCodes codes;
    // value() throws if the shipped file has no code for the index, which fails the test with that
    // exception.
    codes.generalItem = catalog.ServerCode(ServerOp::GENERAL_ITEM).value();
    codes.itemLocation = catalog.ServerCode(ServerOp::ITEM_LOCATION).value();
    codes.professionBind = catalog.ServerCode(ServerOp::CHARCREATE_ITEM_PROFESSION_BIND).value();
    codes.bodyPart = catalog.ServerCode(ServerOp::CHARCREATE_ITEM_BODYPART).value();
    const packetgen::CreationScan scan = packetgen::ScanCreationPackets(a34, data2, codes);
    // The first five scanned ids must be the default pieces in the order the messages give them.
    EXPECT_TRUE(std::equal(defaultIds.begin(), defaultIds.end(), scan.itemIds.begin()));
    ASSERT_TRUE(scan.streamId && page && bind && bodyPart);
    EXPECT_EQ(*scan.streamId, stream);
    EXPECT_EQ(scan.page, page);
    EXPECT_EQ(scan.bindId, bind);
    EXPECT_EQ(scan.bodyPart, bodyPart);
}

// ---------------------------------------------------------------------------------------------
// Server builders -> bot parser

// The server's opcode table holds the codes of the shipped file, as at start-up.
class ServerBuilders : public ShippedCodes {
protected:
    void SetUp() override {
        ShippedCodes::SetUp();
        // Every server index gets its shipped code under its own name, the same registration the
        // server does at start-up, so the builders emit the codes the catalog reads.
        for (size_t i = 0; i < ServerOp::COUNT; ++i) {
            opcodes.RegisterServer(catalog.ServerCode(static_cast<ServerOp::Index>(i)).value(), kServerOpcodeNames[i]);
        }
        // The whole service set is copied before being changed, and TearDown puts it back so later
        // tests see the process-wide services as they were.
        saved_ = Svc();
        Svc().opcodes = &opcodes;
        Svc().coreLog = &log_;
        // No game server is set, so only the packet builders themselves run.
        Svc().gameServer = nullptr;
    }
    void TearDown() override { Svc() = saved_; }

    OpcodeTable opcodes;

private:
    LogFile log_;  // not opened: silent
    Services saved_;
};

// One message expected in a built stream: its index and the fields that must be there with those
// values.
struct Expected {
    int index;
    std::vector<std::pair<std::string, FieldValue>> fields;
};

// An item with every field of the general info set, and the owner name and profession given.
PlayerItem SampleItem(const char* ownerName, uint32_t profession) {
    PlayerItem item;
    item.serial = 401;
    item.location = ItemLocation::Equipped;
    item.slot = 4;
    ItemData& d = item.data;
    // itemId bytes 10 01 read back as the model 0x0110, and graphicalOptions bytes 00 80 read back
    // as 0x8000.
    d.itemId[0] = 0x10;
    d.itemId[1] = 0x01;
    d.graphicalOptions[1] = 0x80;
    d.upgradeComponent = 9;
    d.color[0] = 1;
    d.color[1] = 2;
    d.color[2] = 3;
    // upgradeComponent, the three colours and these fifteen bytes are what AGENT_ITEM sends as
    // modelBytes: 9, 1, 2, 3, 0x20 … 0x2A.
    for (uint8_t i = 0; i < 15; ++i) d.attributes[i] = static_cast<uint8_t>(0x20 + i);
    d.quantity = 250;
    d.nameIdLength = 4;
    d.nameId[0] = 0x8A;
    d.nameId[1] = 0x1F;
    d.nameId[2] = 0x01;
    d.modCount = 2;
    // Each mod is four bytes: its first two read back as the value (0x0010, 0x0064) and its last
    // two as the id (0xA001, 0xA002).
    const uint8_t mods[2][4] = {{0x10, 0x00, 0x01, 0xA0}, {0x64, 0x00, 0x02, 0xA0}};
    std::memcpy(d.mods, mods, sizeof mods);
    // The owner name is cut to the buffer and always ends with a terminator; an empty name leaves
    // the item without ITEM_OWNER_NAME and ITEM_PROFESSION.
    std::snprintf(d.ownerName, sizeof d.ownerName, "%s", ownerName);
    d.profession = profession;
    return item;
}

Bytes ItemBytes(PlayerItem item, uint32_t id, std::optional<uint16_t> page, uint16_t stream) {
    PacketWriter writer;
    WriteItemPackets(item, id, page, stream, writer);
    const std::span<uint8_t> bytes = writer.View();
    // The writer's view is copied so that the returned bytes outlive the writer.
    return Bytes(bytes.begin(), bytes.end());
}

Bytes Chat(const std::string& text, uint8_t channel, uint16_t sender) {
    const Bytes units = WidenText(text.c_str());
    // WidenText gives two bytes per unit, so halving its size gives the unit count ChatTextBytes
    // takes.
    return ChatTextBytes(units.data(), units.size() / 2, channel, sender);
}

TEST_F(ServerBuilders, ReadBackToTheValuesTheyWereBuiltFrom) {
    Instance instance(1);
    Agent& agent = *instance.AddAgent(std::make_unique<Character>("Alice", nullptr));
    Character& character = *agent.character;
    AgentState& state = *agent.state;
    // Giving the character the instance's pool lets the item added below receive an agentItemId.
    character.itemIdPool = &instance.ItemIdPool();
    character.playerNumber = 5;
    const uint8_t appearance[4] = {0x12, 0x34, 0x35, 0x56};
    for (size_t i = 0; i < 4; ++i) character.appearance[i] = appearance[i];
    character.freeAttributePoints = 7;
    for (uint32_t i = 0; i < Character::kPrivateStats; ++i) character.privateStats[i] = 100 + i;
    state.morale = -20;
    state.primaryProfession = 3;
    state.secondaryProfession = 1;
    state.level = 12;
    state.statusBits = 0x80000011u;
    const int16_t skills[8] = {1, 2000, 3, -4, 5, 6, 7, 8};
    std::copy(std::begin(skills), std::end(skills), state.skillBar);
    agent.SetPosition(1536.0f, -2240.5f, 0.0f);
    agent.heading = 1.25f;
    const PlayerItem worn = SampleItem("", 0);
    character.AddItem(worn);
    character.SetEquipment(0, worn);
    // Edits go to the copy the character stores, not to worn. Its streamId 68003 then shows in the
    // own equipped list, while the public list shows agentItemId.
    PlayerItem& wornCopy = character.items.at(worn.serial);
    wornCopy.streamId = 68003;
    const int64_t agentItemId = wornCopy.agentItemId;
    const int64_t id = agent.agentId;
    const std::vector<int64_t> skillList(std::begin(skills), std::end(skills));
    const std::string longText(120, 'x');

    struct Case {
        const char* what;
        std::function<Bytes()> build;
        std::vector<Expected> messages;
    };
    const Case cases[] = {
        {"generic value: health below zero",
         [&] { return agent.UpdateGenericValue(37, static_cast<uint32_t>(-5), 4, 0, 0); },
         {{ServerOp::UPDATE_GENERIC_VALUE, {{"valueId", I(37)}, {"agentId", I(id)}, {"health", I(-5)}}}}},
        {"generic value: level", [&] { return agent.UpdateGenericValue(31, 12, 3, 0, 0); },
         {{ServerOp::UPDATE_GENERIC_VALUE, {{"valueId", I(31)}, {"level", I(12)}, {"value", I(12)}}}}},
        {"morale", [&] { return agent.SetMoralePacket(0); },
         {{ServerOp::SET_MORALE, {{"agentId", I(id)}, {"morale", I(-20)}}}}},
        {"public professions", [&] { return agent.PublicProfessionComboPacket(0); },
         {{ServerOp::SET_PUBLIC_PROFESSION_COMBO, {{"agentId", I(id)}, {"primary", I(3)}, {"secondary", I(1)}}}}},
        {"agent item", [&] { return agent.AgentItemPacket(wornCopy, 0); },
         {{ServerOp::AGENT_ITEM,
           {{"agentItemId", I(agentItemId)},
            {"model", I(0x0110)},
            {"modelBytes", B({9, 1, 2, 3, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A})}}}}},
        {"equipped items, public", [&] { return agent.EquippedItemsPacket(0); },
         {{ServerOp::SET_EQUIPPED_AGENT_ITEMS, {{"agentId", I(id)}, {"items", L({0, 0, 0, 0, 0, 0, agentItemId})}}}}},
        {"equipped items, own", [&] { return agent.OwnEquippedItemsPacket(0); },
         {{ServerOp::SET_EQUIPPED_AGENT_ITEMS, {{"items", L({0, 0, 0, 0, 0, 0, 68003})}}}}},
        {"destroy", [&] { return agent.DestroyAgentPacket(0); }, {{ServerOp::DESTROY_AGENT, {{"agentId", I(id)}}}}},
        {"vital status", [&] { return agent.VitalStatusPacket(0); },
         {{ServerOp::UPDATE_PLAYER_VITAL_STATUS, {{"agentId", I(id)}, {"statusBits", I(0x80000011)}}}}},
        {"free attribute points", [&] { return agent.FreeAttributePointsPacket(0); },
         {{ServerOp::UPDATE_FREE_ATTRIB_POINTS, {{"agentId", I(id)}, {"points", I(7)}}}}},
        {"private professions", [&] { return agent.PrivateProfessionPacket(0); },
         {{ServerOp::UPDATE_MY_PRIVATE_PROFESSION, {{"agentId", I(id)}, {"primary", I(3)}, {"secondary", I(1)}}}}},
        {"skill bar", [&] { return agent.SkillBarPacket(0); },
         {{ServerOp::SET_SKILL_BAR, {{"agentId", I(id)}, {"skillBar", L(skillList)}, {"skillBarCopy", L(skillList)}}}}},
        {"available skills", [&] { return agent.AvailableSkillsPacket(0); },
         {{ServerOp::AVAILABLE_SKILLS, {{"word", I(917580)}, {"block", B(Bytes(302, 0xFF))}}}}},
        {"private stats", [&] { return agent.PrivateStatsPacket(0); },
         {{ServerOp::UPDATE_MY_PRIVATE_STATS,
           {{"level", I(12)},
            {"stats", L({100, 101, 280000, 102, 1000, 0, 0, 12, 100, 103, 31209, 104, 0})}}}}},
        {"appearance", [&] { return agent.PlayerAppearancePacket(0); },
         {{ServerOp::SET_PLAYER_APPEARANCE,
           {{"playerNumber", I(5)},
            {"agentId", I(id)},
            {"appearance", L({0x12, 0x34, 0x35, 0x56})},
            {"name", T("Alice")}}}}},
        {"misc cape: position, heading, speed", [&] { return agent.MiscCapePacket(0); },
         {{ServerOp::SET_MY_MISCCAPE,
           {{"agentId", I(id)},
            {"playerNumber", I(5)},
            {"x", F(1536.0f)},
            {"y", F(-2240.5f)},
            {"heading", F(1.25f)},
            {"speed", F(288.0f)}}}}},
        {"move: the stored movement record",
         [&] {
             // MoveTo records the move among the instance's persistent packets, and the last one
             // stored is the packet this move produced.
             MoveTo(agent, 2000.0f, 100.0f, 3.5f, true);
             return instance.PersistentPackets().back().data;
         },
         {{ServerOp::GOTO_LOCATION, {{"agentId", I(id)}, {"x", F(2000.0f)}, {"y", F(100.0f)}, {"z", F(3.5f)}}}}},
        {"item with owner name, profession and page",
         [&] { return ItemBytes(SampleItem("Mira", 3), 68004, 301, 4001); },
         {{ServerOp::GENERAL_ITEM,
           {{"itemId", I(68004)},
            {"model", I(0x0110)},
            {"graphicalOptions", I(0x8000)},
            {"upgradeComponent", I(9)},
            {"color", B({1, 2, 3})},
            {"quantity", I(250)},
            {"nameId", B({0x8A, 0x1F, 0x01, 0x00})},
            {"modValues", L({0x0010, 0x0064})},
            {"modIds", L({0xA001, 0xA002})}}},
          {ServerOp::ITEM_OWNER_NAME, {{"itemId", I(68004)}, {"name", T("Mira")}}},
          {ServerOp::ITEM_PROFESSION, {{"itemId", I(68004)}, {"profession", I(3)}}},
          {ServerOp::ITEM_LOCATION, {{"streamId", I(4001)}, {"itemId", I(68004)}, {"page", I(301)}, {"slot", I(4)}}}}},
        {"item without owner name: no profession even when set", [&] { return ItemBytes(SampleItem("", 3), 7, {}, 1); },
         {{ServerOp::GENERAL_ITEM, {{"itemId", I(7)}, {"modIds", L({0xA001, 0xA002})}}}}},
        {"chat: one piece with a sender", [&] { return Chat("Hello there", 3, 5); },
         {{ServerOp::GENERAL_CHAT, {{"units", I(14)}, {"text", T("Hello there")}, {"first", I(1)}, {"last", I(1)}}},
          {ServerOp::GENERAL_CHAT_OWNER, {{"senderNumber", I(5)}, {"channel", I(3)}}}}},
        {"chat: 120 units in two pieces, server message", [&] { return Chat(longText, 13, 0); },
         {{ServerOp::GENERAL_CHAT,
           {{"units", I(121)}, {"text", T(std::string(119, 'x'))}, {"first", I(1)}, {"last", I(0)}}},
          {ServerOp::GENERAL_CHAT, {{"units", I(2)}, {"text", T("x")}, {"first", I(0)}, {"last", I(1)}}},
          {ServerOp::GENERAL_CHAT_NO_OWNER, {{"senderNumber", I(0)}, {"channel", I(13)}}}}},
    };

    // Every case's bytes are joined in order, so the second pass sees all the messages back to
    // back with their expected indices in the same order.
    Bytes all;
    std::vector<Expected> allExpected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes bytes = c.build();
        const std::vector<ParsedMessage> got = ReadAll(catalog, bytes);
        ASSERT_EQ(got.size(), c.messages.size()) << Names(got);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].index, c.messages[i].index) << got[i].name;
            ExpectFields(got[i], c.messages[i].fields);
        }
        all.insert(all.end(), bytes.begin(), bytes.end());
        allExpected.insert(allExpected.end(), c.messages.begin(), c.messages.end());
    }
    // All of it as one stream, one byte per read: every length rule waits for its count fields.
    const std::vector<ParsedMessage> got = ReadAll(catalog, all, true);
    ASSERT_EQ(got.size(), allExpected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].index, allExpected[i].index) << i;

    // The chat pieces make whole lines again.
    bot::ChatLineReader reader;
    std::vector<bot::ChatLine> lines;
    for (const ParsedMessage& m : got) {
        if (std::optional<bot::ChatLine> line = reader.Add(m)) lines.push_back(*line);
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "Hello there");
    EXPECT_EQ(lines[0].senderNumber, 5);
    EXPECT_EQ(lines[1].text, longText);
    EXPECT_EQ(lines[1].channel, 13);
}

TEST(BotParse, RefusesBytesThatAreNotOneWholeMessage) {
    // This is the well-formed chat message each bad case is measured against; the first case list
    // below changes only the count, to 4.
    const Bytes chat = {0, 0, 3, 0, 0x08, 0x01, 0x07, 0x01, 'a', 0};  // code, count 3, markers, "a"
    struct Case {
        const char* what;
        int index;
        Bytes bytes;
    };
    const Case cases[] = {
        {"a fixed-length message one byte short", ServerOp::DESTROY_AGENT, {0, 0, 1, 0, 0}},
        {"a fixed-length message with a byte behind it", ServerOp::DESTROY_AGENT, {0, 0, 1, 0, 0, 0, 9}},
        {"a count larger than the units that follow",
         ServerOp::GENERAL_CHAT,
         {0, 0, 4, 0, 0x08, 0x01, 0x07, 0x01, 'a', 0}},
        {"only the code of a counted message", ServerOp::GENERAL_ITEM, {0, 0}},
        {"an index without a layout", ServerOp::KEYBOARD_MOVE_STOP, {0, 0, 1, 2, 3, 4}},
        {"no index", -1, chat},
    };
    // Checking that the unchanged bytes parse shows that each refusal below comes from its one
    // change.
    ASSERT_TRUE(bot::ParseServerMessage(ServerOp::GENERAL_CHAT, chat).has_value()) << "the well-formed control";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(bot::ParseServerMessage(c.index, c.bytes).has_value());
    }
}

// ---------------------------------------------------------------------------------------------
// A whole session on a real GameServer

// A codes file with the rig's codes (server index i: bytes i, 01; client position p: p, 02). The
// names both halves share get their server codes: the bot reads only the server's stream.
std::string RigHeaders(const std::filesystem::path& dir) {
    std::set<std::string> written;
    std::string text;
    // Each line is NAME=LLHH in hex, with the index as the low byte. For example, server index 5
    // is written as 0501, and client position 5 as 0502.
    auto line = [&](const char* name, unsigned low, unsigned high) {
        // A name already written is skipped. Server names go first, so a name on both lists keeps
        // its server code.
        if (!written.insert(name).second) return;
        char entry[128];
        std::snprintf(entry, sizeof entry, "%s=%02X%02X\n", name, low, high);
        text += entry;
    };
    for (size_t i = 0; i < ServerOp::COUNT; ++i) line(kServerOpcodeNames[i], static_cast<unsigned>(i), 0x01);
    for (size_t p = 0; p < ClientOp::COUNT; ++p) line(kClientOpcodeNames[p], static_cast<unsigned>(p), 0x02);
    const std::filesystem::path path = dir / "RigHeaders.ini";
    test::WriteFile(path, text);
    return path.string();
}

PlayerItem RigItem(uint32_t serial, uint8_t location, uint8_t slot, const char* owner) {
    PlayerItem item = SampleItem(owner, 3);
    // Account and character 2 match the accountId the session gives each player below.
    item.accountId = 2;
    item.characterId = 2;
    item.serial = serial;
    item.location = location;
    item.slot = slot;
    return item;
}

// The load prompt and the packet store are process-wide: put back whatever way the test ends.
struct SessionCleanup {
    // As a destructor this runs even when an ASSERT leaves the test early, so the next test never
    // sees this test's prompt sender or packet store.
    ~SessionCleanup() {
        SetLoadPromptSender(nullptr);
        Svc().packets = nullptr;
    }
};

TEST(BotSession, EverythingTwoPlayersReceiveReadsWhole) {
    test::WorldRig rig;
    SessionCleanup cleanup;
    rig.StartServer();
    Zone zone;
    zone.zoneID = 1;
    zone.mapID = 101;
    zone.spawnX = 1536.0f;
    zone.spawnY = -2240.5f;
    rig.zones.Add(zone);
    ClientHandlers handlers{};
    // The handler table is not used afterwards; the call matters only for installing the load
    // prompt that Update sends below.
    AddZoneLoadingHandlers(handlers);  // installs the load prompt

    // Our canned interface packet goes into the item stream.
    std::filesystem::create_directories("Data/Packets");
    // The copy goes under the working directory, where PacketMan is loaded from next, so only the
    // interface packet is in its store.
    std::filesystem::copy_file(kPackets + "InterfaceInfo", "Data/Packets/InterfaceInfo");
    PacketMan packets(&rig.log);
    ASSERT_EQ(packets.Load("Data/Packets/"), 0);
    // The session reads the canned interface packet through this store; SessionCleanup clears the
    // pointer before the store is gone.
    Svc().packets = &packets;

    bot::MessageCatalog catalog;
    std::string error;
    // The bot here uses the rig's codes, written to a file, not the shipped ones, because the rig
    // server sends its own.
    ASSERT_TRUE(catalog.Load(RigHeaders(std::filesystem::current_path()), error)) << error;

    // Zone 1 is the zone added above. PlacePlayer must return 0, and the player is returned by
    // reference so the caller can keep using it.
    auto place = [&](const char* name, std::vector<PlayerItem> items) -> Player& {
        Player& player = rig.Connect();
        player.zoneId = 1;
        player.accountId = 2;
        player.items = std::move(items);
        CharacterRow row;
        row.name = name;
        row.professionHairStyle = 0x34;
        row.level = 10;
        EXPECT_EQ(PlacePlayer(player, row), 0);
        return player;
    };
    // The load prompt comes from the instance update. The three requests follow in the order a
    // client sends them, with an empty packet carrying only the connection.
    auto load = [&](Player& player) {
        rig.registry.FindInstance(player.instanceId)->Update();  // the load prompt
        NetPacket request;
        request.connectionId = static_cast<int16_t>(player.connectionId);
        RequestItemsHandler(request, &player);
        RequestSpawnPointHandler(request, &player);
        RequestZoneDataHandler(request, &player);
    };

    // Mira has a bag, an item in it with her name as owner and an equipped piece, so the item
    // stream carries ITEM_OWNER_NAME and ITEM_PROFESSION.
    Player& mira = place("Mira", {RigItem(400, ItemLocation::Bag, 0, ""), RigItem(401, ItemLocation::InBag, 1, "Mira"),
                                  RigItem(402, ItemLocation::Equipped, 4, "")});
    load(mira);
    // Tomas joins after Mira, so Mira's stream must hold his appearance.
    Player& tomas = place("Tomas", {RigItem(500, ItemLocation::Equipped, 2, "")});
    load(tomas);
    ASSERT_TRUE(mira.character != nullptr && tomas.character != nullptr);
    Instance& instance = *rig.registry.FindInstance(mira.instanceId);
    Agent& miraAgent = *mira.character->agent;
    const int64_t miraNumber = mira.character->playerNumber;

    // In the world: speech, a server message, moves, turns, a time sync, a ping, a leaving player.
    instance.BroadcastText("Hello there", Chat::kSpeechChannel, static_cast<uint16_t>(miraNumber));
    SendServerText("Message rejected.", Chat::kServerMessageChannel, mira.connectionId);
    MoveTo(miraAgent, 1600.0f, -2200.0f, 0.0f, true);
    KeyboardMove(miraAgent, Vec3{1600.0f, -2200.0f, 0.0f}, 0.0f, 2.0f, 1);
    Rotate(miraAgent, 0.5f);
    Rotate(miraAgent, 0.75f);
    mira.character->SendTimeSync();
    NetPacket ping;
    ping.connectionId = static_cast<int16_t>(mira.connectionId);
    PingHandler(ping, &mira);
    // The agent id is read before removal, since DESTROY_AGENT must carry it.
    const int64_t tomasAgent = tomas.character->agent->agentId;
    instance.RemovePlayer(tomas.connectionId);
    // Once the instance has dropped him, his pointers are cleared so that nothing later reaches
    // the removed character.
    tomas.character = nullptr;
    tomas.instanceId = 0;

    const Bytes toMira = [&] {
        // Drain returns everything queued for Mira's connection, in the order it was sent.
        const std::string got = rig.Drain(mira);
        return Bytes(got.begin(), got.end());
    }();
    // The whole session is read one byte per read, so every message must be splittable without any
    // look-ahead.
    const std::vector<ParsedMessage> messages = ReadAll(catalog, toMira, true);
    ASSERT_FALSE(messages.empty());

    std::set<std::string> seen;
    bot::ChatLineReader reader;
    std::vector<bot::ChatLine> lines;
    for (const ParsedMessage& m : messages) {
        seen.insert(m.name);
        if (std::optional<bot::ChatLine> line = reader.Add(m)) lines.push_back(*line);
    }
    // Every message a session sends (all but the handshake, the redirect, character creation,
    // the timed PING and the server-side spawn prompt) came and read whole.
    for (const char* name : {"INSTANCE_LOAD_CHARACTER_NAME",
                             "INSTANCE_LOAD_DISTRICT_INFO",
                             "INSTANCE_LOAD_CHARINFO_HEAD1",
                             "INSTANCE_LOAD_CHARINFO_HEAD2",
                             "GENERAL_ITEM",
                             "ITEM_OWNER_NAME",
                             "ITEM_PROFESSION",
                             "ITEM_LOCATION",
                             "ITEM_PAGE_PACKET",
                             "INSTANCE_LOAD_WEAPON_BAR_SLOT",
                             "INSTANCE_LOAD_GUI_INFO",
                             "INSTANCE_LOAD_CHARINFO_TERMINATOR",
                             "INSTANCE_LOAD_SPAWN_POINT",
                             "INSTANCE_START_STREAM",
                             "BEGIN_MY_CHARACTER_INFO",
                             "UPDATE_FREE_ATTRIB_POINTS",
                             "UPDATE_MY_PRIVATE_PROFESSION",
                             "SET_SKILL_BAR",
                             "PREPARE_FOR_MAP_DATA",
                             "MAP_DATA",
                             "UPDATE_MY_PRIVATE_STATS",
                             "SET_PLAYER_APPEARANCE",
                             "SET_MORALE",
                             "SET_PUBLIC_PROFESSION_COMBO",
                             "UPDATE_PLAYER_VITAL_STATUS",
                             bot::kCharacterInfoName,
                             "SET_MY_MISCCAPE",
                             "SET_EQUIPPED_AGENT_ITEMS",
                             "AGENT_ITEM",
                             "AVAILABLE_SKILLS",
                             "FADE_INTO_MAP",
                             "PARTY_WINDOW",
                             "PARTY_WINDOW2",
                             "PARTY_WINDOW3",
                             "PARTY_WINDOW4",
                             "PARTY_WINDOW5",
                             "PARTY_WINDOW6",
                             "UPDATE_GENERIC_VALUE",
                             "GENERAL_CHAT",
                             "GENERAL_CHAT_OWNER",
                             "GENERAL_CHAT_NO_OWNER",
                             "CLIENT_IM_HERE",
                             "PING_REPLY",
                             "GOTO_LOCATION",
                             "KEYBOARD_MOVE_START",
                             "ROTATE_AGENT",
                             "DESTROY_AGENT"}) {
        // The names are collected in a set, so a count of 1 means the message came at least once.
        EXPECT_EQ(seen.count(name), 1u) << name << " did not come";
    }

    auto first = [&](int index) -> const ParsedMessage& {
        auto found =
            std::find_if(messages.begin(), messages.end(), [&](const ParsedMessage& m) { return m.index == index; });
        EXPECT_NE(found, messages.end()) << kServerOpcodeNames[index];
        // On a miss the failure is recorded and the first message is returned, so the caller still
        // gets a valid reference.
        return found != messages.end() ? *found : messages.front();
    };
    ExpectFields(first(ServerOp::INSTANCE_LOAD_CHARACTER_NAME), {{"name", T("Mira")}});
    ExpectFields(first(ServerOp::INSTANCE_LOAD_DISTRICT_INFO), {{"playerNumber", I(miraNumber)}, {"zoneId", I(1)}});
    const int64_t stream = first(ServerOp::INSTANCE_LOAD_CHARINFO_HEAD1).IntOr("streamId", -1);
    // The canned GUI info must carry the stream id of this session's character info, not the one
    // stored in the file.
    ExpectFields(first(ServerOp::INSTANCE_LOAD_GUI_INFO), {{"streamId", I(stream)}});
    ExpectFields(first(ServerOp::ITEM_OWNER_NAME), {{"name", T("Mira")}});
    // The spawn point comes from the zone added at the start: map 101 at 1536, -2240.5.
    ExpectFields(first(ServerOp::INSTANCE_LOAD_SPAWN_POINT),
                 {{"mapId", I(101)}, {"x", F(1536.0f)}, {"y", F(-2240.5f)}});
    ExpectFields(first(ServerOp::INSTANCE_START_STREAM), {{"wordCount", I(64)}});
    ExpectFields(first(bot::kCharacterInfoIndex),
                 {{"agentId", I(miraAgent.agentId)}, {"values", L({37, 39, 40, 10, 11, 10, 12, 13, 12})}});
    ExpectFields(first(ServerOp::GOTO_LOCATION), {{"agentId", I(miraAgent.agentId)}, {"x", F(1600.0f)}});
    ExpectFields(first(ServerOp::KEYBOARD_MOVE_START), {{"dx", F(0.0f)}, {"dy", F(1.0f)}, {"moveType", I(1)}});
    ExpectFields(first(ServerOp::ROTATE_AGENT), {{"heading", F(0.0f)}});
    // Mira is told Tomas's agent is gone.
    ExpectFields(first(ServerOp::DESTROY_AGENT), {{"agentId", I(tomasAgent)}});
    const bool sawTomas = std::any_of(messages.begin(), messages.end(), [](const ParsedMessage& m) {
        return m.index == ServerOp::SET_PLAYER_APPEARANCE && m.Text("name") == "Tomas";
    });
    EXPECT_TRUE(sawTomas) << "the newcomer's appearance";
    // Two lines came: the broadcast speech, and the server text, which has no sender and so reads
    // back with sender 0.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "Hello there");
    EXPECT_EQ(lines[0].channel, Chat::kSpeechChannel);
    EXPECT_EQ(lines[0].senderNumber, miraNumber);
    EXPECT_EQ(lines[1].text, "Message rejected.");
    EXPECT_EQ(lines[1].senderNumber, 0);
}

}  // namespace
}  // namespace zelk
