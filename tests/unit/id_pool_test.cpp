// The id allocator: fresh ids in order, released ids reused oldest first, and where each
// width and limit runs out.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/IdPool.h"

using namespace zelk;

TEST(IdPool, ReleasedIdsComeBackInReleaseOrderBeforeFreshOnes) {
    IdPool16 pool;
    EXPECT_EQ(pool.Allocate(), 5);
    EXPECT_EQ(pool.Allocate(), 6);
    EXPECT_EQ(pool.Allocate(), 7);
    pool.Release(6);
    pool.Release(5);
    pool.Release(6);   // no longer in use: ignored, so 6 is not handed out twice
    pool.Release(99);  // never handed out: ignored
    EXPECT_EQ(pool.FreeCount(), 2u);
    EXPECT_EQ(pool.Allocate(), 6);
    EXPECT_EQ(pool.Allocate(), 5);
    EXPECT_EQ(pool.Allocate(), 8);
    EXPECT_EQ(pool.UsedCount(), 4u);
}

// Where the fresh ids end: the last id before the pool reports exhaustion.
struct ExhaustionCase {
    const char* name;
    bool wide;
    uint32_t next;
    uint32_t limit;
    uint32_t lastFresh;
};

class IdPoolExhaustion : public ::testing::TestWithParam<ExhaustionCase> {};

TEST_P(IdPoolExhaustion, HandsOutTwoWithoutRecordingItOnceExhausted) {
    const ExhaustionCase& c = GetParam();
    std::vector<uint32_t> ids;
    auto allocate = [&](auto& pool) {
        for (int k = 0; k < 50 && pool.CanAllocate(); ++k) {
            ids.push_back(pool.Allocate());
        }
        ASSERT_FALSE(pool.CanAllocate());
        const size_t used = pool.UsedCount();
        EXPECT_EQ(pool.Allocate(), 2u);
        EXPECT_EQ(pool.Allocate(), 2u);
        EXPECT_EQ(pool.UsedCount(), used);  // the fallback id is not recorded
        pool.Release(2);
        EXPECT_FALSE(pool.CanAllocate());
        // Releasing a real id makes the pool usable again.
        pool.Release(static_cast<decltype(pool.Next())>(ids.back()));
        ASSERT_TRUE(pool.CanAllocate());
        EXPECT_EQ(pool.Allocate(), ids.back());
    };
    if (c.wide) {
        IdPool32 pool(c.next, c.limit);
        allocate(pool);
    } else {
        IdPool16 pool(static_cast<uint16_t>(c.next), c.limit);
        allocate(pool);
    }
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.front(), c.next);
    EXPECT_EQ(ids.back(), c.lastFresh);
    EXPECT_EQ(ids.size(), c.lastFresh - c.next + 1);
}

INSTANTIATE_TEST_SUITE_P(Widths, IdPoolExhaustion,
                         ::testing::Values(
                             // limit - 2 is the largest fresh id
                             ExhaustionCase{"SmallLimit16", false, 5, 10, 8},
                             ExhaustionCase{"SmallLimit32", true, 5, 10, 8},
                             // a 16-bit pool reads next as signed, so it ends after 32767 even below its limit
                             ExhaustionCase{"SignedEnd16", false, 32760, 65536, 32767},
                             // the 32-bit pool has no such end
                             ExhaustionCase{"Limit32", true, 65530, 65536, 65534}),
                         [](const ::testing::TestParamInfo<ExhaustionCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(IdPool, ZeroLimitIsUnbounded) {
    IdPool32 pool(100000, 0);
    EXPECT_EQ(pool.Allocate(), 100000u);
    IdPool32 nearTop(0xFFFFFFF0u, 0);
    for (int k = 0; k < 10; ++k) {
        EXPECT_TRUE(nearTop.CanAllocate());
        nearTop.Allocate();
    }
}
