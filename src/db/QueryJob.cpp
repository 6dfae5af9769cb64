// QueryJob: the worker thread body and its start. RunQueryJob runs on the worker thread; the
// rest on the main thread.
#include "db/QueryJob.h"

#include <system_error>

namespace zelk {

QueryJob::~QueryJob() {
    if (thread.joinable()) thread.join();
    if (rows != nullptr) mysql_free_result(rows);
}

void RunQueryJob(QueryJob* job) {
    mysql_thread_init();
    {
        std::lock_guard<std::mutex> guard(*job->lock);
        MYSQL* handle = job->handle;
        const unsigned long length = static_cast<unsigned long>(job->text.size());
        // A failed attempt is run once more; the outcome of the last attempt counts.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (mysql_real_query(handle, job->text.c_str(), length) != 0) {
                job->errorText = mysql_error(handle);
                job->exitCode = -1;
                continue;
            }
            job->rows = mysql_store_result(handle);
            if (job->rows == nullptr && mysql_field_count(handle) != 0) {
                // The statement has rows but they could not be fetched: a failure, not "no rows".
                job->errorText = mysql_error(handle);
                job->exitCode = -1;
                continue;
            }
            job->affectedRows = static_cast<uint32_t>(mysql_affected_rows(handle));
            job->errorText.clear();
            job->exitCode = 0;
            break;
        }
    }
    mysql_thread_end();
    job->finished.store(true, std::memory_order_release);
}

bool StartQueryThread(QueryJob& job) {
    try {
        job.thread = std::thread(RunQueryJob, &job);
    } catch (const std::system_error&) {
        return false;  // std::thread reports a failed pthread_create only this way
    }
    return true;
}

}  // namespace zelk
