// ItemDefManager: the item definitions of the sd_ tables (name ids, mods, item ids, templates,
// armour sets), loaded once at start-up, and the building of item bodies from template strings
// and armour sets. Main thread only; read-only once loaded. Messages go to the core log.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/LogFile.h"
#include "items/ItemData.h"
#include "items/ItemDefRecords.h"

namespace zelk {

class ZELKDatabase;

class ItemDefManager {
public:
    // The tables in loading order. A row handed to AddRow has the columns of the table's SELECT.
    enum class Table { NameIds, Mods, ItemIds, Templates, ArmorSets };

    explicit ItemDefManager(LogFile* log = nullptr) : log_(log) {}
    ItemDefManager(const ItemDefManager&) = delete;
    ItemDefManager& operator=(const ItemDefManager&) = delete;

    // Where warnings go (none: they are dropped). Load sets it to its log.
    void SetLog(LogFile* log) { log_ = log; }

    // Start-up: queues the five SELECTs one after another, waiting for each by polling
    // database.Update; then CreateIndexes and Compress. Success lines as each table arrives.
    // 0, or -1 with an Error line when a table cannot be read. Definitions loaded earlier are
    // dropped first.
    int Load(ZELKDatabase& database, LogFile& coreLog);

    // Appends the record of one row. NULL columns read as empty. A row whose text does not fit
    // its field is skipped with a Warning and the result is false.
    bool AddRow(Table table, const DefRow& row);
    // Stable sort of every array by the first character of the name (signed byte value);
    // Success "All indexes created.".
    void CreateIndexes();
    // Converts the fixed-width template columns to bytes or marks them variable; Success
    // "All Item Definitions Compressed.".
    void Compress();
    void Clear();

    // Builds the item body of a template string ("Name" or "Name(p1,p2,...)") into item, with
    // extraMods appended to the template's mods. False with a Warning when the item cannot be
    // built; the fields written so far stay.
    bool BuildItem(std::string_view templateString, ItemData& item, std::string_view extraMods) const;
    // Builds piece 0..4 (Head, Chest, Arms, Legs, Feet) of the armour set with that exact name
    // and profession into item (zeroed by the caller).
    bool CreateArmorPiece(std::string_view setName, ItemData& item, int piece, int32_t profession) const;

    // Index of the first exact, case-sensitive match, or -1 with a Warning.
    int FindTemplate(std::string_view name) const;
    int FindMod(std::string_view name) const;
    int FindArmorSet(std::string_view name, int32_t profession) const;
    int FindNameId(std::string_view name) const;
    int FindItemId(std::string_view name, int32_t profession) const;

    const std::vector<NameIdEntry>& NameIds() const { return nameIds_; }
    const std::vector<ItemModEntry>& Mods() const { return mods_; }
    const std::vector<ItemIdEntry>& ItemIds() const { return itemIds_; }
    const std::vector<ItemTemplate>& Templates() const { return templates_; }
    const std::vector<ArmorSet>& ArmorSets() const { return armorSets_; }

private:
    // Formats a Warning on the log with the location of the function that reports it.
    void Warn(const char* function, int line, const char* format, ...) const ZELK_PRINTF(4, 5);
    void Success(const char* text) const;

    bool FillFields(const ItemTemplate& entry, const std::vector<std::string_view>& params, size_t& next,
                    ItemData& item) const;
    bool FillMods(const ItemTemplate& entry, std::string_view extraMods, const std::vector<std::string_view>& params,
                  size_t& next, ItemData& item) const;

    LogFile* log_;
    std::vector<NameIdEntry> nameIds_;
    std::vector<ItemModEntry> mods_;
    std::vector<ItemIdEntry> itemIds_;
    std::vector<ArmorSet> armorSets_;
    std::vector<ItemTemplate> templates_;
};

}  // namespace zelk
