// PlayerItem: the item id and the location word in their stored forms. Main thread only.
#include "items/PlayerItem.h"

namespace zelk {

namespace {

// Least significant byte first whatever the host order, so the stored forms do not depend on the
// machine.
void PutLe32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLe32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
           static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace

// Twelve bytes: accountId in bytes 0 to 3, characterId 4 to 7, serial 8 to 11; accountId 1 puts 01
// 00 00 00 at the start.
PlayerItem::Id PlayerItem::ItemId() const {
    Id id{};
    PutLe32(id.data(), accountId);
    PutLe32(id.data() + 4, characterId);
    PutLe32(id.data() + 8, serial);
    return id;
}

void PlayerItem::SetItemId(const uint8_t* bytes) {
    accountId = GetLe32(bytes);
    characterId = GetLe32(bytes + 4);
    serial = GetLe32(bytes + 8);
}

// Location is the low byte and slot the high one: location 3, slot 5 and zero pads give
// 0x05000003, 83886083; SetLocationWord splits it back.
uint32_t PlayerItem::LocationWord() const {
    return static_cast<uint32_t>(location) | static_cast<uint32_t>(locationPad[0]) << 8 |
           static_cast<uint32_t>(locationPad[1]) << 16 | static_cast<uint32_t>(slot) << 24;
}

void PlayerItem::SetLocationWord(uint32_t word) {
    location = static_cast<uint8_t>(word);
    locationPad[0] = static_cast<uint8_t>(word >> 8);
    locationPad[1] = static_cast<uint8_t>(word >> 16);
    slot = static_cast<uint8_t>(word >> 24);
}

}  // namespace zelk
