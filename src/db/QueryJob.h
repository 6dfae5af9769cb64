// QueryJob: one statement running on its own worker thread against one pipe's connection.
// The main thread builds the job and reads its results only after `finished` is set; the worker
// writes only rows, errorText, affectedRows and exitCode.
#pragma once

#include <mysql.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace zelk {

struct QueryJob {
    QueryJob() = default;
    ~QueryJob();
    QueryJob(const QueryJob&) = delete;
    QueryJob& operator=(const QueryJob&) = delete;

    std::thread thread;
    std::atomic<bool> finished{false};  // set by the worker as its last act (release order)
    int exitCode = 0;                   // 0 success, -1 the statement failed
    MYSQL_RES* rows = nullptr;          // stored row set, owned by the job until harvested
    uint32_t id = 0;
    std::mutex* lock = nullptr;  // the pipe's mutex
    MYSQL* handle = nullptr;     // the pipe's connection
    std::string text;
    std::string errorText;  // mysql_error text of a failed statement
    uint32_t affectedRows = 0;
    bool wantAffectedRows = false;
    bool reportNoEffect = true;
};

// The worker: runs the job's statement under the pipe's mutex and stores its rows. A failed
// attempt (the statement or the fetch of its rows) is run once more, and a success then counts
// as a success. Stores the outcome in the job and sets `finished`. Worker thread.
void RunQueryJob(QueryJob* job);

// Starts RunQueryJob on a new thread for the job. Returns false if no thread could be made.
// Main thread.
bool StartQueryThread(QueryJob& job);

}  // namespace zelk
