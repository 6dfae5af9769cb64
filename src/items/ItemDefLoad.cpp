// ItemDefManager::Load: reads the five sd_ tables at start-up through the database pool,
// waiting for each statement by polling, then sorts and compresses the definitions.
// Main thread only, during start-up.
#include <mysql.h>

#include <thread>

#include "db/ZELKDatabase.h"
#include "items/ItemDefManager.h"

namespace zelk {

namespace {

constexpr const char* kSource = "..\\src\\ItemDefManager";

struct TableLoad {
    ItemDefManager::Table table;
    const char* statement;
    const char* loaded;   // Success line with the number of records
    const char* failure;  // Error line
};

const TableLoad kLoads[] = {
    {ItemDefManager::Table::NameIds, "SELECT Name, ID FROM sd_item_name_ids", "Loaded: %d Name ID's.",
     "Could not load the item names from db."},
    {ItemDefManager::Table::Mods, "SELECT Name, ID FROM sd_item_mods", "Loaded: %d item mods.",
     "Could not load the item mods from db."},
    {ItemDefManager::Table::ItemIds, "SELECT Name, Profession, ID FROM sd_item_ids", "Loaded: %d item ID's.",
     "Could not load the item id's from db."},
    {ItemDefManager::Table::Templates,
     "SELECT Name, ItemIdName, Profession, GraphicalOptions, UpgradeComponent, Color, UnknownBlock1, "
     "UnknownBlock2, UnknownBlock3, Uniqueness, UnknownBlock4, Rarity, UnknownBlock5, UnknownBlock6, "
     "UnknownBlock7, UnknownBlock8, UnknownBlock9, UnknownBlock10, UnknownBlock11, UnknownBlock12, "
     "UnknownBlock13, Quantity, ItemNameID, mods FROM sd_item_templates",
     "Loaded: %d item definitions.", "Could not load the item definitions from db."},
    {ItemDefManager::Table::ArmorSets,
     "SELECT Name, Profession, Head, Chest, Arms, Legs, Feet, AdditionalMods FROM sd_armor_sets",
     "Loaded: %d armor sets.", "Could not load the armour sets from db."},
};

// Queues statement and calls Update until its completion exists. Null only when the pool has
// no connection, so that nothing could ever run the statement.
QueryResult* QueueAndWait(ZELKDatabase& database, const char* statement, uint32_t& id) {
    id = database.Query(statement);
    for (;;) {
        if (QueryResult* result = database.GetResult(id)) return result;
        if (database.PipeCount() == 0) return nullptr;
        database.Update();
        std::this_thread::yield();  // the worker threads share the machine with this loop
    }
}

// The row as text columns; NULL columns stay empty optionals.
DefRow ReadRow(MYSQL_ROW row, const unsigned long* lengths, unsigned columns) {
    DefRow out(columns);
    for (unsigned i = 0; i < columns; ++i) {
        if (row[i] != nullptr) out[i].emplace(row[i], lengths != nullptr ? lengths[i] : 0);
    }
    return out;
}

}  // namespace

int ItemDefManager::Load(ZELKDatabase& database, LogFile& coreLog) {
    log_ = &coreLog;
    Clear();
    for (const TableLoad& load : kLoads) {
        uint32_t id = 0;
        QueryResult* result = QueueAndWait(database, load.statement, id);
        if (result == nullptr || result->rows == nullptr) {
            database.FreeResult(id);
            coreLog.SetLocation(kSource, "ItemDefManager::Load", __LINE__);
            coreLog.Error("%s", load.failure);
            return -1;
        }
        const unsigned columns = mysql_num_fields(result->rows);
        int added = 0;
        while (MYSQL_ROW row = mysql_fetch_row(result->rows)) {
            if (AddRow(load.table, ReadRow(row, mysql_fetch_lengths(result->rows), columns))) ++added;
        }
        coreLog.Success(load.loaded, added);
        database.FreeResult(id);
    }
    CreateIndexes();
    Compress();
    return 0;
}

}  // namespace zelk
