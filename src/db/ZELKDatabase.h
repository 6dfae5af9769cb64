// ZELKDatabase: the pool of database connections ("pipes"), the queue of statements, the
// completion records, and the query log (Logs/Queries.txt) it writes to as a LogFile.
// Main thread only; statements run on one short-lived worker thread each (see QueryJob).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/LogFile.h"
#include "db/DbPipe.h"
#include "db/PipeClass.h"
#include "db/QueryJob.h"
#include "db/QueryRequest.h"
#include "db/QueryResult.h"

namespace zelk {

class ZELKDatabase : public LogFile {
public:
    static constexpr uint32_t kOwnClassLimit = 50;  // running jobs on a pipe of the request's class
    static constexpr uint32_t kBorrowLimit = 25;    // running jobs on a pipe of another class
    static constexpr uint32_t kCounterWrap = 4000000000u;
    static constexpr size_t kWorkerStackSize = 512 * 1024;
    static constexpr std::string_view kNoStatusMarker = "@NOSTATUS";

    // Starts a worker thread for a job; returns false if no thread could be made.
    using WorkerStarter = bool (*)(QueryJob& job);

    ZELKDatabase();
    // Runs Shutdown if the owner has not.
    ~ZELKDatabase() override;

    // Sets the query log up: "ZELK Query Logger" "1.0", level mask 15, standard styles. The
    // directory of the path is created if it is missing.
    void OpenLog(const std::string& path = "Logs/Queries.txt");

    // Opens `pipes` connections (at most 20) and assigns their classes. Fewer than 1: false with
    // no message. A failed connection releases every pipe of this call. An open pool is kept
    // and a second call returns false.
    bool EstablishConnections(const char* host, const char* user, const char* password, const char* database,
                              uint32_t port, int16_t pipes);

    // Queues a statement and returns its request id (from 2). Statements ending in "@NOSTATUS"
    // give no warning when they change nothing. Query leaves a completion only for statements
    // with rows and for failures; QueryEx with wantAffectedRows also for statements without rows.
    uint32_t Query(std::string_view text);
    uint32_t QueryEx(std::string_view text, bool wantAffectedRows);

    // One pass: hand queued statements to worker threads, collect the threads that have ended.
    void Update();

    // The completion of a request, or null while there is none. Valid until FreeResult(id).
    QueryResult* GetResult(uint32_t id);
    // Frees the completion of id. For a request still queued or running, its completion is
    // discarded when it arrives (the issuer has gone). Other ids do nothing.
    void FreeResult(uint32_t id);

    // Calls Update until no pipe has a running job.
    void WaitForIdle();

    // Runs every statement still queued or running, logs the counts, closes the pipes, ends the
    // client library and closes the query log. Safe to call more than once.
    void Shutdown();

    // Escapes text from outside the server for use between single quotes in a statement, with
    // the connection's character set and quoting mode when a pipe is idle.
    std::string Escape(std::string_view text);

    size_t PipeCount() const { return pipes_.size(); }
    PipeClass PipeClassOf(size_t pipe) const { return pipes_.at(pipe)->pipeClass; }
    size_t RunningJobs(size_t pipe) const { return pipes_.at(pipe)->running.size(); }
    size_t RunningJobs() const;
    size_t QueuedRequests() const { return queue_.size(); }
    size_t ResultCount() const { return results_.size(); }
    size_t DiscardedCount() const { return discarded_.size(); }
    uint32_t NextId() const { return nextId_; }
    uint32_t QueuedCount() const { return queuedCount_; }
    uint32_t ProcessedCount() const { return processedCount_; }
    bool IsShutDown() const { return shutDown_; }

    // Replaces how worker threads are started (tests use it to make thread creation fail).
    void SetWorkerStarter(WorkerStarter starter) { startWorker_ = starter; }

private:
    void Dispatch();
    void Harvest();
    void StoreCompletion(uint32_t id, MYSQL_RES* rows, int32_t affectedRows);
    bool IsPending(uint32_t id) const;
    void ClosePipes();

    std::vector<std::unique_ptr<DbPipe>> pipes_;
    std::list<QueryRequest> queue_;
    std::unordered_map<uint32_t, QueryResult> results_;
    std::unordered_set<uint32_t> discarded_;  // requests whose issuer freed them before completion
    uint32_t nextId_ = 2;
    uint32_t queuedCount_ = 0;
    uint32_t processedCount_ = 0;
    WorkerStarter startWorker_ = &StartQueryThread;
    bool noBackslashEscapes_ = false;  // the server's quoting mode, seen when the pool opened
    bool libraryHeld_ = false;
    bool shutDown_ = false;
};

}  // namespace zelk
