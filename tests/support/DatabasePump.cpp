// The database pool driven by Update until a condition holds.
#include "DatabasePump.h"

#include <thread>

#include "db/ZELKDatabase.h"

namespace zelk::test {

// Each round runs Update before checking done, so at least one Update always happens; rounds yield
// instead of sleeping, and false means the deadline passed first.
bool UpdateUntil(ZELKDatabase& pool, const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pool.Update();
        if (done()) return true;
        std::this_thread::yield();
    }
    return false;
}

// Idle means nothing queued and no job running.
bool UpdateUntilIdle(ZELKDatabase& pool, std::chrono::milliseconds timeout) {
    return UpdateUntil(
        pool, [&] { return pool.QueuedRequests() == 0 && pool.RunningJobs() == 0; }, timeout);
}

}  // namespace zelk::test
