// Process-wide millisecond clock used for every time in milliseconds (steps, packets, timers).
// Init is called once at the very start of the process; Now may be called from any thread.
#pragma once

#include <cstdint>

namespace zelk {

class PerfClock {
public:
    // Clears the clock and takes the current counter as its base.
    static void Init();
    // Milliseconds since Init, in single precision.
    static float Now();
    // Now() as the 32-bit millisecond value that packets and timers carry.
    static uint32_t NowMs() { return static_cast<uint32_t>(static_cast<int64_t>(Now())); }

private:
    static int64_t frequency_;
    static float tickLength_;
    static bool highResolution_;
    static int64_t base_;
};

}  // namespace zelk
