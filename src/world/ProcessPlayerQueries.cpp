// ProcessPlayerQueries: the player query slot. Main thread only.
#include "world/ProcessPlayerQueries.h"

#include "db/ZELKDatabase.h"
#include "world/PlayerMap.h"

namespace zelk {

void ProcessPlayerQueries(PlayerMap& players, ZELKDatabase& database) {
    for (auto& entry : players) {
        Player& player = entry.second;
        if (player.pendingQuery == 0) continue;
        QueryResult* result = database.GetResult(player.pendingQuery);
        if (result == nullptr) continue;

        const uint32_t id = player.pendingQuery;
        const QueryContext* context = player.queryContext.get();
        const int outcome = player.queryCallback != nullptr ? player.queryCallback(result, &player) : 0;
        if (outcome <= 0) {
            // A callback that queued a follow-up has put a new id, callback and context in place.
            if (player.queryContext.get() == context) player.queryContext.reset();
            if (player.pendingQuery == id) {
                player.queryCallback = nullptr;
                player.pendingQuery = 0;
            }
        }
        database.FreeResult(id);
    }
}

}  // namespace zelk
