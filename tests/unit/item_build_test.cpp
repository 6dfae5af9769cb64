// Item definitions held in memory: HexToBytes, reading rows (NULL columns, texts longer than
// their fields), the index order, and BuildItem / CreateArmorPiece with their warnings.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "CapturedLog.h"
#include "common/LogFile.h"
#include "items/HexToBytes.h"
#include "items/ItemDefManager.h"

namespace zelk {
namespace {

using test::CapturedLog;

// Allocates n zeroed bytes and lets HexToBytes fill them, so any byte the conversion stops before
// stays 0; the vector's size, not the text's length, sets how many bytes are compared.
std::vector<uint8_t> Hex(std::string_view text, size_t n) {
    std::vector<uint8_t> out(n);
    HexToBytes(text, out.data(), n);
    return out;
}

// Each byte comes from two digits, high nibble first, in either case; at the first non-hex
// character the byte in progress keeps the digits already read ("1G" gives 0x01, "G1" gives 0x00),
// and every later byte keeps its initial zero.
TEST(HexToBytes, PairsInTextOrderEndingAtTheFirstNonDigit) {
    EXPECT_EQ(Hex("1A2B", 2), (std::vector<uint8_t>{0x1A, 0x2B}));
    EXPECT_EQ(Hex("ab0f", 2), (std::vector<uint8_t>{0xAB, 0x0F}));
    EXPECT_EQ(Hex("1G", 1), (std::vector<uint8_t>{0x01}));
    EXPECT_EQ(Hex("G1", 1), (std::vector<uint8_t>{0x00}));
    EXPECT_EQ(Hex("7", 2), (std::vector<uint8_t>{0x07, 0x00}));  // past the end: no digits
}

// A template row: Name, ItemIdName, Profession, 18 fixed columns, Quantity, ItemNameID, mods.
DefRow TemplateRow(const std::string& name, const std::string& itemIdName, int profession,
                   const std::string& graphicalOptions, const std::string& itemNameId, const std::string& mods,
                   const std::string& color = "000000", const std::string& rarity = "00") {
    // The row has 24 columns: indices 0–2 are the name, item id name and profession, 3–20 the 18
    // fixed-width columns (graphical options, upgrade, color and 15 attributes), 21 the quantity,
    // 22 the name id and 23 the mod text; NullColumnsReadAsEmpty relies on these positions.
    DefRow row = {name, itemIdName, std::to_string(profession), graphicalOptions, "00", color};
    // Column 6 + i feeds attributes[i]: the Fixed case puts rarity "05" at i == 5 and reads it
    // back from attributes[5].
    for (int i = 0; i < 15; ++i) row.push_back(i == 5 ? rarity : "00");  // u1 u2 u3 uniqueness u4 rarity ...
    row.push_back("1");
    row.push_back(itemNameId);
    row.push_back(mods);
    return row;
}

// Each repeat is one value/name pair ending in a comma, so 30 and 31 repeats sit exactly at and
// one past the 30-mod limit.
std::string RepeatMod(int count) {
    std::string mods;
    for (int i = 0; i < count; ++i) mods += "0001,ModA,";
    return mods;
}

class ItemBuild : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before any AddRow so that everything logged during setup and by the tests is
        // captured.
        defs.SetLog(&captured.log);
        using T = ItemDefManager::Table;
        ASSERT_TRUE(defs.AddRow(T::NameIds, {"HelmName", "8A1F0100"}));
        ASSERT_TRUE(defs.AddRow(T::NameIds, {"Short", "77"}));
        ASSERT_TRUE(defs.AddRow(T::Mods, {"ModA", "A001"}));
        ASSERT_TRUE(defs.AddRow(T::Mods, {"ModB", "A002"}));
        // The two xyz rows differ only in profession, and the profession 2 row is added first;
        // Starter(xyz) expects 0x0110, so the lookup must match the template's profession, not
        // take the first name match.
        ASSERT_TRUE(defs.AddRow(T::ItemIds, {"xyz", "2", "0220"}));
        ASSERT_TRUE(defs.AddRow(T::ItemIds, {"xyz", "1", "0110"}));
        ASSERT_TRUE(defs.AddRow(T::ItemIds, {"Helm", "1", "0111"}));
        // itemIdName variable: Starter(xyz) looks xyz up with profession 1.
        ASSERT_TRUE(defs.AddRow(T::Templates, TemplateRow("Starter", "xItem", 1, "0000", "HelmName", "")));
        // graphicalOptions the only variable field, no mods.
        ASSERT_TRUE(defs.AddRow(T::Templates, TemplateRow("Graphic", "Helm", 1, "xxxx", "HelmName", "")));
        // Nothing variable; its mod text ends with a comma so that additional mods can follow.
        ASSERT_TRUE(defs.AddRow(T::Templates,
                                TemplateRow("Fixed", "Helm", 1, "1234", "HelmName", "0005,ModA,", "ABCDEF", "05")));
        // Both "xxxx" and "XXXX" mark a variable mod value, and each one is filled from its own
        // template parameter.
        ASSERT_TRUE(
            defs.AddRow(T::Templates, TemplateRow("TwoX", "Helm", 1, "0000", "HelmName", "xxxx,ModA,XXXX,ModB,")));
        // A value that mixes digits and x is neither fixed nor variable, and the build must refuse
        // it.
        ASSERT_TRUE(defs.AddRow(T::Templates, TemplateRow("BadX", "Helm", 1, "0000", "HelmName", "12xx,ModA,")));
        // Three digits where a mod value needs four.
        ASSERT_TRUE(defs.AddRow(T::Templates, TemplateRow("ShortMod", "Helm", 1, "0000", "HelmName", "005,ModA,")));
        ASSERT_TRUE(defs.AddRow(T::Templates, TemplateRow("Thirty", "Helm", 1, "0000", "Short", RepeatMod(30))));
        ASSERT_TRUE(defs.AddRow(T::Templates, TemplateRow("ThirtyOne", "Helm", 1, "0000", "Short", RepeatMod(31))));
        // No ItemIds row is named Boots, so this template exists but fails at the item id lookup.
        ASSERT_TRUE(defs.AddRow(T::Templates, TemplateRow("NoSuchItem", "Boots", 1, "0000", "HelmName", "")));
        // Column 0 is the set name, 1 the profession, 2–6 pieces 0–4 for CreateArmorPiece, and 7
        // the mods added after a piece's own mods; piece 1 carries a parameter, so set pieces go
        // through the same template parsing as BuildItem.
        ASSERT_TRUE(defs.AddRow(
            T::ArmorSets, {"Starter", "1", "Fixed", "Starter(xyz)", "Graphic(1A2B)", "Fixed", "Fixed", "0010,ModB"}));
        defs.CreateIndexes();
        defs.Compress();
        // Discards what setup logged, so each case's Take sees only its own lines.
        captured.Take();
    }

    CapturedLog captured;
    ItemDefManager defs;
};

struct BuildCase {
    const char* templateString;
    const char* extraMods;
    bool ok;
    const char* warning;  // a line the build must log; "" for none
    // Runs on the built item after the log check; null for cases that only expect failure.
    std::function<void(const ItemData&)> check;
};

TEST_F(ItemBuild, TemplateStringsParametersAndMods) {
    // All cases share one manager, and each starts from a zeroed ItemData, so any field a case
    // does not set reads 0.
    const std::vector<BuildCase> cases = {
        {"Starter(xyz)", "", true, "",
         [](const ItemData& d) {
             EXPECT_EQ(d.itemId[0], 0x01);  // the xyz of the template's profession, not of profession 2
             EXPECT_EQ(d.itemId[1], 0x10);
             // HelmName's eight hex digits 8A1F0100 become four bytes, and nameIdLength counts
             // bytes.
             EXPECT_EQ(d.nameIdLength, 4);
             EXPECT_EQ(0, std::memcmp(d.nameId, "\x8A\x1F\x01\x00", 4));
             EXPECT_EQ(d.quantity, 1);
             EXPECT_EQ(d.profession, 1u);
             EXPECT_EQ(d.modCount, 0);
         }},
        {"Graphic(1A2B)", "0010,ModB", true, "",
         [](const ItemData& d) {
             // The template's "xxxx" is replaced by the parameter 1A2B read as hex, two digits per
             // byte; the three digits of "1A2" cannot fill it and that build fails.
             EXPECT_EQ(d.graphicalOptions[0], 0x1A);
             EXPECT_EQ(d.graphicalOptions[1], 0x2B);
             EXPECT_EQ(d.modCount, 0) << "no template mods: the additional mods are not used";
         }},
        {"Graphic(1A2)", "", false, "Template parameter incorrect for graphical options: Param: 1A2", nullptr},
        {"Graphic", "", true, "Not enough parameters in template.",
         [](const ItemData& d) {
             // With no parameters the build still succeeds but logs a warning, and the x
             // characters are copied as their own byte values.
             EXPECT_EQ(d.graphicalOptions[0], 'x');  // the template's own characters
             EXPECT_EQ(d.graphicalOptions[1], 'x');
         }},
        {"Fixed()", "", false, "Item template invalid", nullptr},
        {"Fixed(a)", "", true, "",
         [](const ItemData& d) {
             // Fixed has no variable fields, so the parameter "a" is ignored, whereas empty
             // parentheses are refused as an invalid template; the fixed "1234" gives 0x12 0x34.
             EXPECT_EQ(d.graphicalOptions[0], 0x12);
             EXPECT_EQ(d.graphicalOptions[1], 0x34);
             EXPECT_EQ(0, std::memcmp(d.color, "\xAB\xCD\xEF", 3));
             EXPECT_EQ(d.attributes[5], 0x05);  // rarity
         }},
        {"Fixed", "0010,ModB", true, "",
         [](const ItemData& d) {
             ASSERT_EQ(d.modCount, 2);
             // A mod is four bytes: its two-byte hex value, then the mod's id from the Mods table
             // (ModA is A001); the template's mods come first, the extra mods after them.
             EXPECT_EQ(0, std::memcmp(d.mods[0], "\x00\x05\xA0\x01", 4));
             EXPECT_EQ(0, std::memcmp(d.mods[1], "\x00\x10\xA0\x02", 4));
         }},
        {"starter(xyz)", "", false, "Item: \"starter\" could not be found. The name is case sensitive.", nullptr},
        {"NoSuchItem", "", false, "Item Id: \"Boots\" could not be found. The name is case sensitive.", nullptr},
        {"Fixed", "0010,ModC", false, "Mod Id: \"ModC\" could not be found. The name is case sensitive.", nullptr},
        {"BadX", "", false, "Improper X designation in mod.", nullptr},
        {"ShortMod", "", false, "Item Creation failed. Mod values are incorrect. Param: 005", nullptr},
        // Each variable mod takes a parameter of its own.
        {"TwoX(0001,,0002)", "", true, "",
         [](const ItemData& d) {
             // The values fill the variable mods in order; the empty field between them is
             // accepted.
             ASSERT_EQ(d.modCount, 2);
             EXPECT_EQ(0, std::memcmp(d.mods[0], "\x00\x01\xA0\x01", 4));
             EXPECT_EQ(0, std::memcmp(d.mods[1], "\x00\x02\xA0\x02", 4));
         }},
        {"TwoX(0001)", "", false, "Improper amount of mod parameters.", nullptr},
        {"TwoX(0001,002)", "", false, "Mod template variables not proper length. MOD: 002", nullptr},
        {"Thirty", "", true, "", [](const ItemData& d) { EXPECT_EQ(d.modCount, 30); }},
        {"ThirtyOne", "", false, "Item Creation failed. More than 30 mods. Item: ThirtyOne", nullptr},
    };
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.templateString);
        ItemData item{};
        // The return value alone reports success; a warning can come with a successful build, as
        // the parameterless Graphic case shows.
        EXPECT_EQ(defs.BuildItem(c.templateString, item, c.extraMods), c.ok);
        const std::string log = captured.Take();
        // Warnings are matched with their "[-]  " marker and its two spaces; a case with no
        // warning must log no marked line at all.
        if (*c.warning != '\0') {
            EXPECT_NE(log.find(std::string("[-]  ") + c.warning), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("[-]"), std::string::npos) << log;
        }
        if (c.check) c.check(item);
    }
}

TEST_F(ItemBuild, ArmorPiecesComeFromTheSetOfThatNameAndProfession) {
    ItemData head{};
    // Piece 0 of Starter is Fixed, whose own 0005,ModA comes first, so the set's 0010,ModB lands
    // in mods[1].
    ASSERT_TRUE(defs.CreateArmorPiece("Starter", head, 0, 1));
    ASSERT_EQ(head.modCount, 2) << "the set's AdditionalMods follow the template's mods";
    EXPECT_EQ(0, std::memcmp(head.mods[1], "\x00\x10\xA0\x02", 4));

    ItemData chest{};
    ASSERT_TRUE(defs.CreateArmorPiece("Starter", chest, 1, 1));
    // Piece 1 is Starter(xyz), item id 0110; a Fixed piece would read 0x11 here.
    EXPECT_EQ(chest.itemId[1], 0x10);

    // The set name is case sensitive, its only row has profession 1 and its pieces run 0–4, so
    // each call fails and logs the name and piece.
    for (const auto& [name, piece, profession] :
         std::vector<std::tuple<const char*, int, int>>{{"starter", 0, 1}, {"Starter", 0, 2}, {"Starter", 5, 1}}) {
        ItemData item{};
        EXPECT_FALSE(defs.CreateArmorPiece(name, item, piece, profession));
        EXPECT_NE(captured.Take().find("Armor piece creation failed. Name: " + std::string(name) +
                                       " Piece: " + std::to_string(piece)),
                  std::string::npos);
    }
}

TEST_F(ItemBuild, NullColumnsReadAsEmpty) {
    using T = ItemDefManager::Table;
    DefRow row = TemplateRow("Nulls", "Helm", 1, "0000", "HelmName", "");
    // Indices 3–20 are every fixed-width column; 23 is the mod text.
    for (size_t i = 3; i < 21; ++i) row[i].reset();  // every fixed-width column
    row[23].reset();                                 // mods
    ASSERT_TRUE(defs.AddRow(T::Templates, row));
    ASSERT_TRUE(defs.AddRow(T::NameIds, {"NullId", std::nullopt}));
    ASSERT_TRUE(defs.AddRow(T::Templates, TemplateRow("NullName", "Helm", 1, "0000", "NullId", "")));
    defs.Compress();

    ItemData item;
    // Filling with 0xEE shows that NULL columns write zeros rather than leave the target
    // untouched.
    std::memset(&item, 0xEE, sizeof item);
    ASSERT_TRUE(defs.BuildItem("Nulls", item, "0010,ModB"));
    EXPECT_EQ(0, std::memcmp(item.graphicalOptions, "\0\0\0\0\0\0", 6)) << "graphical options, upgrade, color";
    // attributes[14] comes from column 20, the last fixed-width one.
    EXPECT_EQ(item.attributes[14], 0);
    // With NULL mod text there are no template mods, and as in the Graphic case the extra mods are
    // then not added.
    EXPECT_EQ(item.modCount, 0);

    ItemData named{};
    ASSERT_TRUE(defs.BuildItem("NullName", named, ""));
    // A NULL name id gives length 0 instead of a failed build.
    EXPECT_EQ(named.nameIdLength, 0);
}

TEST_F(ItemBuild, TextsLongerThanTheirFieldsSkipTheRow) {
    using T = ItemDefManager::Table;
    const std::string name100(100, 'n');
    struct Case {
        T table;
        DefRow row;
        const char* expected;
    };
    // Each value is one character past its column's limit (the name 100 against 99, the mods 500
    // against 499, Arms 255 against 254), except the ID, whose 42 digits are two past 40.
    const std::vector<Case> refused = {
        {T::ItemIds, {name100, "1", "0110"}, "sd_item_ids: Name is longer than 99 characters."},
        {T::NameIds, {"LongId", std::string(42, 'A')}, "sd_item_name_ids: ID is longer than 40 characters."},
        {T::Templates, TemplateRow("LongMods", "Helm", 1, "0000", "HelmName", std::string(500, ',')),
         "sd_item_templates: mods is longer than 499 characters."},
        {T::ArmorSets,
         {"Long", "1", "Fixed", "Fixed", std::string(255, 'F'), "Fixed", "Fixed", ""},
         "sd_armor_sets: Arms is longer than 254 characters."},
    };
    for (const Case& c : refused) {
        // A refused row is not added; AddRow returns false and the log names the table and column.
        EXPECT_FALSE(defs.AddRow(c.table, c.row));
        EXPECT_NE(captured.Take().find(std::string("[-]  Skipped a row of ") + c.expected), std::string::npos)
            << c.expected;
    }
    // Exactly at the limits is fine.
    EXPECT_TRUE(defs.AddRow(T::ItemIds, {std::string(99, 'n'), "1", "0110"}));
    EXPECT_TRUE(defs.AddRow(T::NameIds, {"LongestId", std::string(40, 'A')}));
    // 254 characters are accepted in the name, Arms and mod columns alike.
    EXPECT_TRUE(defs.AddRow(T::ArmorSets, {std::string(254, 'S'), "1", "Fixed", "Fixed", std::string(254, 'F'), "Fixed",
                                           "Fixed", std::string(254, ',')}));
    // The refused template never reached the table.
    EXPECT_EQ(defs.FindTemplate("LongMods"), -1);
    // 40 hex digits are stored as 20 bytes, so byteLength counts bytes, not characters.
    EXPECT_EQ(defs.NameIds().back().byteLength, 20);
}

TEST(ItemDefManager, IndexesSortStablyByTheFirstCharacterAsASignedByte) {
    ItemDefManager defs;
    // "\xC4x" starts with -60 as a signed char and sorts first, the empty name sorts as 0 between
    // it and "A", and b1 and b2 share a first character and keep the order they were added in.
    for (const char* name : {"b1", "A", "a", "\xC4x", "B", "b2", ""}) {
        ASSERT_TRUE(defs.AddRow(ItemDefManager::Table::Mods, {name, "0000"}));
    }
    defs.CreateIndexes();
    std::vector<std::string> order;
    for (const ItemModEntry& mod : defs.Mods()) order.push_back(mod.name);
    EXPECT_EQ(order, (std::vector<std::string>{"\xC4x", "", "A", "B", "a", "b1", "b2"}));
}

}  // namespace
}  // namespace zelk
