// The process's core log with the source location of the message about to be written, for
// code that reaches the log through Svc(). Main thread only.
#pragma once

#include "common/LogFile.h"
#include "common/Services.h"

namespace zelk {

// The core log with its location set to module, function and line; null in a process (or a
// test) without one, so that callers write `if (LogFile* log = CoreLogAt(...)) log->...`.
inline LogFile* CoreLogAt(const char* module, const char* function, int line) {
    LogFile* log = Svc().coreLog;
    if (log != nullptr) log->SetLocation(module, function, line);
    return log;
}

}  // namespace zelk
