// ItemData: the 200-byte item body as it is stored in the items table and sent to game
// clients. The struct is the byte layout itself (little-endian integers, no padding).
// Plain data; any thread may use its own copy.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace zelk {

struct ItemData {
    static constexpr size_t kSize = 200;
    static constexpr size_t kMaxMods = 30;
    static constexpr size_t kNameIdField = 25;     // bytes of nameId
    static constexpr size_t kMaxNameIdBytes = 20;  // at most this many are used
    static constexpr size_t kOwnerNameField = 20;  // text of at most 19 characters and a zero

    uint8_t itemId[2];
    uint8_t graphicalOptions[2];
    uint8_t upgradeComponent;
    uint8_t color[3];
    // u1, u2, u3, uniqueness, u4, rarity, u5 .. u13
    uint8_t attributes[15];
    uint8_t reserved;
    int32_t quantity;
    uint16_t nameIdLength;  // bytes of nameId in use
    uint8_t nameId[kNameIdField];
    uint8_t modCount;
    uint8_t mods[kMaxMods][4];  // per mod: 2 value bytes, then 2 mod id bytes
    char ownerName[kOwnerNameField];
    uint32_t profession;
};

// The struct is copied to and from the wire and the database byte for byte.
static_assert(std::endian::native == std::endian::little, "ItemData is stored in host byte order");
static_assert(std::is_trivially_copyable_v<ItemData>);
static_assert(sizeof(ItemData) == ItemData::kSize);
static_assert(offsetof(ItemData, graphicalOptions) == 2);
static_assert(offsetof(ItemData, upgradeComponent) == 4);
static_assert(offsetof(ItemData, color) == 5);
static_assert(offsetof(ItemData, attributes) == 8);
static_assert(offsetof(ItemData, reserved) == 23);
static_assert(offsetof(ItemData, quantity) == 24);
static_assert(offsetof(ItemData, nameIdLength) == 28);
static_assert(offsetof(ItemData, nameId) == 30);
static_assert(offsetof(ItemData, modCount) == 55);
static_assert(offsetof(ItemData, mods) == 56);
static_assert(offsetof(ItemData, ownerName) == 176);
static_assert(offsetof(ItemData, profession) == 196);

}  // namespace zelk
