// Zones: loading sd_zone_ids and the zone lookups. Main thread only.
#include "world/Zones.h"

#include <mysql.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/LogFile.h"
#include "common/Services.h"
#include "common/Settings.h"
#include "db/ZELKDatabase.h"
#include "platform/Clock.h"

namespace zelk {

namespace {

// Module name that log.SetLocation records with the function and line of each error.
constexpr const char* kModule = ".\\src\\Zones";
// Only rows with a positive mapID; LoadZones reads the five columns by position 0 to 4.
constexpr const char* kZoneQuery = "SELECT zoneID, zoneName, mapID, spawnX, spawnY FROM sd_zone_ids WHERE mapID>0";

// Waits for the completion of a start-up query by running the pool. Null when the request can
// never complete (dropped, no connection) or the stop flag was set meanwhile.
QueryResult* WaitForResult(ZELKDatabase& database, uint32_t id) {
    for (;;) {
        // The result is checked before and after Update, so one already there returns without
        // running the pool and one finished by this pass returns without a sleep.
        if (QueryResult* result = database.GetResult(id)) return result;
        database.Update();
        if (QueryResult* result = database.GetResult(id)) return result;
        // With the result still absent, no pipes, or nothing queued and nothing running, means
        // nothing is left that could deliver it.
        if (database.PipeCount() == 0 || (database.QueuedRequests() == 0 && database.RunningJobs() == 0)) {
            return nullptr;
        }
        const ProcessFlags* flags = Svc().flags;
        if (flags != nullptr && flags->stop.load()) return nullptr;
        platform::SleepMs(1);
    }
}

std::string Column(MYSQL_ROW row, const unsigned long* lengths, unsigned int column) {
    // SQL NULL gives an empty string; the lengths array, when there is one, keeps bytes after an
    // embedded zero that strlen would drop.
    if (row[column] == nullptr) return std::string();
    return std::string(row[column], lengths != nullptr ? lengths[column] : std::strlen(row[column]));
}

}  // namespace

int ZoneTable::LoadZones(ZELKDatabase& database, LogFile& log) {
    // Cleared first, so a failed load leaves an empty table.
    zones_.clear();
    const uint32_t id = database.Query(kZoneQuery);
    QueryResult* result = WaitForResult(database, id);
    if (result == nullptr || result->rows == nullptr) {
        log.SetLocation(kModule, "LoadZones", __LINE__);
        log.Error("Could not load the zones from the database!");
        // A result without rows is still freed; a missing result has nothing to free.
        if (result != nullptr) database.FreeResult(id);
        return -1;
    }
    MYSQL_RES* rows = result->rows;
    if (mysql_num_fields(rows) < 5) {
        log.SetLocation(kModule, "LoadZones", __LINE__);
        log.Error("Could not load the zones from the database!");
        database.FreeResult(id);
        return -1;
    }
    while (MYSQL_ROW row = mysql_fetch_row(rows)) {
        const unsigned long* lengths = mysql_fetch_lengths(rows);
        Zone zone;
        // strtol on an empty or non-numeric column gives 0; the cast keeps the low 16 bits, so
        // 70000 becomes 4464.
        zone.zoneID = static_cast<uint16_t>(std::strtol(Column(row, lengths, 0).c_str(), nullptr, 10));
        const std::string name = Column(row, lengths, 1);
        // At most 101 bytes are copied, leaving the last of the 102 for the zero.
        const size_t n = std::min(name.size(), Zone::kNameField - 1);  // longer names are cut
        std::memcpy(zone.zoneName, name.data(), n);
        zone.zoneName[n] = '\0';
        zone.mapID = static_cast<int32_t>(std::strtol(Column(row, lengths, 2).c_str(), nullptr, 10));
        zone.spawnX = std::strtof(Column(row, lengths, 3).c_str(), nullptr);
        zone.spawnY = std::strtof(Column(row, lengths, 4).c_str(), nullptr);
        zones_.push_back(zone);
    }
    database.FreeResult(id);
    log.Success("Loaded: %d zones.", static_cast<int>(zones_.size()));
    return 0;
}

int ZoneTable::FindZoneIndex(uint16_t zoneId) const {
    for (size_t i = 0; i < zones_.size(); ++i) {
        if (zones_[i].zoneID == zoneId) return static_cast<int>(i);
    }
    return -1;
}

uint16_t ZoneTable::RandomZoneId() const {
    if (zones_.empty()) return 0;
    // A single zone is returned directly, since the modulus below would then be 0; with 3 zones
    // the index is rand() % 2, so 0 or 1.
    if (zones_.size() == 1) return zones_[0].zoneID;
    // The last zone of the table is never chosen.
    const size_t index = static_cast<size_t>(std::rand()) % (zones_.size() - 1);
    return zones_[index].zoneID;
}

const Zone* ZoneTable::At(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= zones_.size()) return nullptr;
    return &zones_[static_cast<size_t>(index)];
}

}  // namespace zelk
