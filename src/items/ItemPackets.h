// The byte form of an item for the game client: the general info block and the item packets
// (GENERAL_ITEM, ITEM_OWNER_NAME, ITEM_PROFESSION, ITEM_LOCATION). The caller frames and
// sends the bytes. Main thread only (codes come from the opcode table through PutCode).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "items/ItemData.h"
#include "items/PlayerItem.h"
#include "protocol/Opcodes.h"

namespace zelk {

class PacketWriter;

// The server messages used for item packets, as indices of the server code list (ServerOp).
struct ItemPacketCodes {
    uint16_t generalItem = ServerOp::GENERAL_ITEM;
    uint16_t location = ServerOp::ITEM_LOCATION;
    uint16_t ownerName = ServerOp::ITEM_OWNER_NAME;
    uint16_t profession = ServerOp::ITEM_PROFESSION;
};

// itemId, graphicalOptions, upgradeComponent, color, attributes, quantity, the name-id length
// in 16-bit units and the name-id bytes, modCount and the mods. Returns the bytes written.
// Counts read from the body are kept within their fields (25 name-id bytes, 30 mods).
size_t WriteItemGeneralInfo(const ItemData& data, PacketWriter& out);
inline size_t WriteItemGeneralInfo(const PlayerItem& item, PacketWriter& out) {
    return WriteItemGeneralInfo(item.data, out);
}

// Sets item.streamId = id and appends GENERAL_ITEM (id, general info); if the item has an
// owner name, ITEM_OWNER_NAME (id, UTF-16LE name) and, for a non-zero profession,
// ITEM_PROFESSION (id, profession byte); with a page, ITEM_LOCATION (streamId, id, page,
// slot). Returns the bytes written.
size_t WriteItemPackets(PlayerItem& item, uint32_t id, std::optional<uint16_t> page, uint16_t streamId,
                        PacketWriter& out, const ItemPacketCodes& codes = {});

}  // namespace zelk
