// Monotonic clocks and sleeping: the performance counter, the millisecond tick, Sleep.
// Safe to call from any thread.
#pragma once

#include <cstdint>

namespace zelk::platform {

// Counter ticks per second (nanosecond resolution), or 0 when no monotonic clock exists.
int64_t CounterFrequency();
// Current counter value in ticks of CounterFrequency().
int64_t CounterNow();
// Millisecond tick counter (wraps at 2^32 like the system tick it stands in for).
uint32_t TickCountMs();
// Sleeps the calling thread for the given milliseconds.
void SleepMs(uint32_t ms);
// Seconds since 1970-01-01 UTC.
int64_t WallClockSeconds();

}  // namespace zelk::platform
