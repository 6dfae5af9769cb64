// The server settings read from Config/GSConfig.ini at start-up, and the process flags.
// Written once at start-up on the main thread and only read afterwards (the flags excepted).
#pragma once

#include <atomic>
#include <cstdint>

namespace zelk {

struct Settings {
    uint8_t ipAddress[4] = {0, 0, 0, 0};
    bool automaticIp = false;
    int32_t port = 0;
    char gameServPass[51] = {};
    uint8_t loginServIp[4] = {0, 0, 0, 0};
    int16_t icPort = 0;
    int32_t maxRetryConnects = 0;
    int32_t maxPipes = 0;
    int16_t maxPlayers = 0;
    uint16_t maxPerInstance = 0;
    char serverName[50] = {};
    char databaseName[50] = {};
    char databaseIp[50] = {};
    char databaseUser[50] = {};
    char databasePass[50] = {};
    int32_t databasePort = 0;
};

// Flags shared between the main loop, the signal handlers and the retry loops.
struct ProcessFlags {
    std::atomic<bool> stop{false};               // the main loop ends after the current pass
    std::atomic<bool> shutdownComplete{false};   // last step of the shutdown sequence
    std::atomic<bool> cpuThrottle{false};        // sleep 1 ms per main-loop pass
    bool crash = false;                          // a crash report of an earlier run exists
    int64_t startTime = 0;                       // wall-clock seconds when the main loop began
};

}  // namespace zelk
