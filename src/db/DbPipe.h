// DbPipe: one connection of the database pool with its class, its mutex and the jobs started
// on it that have not been collected yet. Owned and touched by the main thread; workers use
// only the handle, under the mutex.
#pragma once

#include <mysql.h>

#include <list>
#include <memory>
#include <mutex>

#include "db/PipeClass.h"
#include "db/QueryJob.h"

namespace zelk {

struct MysqlCloser {
    void operator()(MYSQL* handle) const { mysql_close(handle); }
};

struct DbPipe {
    // Declared first so that it is closed last: the jobs below join their threads first.
    std::unique_ptr<MYSQL, MysqlCloser> handle;
    PipeClass pipeClass = kPipeAny;
    std::mutex lock;
    std::list<std::unique_ptr<QueryJob>> running;  // in start order
};

}  // namespace zelk
