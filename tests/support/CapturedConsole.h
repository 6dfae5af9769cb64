// A scratch working directory for tests of code that logs and writes files beside itself: a
// temporary directory with the System folder (where Servers keep their ban lists) that the
// process works in while the object lives, and the core log "core.txt" in it, whose console
// output is kept in memory for the test to read. Test thread only, one object at a time.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "TempDir.h"
#include "common/LogFile.h"

namespace zelk::test {

class CapturedConsole {
public:
    // Enters the directory and opens log on core.txt there (all levels, standard styles).
    explicit CapturedConsole(LogFile& log);
    // Closes the log, gives it stdout back as console and leaves the directory.
    ~CapturedConsole();
    CapturedConsole(const CapturedConsole&) = delete;
    CapturedConsole& operator=(const CapturedConsole&) = delete;

    // Everything the console received so far.
    std::string Text();
    // From now on Recent and Count see only what comes after this point.
    void Mark();
    // The console output since the last Mark (all of it before the first).
    std::string Recent();
    // How often text occurs in Recent (overlapping occurrences counted).
    size_t Count(const std::string& text);

private:
    LogFile& log_;
    TempDir dir_;
    std::unique_ptr<ScopedCwd> cwd_;
    FILE* console_ = nullptr;
    char* buffer_ = nullptr;
    size_t size_ = 0;
    size_t mark_ = 0;
};

}  // namespace zelk::test
