// PlayerMap: insert, find and erase of Player records. Main thread only.
#include "world/PlayerMap.h"

#include "db/ZELKDatabase.h"

namespace zelk {

Player& PlayerMap::Insert(uint16_t connectionId) {
    auto [it, inserted] = players_.try_emplace(connectionId, connectionId);
    (void)inserted;
    return it->second;
}

bool PlayerMap::Erase(uint16_t connectionId) {
    auto it = players_.find(connectionId);
    if (it == players_.end()) return false;
    ReleaseQuery(it->second);
    players_.erase(it);
    return true;
}

Player* PlayerMap::FindPlayer(uint16_t connectionId) {
    auto it = players_.find(connectionId);
    return it == players_.end() ? nullptr : &it->second;
}

void PlayerMap::Clear() {
    for (auto& entry : players_) ReleaseQuery(entry.second);
    players_.clear();
}

void PlayerMap::ReleaseQuery(Player& player) {
    // Nobody will collect this completion any more: free it, or have it dropped when it comes.
    if (player.pendingQuery != 0 && database_ != nullptr && !database_->IsShutDown()) {
        database_->FreeResult(player.pendingQuery);
    }
    player.pendingQuery = 0;
    player.queryCallback = nullptr;
}

}  // namespace zelk
