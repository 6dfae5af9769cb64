// QueryRequest: one statement in the queue of ZELKDatabase, not yet handed to a worker thread.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "db/PipeClass.h"

namespace zelk {

struct QueryRequest {
    std::string text;  // the statement, with the "@NOSTATUS" marker removed
    PipeClass requestClass = kPipeShortWrite;
    uint32_t id = 0;
    bool wantAffectedRows = false;  // leave a completion even when the statement has no rows
    bool dispatched = false;        // handed out (or given up); removed after the dispatch phase
    bool reportNoEffect = true;     // warn when a statement without rows changed nothing
};

}  // namespace zelk
