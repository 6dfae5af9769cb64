// Player items without a database: the item id and location word, reading rows of the load
// query, new item ids, the INSERT statement, and the item packets for the game client.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "RepeatedSerialSeed.h"
#include "common/LogFile.h"
#include "common/Services.h"
#include "items/ItemPackets.h"
#include "items/PlayerItem.h"
#include "items/PlayerItems.h"
#include "protocol/OpcodeTable.h"
#include "protocol/Opcodes.h"
#include "protocol/PacketWriter.h"

namespace zelk {
namespace {

using test::CapturedLog;
using namespace std::string_literals;

TEST(PlayerItem, IdAndLocationWordInTheirStoredForms) {
    PlayerItem item;
    item.accountId = 0x04030201;
    item.characterId = 7;
    item.serial = 401;
    const PlayerItem::Id id = item.ItemId();
    // The id is twelve bytes: account, character and serial, each little-endian, so serial 401
    // (0x191) becomes 91 01 00 00.
    EXPECT_EQ(id, (PlayerItem::Id{1, 2, 3, 4, 7, 0, 0, 0, 0x91, 0x01, 0, 0}));
    PlayerItem back;
    // SetItemId reads the same twelve bytes back, so the round trip gives the same id.
    back.SetItemId(id.data());
    EXPECT_EQ(back.ItemId(), id);

    item.location = ItemLocation::Equipped;
    item.slot = 6;
    // 100663299 is 0x06000003: the location (Equipped is 3) in the low byte, slot 6 in the high
    // byte and zero pad bytes between them.
    EXPECT_EQ(item.LocationWord(), 100663299u);
    back.SetLocationWord(0xFE0A0B03);  // pad bytes only come from a stored word
    // 0xFE0A0B03 splits, low byte first, into location 3, pads 0x0B and 0x0A, and slot 0xFE = 254;
    // keeping the pads lets LocationWord rebuild the stored word exactly.
    EXPECT_EQ(back.location, 3);
    EXPECT_EQ(back.locationPad[0], 0x0B);
    EXPECT_EQ(back.locationPad[1], 0x0A);
    EXPECT_EQ(back.slot, 254);
    EXPECT_EQ(back.LocationWord(), 0xFE0A0B03u);
}

TEST(ParsePlayerItems, RowsThatCannotBeReadWholeAreSkipped) {
    // The id encodes account 1, character 0x2A = 42 and serial 0x191 = 401; the s suffix keeps the
    // embedded zeros in the string.
    const std::string id = "\x01\0\0\0\x2A\0\0\0\x91\x01\0\0"s;
    std::string data(200, '\0');
    // Marks at the first and last of the 200 data bytes show that the whole body is copied.
    data[0] = 0x11;
    data[199] = 0x22;
    struct Case {
        const char* what;
        PlayerItemRow row;
        bool ok;
    };
    const std::string longer = id + "zz";
    const std::string longerData = data + "x";
    // "-33554429" is 0xFE000003 read as a signed 32-bit value, so location 3 and slot 254; a row
    // fails when any column is NULL or shorter than 12 id or 200 data bytes, while longer columns
    // are accepted and only their first bytes used.
    const std::vector<Case> cases = {
        {"whole", {id, data, "-33554429"}, true},
        {"longer columns use their first bytes", {longer, longerData, "3"}, true},
        {"NULL ID", {std::nullopt, data, "3"}, false},
        {"short ID", {std::string_view(id).substr(0, 11), data, "3"}, false},
        {"NULL Data", {id, std::nullopt, "3"}, false},
        {"short Data", {id, std::string_view(data).substr(0, 199), "3"}, false},
        {"NULL ItemLocType", {id, data, std::nullopt}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CapturedLog captured;
        PlayerItem item;
        EXPECT_EQ(ParsePlayerItemRow(c.row, item, captured.log), c.ok);
        // Every refused row, and only a refused row, logs the skip line.
        EXPECT_EQ(captured.Take().find("[-]  Skipped a player item") != std::string::npos, !c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(item.accountId, 1u);
        EXPECT_EQ(item.characterId, 42u);
        EXPECT_EQ(item.serial, 401u);
        // A parsed item is marked as already in the database.
        EXPECT_EQ(item.inDatabase, 1);
        EXPECT_EQ(0, std::memcmp(&item.data, data.data(), 200));
        EXPECT_EQ(item.location, 3);
    }
    CapturedLog captured;
    PlayerItem item;
    // The signed text is taken as the 32-bit word, so its high byte 0xFE becomes slot 254.
    ASSERT_TRUE(ParsePlayerItemRow({id, data, "-33554429"}, item, captured.log));
    EXPECT_EQ(item.slot, 254) << "a signed column value keeps its 32 bits";
}

TEST(NewItemId, SerialsAvoidTakenIdsAndEachOtherInABatch) {
    // The seed is one whose first two serial draws coincide, which the a/b check below relies on;
    // a result of 0 means no such seed was supplied.
    const unsigned seed = test::SeedWithRepeatedSerial();
    ASSERT_NE(seed, 0u);
    std::srand(seed);
    // Repeats the draw NewItemId makes, kFirstItemSerial plus rand() modulo the range, so the test
    // knows which serial the seed yields first.
    const uint32_t repeated = kFirstItemSerial + static_cast<uint32_t>(std::rand()) % kItemSerialRange;

    // One at a time against the loaded items only, two new items can share an id.
    std::vector<PlayerItem> loaded(1);
    loaded[0].accountId = 9;  // same serial, other account: no clash
    loaded[0].characterId = 1;
    loaded[0].serial = repeated;
    // Reseeding replays the same draws for each scenario.
    std::srand(seed);
    PlayerItem a, b;
    ASSERT_TRUE(NewItemId(a, 4, 1, loaded));
    ASSERT_TRUE(NewItemId(b, 4, 1, loaded));
    EXPECT_EQ(a.serial, repeated);
    // NewItemId checks only the loaded items, so two separate calls can hand out the same id.
    EXPECT_EQ(a.ItemId(), b.ItemId());

    // Created together they differ.
    std::vector<PlayerItem> batch(5);
    std::srand(seed);
    // NewItemIds also checks ids given earlier in the same batch, so the repeated second draw is
    // rejected and redrawn while batch[0] keeps the first.
    ASSERT_TRUE(NewItemIds(std::span<PlayerItem>(batch), 4, 1, loaded));
    std::set<uint32_t> serials;
    for (const PlayerItem& item : batch) {
        EXPECT_EQ(item.accountId, 4u);
        EXPECT_EQ(item.characterId, 1u);
        EXPECT_GE(item.serial, kFirstItemSerial);
        EXPECT_LT(item.serial, kFirstItemSerial + kItemSerialRange);
        serials.insert(item.serial);
    }
    EXPECT_EQ(serials.size(), batch.size());
    EXPECT_EQ(batch[0].serial, repeated);

    // A loaded item with the same 12-byte id forces another draw (a list of owning pointers,
    // as a player record may hold them, serves as well as values).
    std::list<std::unique_ptr<PlayerItem>> owned;
    owned.push_back(std::make_unique<PlayerItem>(loaded[0]));
    // The loaded item now has the account, character and serial of the seed's first draw, so the
    // whole 12-byte id clashes.
    owned.back()->accountId = 4;
    std::srand(seed);
    PlayerItem c;
    ASSERT_TRUE(NewItemId(c, 4, 1, owned));
    EXPECT_NE(c.serial, repeated);
}

TEST(NewItemId, InMapAvoidsKeysAndReportsAFullRange) {
    std::srand(11);
    const uint32_t first = kFirstItemSerial + static_cast<uint32_t>(std::rand()) % kItemSerialRange;
    std::map<uint32_t, PlayerItem> map;
    // The map's keys are serials, and seed 11's first draw is already a key.
    map[first] = PlayerItem{};
    PlayerItem item;
    std::srand(11);
    ASSERT_TRUE(NewItemIdInMap(item, 2, 3, &map));
    EXPECT_NE(item.serial, first);
    std::srand(11);
    // A null map leaves nothing to avoid, so the first draw stands.
    ASSERT_TRUE(NewItemIdInMap(item, 2, 3, nullptr));
    EXPECT_EQ(item.serial, first);

    std::set<uint32_t> full;
    // Takes every serial in the range except 5000; a set of serials serves as well as a map.
    for (uint32_t s = kFirstItemSerial; s < kFirstItemSerial + kItemSerialRange; ++s) full.insert(s);
    full.erase(5000);
    // With only 5000 free the search still finds it, and with none free it returns false.
    ASSERT_TRUE(NewItemIdInMap(item, 2, 3, &full));
    EXPECT_EQ(item.serial, 5000u) << "the last free serial is found";
    full.insert(5000);
    EXPECT_FALSE(NewItemIdInMap(item, 2, 3, &full));
}

TEST(SaveItem, StatementWritesHexLiteralsAndTheOwnerRule) {
    PlayerItem item;
    item.accountId = 7;
    item.characterId = 12;
    item.serial = 0x01A2;
    item.location = ItemLocation::Storage;
    item.data.itemId[0] = 0xAB;
    item.data.profession = 1;
    // 400 hex digits for 200 bytes: itemId[0] 0xAB first, and profession 1 as four little-endian
    // bytes at the end.
    const std::string data = "ab" + std::string(390, '0') + "01000000";
    // The ID literal is account 7, character 12 and serial 0x01A2, each little-endian; Storage is
    // written as location 2, and the owner columns read 0 and 7 for this item.
    EXPECT_EQ(SaveItemStatement(item),
              "INSERT INTO items (ID, Size, Data, ItemLocType, OwnerCID, OwnerAID) VALUES(0x070000000c000000a2010000, "
              "200, 0x" +
                  data + ", 2, 0, 7)");
    item.characterId = 1;
    // For character 1 the same storage item writes OwnerCID 1.
    EXPECT_NE(SaveItemStatement(item).find(", 2, 1, 7)"), std::string::npos);
    item.characterId = 42;
    item.location = ItemLocation::Equipped;
    item.slot = 200;  // the column is signed
    // Equipped in slot 200 is the word 0xC8000003, written signed as -939524093; this item puts
    // character 42 and account 0 in the owner columns.
    EXPECT_NE(SaveItemStatement(item).find(", -939524093, 42, 0)"), std::string::npos);
}

// Server codes 0x0100 + index, so that a record's code names its message.
class ItemPackets : public ::testing::Test {
protected:
    void SetUp() override {
        // Every server op gets code 0x0100 plus its index, so a record's first two bytes name its
        // message.
        for (uint16_t i = 0; i < ServerOp::COUNT; ++i) table_.RegisterServer(static_cast<uint16_t>(0x0100 + i), "X");
        // The current table is kept so that TearDown can restore it after the test has swapped in
        // its own.
        previous_ = Svc().opcodes;
        Svc().opcodes = &table_;
    }
    void TearDown() override { Svc().opcodes = previous_; }

    static std::vector<uint8_t> Bytes(PacketWriter& writer) {
        // Copies the written bytes out of the writer's view so they can be compared as a vector.
        std::span<uint8_t> view = writer.View();
        return {view.begin(), view.end()};
    }
    static void Append(std::vector<uint8_t>& out, std::initializer_list<uint8_t> bytes) {
        out.insert(out.end(), bytes);
    }

    // Name id 8A 1F 01 00, two mods.
    static PlayerItem Sample() {
        PlayerItem item;
        ItemData& d = item.data;
        d.itemId[0] = 0x01;
        d.itemId[1] = 0x10;
        d.graphicalOptions[1] = 0x22;
        d.upgradeComponent = 0x33;
        d.color[2] = 0x44;
        d.attributes[14] = 0x55;
        d.quantity = 1;
        d.nameIdLength = 4;
        std::memcpy(d.nameId, "\x8A\x1F\x01\x00", 4);
        d.modCount = 2;
        std::memcpy(d.mods[0], "\x00\x10\xA0\x01", 4);
        std::memcpy(d.mods[1], "\x00\x64\xA0\x02", 4);
        // Only the low byte 0x05 appears in the profession record.
        d.profession = 0x0105;
        // Slot 6 becomes the last byte of the location record.
        item.slot = 6;
        return item;
    }

private:
    OpcodeTable table_;
    OpcodeTable* previous_ = nullptr;
};

TEST_F(ItemPackets, GeneralInfoLayout) {
    PlayerItem item = Sample();
    PacketWriter writer;
    // The 42 bytes are item id 2, graphical options 2, upgrade 1, color 3, 15 attributes, quantity
    // 1, three zero bytes, the name id length in two-byte units (4 bytes = 2) and a 0, the name id
    // bytes, the mod count, and 4 bytes per mod.
    EXPECT_EQ(WriteItemGeneralInfo(item, writer), 42u);
    std::vector<uint8_t> expected = {0x01, 0x10, 0x00, 0x22, 0x33, 0x00, 0x00, 0x44};
    expected.insert(expected.end(), 14, 0);
    Append(expected,
           {0x55, 1, 0, 0, 0, 2, 0, 0x8A, 0x1F, 0x01, 0x00, 2, 0x00, 0x10, 0xA0, 0x01, 0x00, 0x64, 0xA0, 0x02});
    EXPECT_EQ(Bytes(writer), expected);

    // Counts from a damaged body stay within their fields.
    item.data.nameIdLength = 300;
    // Both counts exceed their fields, and the writer clamps them.
    item.data.modCount = 200;
    // The name id is cut to 24 bytes and the mods to 30 of 4 bytes each, so 29 + 24 + 1 + 120
    // bytes are written, and byte 27 holds the unit count 12.
    PacketWriter damaged;
    // The 25-byte field holds 12 whole units: the count and the bytes written must agree.
    EXPECT_EQ(WriteItemGeneralInfo(item, damaged), 29u + 24u + 1u + 120u);
    EXPECT_EQ(Bytes(damaged)[27], 12) << "25 bytes are 12 units";
}

TEST_F(ItemPackets, RecordsDependOnOwnerNameProfessionAndPage) {
    struct Case {
        const char* owner;
        uint32_t profession;
        std::optional<uint16_t> page;
        std::vector<uint16_t> codes;  // record codes in order
        size_t size;
    };
    // Each record starts with a 2-byte code and the 4-byte stream id; the owner record adds a
    // 2-byte character count and 2 bytes per character (6 for Bob), the profession record 1 byte,
    // and the location record the 2 bytes of 4001 before the stream id, then a 2-byte page and a
    // 1-byte slot.
    const size_t general = 2 + 4 + 42, ownerRecord = 2 + 4 + 2 + 6, professionRecord = 2 + 4 + 1,
                 locationRecord = 2 + 2 + 4 + 2 + 1;
    const uint16_t G = 0x0100 + ServerOp::GENERAL_ITEM, N = 0x0100 + ServerOp::ITEM_OWNER_NAME,
                   P = 0x0100 + ServerOp::ITEM_PROFESSION, L = 0x0100 + ServerOp::ITEM_LOCATION;
    // The general record always comes; the location record only with a page, the owner record only
    // with a name, and in these cases the profession record only with both a name and a nonzero
    // profession.
    const std::vector<Case> cases = {
        {"", 0x0105, std::nullopt, {G}, general},
        {"", 0x0105, 301, {G, L}, general + locationRecord},
        {"Bob", 0, std::nullopt, {G, N}, general + ownerRecord},
        {"Bob", 0x0105, 302, {G, N, P, L}, general + ownerRecord + professionRecord + locationRecord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.owner) + " " + std::to_string(c.profession));
        PlayerItem item = Sample();
        std::strcpy(item.data.ownerName, c.owner);
        item.data.profession = c.profession;
        PacketWriter writer;
        // 68003 is the stream id, which is also stored into the item; 4001 opens the location
        // record.
        EXPECT_EQ(WriteItemPackets(item, 68003, c.page, 4001, writer), c.size);
        EXPECT_EQ(item.streamId, 68003u);
        const std::vector<uint8_t> bytes = Bytes(writer);
        ASSERT_EQ(bytes.size(), c.size);
        size_t at = 0;
        for (uint16_t code : c.codes) {
            ASSERT_LT(at + 6, bytes.size());
            // Codes are little-endian 16-bit values.
            EXPECT_EQ(bytes[at] | bytes[at + 1] << 8, code);
            if (code == G) {
                // 68003 is 0x000109A3, hence A3 09 01 00.
                EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + at + 2, bytes.begin() + at + 6),
                          (std::vector<uint8_t>{0xA3, 0x09, 0x01, 0x00}));
                at += general;
            } else if (code == N) {
                // After the count of 3, each character takes two bytes, low byte first.
                EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + at + 6, bytes.begin() + at + ownerRecord),
                          (std::vector<uint8_t>{3, 0, 'B', 0, 'o', 0, 'b', 0}));
                at += ownerRecord;
            } else if (code == P) {
                EXPECT_EQ(bytes[at + 6], 0x05) << "the low byte of the profession";
                at += professionRecord;
            } else {
                EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + at + 2, bytes.begin() + at + locationRecord),
                          (std::vector<uint8_t>{0xA1, 0x0F, 0xA3, 0x09, 0x01, 0x00, static_cast<uint8_t>(*c.page),
                                                static_cast<uint8_t>(*c.page >> 8), 6}));
                at += locationRecord;
            }
        }
        // The records account for every byte written.
        EXPECT_EQ(at, bytes.size());
    }
}

}  // namespace
}  // namespace zelk
