// CreationScans: what the game server reads out of the character-creation canned packets
// (the ids of the default pieces in A34Data1; stream id, page and profession-bind id in Data2;
// the body part in A34Data1), found by the same byte scans the server makes. packetgen checks
// its files with it, and the tests compare it with what the bot parses. Pure functions.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zelk::packetgen {

// The message codes the scans look for (little-endian numbers of the two code bytes).
struct CreationCodes {
    uint16_t generalItem = 0;
    uint16_t itemLocation = 0;
    uint16_t professionBind = 0;
    uint16_t bodyPart = 0;
};

struct CreationScan {
    static constexpr uint16_t kNoId = 0xFFFF;
    static constexpr size_t kPieces = 5;
    static constexpr size_t kPieceSize = 2920;  // the server sends Data2 in pieces of this size

    std::array<uint16_t, kPieces> itemIds{kNoId, kNoId, kNoId, kNoId, kNoId};
    std::optional<uint16_t> streamId;
    std::optional<uint16_t> page;
    std::optional<uint16_t> bindId;
    std::optional<uint16_t> bodyPart;
};

inline uint16_t ScanU16(std::span<const uint8_t> bytes, size_t at) {
    return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Every field read lies inside the bytes: each scan only looks at positions from which its
// last byte is still in the data.
inline CreationScan ScanCreationPackets(std::span<const uint8_t> a34Data1, std::span<const uint8_t> data2,
                                        const CreationCodes& codes) {
    CreationScan scan;
    // A34Data1: GENERAL_ITEM with the graphical options 00 80: the low half of its item id.
    for (size_t i = 0; i + 10 <= a34Data1.size(); ++i) {
        if (ScanU16(a34Data1, i) != codes.generalItem || a34Data1[i + 8] != 0x00 || a34Data1[i + 9] != 0x80) continue;
        auto slot = std::find(scan.itemIds.begin(), scan.itemIds.end(), CreationScan::kNoId);
        if (slot != scan.itemIds.end()) *slot = ScanU16(a34Data1, i + 2);
    }
    // Data2: the stream id at bytes 2-3 of its first piece.
    if (std::min(data2.size(), CreationScan::kPieceSize) >= 4) scan.streamId = ScanU16(data2, 2);
    if (!scan.streamId) return scan;
    // Data2: the page of the last ITEM_LOCATION of that stream.
    for (size_t i = 0; i + 10 <= data2.size(); ++i) {
        if (ScanU16(data2, i) == codes.itemLocation && ScanU16(data2, i + 2) == *scan.streamId) {
            scan.page = ScanU16(data2, i + 8);
        }
    }
    // Data2: the first profession bind whose bytes 7 and 8 are both 0.
    for (size_t i = 0; i + 9 <= data2.size() && !scan.bindId; ++i) {
        if (ScanU16(data2, i) == codes.professionBind && data2[i + 7] == 0 && data2[i + 8] == 0) {
            scan.bindId = ScanU16(data2, i + 2);
        }
    }
    // A34Data1: the body part of the last CHARCREATE_ITEM_BODYPART of that stream.
    for (size_t i = 0; i + 10 <= a34Data1.size(); ++i) {
        if (ScanU16(a34Data1, i) == codes.bodyPart && ScanU16(a34Data1, i + 2) == *scan.streamId) {
            scan.bodyPart = ScanU16(a34Data1, i + 8);
        }
    }
    return scan;
}

}  // namespace zelk::packetgen
