// ItemDefManager: the records of the sd_ tables (row reading with its limits, sorting,
// compression) and the lookups. Main thread only. Loading from the database is in
// ItemDefLoad.cpp, building items in BuildItem.cpp.
#include "items/ItemDefManager.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <string>

#include "items/HexToBytes.h"

namespace zelk {

namespace {

constexpr const char* kSource = "..\\src\\ItemDefManager";

// Column i of row; NULL and missing columns read as empty.
std::string_view Column(const DefRow& row, size_t i) {
    // A column past the end of a short row and a SQL NULL both give an empty view, so the length
    // checks and parses below see zero-length text.
    if (i >= row.size() || !row[i]) return {};
    // The view points into the row's own string; each record field copies it into a std::string of
    // its own.
    return *row[i];
}

// Decimal text as a C atoi would read it (leading blanks, a sign, digits), clamped to 32 bits.
int32_t ParseInt32(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Reading stops once the value passes 2147483648, so the 64-bit sum cannot overflow;
        // "-2147483648" still becomes the 32-bit minimum, and "99999999999" is clamped to
        // 2147483647.
        if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) break;
    }
    if (negative) value = -value;
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// The first n characters of text, padded with zero characters when it is shorter.
std::string FixedWidth(std::string_view text, size_t n) {
    // "AB" with n = 4 becomes AB and two zero characters, and "ABCDEF" becomes ABCD; HexToBytes
    // stops at a zero character, so each padded byte reads as 0.
    std::string out(text.substr(0, n));
    out.resize(n, '\0');
    return out;
}

// Used only to name the table in skipped-row warnings.
const char* TableName(ItemDefManager::Table table) {
    switch (table) {
        case ItemDefManager::Table::NameIds:
            return "sd_item_name_ids";
        case ItemDefManager::Table::Mods:
            return "sd_item_mods";
        case ItemDefManager::Table::ItemIds:
            return "sd_item_ids";
        case ItemDefManager::Table::Templates:
            return "sd_item_templates";
        case ItemDefManager::Table::ArmorSets:
            return "sd_armor_sets";
    }
    return "?";
}

template <class T>
void SortByFirstCharacter(std::vector<T>& records) {
    // Stable, so rows with the same first character keep their table order, and the Find methods,
    // which take the first exact match, still pick the earliest loaded duplicate. Bytes from 0x80
    // up are negative here and sort before every ASCII name.
    std::stable_sort(records.begin(), records.end(), [](const T& a, const T& b) {
        // std::string::operator[] at size() is the terminating zero, so an empty name sorts as 0.
        return static_cast<signed char>(a.name[0]) < static_cast<signed char>(b.name[0]);
    });
}

bool StartsVariable(std::string_view text) {
    // A leading 'x' or 'X' marks a fixed template column as supplied by a parameter instead of by
    // its hex text.
    return !text.empty() && (text[0] == 'x' || text[0] == 'X');
}

bool NameIsVariable(std::string_view text) {
    // Name columns also count as variable when they start with a lowercase 't'; an uppercase 'T'
    // does not.
    return StartsVariable(text) || (!text.empty() && text[0] == 't');
}

}  // namespace

size_t ItemTemplate::Width(size_t field) {
    // Graphical options take 2 bytes and color 3, as in ItemData; every other field is one byte,
    // so the texts are 4, 6 or 2 characters.
    if (field == kGraphicalOptions) return 2;
    if (field == kColor) return 3;
    return 1;
}

const char* ItemTemplate::Label(size_t field) {
    static const char* const kLabels[kFixedFields] = {"graphical options",
                                                      "upgrade component",
                                                      "color",
                                                      "u1",
                                                      "u2",
                                                      "u3",
                                                      "uniqueness",
                                                      "u4",
                                                      "rarity",
                                                      "u5",
                                                      "u6",
                                                      "u7",
                                                      "u8",
                                                      "u9",
                                                      "u10",
                                                      "u11",
                                                      "u12",
                                                      "u13"};
    return field < kFixedFields ? kLabels[field] : "?";
}

void ItemDefManager::Warn(const char* function, int line, const char* format, ...) const {
    if (log_ == nullptr) return;
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring vsnprintf consumes the argument list it is given, so it works on a copy and
    // args stays intact for the real formatting.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // std::string keeps room for its terminator, so size + 1 lets vsnprintf write all n characters
    // and the zero; a format error makes n negative and an empty Warning is still logged.
    if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    log_->SetLocation(kSource, function, line);
    // The finished text goes in through "%s", so a percent sign in a name is printed, not read as
    // a format.
    log_->Warning("%s", text.c_str());
}

void ItemDefManager::Success(const char* text) const {
    if (log_ != nullptr) log_->Success("%s", text);
}

void ItemDefManager::Clear() {
    nameIds_.clear();
    mods_.clear();
    itemIds_.clear();
    armorSets_.clear();
    templates_.clear();
}

bool ItemDefManager::AddRow(Table table, const DefRow& row) {
    // The first column of every table is the name; texts that do not fit their field skip the
    // row rather than being cut, so that no half-read definition is ever used.
    const std::string_view name = Column(row, 0);
    // Limits count the column's bytes; the warning quotes the name cut to kSetText characters, and
    // Load does not count a skipped row.
    auto fits = [&](size_t column, const char* columnName, size_t limit) {
        if (Column(row, column).size() <= limit) return true;
        Warn("ItemDefManager::Load", __LINE__, "Skipped a row of %s: %s is longer than %zu characters. Name: %s",
             TableName(table), columnName, limit, std::string(name.substr(0, ItemDefLimits::kSetText)).c_str());
        return false;
    };

    switch (table) {
        case Table::NameIds: {
            // 40 hex digits are the 20 name-id bytes an item body uses at most.
            if (!fits(0, "Name", ItemDefLimits::kName) || !fits(1, "ID", ItemDefLimits::kNameIdHex)) return false;
            NameIdEntry entry;
            entry.name = name;
            entry.id = Column(row, 1);
            // Two digits per byte, with the last digit dropped when the count is odd: a 5-digit id
            // gives byteLength 2.
            entry.byteLength = static_cast<uint16_t>(entry.id.size() / 2);
            nameIds_.push_back(std::move(entry));
            return true;
        }
        case Table::Mods: {
            if (!fits(0, "Name", ItemDefLimits::kName)) return false;
            // The id column is cut or zero-padded to 4 characters instead of being length-checked,
            // so a long id never skips the row.
            mods_.push_back({std::string(name), FixedWidth(Column(row, 1), 4)});
            return true;
        }
        case Table::ItemIds: {
            if (!fits(0, "Name", ItemDefLimits::kName)) return false;
            // In this table's SELECT, Profession is column 1 and the ID column 2.
            itemIds_.push_back({std::string(name), FixedWidth(Column(row, 2), 4), ParseInt32(Column(row, 1))});
            return true;
        }
        case Table::Templates: {
            // Columns: 0 Name, 1 ItemIdName, 2 Profession, 3 to 20 the eighteen fixed fields, then
            // Quantity at 21, ItemNameID at 22 and mods at 23.
            constexpr size_t kFirstFixed = 3;
            constexpr size_t kQuantity = kFirstFixed + ItemTemplate::kFixedFields;
            if (!fits(0, "Name", ItemDefLimits::kName) || !fits(1, "ItemIdName", ItemDefLimits::kName) ||
                !fits(kQuantity + 1, "ItemNameID", ItemDefLimits::kName) ||
                !fits(kQuantity + 2, "mods", ItemDefLimits::kModText)) {
                return false;
            }
            ItemTemplate entry;
            entry.name = name;
            entry.itemIdName = Column(row, 1);
            entry.profession = ParseInt32(Column(row, 2));
            for (size_t f = 0; f < ItemTemplate::kFixedFields; ++f) {
                // Each fixed column is forced to twice its byte width, for example color to 6
                // characters, so these columns are never length-checked.
                entry.fixed[f].text = FixedWidth(Column(row, kFirstFixed + f), 2 * ItemTemplate::Width(f));
            }
            entry.quantity = ParseInt32(Column(row, kQuantity));
            entry.itemNameId = Column(row, kQuantity + 1);
            entry.mods = Column(row, kQuantity + 2);
            templates_.push_back(std::move(entry));
            return true;
        }
        case Table::ArmorSets: {
            // Set names and piece template strings share the longer kSetText limit; Profession in
            // column 1 is parsed, not checked.
            if (!fits(0, "Name", ItemDefLimits::kSetText)) return false;
            static const char* const kPieceColumns[ArmorSet::kPieces] = {"Head", "Chest", "Arms", "Legs", "Feet"};
            for (size_t p = 0; p < ArmorSet::kPieces; ++p) {
                if (!fits(2 + p, kPieceColumns[p], ItemDefLimits::kSetText)) return false;
            }
            if (!fits(7, "AdditionalMods", ItemDefLimits::kSetText)) return false;
            ArmorSet entry;
            entry.name = name;
            entry.profession = ParseInt32(Column(row, 1));
            for (size_t p = 0; p < ArmorSet::kPieces; ++p) entry.pieces[p] = Column(row, 2 + p);
            entry.additionalMods = Column(row, 7);
            armorSets_.push_back(std::move(entry));
            return true;
        }
    }
    // Only a value outside the enumerators gets here; the row is then dropped with no warning.
    return false;
}

// Sorting moves records, so indexes returned by the Find methods before this call no longer point
// at the same records.
void ItemDefManager::CreateIndexes() {
    SortByFirstCharacter(nameIds_);
    SortByFirstCharacter(mods_);
    SortByFirstCharacter(itemIds_);
    SortByFirstCharacter(armorSets_);
    SortByFirstCharacter(templates_);
    Success("All indexes created.");
}

void ItemDefManager::Compress() {
    // Reads each field's text, so it must run after the rows are added; running it again
    // recomputes the same result from that text.
    for (ItemTemplate& entry : templates_) {
        for (size_t f = 0; f < ItemTemplate::kFixedFields; ++f) {
            TemplateField& field = entry.fixed[f];
            field.variable = StartsVariable(field.text);
            // Zeroed first so a variable field, and the unused bytes of a 1- or 2-byte field, stay
            // zero; color "FF00" and two zero characters give FF 00 00.
            field.bytes = {};
            if (!field.variable) HexToBytes(field.text, field.bytes.data(), ItemTemplate::Width(f));
        }
        entry.itemIdNameVariable = NameIsVariable(entry.itemIdName);
        entry.itemNameIdVariable = NameIsVariable(entry.itemNameId);
    }
    Success("All Item Definitions Compressed.");
}

// Linear scan of the whole array; the index stays valid only until the next Clear, Load or
// CreateIndexes.
int ItemDefManager::FindTemplate(std::string_view name) const {
    for (size_t i = 0; i < templates_.size(); ++i) {
        if (templates_[i].name == name) return static_cast<int>(i);
    }
    Warn("ItemDefManager::FindTemplate", __LINE__, "Item: \"%s\" could not be found. The name is case sensitive.",
         std::string(name).c_str());
    return -1;
}

int ItemDefManager::FindMod(std::string_view name) const {
    for (size_t i = 0; i < mods_.size(); ++i) {
        if (mods_[i].name == name) return static_cast<int>(i);
    }
    Warn("ItemDefManager::FindMod", __LINE__, "Mod Id: \"%s\" could not be found. The name is case sensitive.",
         std::string(name).c_str());
    return -1;
}

// Name and profession must both match, so a set defined for another profession is not found; the
// warning names only the set.
int ItemDefManager::FindArmorSet(std::string_view name, int32_t profession) const {
    for (size_t i = 0; i < armorSets_.size(); ++i) {
        if (armorSets_[i].name == name && armorSets_[i].profession == profession) return static_cast<int>(i);
    }
    Warn("ItemDefManager::FindArmorSet", __LINE__, "Armor set: \"%s\" could not be found. The name is case sensitive.",
         std::string(name).c_str());
    return -1;
}

int ItemDefManager::FindNameId(std::string_view name) const {
    for (size_t i = 0; i < nameIds_.size(); ++i) {
        if (nameIds_[i].name == name) return static_cast<int>(i);
    }
    Warn("ItemDefManager::FindNameId", __LINE__, "Item Name Id: \"%s\" could not be found. The name is case sensitive.",
         std::string(name).c_str());
    return -1;
}

int ItemDefManager::FindItemId(std::string_view name, int32_t profession) const {
    for (size_t i = 0; i < itemIds_.size(); ++i) {
        if (itemIds_[i].name == name && itemIds_[i].profession == profession) return static_cast<int>(i);
    }
    Warn("ItemDefManager::FindItemId", __LINE__, "Item Id: \"%s\" could not be found. The name is case sensitive.",
         std::string(name).c_str());
    return -1;
}

}  // namespace zelk
