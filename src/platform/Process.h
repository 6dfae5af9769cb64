// Process services: the machine-wide single-instance guard, stop signals, starting a fresh
// copy of the program. Called from the main thread; the signal handlers only set flags.
#pragma once

#include <atomic>
#include <string>

namespace zelk::platform {

// Machine-wide guard: an abstract Unix socket bound for the life of the holder. The kernel
// releases it when the process ends, however it ends.
class InstanceGuard {
public:
    InstanceGuard() = default;
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // Takes the guard; false when another process holds it (or it cannot be made).
    bool Acquire(const char* name);
    // True while some process holds the guard of this name.
    static bool IsHeld(const char* name);
    void Release();

private:
    int fd_ = -1;
};

// SIGTERM and SIGHUP set *stop; SIGINT is ignored (Ctrl+C does not stop the server);
// SIGPIPE is ignored so that a peer closing mid-send is an error code, not a signal.
void InstallStopSignals(std::atomic<bool>* stop);

// Starts the program at path with no arguments, detached; true when it started.
bool SpawnDetached(const std::string& path);

// The path this executable runs from (/proc/self/exe), or empty.
std::string SelfExecutablePath();

}  // namespace zelk::platform
