// The records that ItemDefManager keeps, one per row of the sd_ item tables, and the text
// limits of their fields. Plain data, built on the main thread during start-up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelk {

// One result row as text columns; a SQL NULL is an empty optional.
using DefRow = std::vector<std::optional<std::string>>;

namespace ItemDefLimits {
constexpr size_t kName = 99;       // item id, mod, name id and template names
constexpr size_t kSetText = 254;   // armour set name, piece template strings, AdditionalMods
constexpr size_t kModText = 499;   // template mod list
constexpr size_t kNameIdHex = 40;  // name id digits (20 bytes)
}  // namespace ItemDefLimits

// sd_item_ids
struct ItemIdEntry {
    std::string name;
    std::string id;  // the first 4 characters of the column
    int32_t profession = 0;
};

// sd_item_mods
struct ItemModEntry {
    std::string name;
    std::string id;  // the first 4 characters of the column
};

// sd_item_name_ids
struct NameIdEntry {
    std::string name;
    uint16_t byteLength = 0;  // digits of id / 2
    std::string id;           // at most 40 hexadecimal digits
};

// sd_armor_sets
struct ArmorSet {
    static constexpr size_t kPieces = 5;  // 0 Head, 1 Chest, 2 Arms, 3 Legs, 4 Feet

    std::string name;
    int32_t profession = 0;
    std::array<std::string, kPieces> pieces;  // template strings
    std::string additionalMods;
};

// One fixed-width column of a template: the characters read from the table and, once the
// definitions are compressed, either its bytes or the mark that a parameter supplies it.
struct TemplateField {
    std::string text;  // exactly 2 × width characters; a short column is padded with zeros
    std::array<uint8_t, 3> bytes{};
    bool variable = false;
};

// sd_item_templates
struct ItemTemplate {
    // The fixed-width fields in parameter order; the first three are graphicalOptions,
    // upgradeComponent and color, then the fifteen attribute bytes.
    static constexpr size_t kFixedFields = 18;
    static constexpr size_t kGraphicalOptions = 0;
    static constexpr size_t kUpgradeComponent = 1;
    static constexpr size_t kColor = 2;
    static constexpr size_t kFirstAttribute = 3;

    // Byte width and the name used in warnings, by field index.
    static size_t Width(size_t field);
    static const char* Label(size_t field);

    std::string name;
    std::string itemIdName;
    int32_t profession = 0;
    std::array<TemplateField, kFixedFields> fixed;
    int32_t quantity = 0;
    std::string itemNameId;
    std::string mods;
    bool itemIdNameVariable = false;
    bool itemNameIdVariable = false;
};

}  // namespace zelk
