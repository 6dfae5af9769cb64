// Statements per second through ZELKDatabase (queue, one worker thread per statement, harvest in
// Update) against the same statements over the same number of plain client connections driven
// by plain threads, in the same run. Bounded by a statement count and a time limit per run.
// Connection parameters come from ZELK_BENCH_DB_HOST/PORT/USER/PASSWORD/NAME (run_db_bench.sh).
#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db/MysqlLibrary.h"
#include "db/ZELKDatabase.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Config {
    std::string host = "127.0.0.1";
    unsigned port = 3306;
    std::string user;
    std::string password;
    std::string name;
    int statements = 4000;    // per measurement
    double timeLimit = 10.0;  // seconds per measurement
    int keyCount = 1000;
};

std::string Env(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : fallback;
}

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

enum class Kind { Select, Insert };

std::string Statement(Kind kind, int i, int keyCount) {
    char text[128];
    if (kind == Kind::Select) {
        snprintf(text, sizeof text, "SELECT v FROM bench_kv WHERE id = %d", i % keyCount + 1);
    } else {
        snprintf(text, sizeof text, "INSERT INTO bench_log (v) VALUES (%d)", i);
    }
    return text;
}

MYSQL* Connect(const Config& c) {
    MYSQL* handle = mysql_init(nullptr);
    if (handle == nullptr) return nullptr;
    if (mysql_real_connect(handle, c.host.c_str(), c.user.c_str(), c.password.c_str(), c.name.c_str(), c.port, nullptr,
                           0) == nullptr) {
        fprintf(stderr, "connect: %s\n", mysql_error(handle));
        mysql_close(handle);
        return nullptr;
    }
    return handle;
}

// Runs one statement on the connection: true when it succeeded (its rows are read and freed).
bool RunStatement(MYSQL* handle, const std::string& sql) {
    if (mysql_real_query(handle, sql.data(), sql.size()) != 0) return false;
    if (MYSQL_RES* rows = mysql_store_result(handle)) mysql_free_result(rows);
    return true;
}

bool Exec(MYSQL* handle, const std::string& sql) {
    if (!RunStatement(handle, sql)) {
        fprintf(stderr, "%s: %s\n", sql.c_str(), mysql_error(handle));
        return false;
    }
    return true;
}

bool Prepare(const Config& c) {
    MYSQL* handle = Connect(c);
    if (handle == nullptr) return false;
    bool ok = Exec(handle, "CREATE OR REPLACE TABLE bench_kv (id INT PRIMARY KEY, v INT NOT NULL)") &&
              Exec(handle, "CREATE OR REPLACE TABLE bench_log (id INT PRIMARY KEY AUTO_INCREMENT, v INT NOT NULL)");
    std::string insert = "INSERT INTO bench_kv VALUES ";
    for (int i = 1; ok && i <= c.keyCount; ++i)
        insert += (i > 1 ? ",(" : "(") + std::to_string(i) + "," + std::to_string(i * 7) + ")";
    ok = ok && Exec(handle, insert);
    mysql_close(handle);
    return ok;
}

struct Outcome {
    int done = 0;
    int failed = 0;
    double seconds = 0;
    double Rate() const { return seconds > 0 ? done / seconds : 0; }
};

// The pool as the main loop drives it: keep every pipe's own-class slots filled, call Update,
// collect and free the completions of the reads. With throttle, each pass ends with the 1 ms
// sleep of the server's CPU throttle (on by default); without, the loop spins.
Outcome RunPool(const Config& c, int pipes, Kind kind, bool throttle) {
    Outcome out;
    zelk::ZELKDatabase db;
    db.SetConsole(nullptr);
    if (!db.EstablishConnections(c.host.c_str(), c.user.c_str(), c.password.c_str(), c.name.c_str(), c.port,
                                 static_cast<int16_t>(pipes))) {
        fprintf(stderr, "pool: cannot connect\n");
        return out;
    }
    const size_t window = zelk::ZELKDatabase::kOwnClassLimit * static_cast<size_t>(pipes);
    std::deque<uint32_t> reads;
    int issued = 0;
    const uint32_t processedBefore = db.ProcessedCount();
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration<double>(c.timeLimit);
    for (;;) {
        const bool inTime = Clock::now() < deadline;
        while (inTime && issued < c.statements && db.QueuedRequests() + db.RunningJobs() < window) {
            const uint32_t id = db.Query(Statement(kind, issued, c.keyCount));
            if (kind == Kind::Select) reads.push_back(id);
            ++issued;
        }
        db.Update();
        for (auto it = reads.begin(); it != reads.end();) {
            zelk::QueryResult* result = db.GetResult(*it);
            if (result == nullptr) {
                ++it;
                continue;
            }
            if (result->rows == nullptr) ++out.failed;
            db.FreeResult(*it);
            it = reads.erase(it);
        }
        if (db.QueuedRequests() == 0 && db.RunningJobs() == 0 && (issued >= c.statements || !inTime)) break;
        if (throttle) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the main loop's CPU throttle
        } else {
            std::this_thread::yield();
        }
    }
    out.seconds = Seconds(start, Clock::now());
    out.done = static_cast<int>(db.ProcessedCount() - processedBefore);
    return out;
}

// `count` plain connections, or none when any of them cannot be opened.
std::vector<MYSQL*> ConnectAll(const Config& c, int count) {
    std::vector<MYSQL*> handles;
    for (int i = 0; i < count; ++i) {
        MYSQL* handle = Connect(c);
        if (handle == nullptr) break;
        handles.push_back(handle);
    }
    if (static_cast<int>(handles.size()) != count) {
        for (MYSQL* h : handles) mysql_close(h);
        handles.clear();
    }
    return handles;
}

// The statements over `connections` plain connections, one driver thread each taking the next
// statement number; execute(handle, i) runs statement i and tells whether it succeeded. With
// driverUsesClient the driver threads register with the client library themselves.
template <typename Execute>
Outcome DrivePlain(const Config& c, int connections, bool driverUsesClient, Execute execute) {
    Outcome out;
    const std::vector<MYSQL*> handles = ConnectAll(c, connections);
    if (handles.empty()) return out;
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::atomic<int> failed{0};
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration<double>(c.timeLimit);
    std::vector<std::thread> threads;
    for (MYSQL* handle : handles) {
        threads.emplace_back([&, handle] {
            if (driverUsesClient) mysql_thread_init();
            for (int i = next++; i < c.statements && Clock::now() < deadline; i = next++) {
                if (execute(handle, i)) {
                    ++done;
                } else {
                    ++failed;
                }
            }
            if (driverUsesClient) mysql_thread_end();
        });
    }
    for (std::thread& t : threads) t.join();
    out.seconds = Seconds(start, Clock::now());
    out.done = done;
    out.failed = failed;
    for (MYSQL* h : handles) mysql_close(h);
    return out;
}

// The same statements over `connections` plain connections, one plain thread each.
Outcome RunPlain(const Config& c, int connections, Kind kind) {
    return DrivePlain(c, connections, true,
                      [&](MYSQL* handle, int i) { return RunStatement(handle, Statement(kind, i, c.keyCount)); });
}

// As RunPlain, but every statement runs on a new thread of its own (created and joined by the
// connection's driver thread): the pool's thread-per-statement cost without the pool.
Outcome RunPlainThreadPerStatement(const Config& c, int connections, Kind kind) {
    return DrivePlain(c, connections, false, [&](MYSQL* handle, int i) {
        bool ok = false;
        std::thread worker([&] {
            mysql_thread_init();
            ok = RunStatement(handle, Statement(kind, i, c.keyCount));
            mysql_thread_end();
        });
        worker.join();
        return ok;
    });
}

// The same connections, each served by one long-lived worker thread that takes statements from
// its own queue; one dispatcher thread (standing in for the main loop) keeps every queue at up
// to 50 statements and counts completions. What a pool with a thread per pipe would cost.
Outcome RunPlainPersistentWorkers(const Config& c, int connections, Kind kind) {
    struct Worker {
        MYSQL* handle = nullptr;
        std::mutex lock;
        std::condition_variable wake;
        std::deque<int> queue;
        bool stop = false;
        std::thread thread;
    };
    Outcome out;
    std::vector<std::unique_ptr<Worker>> workers;
    for (int i = 0; i < connections; ++i) {
        auto w = std::make_unique<Worker>();
        w->handle = Connect(c);
        if (w->handle == nullptr) break;
        workers.push_back(std::move(w));
    }
    std::mutex doneLock;
    std::condition_variable doneWake;
    int completed = 0;
    std::atomic<int> failed{0};
    for (auto& w : workers) {
        Worker* self = w.get();
        self->thread = std::thread([&, self] {
            mysql_thread_init();
            for (;;) {
                int i;
                {
                    std::unique_lock<std::mutex> guard(self->lock);
                    self->wake.wait(guard, [&] { return self->stop || !self->queue.empty(); });
                    if (self->queue.empty()) break;
                    i = self->queue.front();
                    self->queue.pop_front();
                }
                if (!RunStatement(self->handle, Statement(kind, i, c.keyCount))) ++failed;
                std::lock_guard<std::mutex> guard(doneLock);
                ++completed;
                doneWake.notify_one();
            }
            mysql_thread_end();
        });
    }
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration<double>(c.timeLimit);
    int issued = 0;
    if (static_cast<int>(workers.size()) == connections) {
        for (;;) {
            const bool inTime = Clock::now() < deadline;
            for (auto& w : workers) {
                std::lock_guard<std::mutex> guard(w->lock);
                bool pushed = false;
                while (inTime && issued < c.statements && w->queue.size() < zelk::ZELKDatabase::kOwnClassLimit) {
                    w->queue.push_back(issued++);
                    pushed = true;
                }
                if (pushed) w->wake.notify_one();
            }
            std::unique_lock<std::mutex> guard(doneLock);
            if (completed >= issued && (issued >= c.statements || !inTime)) break;
            doneWake.wait_for(guard, std::chrono::milliseconds(1));
        }
    }
    out.seconds = Seconds(start, Clock::now());
    for (auto& w : workers) {
        {
            std::lock_guard<std::mutex> guard(w->lock);
            w->stop = true;
        }
        w->wake.notify_one();
        if (w->thread.joinable()) w->thread.join();
        mysql_close(w->handle);
    }
    out.done = completed - failed;
    out.failed = failed;
    return out;
}

// What one statement's thread costs on its own: create, mysql_thread_init/end, join.
double ThreadRate(int count) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        std::thread t([] {
            mysql_thread_init();
            mysql_thread_end();
        });
        t.join();
    }
    return count / Seconds(start, Clock::now());
}

}  // namespace

int main() {
    Config c;
    c.host = Env("ZELK_BENCH_DB_HOST", c.host);
    c.port = static_cast<unsigned>(std::atoi(Env("ZELK_BENCH_DB_PORT", "3306").c_str()));
    c.user = Env("ZELK_BENCH_DB_USER", "");
    c.password = Env("ZELK_BENCH_DB_PASSWORD", "");
    c.name = Env("ZELK_BENCH_DB_NAME", "");
    c.statements = std::clamp(std::atoi(Env("ZELK_BENCH_STATEMENTS", "4000").c_str()), 100, 1000000);
    c.timeLimit = std::clamp(std::atof(Env("ZELK_BENCH_SECONDS", "10").c_str()), 1.0, 120.0);
    if (c.user.empty() || c.name.empty()) {
        fprintf(stderr, "set ZELK_BENCH_DB_HOST, _PORT, _USER, _PASSWORD and _NAME (or use bench/run_db_bench.sh)\n");
        return 2;
    }
    zelk::MysqlLibraryScope library;
    if (!Prepare(c)) return 1;

    // For profiling: ZELK_BENCH_PIPES=n runs one pool size, ZELK_BENCH_POOL_ONLY=1 only the pool.
    const int onlyPipes = std::atoi(Env("ZELK_BENCH_PIPES", "0").c_str());
    if (Env("ZELK_BENCH_POOL_ONLY", "0") == "1") {
        for (Kind kind : {Kind::Select, Kind::Insert}) {
            const Outcome pool = RunPool(c, onlyPipes != 0 ? onlyPipes : 4, kind, true);
            printf("pool %s: %.0f /s\n", kind == Kind::Select ? "pk select" : "insert", pool.Rate());
        }
        return 0;
    }
    printf("statements per measurement: %d (time limit %.0f s)\n", c.statements, c.timeLimit);
    printf("thread create+join alone: %.0f /s\n\n", ThreadRate(2000));
    printf("%-10s %5s %12s %12s %12s %11s %17s %17s\n", "statement", "pipes", "pool 1ms/s", "pool spin/s", "plain/s",
           "pool/plain", "plain+thread/stmt", "plain+worker/pipe");
    for (Kind kind : {Kind::Select, Kind::Insert}) {
        for (int pipes : {1, 4, 20}) {
            if (onlyPipes != 0 && pipes != onlyPipes) continue;
            const Outcome pool = RunPool(c, pipes, kind, true);
            const Outcome spin = RunPool(c, pipes, kind, false);
            const Outcome plain = RunPlain(c, pipes, kind);
            const Outcome threaded = RunPlainThreadPerStatement(c, pipes, kind);
            const Outcome persistent = RunPlainPersistentWorkers(c, pipes, kind);
            const double best = std::max(pool.Rate(), spin.Rate());
            const int failures = pool.failed + spin.failed + plain.failed + threaded.failed + persistent.failed;
            printf("%-10s %5d %12.0f %12.0f %12.0f %11.2f %17.0f %17.0f%s\n",
                   kind == Kind::Select ? "pk select" : "insert", pipes, pool.Rate(), spin.Rate(), plain.Rate(),
                   plain.Rate() > 0 ? best / plain.Rate() : 0.0, threaded.Rate(), persistent.Rate(),
                   failures > 0 ? "  (failures)" : "");
            fflush(stdout);
        }
    }
    return 0;
}
