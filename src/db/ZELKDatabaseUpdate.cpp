// ZELKDatabase::Update: hands queued statements to worker threads and collects the threads that
// have ended; WaitForIdle. Main thread only.
#include <thread>

#include "db/ZELKDatabase.h"

namespace zelk {

namespace {
constexpr const char* kSource = "..\\src\\ZELKDatabaseUpdate";
}  // namespace

// Dispatch runs first and its handed-out requests leave the queue before Harvest, so a job that
// starts and ends within one pass is collected in that same pass. Requests for which no pipe had
// room stay queued for the next pass.
void ZELKDatabase::Update() {
    Dispatch();
    // Removal waits until Dispatch has walked the whole list. A request whose thread could not
    // start is marked too, so it leaves the queue without a retry.
    queue_.remove_if([](const QueryRequest& request) { return request.dispatched; });
    Harvest();
}

void ZELKDatabase::Dispatch() {
    for (QueryRequest& request : queue_) {
        DbPipe* chosen = nullptr;
        // Pipes are tried in pipe order and the first one under its limit wins, even if it belongs
        // to another class. For example, with pipes [short write, short read], a short read goes
        // to the short-write pipe while that pipe has fewer than 25 running jobs.
        for (const auto& pipe : pipes_) {
            const bool ownClass = pipe->pipeClass == kPipeAny || pipe->pipeClass == request.requestClass;
            const size_t limit = ownClass ? kOwnClassLimit : kBorrowLimit;
            if (pipe->running.size() < limit) {
                chosen = pipe.get();
                break;
            }
        }
        if (chosen == nullptr) continue;  // stays queued; later requests may still start

        auto job = std::make_unique<QueryJob>();
        job->id = request.id;
        job->lock = &chosen->lock;
        job->handle = chosen->handle.get();
        job->text = std::move(request.text);
        job->wantAffectedRows = request.wantAffectedRows;
        job->reportNoEffect = request.reportNoEffect;
        request.dispatched = true;
        // The worker holds a pointer to the job. The job lives in a unique_ptr, so its address
        // stays fixed when the running list changes.
        if (startWorker_(*job)) {
            chosen->running.push_back(std::move(job));
            continue;
        }
        SetLocation(kSource, "ZELKDatabase::Update", __LINE__);
        Error("Query Thread Creation Failed! Query: %s", job->text.c_str());
        // A failed completion, so that whoever waits for this id learns of the failure.
        StoreCompletion(job->id, nullptr, -1);
    }
}

void ZELKDatabase::Harvest() {
    for (const auto& pipe : pipes_) {
        for (auto it = pipe->running.begin(); it != pipe->running.end();) {
            QueryJob& job = **it;
            // The acquire load pairs with the worker's release store, so the outcome fields read
            // below are final. The flag is set after mysql_thread_end, so the join returns
            // promptly.
            if (!job.finished.load(std::memory_order_acquire)) {
                ++it;
                continue;
            }
            job.thread.join();
            if (job.exitCode != 0) {
                SetLocation(kSource, "ZELKDatabase::Update", __LINE__);
                Error("Query Failed: %s", job.text.c_str());
                Error("Error: %s", job.errorText.c_str());
                StoreCompletion(job.id, nullptr, -1);
            } else {
                if (++processedCount_ > kCounterWrap) processedCount_ = 0;
                if (job.rows != nullptr) {
                    StoreCompletion(job.id, job.rows, -1);
                    // The completion record now owns the row set, and StoreCompletion frees it if
                    // the id was discarded. Clearing the pointer keeps the job's destructor from
                    // freeing it a second time.
                    job.rows = nullptr;
                } else {
                    if (job.affectedRows == 0 && job.reportNoEffect) {
                        SetLocation(kSource, "ZELKDatabase::Update", __LINE__);
                        Warning("Query had no effect: %s", job.text.c_str());
                        Warning(
                            "There is no error associated with this. This message indicates that the query "
                            "affected 0 rows.");
                    }
                    if (job.wantAffectedRows) {
                        StoreCompletion(job.id, nullptr, static_cast<int32_t>(job.affectedRows));
                    } else {
                        discarded_.erase(job.id);  // nothing to leave, so nothing to discard later
                    }
                }
            }
            it = pipe->running.erase(it);
        }
    }
}

// Only running jobs are waited for, but each Update may start queued requests, which then count as
// running.
void ZELKDatabase::WaitForIdle() {
    while (RunningJobs() != 0) {
        Update();
        std::this_thread::yield();
    }
}

}  // namespace zelk
