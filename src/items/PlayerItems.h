// Player items in the database: the load query, reading its rows, new item ids and the
// INSERT of a new item. Works on containers of PlayerItem handed in by the caller. Main
// thread only; statements run through ZELKDatabase.
#pragma once

#include <mysql.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "items/PlayerItem.h"

namespace zelk {

class LogFile;
class ZELKDatabase;

// Queues the SELECT of a character's own items (OwnerCID = characterId, OwnerAID = 0) and of
// its account's storage (OwnerAID = accountId, OwnerCID below 10), writing "LOAD: %s" on log.
// Returns the request id.
uint32_t LoadPlayerItems(uint32_t accountId, uint32_t characterId, ZELKDatabase& database, LogFile& log);

// One row of the load query: ID, Data, ItemLocType; a SQL NULL is an empty optional.
struct PlayerItemRow {
    std::optional<std::string_view> id;
    std::optional<std::string_view> data;
    std::optional<std::string_view> locationType;
};

// Fills out (zeroed first) from the row: id from the first 12 bytes of ID, body from the first
// 200 bytes of Data, location word from ItemLocType as a decimal number, inDatabase 1. A row
// with a NULL column, or an ID or Data that is too short, is refused with a Warning on log.
bool ParsePlayerItemRow(const PlayerItemRow& row, PlayerItem& out, LogFile& log);

// Appends one record per usable row of the load query's row set, in row order; returns the
// number appended. Rows that cannot be read are skipped with a Warning.
size_t ParsePlayerItems(MYSQL_RES* rows, std::vector<PlayerItem>& out, LogFile& log);

// Serials are 400 plus a number from the C library generator in 0..32767.
constexpr uint32_t kFirstItemSerial = 400;
constexpr uint32_t kItemSerialRange = 32768;

// Sets accountId and characterId and draws serials until taken(serial) is false. If random
// draws keep failing, the free serials are tried in order; false (serial unchanged) only
// when every serial is taken.
bool DrawItemSerial(PlayerItem& item, uint32_t accountId, uint32_t characterId,
                    const std::function<bool(uint32_t serial)>& taken);

namespace item_detail {
inline const PlayerItem& AsItem(const PlayerItem& item) {
    return item;
}
template <class Pointer>
const PlayerItem& AsItem(const Pointer& pointer) {
    return *pointer;
}
inline bool SameId(const PlayerItem& a, uint32_t accountId, uint32_t characterId, uint32_t serial) {
    return a.accountId == accountId && a.characterId == characterId && a.serial == serial;
}
}  // namespace item_detail

// Gives item a new id (accountId, characterId, serial) that no other item of items has. items
// holds PlayerItem values or pointers to them (any range).
template <class Items>
bool NewItemId(PlayerItem& item, uint32_t accountId, uint32_t characterId, const Items& items) {
    return DrawItemSerial(item, accountId, characterId, [&](uint32_t serial) {
        for (const auto& element : items) {
            const PlayerItem& other = item_detail::AsItem(element);
            if (&other != &item && item_detail::SameId(other, accountId, characterId, serial)) return true;
        }
        return false;
    });
}

// Gives every item of batch a new id that differs from the ids of items and from the other
// items of the batch (the items of one character creation, for instance).
template <class Items>
bool NewItemIds(std::span<PlayerItem> batch, uint32_t accountId, uint32_t characterId, const Items& items) {
    for (size_t i = 0; i < batch.size(); ++i) {
        const bool drawn = DrawItemSerial(batch[i], accountId, characterId, [&](uint32_t serial) {
            for (size_t j = 0; j < i; ++j) {
                if (item_detail::SameId(batch[j], accountId, characterId, serial)) return true;
            }
            for (const auto& element : items) {
                if (item_detail::SameId(item_detail::AsItem(element), accountId, characterId, serial)) return true;
            }
            return false;
        });
        if (!drawn) return false;
    }
    return true;
}

// Gives item a new id whose serial is not yet a key of map (a character's item map, keyed by
// serial). Without a map the first draw stands.
template <class Map>
bool NewItemIdInMap(PlayerItem& item, uint32_t accountId, uint32_t characterId, const Map* map) {
    return DrawItemSerial(item, accountId, characterId,
                          [&](uint32_t serial) { return map != nullptr && map->count(serial) != 0; });
}
inline bool NewItemIdInMap(PlayerItem& item, uint32_t accountId, uint32_t characterId, std::nullptr_t) {
    return DrawItemSerial(item, accountId, characterId, [](uint32_t) { return false; });
}

// The INSERT of SaveItem, with id and body as hexadecimal literals. A stored item (location 2)
// belongs to the account (OwnerAID) and to its pane 1..9 (OwnerCID, else 0); any other item
// to its character (OwnerCID) alone.
std::string SaveItemStatement(const PlayerItem& item);

// Queues the INSERT of a new item inside the core-log step "Saving item..." and returns the
// request id. Nobody waits for it: its completion is dropped on arrival, and a failure shows
// in the query log only.
uint32_t SaveItem(const PlayerItem& item, ZELKDatabase& database, LogFile& log);

}  // namespace zelk
