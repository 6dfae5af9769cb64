// PlayerMap: the Player records of the open game-client connections, keyed by connection id.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "world/Player.h"

namespace zelk {

class ZELKDatabase;

class PlayerMap {
public:
    using Map = std::unordered_map<uint16_t, Player>;

    // The database, if given, is told when a record with a query in flight goes away.
    explicit PlayerMap(ZELKDatabase* database = nullptr) : database_(database) {}
    ~PlayerMap() { Clear(); }
    PlayerMap(const PlayerMap&) = delete;
    PlayerMap& operator=(const PlayerMap&) = delete;

    void SetDatabase(ZELKDatabase* database) { database_ = database; }

    // Inserts a zeroed record for the id; an existing record is returned unchanged.
    Player& Insert(uint16_t connectionId);
    // Erases the record; its pending completion, if any, is freed now or dropped on arrival.
    // Returns false if there was none. Never call it from a query callback.
    bool Erase(uint16_t connectionId);
    Player* FindPlayer(uint16_t connectionId);
    void Clear();

    size_t Size() const { return players_.size(); }
    bool Empty() const { return players_.empty(); }
    // Iteration in the map's own order, which carries no meaning.
    Map::iterator begin() { return players_.begin(); }
    Map::iterator end() { return players_.end(); }
    Map::const_iterator begin() const { return players_.begin(); }
    Map::const_iterator end() const { return players_.end(); }

private:
    void ReleaseQuery(Player& player);

    Map players_;
    ZELKDatabase* database_;
};

}  // namespace zelk
