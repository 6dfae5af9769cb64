// A file-backed log whose new text a test takes piece by piece.
#include "CapturedLog.h"

namespace zelk::test {

CapturedLog::CapturedLog() {
    log.SetConsole(nullptr);
    log.Open(Path().c_str(), 15);
    log.SetStandardStyles();
    taken_ = ReadFile(Path()).size();
}

std::string CapturedLog::Take() {
    const std::string all = ReadFile(Path());
    std::string fresh = all.substr(taken_);
    taken_ = all.size();
    return fresh;
}

}  // namespace zelk::test
