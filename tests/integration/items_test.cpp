// Items against the private MariaDB: loading the seeded definitions and building the stored
// starter armour from them, a table that cannot be read, items saved and loaded back (ids,
// bodies, location words, owners), the ids of items created together, and rows the reader
// must skip. Waits are loops of Update with deadlines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "DatabasePump.h"
#include "RepeatedSerialSeed.h"
#include "TempDir.h"
#include "TestDatabase.h"
#include "common/LogFile.h"
#include "db/ZELKDatabase.h"
#include "items/ItemDefManager.h"
#include "items/ItemPackets.h"
#include "items/PlayerItem.h"
#include "items/PlayerItems.h"
#include "protocol/PacketWriter.h"

namespace zelk {
namespace {

// Test fixture that sends the core log to GSCore.txt and the query log to Queries.txt, both in a
// per-fixture temporary directory. CoreLog and QueryLog read those files back so tests can check
// the messages. Each test creates its own scoped database and connects db_ to it through Open.
class ItemsDb : public ::testing::Test {
protected:
    // With no console set, log output goes only to the files, which lets the tests search one
    // complete file for expected lines.
    void SetUp() override {
        core_.SetConsole(nullptr);
        core_.Open(corePath_.c_str(), 15);
        core_.SetStandardStyles();
        db_.SetConsole(nullptr);
        db_.OpenLog(dir_ / "Queries.txt");
    }

    // Returns false without trying to connect when the scoped database could not be created, so
    // ASSERT_TRUE(Open(...)) stops the test before any query is queued.
    bool Open(const test::ScopedTestDatabase& database) {
        if (!database.Ok()) return false;
        const test::TestDatabaseParams& p = test::TestDatabase();
        return db_.EstablishConnections(p.host.c_str(), p.user.c_str(), p.password.c_str(), database.Name().c_str(),
                                        p.port, 2);
    }

    // Loads a character's items the way the load chain does.
    std::vector<PlayerItem> LoadItems(uint32_t accountId, uint32_t characterId) {
        // LoadPlayerItems only queues the query and returns its result id, so db_ has to be pumped
        // until the completion arrives. On timeout the test records a failure and gets back an
        // empty vector.
        const uint32_t id = LoadPlayerItems(accountId, characterId, db_, core_);
        std::vector<PlayerItem> items;
        if (!test::UpdateUntil(db_, [&] { return db_.GetResult(id) != nullptr; })) {
            ADD_FAILURE() << "no completion for the items query";
            return items;
        }
        QueryResult* result = db_.GetResult(id);
        EXPECT_NE(result->rows, nullptr);
        ParsePlayerItems(result->rows, items, core_);
        // The result is freed after parsing, so tests that expect db_.ResultCount() to be zero
        // still hold after a load.
        db_.FreeResult(id);
        return items;
    }

    std::string CoreLog() const { return test::ReadFile(corePath_); }
    std::string QueryLog() const { return test::ReadFile(dir_ / "Queries.txt"); }

    // dir_ is declared before corePath_ because members are initialised in declaration order, and
    // corePath_ is built from dir_.
    test::TempDir dir_;
    std::string corePath_ = dir_ / "GSCore.txt";
    LogFile core_;
    ZELKDatabase db_;
};

// Flattens SQL rows to strings, with a NULL column written as "NULL". A failed statement is only
// reported through EXPECT, so the caller then receives an empty list.
std::vector<std::vector<std::string>> Rows(const std::string& database, const std::string& sql) {
    std::vector<test::SqlRow> rows;
    std::string error;
    EXPECT_TRUE(test::RunSql(database, sql, &rows, &error)) << sql << ": " << error;
    std::vector<std::vector<std::string>> out;
    for (const test::SqlRow& row : rows) {
        std::vector<std::string> values;
        for (const auto& value : row) values.push_back(value.value_or("NULL"));
        out.push_back(values);
    }
    return out;
}

// Maps an equipment slot to the armour piece index for the seeded starter set: slot 4 is piece 0,
// 2 is 1, 6 is 2, 3 is 3, 5 is 4. Any other slot returns -1, which the caller asserts against.
int PieceOfSlot(uint8_t slot) {
    switch (slot) {
        case 4:
            return 0;
        case 2:
            return 1;
        case 6:
            return 2;
        case 3:
            return 3;
        case 5:
            return 4;
        default:
            return -1;
    }
}

TEST_F(ItemsDb, SeededDefinitionsLoadAndRebuildTheStoredStarterArmour) {
    test::ScopedTestDatabase database("items_seed", true);
    ASSERT_TRUE(Open(database));
    ItemDefManager defs;
    ASSERT_EQ(defs.Load(db_, core_), 0);
    const std::string log = CoreLog();
    size_t at = 0;
    for (const char* line : {"[+]  Loaded: 5 Name ID's.", "[+]  Loaded: 3 item mods.", "[+]  Loaded: 50 item ID's.",
                             "[+]  Loaded: 10 item definitions.", "[+]  Loaded: 10 armor sets.",
                             "[+]  All indexes created.", "[+]  All Item Definitions Compressed."}) {
        // Each search starts at the previous match, so the lines must appear in the listed order
        // and a reordered log fails here.
        at = log.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << " (in order)\n" << log;
    }
    EXPECT_EQ(db_.ResultCount(), 0u) << "every completion is freed";

    // Every equipped item of the seed is exactly the piece built from the definitions.
    const auto characters = Rows(database.Name(), "SELECT ID, AccountID FROM characters");
    ASSERT_FALSE(characters.empty());
    size_t compared = 0;
    for (const auto& character : characters) {
        const uint32_t characterId = static_cast<uint32_t>(std::stoul(character[0]));
        const uint32_t accountId = static_cast<uint32_t>(std::stoul(character[1]));
        SCOPED_TRACE("character " + character[0]);
        for (const PlayerItem& stored : LoadItems(accountId, characterId)) {
            if (stored.location != ItemLocation::Equipped) continue;
            const int piece = PieceOfSlot(stored.slot);
            ASSERT_GE(piece, 0);
            ItemData built{};
            // The profession comes from the stored item itself, so the rebuilt piece is compared
            // against the variant made for that character.
            ASSERT_TRUE(defs.CreateArmorPiece("Starter", built, piece, static_cast<int32_t>(stored.data.profession)));
            EXPECT_EQ(0, std::memcmp(&built, &stored.data, sizeof built)) << "piece " << piece;
            PacketWriter info;  // a 4-byte name id and two mods
            // 30 bytes of general info, plus a 4-byte name id, plus two mods of 4 bytes each,
            // gives 42 bytes.
            EXPECT_EQ(WriteItemGeneralInfo(stored, info), 30u + 4u + 8u);
            ++compared;
        }
    }
    // Every seeded character is expected to have at least its five equipped pieces.
    EXPECT_GE(compared, 5 * characters.size());
    // The load query takes the character's own items, plus account-owned items whose OwnerCID is
    // below 10.
    EXPECT_NE(CoreLog().find("LOAD: SELECT ID, Data, ItemLocType FROM items WHERE (OwnerCID=" + characters[0][0] +
                             " AND OwnerAID=0) OR (OwnerAID=" + characters[0][1] + " AND OwnerCID<10)"),
              std::string::npos);
    EXPECT_EQ(CoreLog().find("[-]"), std::string::npos) << CoreLog();
}

// Dropping sd_armor_sets makes Load return -1 after the definitions step has already logged, so
// the index step is never reached. Its completion must still be freed.
TEST_F(ItemsDb, ATableThatCannotBeReadFailsTheLoad) {
    test::ScopedTestDatabase database("items_broken", true);
    ASSERT_TRUE(Open(database));
    ASSERT_TRUE(test::RunSql(database.Name(), "DROP TABLE sd_armor_sets"));
    ItemDefManager defs;
    EXPECT_EQ(defs.Load(db_, core_), -1);
    const std::string log = CoreLog();
    EXPECT_NE(log.find("[+]  Loaded: 10 item definitions."), std::string::npos);
    EXPECT_NE(log.find("[!]  Could not load the armour sets from db. [File: ..\\src\\ItemDefManager, Function: "
                       "ItemDefManager::Load(), Line: "),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("All indexes created."), std::string::npos);
    EXPECT_EQ(db_.ResultCount(), 0u);
}

// Each body byte is i*7+serial truncated to 8 bits, so every item's body is different. For serial
// 401, byte 0 is 401 mod 256 = 0x91. This lets a mixed-up round trip show up in memcmp.
PlayerItem MakeItem(uint32_t accountId, uint32_t characterId, uint32_t serial, uint8_t location, uint8_t slot) {
    PlayerItem item;
    item.accountId = accountId;
    item.characterId = characterId;
    item.serial = serial;
    item.location = location;
    item.slot = slot;
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&item.data);
    for (size_t i = 0; i < sizeof item.data; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + serial);
    return item;
}

// Each stored ID is account, character and serial as little-endian 32-bit words; for example
// 07000000 2A000000 91010000 is 7, 42, 401. The location word keeps the slot in its top byte:
// 6<<24 + 3 = 100663299, while 200<<24 + 3 exceeds 2^31 and reads back from the INT column as
// -939524093. For storage, character id 12 gives OwnerCID 0 and ids 1 and 2 are kept.
TEST_F(ItemsDb, SavedItemsComeBackWithIdsBodiesLocationsAndOwners) {
    test::ScopedTestDatabase database("items_roundtrip", false);
    ASSERT_TRUE(Open(database));
    const std::vector<PlayerItem> saved = {
        MakeItem(7, 42, 401, ItemLocation::Equipped, 6),    // the character's own
        MakeItem(7, 42, 402, ItemLocation::Equipped, 200),  // a location word above 2^31
        MakeItem(7, 12, 403, ItemLocation::Storage, 0),     // storage, no pane: OwnerCID 0
        MakeItem(7, 1, 404, ItemLocation::Storage, 0),      // storage pane 1
        MakeItem(7, 43, 405, ItemLocation::Bag, 0),         // another character
        MakeItem(8, 2, 406, ItemLocation::Storage, 0),      // another account's storage
    };
    for (const PlayerItem& item : saved) EXPECT_NE(SaveItem(item, db_, core_), 0u);
    ASSERT_TRUE(test::UpdateUntilIdle(db_));
    EXPECT_EQ(db_.ResultCount(), 0u);
    EXPECT_NE(CoreLog().find("Saving item..."), std::string::npos);
    EXPECT_NE(CoreLog().find("Saving to Storage!"), std::string::npos);

    const auto owners =
        Rows(database.Name(), "SELECT HEX(ID), Size, ItemLocType, OwnerCID, OwnerAID FROM items ORDER BY ID");
    const std::map<std::string, std::vector<std::string>> expected = {
        {"070000002A00000091010000", {"200", "100663299", "42", "0"}},
        {"070000002A00000092010000", {"200", "-939524093", "42", "0"}},
        {"070000000C00000093010000", {"200", "2", "0", "7"}},
        {"070000000100000094010000", {"200", "2", "1", "7"}},
        {"070000002B00000095010000", {"200", "0", "43", "0"}},
        {"080000000200000096010000", {"200", "2", "2", "8"}},
    };
    ASSERT_EQ(owners.size(), expected.size());
    for (const auto& row : owners) {
        ASSERT_TRUE(expected.count(row[0])) << row[0];
        EXPECT_EQ(std::vector<std::string>(row.begin() + 1, row.end()), expected.at(row[0])) << row[0];
    }

    // Loading character 42 of account 7 returns 401 and 402 (its own items) and 403 and 404 (the
    // account's storage with OwnerCID 0 and 1). It excludes 405, which belongs to character 43,
    // and 406, which belongs to account 8. saved[serial-401] finds each item's original.
    const std::vector<PlayerItem> loaded = LoadItems(7, 42);
    std::set<uint32_t> serials;
    for (const PlayerItem& item : loaded) {
        serials.insert(item.serial);
        const PlayerItem& original = saved[item.serial - 401];
        EXPECT_EQ(item.ItemId(), original.ItemId());
        EXPECT_EQ(0, std::memcmp(&item.data, &original.data, sizeof item.data));
        EXPECT_EQ(item.location, original.location);
        EXPECT_EQ(item.slot, original.slot);
        EXPECT_EQ(item.inDatabase, 1);
    }
    EXPECT_EQ(serials, (std::set<uint32_t>{401, 402, 403, 404}));
}

// The seed makes rand repeat a serial, yet NewItemIds must still hand out five distinct ids. If it
// did not, a duplicate ID would make a save fail, and fewer than five items would load back.
TEST_F(ItemsDb, EveryItemOfOneCreationIsStored) {
    test::ScopedTestDatabase database("items_creation", false);
    ASSERT_TRUE(Open(database));
    const std::vector<PlayerItem> loaded = LoadItems(4, 1);
    ASSERT_TRUE(loaded.empty());

    const unsigned seed = test::SeedWithRepeatedSerial();
    ASSERT_NE(seed, 0u);
    std::srand(seed);  // the second draw repeats the first
    std::vector<PlayerItem> pieces(5);
    ASSERT_TRUE(NewItemIds(std::span<PlayerItem>(pieces), 4, 1, loaded));
    for (PlayerItem& piece : pieces) {
        piece.location = ItemLocation::Storage;
        SaveItem(piece, db_, core_);
    }
    ASSERT_TRUE(test::UpdateUntilIdle(db_));
    // A save rejected by the database is recorded in the query log as "Query Failed".
    EXPECT_EQ(QueryLog().find("Query Failed"), std::string::npos) << QueryLog();
    EXPECT_EQ(LoadItems(4, 1).size(), 5u);
}

TEST_F(ItemsDb, RowsWithNullOrShortColumnsAreSkipped) {
    test::ScopedTestDatabase database("items_damaged", false);
    ASSERT_TRUE(Open(database));
    // The schema keeps such rows out; a looser table shows what the reader does with them.
    const std::string body = "0x" + std::string(400, '1');
    std::string error;
    // Dropping the primary key and allowing NULL lets the table hold five damaged rows: NULL ID, a
    // 4-byte ID, NULL Data, 2-byte Data, and NULL ItemLocType. Only the first row is valid.
    ASSERT_TRUE(test::RunSql(database.Name(),
                             "ALTER TABLE items DROP PRIMARY KEY, MODIFY ID VARBINARY(12) NULL, "
                             "MODIFY Data VARBINARY(200) NULL, MODIFY ItemLocType INT NULL;"
                             "INSERT INTO items (ID, Data, ItemLocType, OwnerCID, OwnerAID) VALUES "
                             "(0x050000002A00000091010000, " +
                                 body +
                                 ", 3, 42, 0),"
                                 "(NULL, " +
                                 body +
                                 ", 3, 42, 0),"
                                 "(0x0500002A, " +
                                 body +
                                 ", 3, 42, 0),"
                                 "(0x050000002A00000092010000, NULL, 3, 42, 0),"
                                 "(0x050000002A00000093010000, 0x1111, 3, 42, 0),"
                                 "(0x050000002A00000094010000, " +
                                 body + ", NULL, 42, 0)",
                             nullptr, &error))
        << error;
    const std::vector<PlayerItem> loaded = LoadItems(5, 42);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].serial, 401u);
    // The surviving row's body is all 0x11 bytes, so its first item id byte is 0x11.
    EXPECT_EQ(loaded[0].data.itemId[0], 0x11);
    const std::string log = CoreLog();
    size_t warnings = 0;
    // Each search restarts just past the previous hit, so every warning line is counted once; one
    // is expected for each of the five damaged rows.
    for (size_t at = log.find("[-]  Skipped a player item"); at != std::string::npos;
         at = log.find("[-]  Skipped a player item", at + 1)) {
        ++warnings;
    }
    EXPECT_EQ(warnings, 5u) << log;
}

}  // namespace
}  // namespace zelk
