// LoadRun: several bots enter one zone, then each walks and speaks at a fixed rate for a fixed
// time, and the run measures how long the server takes to relay each message to the other bots.
// RunLoad is called from one thread and runs one thread per bot.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bot/Bot.h"

namespace zelk::bot {

// A speech text carries the speaker and a sequence number ("L03-000017"), a walk carries them in
// its destination (x = 1000 + bot, y = 1000 + sequence), so every receiver can match what it got
// to the moment it was sent. Optionally the CPU time of the server's main thread over the relay
// phase is read from /proc.
struct LoadOptions {
    static constexpr size_t kMaxBots = 10;  // the game server takes at most 10 connections
    static constexpr double kMaxRate = 100.0;
    static constexpr std::chrono::seconds kMaxDuration{600};

    BotConfig base;                             // login address, headers file, step deadline
    std::vector<std::string> accounts;          // one per bot, at most kMaxBots
    std::string password;                       // the same for every account
    std::chrono::milliseconds duration{10000};  // sending phase
    double sayRate = 5.0;                       // speech messages per bot per second (0: none)
    double moveRate = 5.0;                      // walks per bot per second (0: none)
    std::chrono::milliseconds grace{5000};      // longest wait for late messages after sending
    std::chrono::milliseconds enterTimeout{60000};
    int serverPid = 0;  // when positive, the CPU time of that process's main thread is measured
};

// Latencies in milliseconds, by nearest rank.
struct LatencyStats {
    size_t count = 0;
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

struct RelayStats {
    uint64_t sent = 0;        // messages the bots sent
    uint64_t expected = 0;    // copies the other bots should have received
    uint64_t delivered = 0;   // copies they did receive (first copy of each)
    uint64_t duplicates = 0;  // further copies of one message to one bot
    uint64_t foreign = 0;     // received texts or walks that no bot sent
    LatencyStats latency;
    std::vector<std::string> missing;  // the first few copies that never arrived
    uint64_t Missing() const { return expected - delivered; }
};

struct ServerCpu {
    bool measured = false;
    double cpuSeconds = 0;   // main thread, user and system
    uint64_t sleeps = 0;     // voluntary context switches of the main thread
    double wallSeconds = 0;  // over which both were taken
};

struct LoadReport {
    bool ok = false;  // every bot entered, saw all others, and logged out
    std::string error;
    size_t bots = 0;
    double enterSeconds = 0;  // from the first login to every bot seeing every other one
    double sendSeconds = 0;   // the sending phase
    double drainSeconds = 0;  // after it, until the last copy arrived or the grace ended
    RelayStats chat;
    RelayStats move;
    uint32_t pingsAnswered = 0;
    uint32_t unreadable = 0;
    ServerCpu cpu;
    // Sizes of one message each way, code included: the client's message and what each
    // receiver gets for it.
    size_t chatRequestBytes = 0;
    size_t chatRelayBytes = 0;
    size_t moveRequestBytes = 0;
    size_t moveRelayBytes = 0;
};

// Checks the options; an empty text when they are usable.
std::string CheckLoadOptions(const LoadOptions& options);
// Runs the whole load: enter, send and receive, log out. progress gets one line per phase.
LoadReport RunLoad(const LoadOptions& options, const std::function<void(const std::string&)>& progress);
// The report as lines of "name: values" for people and scripts (bench/relay_bench.sh reads
// the "chat:", "move:", "rate:" and "server:" lines).
std::string FormatLoadReport(const LoadReport& report);

// Nearest-rank percentiles of samples (sorted in place).
LatencyStats Percentiles(std::vector<double>& samples);

}  // namespace zelk::bot
