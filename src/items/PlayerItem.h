// PlayerItem: one item of a player, with its 12-byte id (account, character or storage pane,
// serial), its location word and its 200-byte body. Plain data copied between the player's
// list and a character's item map. Main thread only.
#pragma once

#include <array>
#include <cstdint>

#include "items/ItemData.h"

namespace zelk {

// Location types of PlayerItem::location.
namespace ItemLocation {
constexpr uint8_t Bag = 0;
constexpr uint8_t InBag = 1;
constexpr uint8_t Storage = 2;  // account storage; characterId is the pane 1..9
constexpr uint8_t Equipped = 3;
}  // namespace ItemLocation

struct PlayerItem {
    static constexpr size_t kIdSize = 12;
    using Id = std::array<uint8_t, kIdSize>;

    uint32_t accountId = 0;
    uint32_t characterId = 0;  // for a stored item the storage pane
    uint32_t serial = 0;       // the item's own id within a character
    uint8_t inDatabase = 0;    // 1 when read from the items table
    uint8_t location = 0;
    uint8_t locationPad[2] = {0, 0};  // only a stored location word sets them
    uint8_t slot = 0;
    ItemData data{};
    uint32_t streamId = 0;     // given when the item's packets are written
    uint32_t agentItemId = 0;  // given when the item is added to a character

    // accountId, characterId, serial as little-endian u32 in this order.
    Id ItemId() const;
    void SetItemId(const uint8_t* bytes);  // kIdSize bytes

    // location + pad bytes × 256 / 65536 + slot × 16777216.
    uint32_t LocationWord() const;
    void SetLocationWord(uint32_t word);
};

}  // namespace zelk
