// ServerStats: the traffic and fault counters of one Server, rolled over once a second by
// Server::Update and printed by the netstats command. Main thread only.
#pragma once

#include <cstdint>

namespace zelk {

struct ServerStats {
    uint32_t errors = 0;
    uint32_t warnings = 0;
    uint32_t lastSecondIn = 0;  // bytes of the last full second
    uint32_t lastSecondOut = 0;
    uint32_t averageIn = 0;  // running average of bytes per second
    uint32_t averageOut = 0;
    uint32_t peakAverageOut = 0;
    uint32_t peakAverageIn = 0;
    uint32_t inFigure = 0;   // bytes in during the last full second
    uint32_t outFigure = 0;  // bytes out during the last full second
    uint32_t peakIn = 0;     // highest bytes per second
    uint32_t peakOut = 0;
    uint32_t lastRollover = 0;  // milliseconds
    uint32_t currentIn = 0;     // counters of the current second
    uint32_t currentOut = 0;
    uint32_t currentSpare = 0;
    uint32_t currentPackets = 0;  // packets received plus packets sent
};

}  // namespace zelk
