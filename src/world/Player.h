// Player: what the server knows about one game-client connection, from the bare socket to a
// character in an instance, including the database query slot serviced by ProcessPlayerQueries.
// Main thread only; database workers never see a Player.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "items/PlayerItem.h"

namespace zelk {

struct QueryResult;
struct Player;
// Types that arrive with character creation, agents and player items.
struct CreationState;
class Character;

// Owns a heap object through a deleter supplied by the code that knows its type, so that a
// Player can hold types its own module cannot see whole.
template <class T>
using OwnedPtr = std::unique_ptr<T, void (*)(T*)>;

template <class T>
OwnedPtr<T> MakeOwned(T* object) {
    return OwnedPtr<T>(object, [](T* p) { delete p; });
}

// Data a query callback keeps between the statements of a chain; derive from it.
struct QueryContext {
    virtual ~QueryContext() = default;
};

// Run when the pending query has a completion. A result of 0 or less means done.
using QueryCallback = int (*)(QueryResult* result, Player* player);

namespace PlayerFlags {
constexpr uint32_t Dispatched = 0x1;  // sent on to another server: no logout report
constexpr uint32_t NoPassword = 0x2;  // the account has an empty password
}  // namespace PlayerFlags

struct Player {
    uint8_t encrypted = 0;
    QueryCallback queryCallback = nullptr;
    uint32_t pendingQuery = 0;  // request id of the statement in flight; 0 = none
    std::unique_ptr<QueryContext> queryContext;
    uint16_t connectionId = 0;
    uint8_t announced = 0;
    uint32_t accountId = 0;
    uint32_t characterId = 0;
    uint16_t zoneId = 0;
    uint32_t verifyValue1 = 0;
    uint32_t verifyValue2 = 0;
    uint16_t loginPlayerId = 0;
    uint32_t announcementValue = 0;
    uint32_t pingSentAt = 0;
    OwnedPtr<CreationState> creationState{nullptr, nullptr};
    int32_t instanceId = 0;                 // 0 = none
    Character* character = nullptr;         // owned by its agent
    std::vector<PlayerItem> items;          // sorted by location
    uint32_t flags = 0;
    // The start of a client message cut off at the end of a receive chunk, joined with the
    // connection's next chunk by the client dispatch (at most one message long).
    std::vector<uint8_t> heldBytes;

    Player() = default;
    explicit Player(uint16_t id) : connectionId(id) {}
    Player(Player&&) = default;
    Player& operator=(Player&&) = default;
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;
};

}  // namespace zelk
