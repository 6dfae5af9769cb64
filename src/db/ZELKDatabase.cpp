// ZELKDatabase: query log, opening the pool, queuing, completion records, escaping, teardown.
// Main thread only. The dispatch-and-harvest pass is in ZELKDatabaseUpdate.cpp.
#include "db/ZELKDatabase.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "db/MysqlLibrary.h"
#include "platform/Threads.h"

namespace zelk {

namespace {
constexpr const char* kSource = "..\\src\\ZELKDatabase";
}  // namespace

ZELKDatabase::ZELKDatabase() {
    libraryHeld_ = MysqlLibrary::Acquire();
    // One worker thread per statement: with small stacks the C library reuses cached stacks
    // instead of mapping and unmapping 8 MiB for each statement (the main cost of the pool).
    platform::SetDefaultThreadStackSize(kWorkerStackSize);
}

ZELKDatabase::~ZELKDatabase() {
    Shutdown();
}

void ZELKDatabase::OpenLog(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::path(path).parent_path();
    if (!dir.empty()) std::filesystem::create_directories(dir, ec);  // a failure only loses the file
    SetProgram("ZELK Query Logger", "1.0");
    Open(path.c_str(), 15);
    SetStandardStyles();
}

bool ZELKDatabase::EstablishConnections(const char* host, const char* user, const char* password, const char* database,
                                        uint32_t port, int16_t pipes) {
    if (pipes < 1) return false;
    if (!pipes_.empty() || shutDown_) return false;
    const int count = std::min<int>(pipes, kMaxPipes);

    std::vector<std::unique_ptr<DbPipe>> opened;
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<MYSQL, MysqlCloser> handle(mysql_init(nullptr));
        bool connected = false;
        if (handle) {
            my_bool reconnect = 1;
            mysql_options(handle.get(), MYSQL_OPT_RECONNECT, &reconnect);
            connected = mysql_real_connect(handle.get(), host, user, password, database, port, nullptr, 0) != nullptr;
        }
        if (!connected) {
            Fail();
            SetLocation(kSource, "ZELKDatabase::EstablishConnections", __LINE__);
            Error("Failed to connect to database!");
            Error("Error: %s", handle ? mysql_error(handle.get()) : "out of memory");
            return false;  // `opened` and `handle` close what this call opened
        }
        Success("Success: Database Name: %s", database);
        Success("Success: Host: %s", host);
        Success("Success: User: %s", user);
        Success("Success: Port: %d", static_cast<int>(port));
        Success("Connected: ZELK Database %d", i);
        if (i == 0) {
            unsigned int status = 0;
            if (mariadb_get_infov(handle.get(), MARIADB_CONNECTION_SERVER_STATUS, &status) == 0) {
                noBackslashEscapes_ = (status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) != 0;
            }
        }
        auto pipe = std::make_unique<DbPipe>();
        pipe->handle = std::move(handle);
        opened.push_back(std::move(pipe));
    }

    const std::vector<PipeClass> classes = PipeClassesFor(count);
    for (size_t i = 0; i < opened.size(); ++i) opened[i]->pipeClass = classes[i];
    pipes_ = std::move(opened);
    return true;
}

uint32_t ZELKDatabase::Query(std::string_view text) {
    return QueryEx(text, false);
}

uint32_t ZELKDatabase::QueryEx(std::string_view text, bool wantAffectedRows) {
    QueryRequest request;
    request.requestClass = ClassifyStatement(text, pipes_.size());
    request.text.assign(text);
    const size_t marker = request.text.find(kNoStatusMarker);
    if (marker != std::string::npos) {
        request.text.resize(marker);
        request.reportNoEffect = false;
    }
    request.wantAffectedRows = wantAffectedRows;
    request.id = nextId_;
    // Ids 0 (no request) and 1 are never handed out, not even after the counter wraps.
    nextId_ = (nextId_ == UINT32_MAX) ? 2 : nextId_ + 1;
    queue_.push_back(std::move(request));
    if (++queuedCount_ > kCounterWrap) queuedCount_ = 0;
    return queue_.back().id;
}

QueryResult* ZELKDatabase::GetResult(uint32_t id) {
    auto it = results_.find(id);
    return it == results_.end() ? nullptr : &it->second;
}

void ZELKDatabase::FreeResult(uint32_t id) {
    auto it = results_.find(id);
    if (it != results_.end()) {
        if (it->second.rows != nullptr) mysql_free_result(it->second.rows);
        results_.erase(it);
        return;
    }
    if (id != 0 && IsPending(id)) discarded_.insert(id);
}

bool ZELKDatabase::IsPending(uint32_t id) const {
    for (const QueryRequest& request : queue_) {
        if (request.id == id) return true;
    }
    for (const auto& pipe : pipes_) {
        for (const auto& job : pipe->running) {
            if (job->id == id) return true;
        }
    }
    return false;
}

void ZELKDatabase::StoreCompletion(uint32_t id, MYSQL_RES* rows, int32_t affectedRows) {
    if (discarded_.erase(id) != 0 || results_.count(id) != 0) {
        if (rows != nullptr) mysql_free_result(rows);
        return;
    }
    results_.emplace(id, QueryResult{rows, id, affectedRows});
}

size_t ZELKDatabase::RunningJobs() const {
    size_t total = 0;
    for (const auto& pipe : pipes_) total += pipe->running.size();
    return total;
}

std::string ZELKDatabase::Escape(std::string_view text) {
    std::string out(text.size() * 2 + 1, '\0');
    // A pipe without running jobs is touched by no worker, so its handle (character set and the
    // server's quoting mode) can be read here.
    MYSQL* idle = nullptr;
    for (const auto& pipe : pipes_) {
        if (pipe->running.empty()) {
            idle = pipe->handle.get();
            break;
        }
    }
    unsigned long length = static_cast<unsigned long>(-1);
    if (idle != nullptr) {
        length = mysql_real_escape_string(idle, out.data(), text.data(), static_cast<unsigned long>(text.size()));
    }
    if (length == static_cast<unsigned long>(-1) && noBackslashEscapes_) {
        // The server takes backslashes literally: the only escape is a doubled quote.
        out.clear();
        for (char c : text) {
            if (c == '\'') out.push_back('\'');
            out.push_back(c);
        }
        return out;
    }
    if (length == static_cast<unsigned long>(-1)) {
        length = mysql_escape_string(out.data(), text.data(), static_cast<unsigned long>(text.size()));
    }
    out.resize(length);
    return out;
}

void ZELKDatabase::ClosePipes() {
    for (size_t k = 0; k < pipes_.size(); ++k) {
        SetLocation(kSource, "ZELKDatabase::~ZELKDatabase", __LINE__);
        Warning("Closing database connection %d...", static_cast<int>(k + 1));
        pipes_[k].reset();  // joins any job left, frees its texts and rows, closes the connection
    }
    pipes_.clear();
}

void ZELKDatabase::Shutdown() {
    if (shutDown_) return;
    // No queued write is lost: whatever is still queued runs before the pipes close.
    while (!pipes_.empty() && (!queue_.empty() || RunningJobs() != 0)) {
        Update();
        std::this_thread::yield();
    }
    WaitForIdle();
    shutDown_ = true;
    Section("Shutdown Initiated");
    Success("Queries Processed: %u/%u", processedCount_, queuedCount_);
    ClosePipes();
    if (libraryHeld_) {
        MysqlLibrary::Release();
        libraryHeld_ = false;
    }
    queue_.clear();
    for (auto& entry : results_) {
        if (entry.second.rows != nullptr) mysql_free_result(entry.second.rows);
    }
    results_.clear();
    discarded_.clear();
    SetLocation(kSource, "ZELKDatabase::~ZELKDatabase", __LINE__);
    Warning("Shutdown.");
    Close();
}

}  // namespace zelk
