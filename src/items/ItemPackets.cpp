// Item packets for the game client: general info block and the per-item records. Main
// thread only.
#include "items/ItemPackets.h"

#include <algorithm>
#include <cstring>

#include "protocol/PacketWriter.h"

namespace zelk {

size_t WriteItemGeneralInfo(const ItemData& data, PacketWriter& out) {
    const size_t before = out.Size();
    out.Write(data.itemId, sizeof data.itemId);
    out.Write(data.graphicalOptions, sizeof data.graphicalOptions);
    out.Put8(data.upgradeComponent);
    out.Write(data.color, sizeof data.color);
    out.Write(data.attributes, sizeof data.attributes);
    out.Put32(static_cast<uint32_t>(data.quantity));
    // Bodies come from the database: never read past the name-id or mod fields. The count is
    // in 16-bit units, so an odd byte length is cut to whole units to keep the message whole.
    const size_t nameIdBytes = std::min<size_t>(data.nameIdLength, sizeof data.nameId) & ~size_t{1};
    out.Put16(static_cast<uint16_t>(nameIdBytes / 2));
    out.Write(data.nameId, nameIdBytes);
    const size_t modCount = std::min<size_t>(data.modCount, ItemData::kMaxMods);
    out.Put8(static_cast<uint8_t>(modCount));
    out.Write(data.mods, 4 * modCount);
    return out.Size() - before;
}

size_t WriteItemPackets(PlayerItem& item, uint32_t id, std::optional<uint16_t> page, uint16_t streamId,
                        PacketWriter& out, const ItemPacketCodes& codes) {
    const size_t before = out.Size();
    item.streamId = id;
    out.PutCode(codes.generalItem);
    out.Put32(id);
    WriteItemGeneralInfo(item.data, out);

    const size_t nameLength = strnlen(item.data.ownerName, sizeof item.data.ownerName);
    if (nameLength > 0) {
        out.PutCode(codes.ownerName);
        out.Put32(id);
        out.Put16(static_cast<uint16_t>(nameLength));
        for (size_t i = 0; i < nameLength; ++i) out.Put16(static_cast<uint8_t>(item.data.ownerName[i]));
        if (item.data.profession != 0) {
            out.PutCode(codes.profession);
            out.Put32(id);
            out.Put8(static_cast<uint8_t>(item.data.profession));
        }
    }

    if (page) {
        out.PutCode(codes.location);
        out.Put16(streamId);
        out.Put32(id);
        out.Put16(*page);
        out.Put8(item.slot);
    }
    return out.Size() - before;
}

}  // namespace zelk
