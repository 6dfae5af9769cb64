// Player items in the database: the load query and its rows, new item ids, the INSERT of a
// new item. Main thread only.
#include "items/PlayerItems.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/LogFile.h"
#include "db/ZELKDatabase.h"

namespace zelk {

namespace {

// Source path passed to log.SetLocation when ParsePlayerItemRow skips a row.
constexpr const char* kSource = "..\\src\\PlayerItems";
// Each draw costs one call of the taken predicate, so a full failing search makes up to 1000 plus
// kItemSerialRange calls.
constexpr int kRandomDraws = 1000;  // before the free serials are searched in order

// ItemLocType as a decimal number; the column is a signed INT, so a slot of 128 or more reads
// back negative and is taken modulo 2^32. Text that is not a number reads as 0.
uint32_t ParseLocationWord(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    // std::from_chars neither skips spaces nor accepts a '+' sign, so both are stripped here
    // first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int64_t value = 0;
    // from_chars stops at the first non-digit and leaves value at 0 when nothing parses or the
    // number is out of range; "-128" gives -128, which the cast turns into 4294967168.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return static_cast<uint32_t>(value);
}

// Builds a MySQL hexadecimal literal: "0x" and then two lowercase digits per byte, high nibble
// first, so the bytes {0x1F, 0xA0} append "0x1fa0".
void AppendHex(std::string& out, const uint8_t* bytes, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    out += "0x";
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
    }
}

}  // namespace

uint32_t LoadPlayerItems(uint32_t accountId, uint32_t characterId, ZELKDatabase& database, LogFile& log) {
    char statement[200];
    // Even with two ten-digit ids, the statement fits the 200-byte buffer. The two branches match
    // what SaveItemStatement writes: OwnerAID 0 for a character's own items, and an account owner
    // with OwnerCID 0..9 for stored items.
    std::snprintf(statement, sizeof statement,
                  "SELECT ID, Data, ItemLocType FROM items WHERE (OwnerCID=%u AND OwnerAID=0) OR "
                  "(OwnerAID=%u AND OwnerCID<10)",
                  characterId, accountId);
    log.Info("LOAD: %s", statement);
    // The rows arrive later, under this request id, and are turned into items by ParsePlayerItems.
    return database.Query(statement);
}

bool ParsePlayerItemRow(const PlayerItemRow& row, PlayerItem& out, LogFile& log) {
    const char* problem = nullptr;
    // The checks run in the order ID, Data, ItemLocType, and only the first failure is reported.
    // Columns longer than needed are accepted, and only their leading bytes are used.
    if (!row.id || row.id->size() < PlayerItem::kIdSize) {
        problem = "its ID is NULL or shorter than 12 bytes";
    } else if (!row.data || row.data->size() < ItemData::kSize) {
        problem = "its Data is NULL or shorter than 200 bytes";
    } else if (!row.locationType) {
        problem = "its ItemLocType is NULL";
    }
    if (problem != nullptr) {
        log.SetLocation(kSource, "ParsePlayerItems", __LINE__);
        log.Warning("Skipped a player item: %s.", problem);
        return false;
    }
    // Reset first, so that fields the row does not set keep no leftovers from an earlier use of
    // out.
    out = PlayerItem{};
    out.SetItemId(reinterpret_cast<const uint8_t*>(row.id->data()));
    std::memcpy(&out.data, row.data->data(), ItemData::kSize);
    out.SetLocationWord(ParseLocationWord(*row.locationType));
    // Marks the item as already stored, as opposed to a new item that SaveItem still has to
    // INSERT.
    out.inDatabase = 1;
    return true;
}

size_t ParsePlayerItems(MYSQL_RES* rows, std::vector<PlayerItem>& out, LogFile& log) {
    // A null row set appends nothing and returns 0.
    if (rows == nullptr) return 0;
    const unsigned columns = mysql_num_fields(rows);
    size_t added = 0;
    while (MYSQL_ROW row = mysql_fetch_row(rows)) {
        // The lengths are needed because ID and Data are binary columns that can hold zero bytes,
        // so they cannot be read as C strings.
        const unsigned long* lengths = mysql_fetch_lengths(rows);
        auto column = [&](unsigned i) -> std::optional<std::string_view> {
            // A column past the result's field count, a SQL NULL, or missing lengths all become
            // nullopt. A result with fewer than three columns therefore makes every row fail
            // ParsePlayerItemRow.
            if (i >= columns || row[i] == nullptr || lengths == nullptr) return std::nullopt;
            return std::string_view(row[i], lengths[i]);
        };
        // A fresh item per row, so a refused row leaves nothing half-filled in out.
        PlayerItem item;
        if (ParsePlayerItemRow({column(0), column(1), column(2)}, item, log)) {
            out.push_back(item);
            ++added;
        }
    }
    return added;
}

bool DrawItemSerial(PlayerItem& item, uint32_t accountId, uint32_t characterId,
                    const std::function<bool(uint32_t serial)>& taken) {
    // The owner ids are set before any draw, so they stay set even when the function returns
    // false.
    item.accountId = accountId;
    item.characterId = characterId;
    for (int draw = 0; draw < kRandomDraws; ++draw) {
        // The modulo keeps the offset in 0..32767 whatever the generator's range is. For example,
        // rand() = 40000 gives 40000 % 32768 = 7232, so the serial is 7632.
        const uint32_t serial = kFirstItemSerial + static_cast<uint32_t>(std::rand()) % kItemSerialRange;
        if (!taken(serial)) {
            item.serial = serial;
            return true;
        }
    }
    // Almost every serial is in use: the draws above would hardly ever end on their own.
    for (uint32_t serial = kFirstItemSerial; serial < kFirstItemSerial + kItemSerialRange; ++serial) {
        if (!taken(serial)) {
            item.serial = serial;
            return true;
        }
    }
    return false;
}

std::string SaveItemStatement(const PlayerItem& item) {
    uint32_t ownerCid = item.characterId;
    uint32_t ownerAid = 0;
    // For a stored item, OwnerAID is the account and OwnerCID keeps only a characterId of 1..9. A
    // stored item with characterId 12 is written as OwnerCID 0, which the load query's OwnerCID<10
    // still finds.
    if (item.location == ItemLocation::Storage) {
        ownerAid = item.accountId;
        ownerCid = (item.characterId >= 1 && item.characterId <= 9) ? item.characterId : 0;
    }
    const PlayerItem::Id id = item.ItemId();
    std::string idLiteral;
    AppendHex(idLiteral, id.data(), id.size());
    std::string dataLiteral;
    AppendHex(dataLiteral, reinterpret_cast<const uint8_t*>(&item.data), ItemData::kSize);

    char numbers[100];
    std::string statement = "INSERT INTO items (ID, Size, Data, ItemLocType, OwnerCID, OwnerAID) VALUES(";
    statement += idLiteral;
    // The Size column always carries ItemData::kSize, because the whole fixed-size body is
    // written.
    std::snprintf(numbers, sizeof numbers, ", %d, ", static_cast<int>(ItemData::kSize));
    statement += numbers;
    statement += dataLiteral;
    // The location word is written as a signed number to suit the INT column. The word 4294967168
    // becomes -128, which ParseLocationWord turns back into the same word on load.
    std::snprintf(numbers, sizeof numbers, ", %d, %u, %u)", static_cast<int32_t>(item.LocationWord()), ownerCid,
                  ownerAid);
    statement += numbers;
    return statement;
}

uint32_t SaveItem(const PlayerItem& item, ZELKDatabase& database, LogFile& log) {
    log.Begin("Saving item...");
    if (item.location == ItemLocation::Storage) log.Info("Saving to Storage!");
    const uint32_t id = database.Query(SaveItemStatement(item));
    // Only a failure would leave a completion, and its error is already in the query log.
    database.FreeResult(id);
    log.Ok();
    // The returned request id no longer has a result, because it was freed just above.
    return id;
}

}  // namespace zelk
