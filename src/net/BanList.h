// BanList: the address bans of one Server, read from its binary ban file at start and written
// back at exit; timed bans that have run out are dropped when they are next looked at.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "platform/Socket.h"

namespace zelk {

struct BanEntry {
    uint32_t firstAddress = 0;  // the 4 address bytes read as a little-endian number
    uint32_t lastAddress = 0;
    int64_t banTime = 0;    // seconds since 1970-01-01 UTC
    uint32_t duration = 0;  // seconds; 0 = permanent
};

class BanList {
public:
    // Size of the count field and of one entry in the file.
    static constexpr size_t kHeaderSize = 4;
    static constexpr size_t kEntrySize = 20;

    // Replaces the list with the file's entries. A missing or unreadable file leaves the list
    // empty; a file shorter than its count says is read as far as it goes; a later entry with
    // the same first address as an earlier one is dropped.
    void Load(const std::string& path);
    // Writes the count and then every entry, truncating the file. False when it cannot be written.
    bool Save(const std::string& path) const;

    // An entry matches the peer by exact first address and bans it while first <= peer <= last
    // and the ban has not run out. A ban found to have run out is removed.
    bool IsBanned(const platform::Ipv4Address& peer, int64_t nowSeconds);

    // Adds an entry unless one with the same first address exists.
    bool Add(const BanEntry& entry);
    size_t Size() const { return entries_.size(); }
    const std::map<uint32_t, BanEntry>& Entries() const { return entries_; }

    // The 4 network-order address bytes read as an unsigned little-endian number.
    static uint32_t AddressKey(const platform::Ipv4Address& address);

private:
    std::map<uint32_t, BanEntry> entries_;  // keyed by first address
};

}  // namespace zelk
