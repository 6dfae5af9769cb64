// Child processes, polling with deadlines and free ports for whole-process tests.
#include "ChildProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "TempDir.h"

namespace zelk::test {

// The process is killed and then reaped, waiting up to 10 s, so no zombie outlives the test.
ChildProcess::~ChildProcess() {
    if (pid_ > 0 && Running()) {
        kill(pid_, SIGKILL);
        int code = 0;
        WaitExit(code, std::chrono::seconds(10));
    }
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                         const std::string& outputFile) {
    outputFile_ = outputFile;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The child leaves with _exit so it runs no handlers or stdio flushes inherited from the
        // test process; a failed chdir or execv shows up as exit code 127, even though Start has
        // returned true.
        if (chdir(cwd.c_str()) != 0) _exit(127);
        // O_APPEND lets several runs writing the same file add to it rather than overwrite each
        // other.
        int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        // argv holds pointers into program and args, which stay alive until execv replaces the
        // process; program doubles as argv[0].
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    pid_ = pid;
    return true;
}

// waitpid with WNOHANG is polled every 5 ms until the deadline; a kill by SIGKILL (9) reports 137.
// After reaping, pid_ is -1, so later calls return false.
bool ChildProcess::WaitExit(int& exitCode, std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return false;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid_ = -1;
            return true;
        }
        // A waitpid error, such as a child already reaped, ends the wait at once.
        if (r < 0) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A child found to have exited is reaped here and its exit code is lost, so WaitExit afterwards
// returns false.
bool ChildProcess::Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        pid_ = -1;
        return false;
    }
    return r == 0;
}

void ChildProcess::Signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
}

// The condition is checked once more at the deadline, so one that became true during the last
// sleep still counts.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool FileContains(const std::string& path, const std::string& text) {
    return ReadFile(path).find(text) != std::string::npos;
}

// The search for text starts right after the end of the first occurrence of after.
bool ContainsAfter(const std::string& path, const std::string& after, const std::string& text) {
    const std::string content = ReadFile(path);
    const size_t at = content.find(after);
    return at != std::string::npos && content.find(text, at + after.size()) != std::string::npos;
}

size_t CountInFile(const std::string& path, const std::string& text) {
    std::string content = ReadFile(path);
    size_t count = 0;
    // Each search resumes past the whole match, so occurrences do not overlap: "aa" in "aaa"
    // counts 1, unlike CapturedConsole::Count.
    for (size_t pos = content.find(text); pos != std::string::npos; pos = content.find(text, pos + text.size())) {
        ++count;
    }
    return count;
}

// Binding port 0 on loopback lets the kernel choose a port, which getsockname reads back; the
// socket is closed, so another process may take the port before the test uses it. A failed bind
// gives -1.
int FreeTcpPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    close(fd);
    return port;
}

// Only numeric /proc entries are processes; each one's cwd link is compared with the canonical
// dir, and entries whose link cannot be read are skipped.
std::vector<pid_t> ProcessesInDirectory(const std::string& dir) {
    std::vector<pid_t> pids;
    std::error_code ec;
    auto want = std::filesystem::weakly_canonical(dir, ec);
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code e2;
        auto cwd = std::filesystem::read_symlink(entry.path() / "cwd", e2);
        if (!e2 && cwd == want) pids.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return pids;
}

}  // namespace zelk::test
