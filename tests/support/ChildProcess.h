// Starts a real program (zelk-gameserver, zelk-login, ...) for whole-process tests, with its
// output in a file, and waits for it with deadlines. Test thread only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zelk::test {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // kills the process if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program with args in directory cwd; standard output and error go to outputFile.
    bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
               const std::string& outputFile);
    // Waits up to timeout for the exit; true with the exit code (or 128 + signal) when it ended.
    bool WaitExit(int& exitCode, std::chrono::milliseconds timeout);
    bool Running();
    void Signal(int sig);
    pid_t Pid() const { return pid_; }
    const std::string& OutputFile() const { return outputFile_; }

private:
    pid_t pid_ = -1;
    std::string outputFile_;
};

// Polls condition until it is true or the deadline passes; returns the last result.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// True once the file holds text.
bool FileContains(const std::string& path, const std::string& text);
// True once text occurs in the file after the first occurrence of after.
bool ContainsAfter(const std::string& path, const std::string& after, const std::string& text);
// Number of times text occurs in the file.
size_t CountInFile(const std::string& path, const std::string& text);

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeTcpPort();

// Pids of processes whose working directory is dir (for copies started by a restart waiter).
std::vector<pid_t> ProcessesInDirectory(const std::string& dir);

}  // namespace zelk::test
