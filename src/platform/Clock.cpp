// Linux form of the performance counter, tick counter and Sleep.
#include "platform/Clock.h"

#include <ctime>
#include <cerrno>

namespace zelk::platform {

int64_t CounterFrequency() {
    timespec ts{};
    // Succeeds with a fixed nanosecond rate whenever the monotonic clock exists; the resolution
    // written into ts is not used.
    return clock_getres(CLOCK_MONOTONIC, &ts) == 0 ? 1000000000LL : 0;
}

int64_t CounterNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

uint32_t TickCountMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // For example, 5 s plus 250,000,000 ns gives 5250; the cast to 32 bits wraps the count about
    // every 49.7 days.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void SleepMs(uint32_t ms) {
    timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // On a signal, nanosleep leaves the unslept time in req, so the loop resumes with only what is
    // left.
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
}

int64_t WallClockSeconds() { return static_cast<int64_t>(time(nullptr)); }

}  // namespace zelk::platform
