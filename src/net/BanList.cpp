// Reading and writing of the binary ban file, and the ban check made for each accepted peer.
// Main thread only.
#include "net/BanList.h"

#include <fstream>
#include <vector>

namespace zelk {

namespace {

// Reads 4 bytes as a little-endian number, p[0] lowest.
uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void PutU32(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; ++k) {
        p[k] = static_cast<uint8_t>(v >> (8 * k));
    }
}

}  // namespace

uint32_t BanList::AddressKey(const platform::Ipv4Address& address) {
    return GetU32(address.data());
}

void BanList::Load(const std::string& path) {
    entries_.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return;
    }
    uint8_t header[kHeaderSize];
    if (!in.read(reinterpret_cast<char*>(header), sizeof(header))) {
        return;
    }
    // The entries are read one at a time, up to the count in the header. A read that comes up
    // short stops the loop, so a truncated final entry is ignored.
    const uint32_t count = GetU32(header);
    uint8_t raw[kEntrySize];
    for (uint32_t k = 0; k < count; ++k) {
        if (!in.read(reinterpret_cast<char*>(raw), sizeof(raw))) {
            break;  // shorter than its count says: keep what was read
        }
        BanEntry entry;
        // Each 20-byte entry holds the ban time as two 32-bit halves, low half first (0..7), then
        // duration (8), last address (12) and first address (16).
        const uint64_t time = static_cast<uint64_t>(GetU32(raw)) | (static_cast<uint64_t>(GetU32(raw + 4)) << 32);
        entry.banTime = static_cast<int64_t>(time);
        entry.duration = GetU32(raw + 8);
        entry.lastAddress = GetU32(raw + 12);
        entry.firstAddress = GetU32(raw + 16);
        // Add keeps the first entry for a given first address, so later duplicates in the file are
        // lost.
        Add(entry);
    }
}

bool BanList::Save(const std::string& path) const {
    // The whole file is built in memory first, with entries in ascending key order, because the
    // map is ordered.
    std::vector<uint8_t> bytes(kHeaderSize + kEntrySize * entries_.size());
    PutU32(bytes.data(), static_cast<uint32_t>(entries_.size()));
    uint8_t* p = bytes.data() + kHeaderSize;
    for (const auto& [key, entry] : entries_) {
        const auto time = static_cast<uint64_t>(entry.banTime);
        PutU32(p, static_cast<uint32_t>(time));
        PutU32(p + 4, static_cast<uint32_t>(time >> 32));
        PutU32(p + 8, entry.duration);
        PutU32(p + 12, entry.lastAddress);
        PutU32(p + 16, entry.firstAddress);
        p += kEntrySize;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        return false;
    }
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    // False when the write or the flush failed, for example on a full disk.
    return static_cast<bool>(out);
}

bool BanList::IsBanned(const platform::Ipv4Address& peer, int64_t nowSeconds) {
    const uint32_t address = AddressKey(peer);
    // Only an entry whose first address equals the peer's key is found, so a peer inside a range
    // that starts at another address is not matched.
    auto it = entries_.find(address);
    if (it == entries_.end()) {
        return false;
    }
    const BanEntry& entry = it->second;
    if (!(entry.firstAddress <= address && address <= entry.lastAddress)) {
        return false;
    }
    if (entry.duration == 0) {
        return true;
    }
    // A ban lasts while elapsed is at most duration. With banTime 1000 and duration 60, a peer is
    // still banned at 1060 and the entry is removed at 1061.
    const int64_t elapsed = nowSeconds - entry.banTime;
    if (static_cast<int64_t>(entry.duration) >= elapsed) {
        return true;
    }
    // The run-out entry is erased, so it is neither checked again nor written by Save at exit.
    entries_.erase(it);
    return false;
}

bool BanList::Add(const BanEntry& entry) {
    return entries_.emplace(entry.firstAddress, entry).second;
}

}  // namespace zelk
