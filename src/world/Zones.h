// Zones: the maps of the game world as table sd_zone_ids lists them, loaded once at start-up
// (LoadZones) and read-only afterwards. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelk {

class LogFile;
class ZELKDatabase;

// One row of sd_zone_ids.
struct Zone {
    static constexpr size_t kNameField = 102;  // at most 101 characters and a zero

    uint16_t zoneID = 0;
    char zoneName[kNameField] = {};
    int32_t mapID = 0;
    float spawnX = 0.0f;
    float spawnY = 0.0f;
};

class ZoneTable {
public:
    // Replaces the table with the zones of sd_zone_ids whose mapID is positive, in the order
    // the query returns them, waiting for the result (start-up only). 0, or -1 when the query
    // failed or its completion can never arrive.
    int LoadZones(ZELKDatabase& database, LogFile& log);

    // Index of the first zone with that id, or -1.
    int FindZoneIndex(uint16_t zoneId) const;
    // A zone id picked at random among all zones but the last; with a single zone that zone,
    // with none 0 ("no map").
    uint16_t RandomZoneId() const;

    // The zone at an index from FindZoneIndex, or null for -1 or any other bad index.
    const Zone* At(int index) const;
    const Zone* Find(uint16_t zoneId) const { return At(FindZoneIndex(zoneId)); }

    void Add(const Zone& zone) { zones_.push_back(zone); }
    void Clear() { zones_.clear(); }
    size_t Count() const { return zones_.size(); }
    const std::vector<Zone>& Zones() const { return zones_; }

private:
    std::vector<Zone> zones_;
};

}  // namespace zelk
