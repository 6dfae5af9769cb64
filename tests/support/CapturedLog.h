// A log on a file of its own temporary directory, with a quiet console, for tests of code that
// reports through a LogFile: the test takes what was written since it last looked. Test
// thread only.
#pragma once

#include <string>

#include "TempDir.h"
#include "common/LogFile.h"

namespace zelk::test {

class CapturedLog {
public:
    // Opens log (all levels, standard styles) without a console.
    CapturedLog();

    // What was written since the last call (the header of the file excluded).
    std::string Take();

    LogFile log;

private:
    std::string Path() const { return dir_ / "core.txt"; }

    TempDir dir_;
    size_t taken_ = 0;
};

}  // namespace zelk::test
