// The performance counter is CLOCK_MONOTONIC in nanoseconds; the fields keep the shape of a
// frequency-based counter so that the fallback path (1 kHz) stays meaningful.
#include "common/PerfClock.h"

#include "platform/Clock.h"

namespace zelk {

int64_t PerfClock::frequency_ = 0;
float PerfClock::tickLength_ = 0.0f;
bool PerfClock::highResolution_ = false;
int64_t PerfClock::base_ = 0;

void PerfClock::Init() {
    frequency_ = 0;
    tickLength_ = 0.0f;
    highResolution_ = false;
    base_ = 0;
    int64_t freq = platform::CounterFrequency();
    if (freq > 0) {
        frequency_ = freq;
        base_ = platform::CounterNow();
        tickLength_ = 1.0f / static_cast<float>(freq);
        highResolution_ = true;
    } else {
        frequency_ = 1000;
        tickLength_ = 0.001f;
    }
}

float PerfClock::Now() {
    if (!highResolution_) {
        return static_cast<float>(platform::TickCountMs());
    }
    // Difference first in integers, so that precision is lost only in the final conversion.
    double ms = static_cast<double>(platform::CounterNow() - base_) * 1000.0 / static_cast<double>(frequency_);
    return static_cast<float>(ms);
}

}  // namespace zelk
