// The scratch working directory with its core log captured in memory.
#include "CapturedConsole.h"

#include <cstdlib>
#include <filesystem>

#include "common/PerfClock.h"

namespace zelk::test {

CapturedConsole::CapturedConsole(LogFile& log) : log_(log) {
    PerfClock::Init();
    std::filesystem::create_directories(dir_.Path() / "System");
    // The working directory becomes the temporary one, so the relative "core.txt" and System land
    // there; System is created first so code under test finds it at once.
    cwd_ = std::make_unique<ScopedCwd>(dir_.Path());
    console_ = open_memstream(&buffer_, &size_);
    log_.SetConsole(console_);
    log_.Open("core.txt", 15);
    log_.SetStandardStyles();
}

// The log is closed and given stdout back before the memory stream is closed; the directory is
// left last.
CapturedConsole::~CapturedConsole() {
    log_.Close();
    log_.SetConsole(stdout);
    std::fclose(console_);
    std::free(buffer_);
    cwd_.reset();
}

// The flush makes buffer_ and size_ cover everything written so far.
std::string CapturedConsole::Text() {
    std::fflush(console_);
    return std::string(buffer_, size_);
}

void CapturedConsole::Mark() {
    mark_ = Text().size();
}

std::string CapturedConsole::Recent() {
    return Text().substr(mark_);
}

// The search resumes one character after each hit, so overlaps count: "aa" in "aaa" gives 2.
size_t CapturedConsole::Count(const std::string& text) {
    const std::string recent = Recent();
    size_t n = 0;
    for (size_t at = recent.find(text); at != std::string::npos; at = recent.find(text, at + 1)) ++n;
    return n;
}

}  // namespace zelk::test
