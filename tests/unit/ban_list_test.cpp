// The ban file format and the ban check: exact first-address lookup, ranges, permanent and
// timed bans, and dropping of bans that have run out.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "TempDir.h"
#include "net/BanList.h"

using namespace zelk;
using zelk::test::ReadFile;
using zelk::test::TempDir;
using zelk::test::WriteFile;

namespace {

// Packs v as four bytes, lowest first, so U32(2) gives the bytes 02 00 00 00 and U32 can write
// both the count and each 32-bit field of an entry.
std::string U32(uint32_t v) {
    std::string s;
    for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>(v >> (8 * k)));
    return s;
}

// One entry as the file lays it out: time, duration, last, first.
std::string Entry(int64_t time, uint32_t duration, platform::Ipv4Address last, platform::Ipv4Address first) {
    // The address bytes are copied in stored order, so {10, 0, 0, 2} goes into the file as 0A 00
    // 00 02.
    auto bytes = [](platform::Ipv4Address a) { return std::string(a.begin(), a.end()); };
    // The signed time is split into low and high 32-bit halves, low first. For example, -5 becomes
    // FB FF FF FF FF FF FF FF, and 0x123456789 becomes 89 67 45 23 01 00 00 00, which makes every
    // entry 8 + 4 + 4 + 4 = 20 bytes.
    const auto t = static_cast<uint64_t>(time);
    return U32(static_cast<uint32_t>(t)) + U32(static_cast<uint32_t>(t >> 32)) + U32(duration) + bytes(last) +
           bytes(first);
}

// kA and kB are adjacent, so {a, b} below is a two-address range whose first address is kA.
constexpr platform::Ipv4Address kA{10, 0, 0, 1};
constexpr platform::Ipv4Address kB{10, 0, 0, 2};
constexpr platform::Ipv4Address kC{192, 168, 1, 7};

}  // namespace

TEST(BanList, ReadsTheFileLayout) {
    TempDir dir;
    const std::string path = dir / "bans.ban";
    WriteFile(path, U32(2) + Entry(-5, 0, kA, kA) + Entry(0x123456789LL, 3600, kC, kB));
    BanList bans;
    bans.Load(path);
    ASSERT_EQ(bans.Size(), 2u);
    // Entries are keyed by the first address, so the second entry (first kB, last kC) is found
    // under AddressKey(kB), not kC.
    const BanEntry& a = bans.Entries().at(BanList::AddressKey(kA));
    EXPECT_EQ(a.banTime, -5);
    EXPECT_EQ(a.duration, 0u);
    EXPECT_EQ(a.lastAddress, BanList::AddressKey(kA));
    const BanEntry& b = bans.Entries().at(BanList::AddressKey(kB));
    EXPECT_EQ(b.banTime, 0x123456789LL);
    EXPECT_EQ(b.duration, 3600u);
    // Reading the bytes 0A 00 00 02 low to high gives 0x0200000A, which is also AddressKey(kB).
    EXPECT_EQ(b.firstAddress, 0x0200000Au);  // address bytes read little-endian
    EXPECT_EQ(b.lastAddress, BanList::AddressKey(kC));

    // Written back the same way, byte for byte (entries in key order).
    ASSERT_TRUE(bans.Save(dir / "out.ban"));
    EXPECT_EQ(ReadFile(dir / "out.ban"), U32(2) + Entry(-5, 0, kA, kA) + Entry(0x123456789LL, 3600, kC, kB));
}

TEST(BanList, ReadsDamagedAndMissingFilesAsFarAsTheyGo) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string content;
        size_t entries;
    };
    // The second entry cut to 11 of its 20 bytes is dropped whole. A 2-byte count is shorter than
    // the 4 it needs, so nothing is read.
    const Case cases[] = {
        {"count larger than the entries", U32(1000) + Entry(1, 0, kA, kA) + Entry(1, 0, kB, kB), 2},
        {"entry cut short", U32(2) + Entry(1, 0, kA, kA) + Entry(1, 0, kB, kB).substr(0, 11), 1},
        {"count cut short", std::string("\x02\x00", 2), 0},
        {"empty", "", 0},
        {"later duplicate dropped", U32(3) + Entry(1, 0, kA, kA) + Entry(2, 9, kA, kA) + Entry(1, 0, kB, kB), 2},
        {"entries past the count ignored", U32(1) + Entry(1, 0, kA, kA) + Entry(1, 0, kB, kB), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir / "bans.ban", c.content);
        BanList bans;
        // No case expects kC to survive, so Load replaces whatever the list held before rather
        // than adding to it.
        bans.Add(BanEntry{BanList::AddressKey(kC), BanList::AddressKey(kC), 0, 0});  // replaced by Load
        bans.Load(dir / "bans.ban");
        EXPECT_EQ(bans.Size(), c.entries);
    }
    WriteFile(dir / "bans.ban", U32(2) + Entry(1, 0, kA, kA) + Entry(2, 9, kA, kA));
    BanList bans;
    bans.Load(dir / "bans.ban");
    EXPECT_EQ(bans.Entries().at(BanList::AddressKey(kA)).banTime, 1);  // the first one wins

    // A file that cannot be opened leaves the list empty, even after a successful load.
    bans.Load(dir / "missing.ban");
    EXPECT_EQ(bans.Size(), 0u);
}

TEST(BanList, BansByExactFirstAddressUntilTheBanRunsOut) {
    // now is fixed so that the timed cases land exactly on their edges.
    const int64_t now = 1700000000;
    struct Case {
        const char* name;
        BanEntry entry;
        platform::Ipv4Address peer;
        bool banned;
        bool kept;
    };
    const uint32_t a = BanList::AddressKey(kA);
    const uint32_t b = BanList::AddressKey(kB);
    // BanEntry fields are first, last, time, duration. Duration 0 bans forever, whatever the time.
    // A timed ban holds through time + duration inclusive: now-60+60 = now is still banned, while
    // now-61+60 = now-1 has run out.
    const Case cases[] = {
        {"permanent", {a, a, 0, 0}, kA, true, true},
        {"permanent, ancient", {a, a, -100000, 0}, kA, true, true},
        {"other address", {a, a, 0, 0}, kB, false, true},
        {"inside a range but not its first address", {a, b, 0, 0}, kB, false, true},
        {"last below first never bans", {b, a, 0, 0}, kB, false, true},
        {"timed, running", {a, a, now - 10, 60}, kA, true, true},
        {"timed, last second", {a, a, now - 60, 60}, kA, true, true},
        {"timed, run out", {a, a, now - 61, 60}, kA, false, false},
        {"timed, stamped in the future", {a, a, now + 500, 60}, kA, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BanList bans;
        ASSERT_TRUE(bans.Add(c.entry));
        EXPECT_EQ(bans.IsBanned(c.peer, now), c.banned);
        // The check itself removes an entry that has run out, which is what the kept column
        // records.
        EXPECT_EQ(bans.Size(), c.kept ? 1u : 0u);
    }
}

TEST(BanList, BanThatRanOutIsAbsentFromTheFileWrittenLater) {
    TempDir dir;
    const int64_t now = 1700000000;
    BanList bans;
    // kA ran out at now-90, but it is only removed when IsBanned looks at it on the next line;
    // Save then writes just kB.
    bans.Add(BanEntry{BanList::AddressKey(kA), BanList::AddressKey(kA), now - 100, 10});
    bans.Add(BanEntry{BanList::AddressKey(kB), BanList::AddressKey(kB), now - 100, 0});
    EXPECT_FALSE(bans.IsBanned(kA, now));
    ASSERT_TRUE(bans.Save(dir / "bans.ban"));
    EXPECT_EQ(ReadFile(dir / "bans.ban"), U32(1) + Entry(now - 100, 0, kB, kB));
}
