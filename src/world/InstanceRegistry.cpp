// InstanceRegistry: lookups, placing arriving players, the per-pass update and the destruction
// of empty instances. Main thread only.
#include "world/InstanceRegistry.h"

#include "common/LogFile.h"
#include "common/Services.h"
#include "common/Settings.h"
#include "world/Character.h"
#include "world/Player.h"
#include "world/PlayerMap.h"

namespace zelk {

Instance* InstanceRegistry::FindInstance(int32_t instanceId) {
    auto it = instances_.find(instanceId);
    return it == instances_.end() ? nullptr : it->second.get();
}

Instance& InstanceRegistry::GetOrCreateInstance(int32_t instanceId) {
    std::unique_ptr<Instance>& slot = instances_[instanceId];
    if (slot == nullptr) {
        slot = std::make_unique<Instance>();
        slot->SetInstanceId(instanceId);  // so that it names itself as the players name it
    }
    return *slot;
}

int32_t InstanceRegistry::PlaceInZone(uint16_t zoneId) {
    // Only the first instance of the zone is considered.
    for (auto& [id, instance] : instances_) {
        if (instance->ZoneId() != zoneId) continue;
        if (instance->InstanceId() >= 0 && !instance->IsFull()) return instance->InstanceId();
        break;
    }
    const int32_t id = static_cast<int32_t>(instanceIds_.Allocate());
    auto created = std::make_unique<Instance>(zoneId);
    const Settings* settings = Svc().settings;
    created->SetCapacity(settings != nullptr ? settings->maxPerInstance : Instance::kDefaultCapacity);
    created->SetInstanceId(id);
    instances_[id] = std::move(created);
    if (LogFile* log = Svc().coreLog) log->Success("Created new Instance #%d", static_cast<int>(id));
    return id;
}

void InstanceRegistry::UpdateAll() {
    for (auto& [id, instance] : instances_) instance->Update();
}

void InstanceRegistry::Forget(PlayerMap* players, int32_t instanceId) {
    if (players == nullptr) return;
    for (auto& [connectionId, player] : *players) {
        if (player.instanceId != instanceId) continue;
        player.instanceId = 0;
        player.character = nullptr;  // it belonged to the instance's agents
    }
}

int32_t InstanceRegistry::DestroyOneEmptyInstance(PlayerMap* players) {
    for (auto it = instances_.begin(); it != instances_.end(); ++it) {
        if (!it->second->IsEmpty()) continue;
        const int32_t id = it->first;
        Forget(players, id);
        instanceIds_.Release(static_cast<uint32_t>(id));
        instances_.erase(it);  // its agents, ghosts included, go with it
        return id;
    }
    return -1;
}

void InstanceRegistry::DestroyAll(PlayerMap* players) {
    for (auto& [id, instance] : instances_) Forget(players, id);
    instances_.clear();
    instanceIds_.Reset(kFirstInstanceId, kNoLimit);
}

}  // namespace zelk
