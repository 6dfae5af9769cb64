// Linux forms of the named mutex, console events and process creation.
#include "platform/Process.h"

#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>

extern char** environ;

namespace zelk::platform {

namespace {

// Set by InstallStopSignals before the handlers are installed, so OnStopSignal can already see it
// the first time it runs.
std::atomic<bool>* g_stopFlag = nullptr;

void OnStopSignal(int) {
    // The handler does only this atomic store and nothing else.
    if (g_stopFlag != nullptr) g_stopFlag->store(true);
}

// Fills an abstract socket address (leading NUL byte) for name.
socklen_t AbstractAddress(const char* name, sockaddr_un& addr) {
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // The name is capped at sizeof sun_path minus 2 bytes and longer names are silently cut. One
    // byte goes to the leading NUL that makes the address abstract.
    size_t n = strnlen(name, sizeof addr.sun_path - 2);
    memcpy(addr.sun_path + 1, name, n);
    // The length covers the family field, the leading NUL and the n name bytes, with no
    // terminator; for example, a 3-byte name gives offsetof(sun_path) + 4.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

}  // namespace

InstanceGuard::~InstanceGuard() { Release(); }

bool InstanceGuard::Acquire(const char* name) {
    // Releasing first means a repeated Acquire drops the old binding instead of leaking its
    // descriptor.
    Release();
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr;
    socklen_t len = AbstractAddress(name, addr);
    // The bind fails while another process has this name bound; the unused socket is then closed.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

bool InstanceGuard::IsHeld(const char* name) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr;
    socklen_t len = AbstractAddress(name, addr);
    // Binding the name succeeds only when nobody holds it.
    bool held = bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 && errno == EADDRINUSE;
    // A probe bind that succeeded is dropped here, so checking never keeps the guard. Failures
    // other than EADDRINUSE count as not held.
    close(fd);
    return held;
}

void InstanceGuard::Release() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

void InstallStopSignals(std::atomic<bool>* stop) {
    g_stopFlag = stop;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART makes system calls interrupted by SIGTERM or SIGHUP resume instead of failing
    // with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // SIGINT and SIGPIPE get no handler; they are ignored outright.
    signal(SIGINT, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
}

bool SpawnDetached(const std::string& path) {
    pid_t pid = 0;
    // argv needs non-const char*, so path is copied into arg0, whose buffer outlives the
    // posix_spawn call.
    std::string arg0 = path;
    char* argv[] = {arg0.data(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The new copy must not inherit ignored or blocked signals of the waiter.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // SETSID puts the child in a new session, detaching it from this process's session.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
    int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv, environ);
    // The attributes are destroyed whether or not the spawn worked; the child's pid is not
    // returned.
    posix_spawnattr_destroy(&attr);
    return rc == 0;
}

std::string SelfExecutablePath() {
    char buf[PATH_MAX];
    // readlink writes no terminator, so one byte is kept back for it; a failure or empty result
    // gives an empty string.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    buf[n] = '\0';
    return std::string(buf);
}

}  // namespace zelk::platform
