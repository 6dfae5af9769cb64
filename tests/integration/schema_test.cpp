// The database schema and the development seed against a real MariaDB: every statement the
// server reads and writes runs on them, the seed builds the Starter armour for the professions
// in use, and the guards of the schema refuse rows the server could not use.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TestDatabase.h"

namespace zelk {
namespace {

using test::SqlRow;

class SeededSchema : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(db_.Ok()) << "the seeded database could not be made"; }

    std::vector<SqlRow> Rows(const std::string& sql) {
        std::vector<SqlRow> rows;
        std::string error;
        EXPECT_TRUE(test::RunSql(db_.Name(), sql, &rows, &error)) << sql << "\n" << error;
        return rows;
    }
    std::string Scalar(const std::string& sql) {
        const std::vector<SqlRow> rows = Rows(sql);
        if (rows.empty() || rows[0].empty() || !rows[0][0]) return "<none>";
        return *rows[0][0];
    }
    bool Runs(const std::string& sql, std::string* error = nullptr) {
        return test::RunSql(db_.Name(), sql, nullptr, error);
    }

    test::ScopedTestDatabase db_{"schema_test", true};
};

std::string Text(const SqlRow& row, size_t column) {
    return column < row.size() && row[column] ? *row[column] : "";
}

// The primary profession the server takes from ProfessionHairStyle: the first digit of its
// hexadecimal form, read as a decimal digit (a-f give 0).
int PrimaryProfession(int professionHairStyle) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%x", professionHairStyle);
    return (hex[0] >= '0' && hex[0] <= '9') ? hex[0] - '0' : 0;
}

// Splits at commas, skipping empty pieces.
std::vector<std::string> SplitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text + ",") {
        if (c != ',') {
            part += c;
        } else if (!part.empty()) {
            parts.push_back(part);
            part.clear();
        }
    }
    return parts;
}

TEST_F(SeededSchema, EveryReadOfTheServerRunsAndFindsRows) {
    // Statement, and the fewest rows the seed must give it.
    const std::vector<std::pair<std::string, size_t>> reads = {
        {"SELECT Name, ID FROM sd_item_name_ids", 5},
        {"SELECT Name, ID FROM sd_item_mods", 2},
        {"SELECT Name, Profession, ID FROM sd_item_ids", 5},
        {"SELECT Name, ItemIdName, Profession, GraphicalOptions, UpgradeComponent, Color, UnknownBlock1, "
         "UnknownBlock2, UnknownBlock3, Uniqueness, UnknownBlock4, Rarity, UnknownBlock5, UnknownBlock6, "
         "UnknownBlock7, UnknownBlock8, UnknownBlock9, UnknownBlock10, UnknownBlock11, UnknownBlock12, "
         "UnknownBlock13, Quantity, ItemNameID, mods FROM sd_item_templates",
         1},
        {"SELECT Name, Profession, Head, Chest, Arms, Legs, Feet, AdditionalMods FROM sd_armor_sets", 1},
        {"SELECT zoneID, zoneName, mapID, spawnX, spawnY FROM sd_zone_ids WHERE mapID>0", 2},
        {"SELECT GroupID, GroupName, AllowedCommands, DisallowedCommands FROM group_permissions", 3},
        {"SELECT ID, Data, ItemLocType FROM items WHERE (OwnerCID=2 AND OwnerAID=0) OR (OwnerAID=2 AND OwnerCID<10)",
         5},
        {"SELECT Password FROM accounts WHERE AccountID=2", 1},
        {"SELECT Name, HeightSex, HairSkinColor, ProfessionHairStyle, CampaignFace, SecondProfession, "
         "CharacterType, Level, GroupID FROM characters WHERE ID='2'",
         1},
        {"SELECT Name FROM characters WHERE Name='Alice Arrow' LIMIT 1", 1},
    };
    for (const auto& [sql, fewest] : reads) {
        EXPECT_GE(Rows(sql).size(), fewest) << sql;
    }

    // Every character loads: a row, a zone the server knows, and fixed-width item columns.
    for (const SqlRow& c : Rows("SELECT c.ID, c.Name, z.mapID FROM characters c "
                                "LEFT JOIN sd_zone_ids z ON z.zoneID = c.ZoneID")) {
        EXPECT_GT(std::stoi(Text(c, 2).empty() ? "0" : Text(c, 2)), 0) << Text(c, 1) << " is in no loadable zone";
    }
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM items WHERE LENGTH(ID) <> 12 OR LENGTH(Data) <> 200"), "0");
}

TEST_F(SeededSchema, ZoneWithMapZeroExistsButIsNotLoaded) {
    const std::string unready = Scalar("SELECT zoneID FROM sd_zone_ids WHERE mapID = 0 LIMIT 1");
    ASSERT_NE(unready, "<none>");
    for (const SqlRow& zone : Rows("SELECT zoneID, zoneName, mapID, spawnX, spawnY FROM sd_zone_ids WHERE mapID>0")) {
        EXPECT_NE(Text(zone, 0), unready);
    }
    // Spawn points come back as the floats that were stored.
    EXPECT_EQ(Scalar("SELECT CONCAT(spawnX, ' ', spawnY) FROM sd_zone_ids WHERE zoneID = 1"), "1536 -2240.5");
}

// For every profession a character of the seed has, and profession 1 (ghosts and the start of
// character creation), the Starter set has five pieces whose templates, item ids, name ids
// and mods all exist.
TEST_F(SeededSchema, StarterArmourResolvesForEveryProfessionInUse) {
    std::set<int> professions = {1};
    for (const SqlRow& c : Rows("SELECT ProfessionHairStyle FROM characters")) {
        professions.insert(PrimaryProfession(std::stoi(Text(c, 0))));
    }
    std::set<std::string> mods;
    for (const SqlRow& m : Rows("SELECT Name FROM sd_item_mods")) mods.insert(Text(m, 0));

    for (int profession : professions) {
        SCOPED_TRACE("profession " + std::to_string(profession));
        const std::vector<SqlRow> sets = Rows(
            "SELECT Head, Chest, Arms, Legs, Feet, AdditionalMods FROM sd_armor_sets WHERE Name = 'Starter' "
            "AND Profession = " +
            std::to_string(profession));
        ASSERT_EQ(sets.size(), 1u);
        const std::string additionalMods = Text(sets[0], 5);
        for (size_t piece = 0; piece < 5; ++piece) {
            const std::string pieceText = Text(sets[0], piece);
            SCOPED_TRACE(pieceText);
            const size_t open = pieceText.find('(');
            const std::string templateName = pieceText.substr(0, open);
            const std::vector<SqlRow> templates =
                Rows("SELECT Profession, mods FROM sd_item_templates WHERE Name = '" + templateName + "'");
            ASSERT_EQ(templates.size(), 1u);
            const std::string templateProfession = Text(templates[0], 0);
            // Each parameter names an item id of the template's profession or a name id.
            std::string params = open == std::string::npos ? "" : pieceText.substr(open + 1);
            params = params.substr(0, params.find(')'));
            for (const std::string& param : SplitCommas(params)) {
                const std::string found =
                    Scalar("SELECT (SELECT COUNT(*) FROM sd_item_ids WHERE Name = '" + param +
                           "' AND Profession = " + templateProfession + ") + (SELECT COUNT(*) FROM sd_item_name_ids " +
                           "WHERE Name = '" + param + "')");
                EXPECT_EQ(found, "1") << "parameter " << param;
            }
            // Mods are value,ModName pairs; the names must exist.
            const std::vector<std::string> modList = SplitCommas(Text(templates[0], 1) + additionalMods);
            ASSERT_EQ(modList.size() % 2, 0u);
            for (size_t i = 1; i < modList.size(); i += 2) EXPECT_TRUE(mods.count(modList[i])) << modList[i];
        }
    }
}

// The equipped items of the seed hold what the server builds from the definitions: item id
// bytes of the piece for the character's profession, and the profession at offset 196.
TEST_F(SeededSchema, EquippedItemsMatchTheDefinitions) {
    const std::map<int, std::string> pieceOfSlot = {
        {4, "Helm"}, {2, "Coat"}, {6, "Gloves"}, {3, "Leggings"}, {5, "Boots"}};
    for (const SqlRow& c : Rows("SELECT ID, ProfessionHairStyle, AccountID FROM characters")) {
        const std::string id = Text(c, 0);
        const int profession = PrimaryProfession(std::stoi(Text(c, 1)));
        SCOPED_TRACE("character " + id);
        const std::vector<SqlRow> items = Rows(
            "SELECT ItemLocType, HEX(SUBSTRING(Data, 1, 2)), HEX(SUBSTRING(Data, 197, 4)), HEX(SUBSTRING(ID, 1, 8)) "
            "FROM items WHERE OwnerCID = " +
            id + " AND OwnerAID = 0");
        std::set<int> slots;
        for (const SqlRow& item : items) {
            const long locationWord = std::stol(Text(item, 0));
            ASSERT_EQ(locationWord & 0xFF, 3) << "equipped";
            const int slot = static_cast<int>((locationWord >> 24) & 0xFF);
            slots.insert(slot);
            ASSERT_TRUE(pieceOfSlot.count(slot)) << "slot " << slot;
            EXPECT_EQ(Text(item, 1), Scalar("SELECT UPPER(ID) FROM sd_item_ids WHERE Name = '" + pieceOfSlot.at(slot) +
                                            "' AND Profession = " + std::to_string(profession)));
            char professionLe[9];
            std::snprintf(professionLe, sizeof professionLe, "%02X000000", profession);
            EXPECT_EQ(Text(item, 2), professionLe);
            // The item id starts with the owning account and character as little-endian u32.
            char owner[17];
            std::snprintf(owner, sizeof owner, "%02X000000%02X000000", std::stoi(Text(c, 2)), std::stoi(id));
            EXPECT_EQ(Text(item, 3), owner);
        }
        EXPECT_EQ(slots, (std::set<int>{2, 3, 4, 5, 6}));
    }
}

TEST_F(SeededSchema, AccountsGroupsAndDevelopmentLogins) {
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM accounts WHERE NOT (Password = '' OR Password REGEXP BINARY "
                     "'^[0-9a-f]{64}$')"),
              "0");
    // The logins handed to developers: the stored digest is SHA-256 of the password.
    const std::vector<std::pair<std::string, std::string>> logins = {
        {"admin", "adminpass"}, {"alice", "alicepass"}, {"bob", "bobpass"}, {"newbie", "newbiepass"}};
    for (const auto& [login, password] : logins) {
        EXPECT_EQ(Scalar("SELECT Password = SHA2('" + password + "', 256) FROM accounts WHERE Name = '" + login + "'"),
                  "1")
            << login;
    }
    EXPECT_EQ(Scalar("SELECT c.GroupID FROM characters c JOIN accounts a ON a.AccountID = c.AccountID "
                     "WHERE a.Name = 'admin'"),
              "100");
    EXPECT_EQ(Scalar("SELECT a.Name FROM accounts a LEFT JOIN characters c ON c.AccountID = a.AccountID "
                     "WHERE c.ID IS NULL"),
              "newbie");

    // group id → (allowed, disallowed)
    std::map<std::string, std::pair<std::string, std::string>> groups;
    for (const SqlRow& g :
         Rows("SELECT GroupID, GroupName, AllowedCommands, DisallowedCommands FROM group_permissions")) {
        groups[Text(g, 0)] = {Text(g, 2), Text(g, 3)};
    }
    ASSERT_TRUE(groups.count("100"));
    EXPECT_EQ(groups["100"].first, "all");
    ASSERT_TRUE(groups.count("1"));
    EXPECT_EQ(groups["1"].first, "") << "the players' group allows no restricted command";
    bool allWithExceptions = false;
    for (const auto& [id, lists] : groups) {
        allWithExceptions = allWithExceptions || (lists.first == "all" && !lists.second.empty());
    }
    EXPECT_TRUE(allWithExceptions);
}

TEST_F(SeededSchema, EveryWriteOfTheServerFits) {
    const std::string digest(64, 'a');
    const std::string data(400, '0');
    const std::vector<std::string> writes = {
        // Character creation stores five items; a location word with a slot of 128 or more
        // is written with a signed conversion.
        "INSERT INTO items (ID, Size, Data, ItemLocType, OwnerCID, OwnerAID) VALUES(0x0400000001000000a0010000, 200, "
        "0x" +
            data + ", 2, 1, 4)",
        "INSERT INTO items (ID, Size, Data, ItemLocType, OwnerCID, OwnerAID) VALUES(0x040000000100000001020000, 200, "
        "0x" +
            data + ", -33554429, 1, 4)",
        "UPDATE accounts SET Password=\"" + digest + "\" WHERE (Password=\"\" OR Password=\"" + digest +
            "\") AND AccountID=2 LIMIT 1",
        "UPDATE accounts SET AccessLevel=0, TimeAccountMarked=4294967295 WHERE AccountID=3 AND AccessLevel<=50 LIMIT 1",
        "UPDATE accounts SET AccessLevel=25, TimeAccountMarked=1700000000, DurationOfMark=4294967295 "
        "WHERE AccountID=2 AND AccessLevel<=50 LIMIT 1",
        "INSERT INTO server_events (EventTime, AuthorizedBy, ServerName, Event, Info) VALUES(4294967295, 1, "
        "'ZELK Dev', 'BAN', 'Admin Zelk Admin:1 has banned Bob Healer:3.')",
        "INSERT INTO bug_reports (Comments, ReporterAccountID, Status) VALUES('the door is \\'stuck\\'', 2, 'open')",
        "INSERT INTO access_keys (AccessKey, KeyStatus) VALUES(\"1BBKD4GHJ9KLMNPQRBCD12346\", 0)",
    };
    for (const std::string& sql : writes) {
        std::string error;
        EXPECT_TRUE(Runs(sql, &error)) << sql << "\n" << error;
    }
    EXPECT_EQ(Scalar("SELECT CAST(ItemLocType AS UNSIGNED) & 0xFFFFFFFF FROM items "
                     "WHERE ID = 0x040000000100000001020000"),
              "4261412867");  // location 3, slot 254
    EXPECT_EQ(Scalar("SELECT AccessLevel FROM accounts WHERE Name = 'admin'"), "100");
}

TEST_F(SeededSchema, GuardsRefuseRowsTheServerCouldNotUse) {
    const std::string upperDigest(64, 'A');
    const std::vector<std::string> refused = {
        // A digest in capitals would never match the server's lower-case digest.
        "UPDATE accounts SET Password='" + upperDigest + "' WHERE AccountID = 2",
        "UPDATE accounts SET Password = NULL WHERE AccountID = 2",
        // Character names are unique regardless of letter case.
        "INSERT INTO characters (AccountID, Name, ZoneID) VALUES (4, 'ALICE ARROW', 1)",
        // An item body longer than 200 bytes.
        "INSERT INTO items (ID, Size, Data, ItemLocType, OwnerCID, OwnerAID) VALUES(0x0400000001000000b0010000, 200, "
        "0x" +
            std::string(402, '0') + ", 2, 1, 4)",
        // The same access key twice.
        "INSERT INTO access_keys (AccessKey, KeyStatus) VALUES(\"1BBKD4GHJ9KLMNPQRBCD12346\", 0), "
        "(\"1BBKD4GHJ9KLMNPQRBCD12346\", 0)",
        "INSERT INTO sd_item_ids (Name, Profession, ID) VALUES ('Shield', 1, '01G0')",
    };
    for (const std::string& sql : refused) {
        EXPECT_FALSE(Runs(sql)) << sql;
    }
    // The name check of character creation finds a name in any letter case.
    EXPECT_EQ(Rows("SELECT Name FROM characters WHERE Name='alice arrow' LIMIT 1").size(), 1u);
}

}  // namespace
}  // namespace zelk
