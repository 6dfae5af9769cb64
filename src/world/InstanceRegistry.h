// InstanceRegistry: the running instances by instance id (iterated in ascending id) and the
// instance-id pool; places arriving players and destroys empty instances, one per main-loop
// pass. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "common/IdPool.h"
#include "world/Instance.h"

namespace zelk {

class PlayerMap;

class InstanceRegistry {
public:
    using Map = std::map<int32_t, std::unique_ptr<Instance>>;

    static constexpr uint32_t kFirstInstanceId = 5;
    static constexpr uint32_t kNoLimit = 0;

    InstanceRegistry() = default;
    InstanceRegistry(const InstanceRegistry&) = delete;
    InstanceRegistry& operator=(const InstanceRegistry&) = delete;

    Instance* FindInstance(int32_t instanceId);
    // The instance, created (zone 0, default capacity) under that id when absent.
    Instance& GetOrCreateInstance(int32_t instanceId);
    // The instance for a player arriving in zoneId: the first instance of that zone in
    // registry order unless it is full, else a new one ("Created new Instance #%d") with the
    // capacity MaxPerInstance. Returns its instance id.
    int32_t PlaceInZone(uint16_t zoneId);

    // Main-loop step: Update of every instance.
    void UpdateAll();
    // Main-loop step: the first empty instance in registry order is destroyed (its ghosts with
    // it); players that named it get instance id 0. Returns the id destroyed, or -1.
    int32_t DestroyOneEmptyInstance(PlayerMap* players);
    // Shutdown: destroys every instance and empties the instance-id pool.
    void DestroyAll(PlayerMap* players);

    size_t Count() const { return instances_.size(); }
    Map::iterator begin() { return instances_.begin(); }
    Map::iterator end() { return instances_.end(); }
    IdPool32& InstanceIdPool() { return instanceIds_; }

private:
    // Players that named the instance forget it (and their character, which it owned).
    static void Forget(PlayerMap* players, int32_t instanceId);

    Map instances_;
    IdPool32 instanceIds_{kFirstInstanceId, kNoLimit};
};

}  // namespace zelk
