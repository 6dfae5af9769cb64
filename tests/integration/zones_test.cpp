// Loading the zone table from sd_zone_ids of the private MariaDB (seeded world), the zone
// lookups, and a failed load.
#include "world/Zones.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "TempDir.h"
#include "TestDatabase.h"
#include "common/LogFile.h"
#include "db/ZELKDatabase.h"

namespace zelk {
namespace {

// Each test gets its own seeded database, a pool with 2 connections to it, and a log whose console
// is an in-memory stream, so the messages LoadZones writes can be searched afterwards.
class ZonesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(database_.Ok());
        // open_memstream keeps buffer_ and size_ up to date on each flush; the console is set
        // before Open so everything the log prints, from the start, lands in memory.
        console_ = open_memstream(&buffer_, &size_);
        log_.SetConsole(console_);
        log_.Open((dir_ / "core.txt").c_str(), 15);
        log_.SetStandardStyles();
        pool_.OpenLog(dir_ / "Queries.txt");
        const test::TestDatabaseParams& p = test::TestDatabase();
        ASSERT_TRUE(pool_.EstablishConnections(p.host.c_str(), p.user.c_str(), p.password.c_str(),
                                               database_.Name().c_str(), p.port, 2));
    }
    // The log gets stdout back before the stream is closed so it never writes to a closed FILE;
    // buffer_ is freed only after fclose, which finalises it.
    void TearDown() override {
        pool_.Shutdown();
        log_.Close();
        log_.SetConsole(stdout);
        std::fclose(console_);
        std::free(buffer_);
    }
    // Without the flush, text still held in the stream would be missing from buffer_.
    std::string Console() {
        std::fflush(console_);
        return std::string(buffer_, size_);
    }

    test::TempDir dir_;
    test::ScopedTestDatabase database_{"zelk_zones", true};
    ZELKDatabase pool_;
    LogFile log_;
    ZoneTable zones_;

private:
    FILE* console_ = nullptr;
    char* buffer_ = nullptr;
    size_t size_ = 0;
};

TEST_F(ZonesTest, LoadsTheZonesWithAMapAndFindsThemById) {
    // A placeholder zone is added first; the count of 4 afterwards shows the load replaced it
    // instead of appending.
    zones_.Add(Zone{});  // what an earlier load left is replaced
    ASSERT_EQ(zones_.LoadZones(pool_, log_), 0);
    EXPECT_NE(Console().find("Loaded: 4 zones."), std::string::npos);
    ASSERT_EQ(zones_.Count(), 4u);

    // Zone 9 is in the table but has mapID 0, so the load skips it and its lookup gives -1.
    EXPECT_EQ(zones_.FindZoneIndex(9), -1);  // "Unfinished Caves" has mapID 0
    const Zone* training = zones_.Find(1);
    ASSERT_NE(training, nullptr);
    EXPECT_STREQ(training->zoneName, "Training Grounds");
    EXPECT_EQ(training->mapID, 101);
    EXPECT_EQ(training->spawnX, 1536.0f);
    EXPECT_EQ(training->spawnY, -2240.5f);
    EXPECT_EQ(zones_.At(zones_.FindZoneIndex(2))->zoneID, 2);
    // At rejects both ends: -1 and Count() (here 4) give nullptr.
    EXPECT_EQ(zones_.At(-1), nullptr);
    EXPECT_EQ(zones_.At(4), nullptr);

    // The last zone of the table is never picked.
    std::set<uint16_t> picked;
    // With 4 zones and the last one excluded, 300 draws should cover exactly the other 3.
    for (int k = 0; k < 300; ++k) picked.insert(zones_.RandomZoneId());
    const uint16_t last = zones_.Zones().back().zoneID;
    EXPECT_EQ(picked.count(last), 0u);
    EXPECT_EQ(picked.size(), 3u);

    // A table of one zone returns that zone; an empty table returns 0.
    ZoneTable one;
    one.Add(*training);
    EXPECT_EQ(one.RandomZoneId(), 1);
    EXPECT_EQ(ZoneTable().RandomZoneId(), 0);  // no map
}

TEST_F(ZonesTest, AFailedQueryFailsTheLoad) {
    // Without the table the SELECT fails, so the load returns -1, logs the error and leaves the
    // table empty.
    ASSERT_TRUE(test::RunSql(database_.Name(), "DROP TABLE sd_zone_ids"));
    EXPECT_EQ(zones_.LoadZones(pool_, log_), -1);
    EXPECT_NE(Console().find("Could not load the zones from the database!"), std::string::npos);
    EXPECT_EQ(zones_.Count(), 0u);
}

}  // namespace
}  // namespace zelk
