// Waiting on the database pool the way the main loop drives it: Update in a loop until a
// condition holds, bounded by a deadline. Test thread only (the pool's owning thread).
#pragma once

#include <chrono>
#include <functional>

namespace zelk {
class ZELKDatabase;
}

namespace zelk::test {

inline constexpr std::chrono::milliseconds kDatabaseDeadline = std::chrono::seconds(30);

// Runs pool.Update until done holds or timeout passes; true when done held.
bool UpdateUntil(ZELKDatabase& pool, const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = kDatabaseDeadline);

// UpdateUntil the pool has no queued request and no running job.
bool UpdateUntilIdle(ZELKDatabase& pool, std::chrono::milliseconds timeout = kDatabaseDeadline);

}  // namespace zelk::test
