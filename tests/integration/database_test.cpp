// The database pool against the private MariaDB instance: pipe classes, request classes and the
// per-pipe limits, completion records and the query log, the player query slot, reconnection,
// teardown, start-up retries and escaping. Waits are loops of Update with deadlines.
#include <gtest/gtest.h>
#include <mysql.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DatabasePump.h"
#include "TempDir.h"
#include "TestDatabase.h"
#include "common/LogFile.h"
#include "common/Settings.h"
#include "db/ConnectToDatabase.h"
#include "db/MysqlLibrary.h"
#include "db/PipeClass.h"
#include "db/ZELKDatabase.h"
#include "world/PlayerMap.h"
#include "world/ProcessPlayerQueries.h"

namespace zelk {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(30);

// ---------------------------------------------------------------------------------------------
// The test instance.

struct DbParams {
    std::string host;
    unsigned port = 0;
    std::string user;
    std::string password;
    std::string name;
};

const DbParams& Params() {
    // One database per test process, dropped when the process ends.
    static test::ScopedTestDatabase database("zelk_dbpool", false);
    static const DbParams params = [] {
        const test::TestDatabaseParams& instance = test::TestDatabase();
        DbParams p;
        p.host = instance.host;
        p.port = instance.port;
        p.user = instance.user;
        p.password = instance.password;
        p.name = database.Name();
        return p;
    }();
    return params;
}

size_t Count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

// A plain client connection for setting up tables, holding locks and killing pool connections.
class Plain {
public:
    Plain() : handle_(mysql_init(nullptr)) {
        const DbParams& p = Params();
        if (handle_ != nullptr && mysql_real_connect(handle_, p.host.c_str(), p.user.c_str(), p.password.c_str(),
                                                     p.name.c_str(), p.port, nullptr, 0) == nullptr) {
            ADD_FAILURE() << "plain connection: " << mysql_error(handle_);
        }
    }
    ~Plain() {
        if (handle_ != nullptr) mysql_close(handle_);
    }
    Plain(const Plain&) = delete;
    Plain& operator=(const Plain&) = delete;

    void Exec(const std::string& sql) {
        if (mysql_real_query(handle_, sql.data(), sql.size()) != 0) {
            ADD_FAILURE() << sql << ": " << mysql_error(handle_);
            return;
        }
        if (MYSQL_RES* rows = mysql_store_result(handle_)) mysql_free_result(rows);
    }
    // First column of the first row, "" if there is none.
    std::string Scalar(const std::string& sql) {
        if (mysql_real_query(handle_, sql.data(), sql.size()) != 0) {
            ADD_FAILURE() << sql << ": " << mysql_error(handle_);
            return "";
        }
        MYSQL_RES* rows = mysql_store_result(handle_);
        std::string value;
        if (rows != nullptr) {
            MYSQL_ROW row = mysql_fetch_row(rows);
            if (row != nullptr && row[0] != nullptr) value = row[0];
            mysql_free_result(rows);
        }
        return value;
    }

private:
    MysqlLibraryScope library_;  // first member: the library outlives the connection
    MYSQL* handle_;
};

std::string FirstValue(const QueryResult* result) {
    if (result == nullptr || result->rows == nullptr) return "<none>";
    mysql_data_seek(result->rows, 0);
    MYSQL_ROW row = mysql_fetch_row(result->rows);
    return (row != nullptr && row[0] != nullptr) ? row[0] : "<null>";
}

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_.SetConsole(nullptr);
        db_.OpenLog(logPath_);
    }

    bool OpenPool(int pipes) {
        const DbParams& p = Params();
        return db_.EstablishConnections(p.host.c_str(), p.user.c_str(), p.password.c_str(), p.name.c_str(), p.port,
                                        static_cast<int16_t>(pipes));
    }

    QueryResult* WaitFor(uint32_t id) {
        test::UpdateUntil(db_, [&] { return db_.GetResult(id) != nullptr; });
        return db_.GetResult(id);
    }

    std::string QueryLog() const { return test::ReadFile(logPath_); }

    test::TempDir dir_;
    std::string logPath_ = dir_ / "Logs/Queries.txt";
    ZELKDatabase db_;
};

// ---------------------------------------------------------------------------------------------
// Pipe classes and request classes.

std::vector<int> ClassCounts(const std::vector<PipeClass>& classes) {
    std::vector<int> counts(5, 0);
    for (PipeClass c : classes) ++counts[c];
    return counts;
}

TEST(PipeClasses, TableForEveryPoolSize) {
    EXPECT_TRUE(PipeClassesFor(0).empty());
    EXPECT_TRUE(PipeClassesFor(-3).empty());
    EXPECT_EQ(PipeClassesFor(1), (std::vector<PipeClass>{kPipeAny}));
    EXPECT_EQ(PipeClassesFor(2), (std::vector<PipeClass>{kPipeShortWrite, kPipeShortRead}));
    EXPECT_EQ(PipeClassesFor(3), (std::vector<PipeClass>{kPipeShortWrite, kPipeLongWrite, kPipeShortRead}));
    EXPECT_EQ(PipeClassesFor(4),
              (std::vector<PipeClass>{kPipeShortWrite, kPipeLongWrite, kPipeShortRead, kPipeLongRead}));

    struct Case {
        int n;
        std::vector<int> counts;  // pipes of class 0..4
    };
    const Case cases[] = {
        {5, {0, 2, 1, 1, 1}},  {6, {0, 2, 1, 2, 1}},  {7, {0, 2, 2, 2, 1}},  {8, {0, 2, 2, 2, 2}},
        {9, {0, 3, 2, 2, 2}},  {10, {0, 4, 2, 2, 2}}, {12, {0, 4, 3, 3, 2}}, {15, {0, 6, 3, 4, 2}},
        {20, {0, 8, 4, 5, 3}}, {50, {0, 8, 4, 5, 3}},
    };
    for (const Case& c : cases) {
        const std::vector<PipeClass> classes = PipeClassesFor(c.n);
        EXPECT_EQ(classes.size(), static_cast<size_t>(std::min(c.n, kMaxPipes))) << "n=" << c.n;
        EXPECT_EQ(ClassCounts(classes), c.counts) << "n=" << c.n;
        EXPECT_TRUE(std::is_sorted(classes.begin(), classes.end())) << "n=" << c.n;  // 1s, 2s, 3s, 4s
    }
}

TEST(PipeClasses, StatementClassByFirstLetterLengthAndPoolSize) {
    const std::string longTail(200, 'x');
    struct Case {
        std::string text;
        size_t pipes;
        PipeClass expected;
    };
    const Case cases[] = {
        {"SELECT 1", 2, kPipeShortRead},
        {"select 1", 20, kPipeShortRead},
        {"SELECT '" + longTail + "'", 2, kPipeShortRead},  // no long-read pipe below 4 pipes
        {"SELECT '" + longTail + "'", 3, kPipeShortRead},
        {"SELECT '" + longTail + "'", 4, kPipeLongRead},
        {"UPDATE t SET a = 1", 20, kPipeShortWrite},
        {"UPDATE t SET a = '" + longTail + "'", 2, kPipeShortWrite},  // no long-write pipe below 3
        {"UPDATE t SET a = '" + longTail + "'", 3, kPipeLongWrite},
        {"", 4, kPipeShortWrite},
        {"INSERT INTO s VALUES (1)", 0, kPipeShortWrite},  // queued before the pool is open
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClassifyStatement(c.text, c.pipes), c.expected) << c.text.substr(0, 30) << " / " << c.pipes;
    }
}

TEST_F(DatabaseTest, OpensRealPipesWithTheirClasses) {
    EXPECT_FALSE(OpenPool(0));
    EXPECT_FALSE(OpenPool(-1));
    EXPECT_EQ(db_.PipeCount(), 0u);
    EXPECT_EQ(Count(QueryLog(), "Failed to connect"), 0u);  // a pipe count below 1 is refused silently

    ASSERT_TRUE(OpenPool(50));  // taken as 20
    ASSERT_EQ(db_.PipeCount(), 20u);
    const std::vector<PipeClass> expected = PipeClassesFor(20);
    for (size_t i = 0; i < db_.PipeCount(); ++i) EXPECT_EQ(db_.PipeClassOf(i), expected[i]) << "pipe " << i;
    const std::string log = QueryLog();
    EXPECT_NE(log.find("Connected: ZELK Database 19"), std::string::npos);
    EXPECT_EQ(log.find("Connected: ZELK Database 20"), std::string::npos);
    EXPECT_NE(log.find("Success: Database Name: " + Params().name), std::string::npos);
    EXPECT_FALSE(OpenPool(2));  // an open pool is kept
    EXPECT_EQ(db_.PipeCount(), 20u);

    ZELKDatabase small;
    small.SetConsole(nullptr);
    const DbParams& p = Params();
    ASSERT_TRUE(
        small.EstablishConnections(p.host.c_str(), p.user.c_str(), p.password.c_str(), p.name.c_str(), p.port, 5));
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(small.PipeClassOf(i), PipeClassesFor(5)[i]);
}

TEST_F(DatabaseTest, WrongPasswordOpensNothing) {
    const DbParams& p = Params();
    EXPECT_FALSE(
        db_.EstablishConnections(p.host.c_str(), p.user.c_str(), "not-the-password", p.name.c_str(), p.port, 3));
    EXPECT_EQ(db_.PipeCount(), 0u);
    const std::string log = QueryLog();
    EXPECT_EQ(Count(log, "Failed to connect to database!"), 1u);
    EXPECT_EQ(log.find("not-the-password"), std::string::npos);
    EXPECT_TRUE(OpenPool(3));  // a retry starts from an empty pool
    EXPECT_EQ(db_.PipeCount(), 3u);
}

// With two pipes (classes 1 and 3) an idle pipe of another class takes any request until it
// has 25 running jobs; then a long SELECT goes to the read pipe while a long UPDATE still goes
// to the write pipe. Jobs are held on the server with GET_LOCK so that the counts are exact.
TEST_F(DatabaseTest, RequestsGoToPipesByClassAndBorrowLimit) {
    Plain plain;
    plain.Exec("CREATE OR REPLACE TABLE dbpool_classes (id INT PRIMARY KEY, v INT)");
    plain.Exec("INSERT INTO dbpool_classes VALUES (1, 0)");
    ASSERT_EQ(plain.Scalar("SELECT GET_LOCK('dbpool_a', 0)"), "1");
    ASSERT_EQ(plain.Scalar("SELECT GET_LOCK('dbpool_b', 0)"), "1");
    ASSERT_TRUE(OpenPool(2));
    ASSERT_EQ(db_.PipeClassOf(0), kPipeShortWrite);
    ASSERT_EQ(db_.PipeClassOf(1), kPipeShortRead);

    std::vector<uint32_t> ids;
    for (int i = 0; i < 25; ++i) ids.push_back(db_.Query("SELECT GET_LOCK('dbpool_a', 60)"));
    db_.Update();
    EXPECT_EQ(db_.RunningJobs(0), 25u);  // reads borrowed the first pipe, in index order
    EXPECT_EQ(db_.RunningJobs(1), 0u);

    const std::string padding = "/*" + std::string(200, '.') + "*/";
    const uint32_t longRead = db_.Query("SELECT GET_LOCK('dbpool_b', 60) " + padding);
    const uint32_t longWrite = db_.QueryEx("UPDATE dbpool_classes SET v = 7 WHERE id = 1 " + padding, true);
    db_.Update();
    EXPECT_EQ(db_.RunningJobs(0), 26u);  // the write pipe: own class, under 50
    EXPECT_EQ(db_.RunningJobs(1), 1u);   // the read pipe: the first pipe is full for borrowers
    EXPECT_EQ(db_.QueuedRequests(), 0u);

    plain.Exec("SELECT RELEASE_LOCK('dbpool_a'), RELEASE_LOCK('dbpool_b')");
    ids.push_back(longRead);
    for (uint32_t id : ids) {
        EXPECT_EQ(FirstValue(WaitFor(id)), "1") << "id " << id;
        db_.FreeResult(id);
    }
    QueryResult* write = WaitFor(longWrite);
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(write->rows, nullptr);
    EXPECT_EQ(write->affectedRows, 1);
    db_.FreeResult(longWrite);
    EXPECT_EQ(db_.ResultCount(), 0u);
}

// One pipe takes at most 50 running jobs; the 51st request waits in the queue until one has
// been collected.
TEST_F(DatabaseTest, FiftyRunningJobsPerPipeHoldLaterRequestsInTheQueue) {
    Plain plain;
    ASSERT_EQ(plain.Scalar("SELECT GET_LOCK('dbpool_limit', 0)"), "1");
    ASSERT_TRUE(OpenPool(1));
    ASSERT_EQ(db_.PipeClassOf(0), kPipeAny);

    std::vector<uint32_t> ids;
    for (int i = 0; i < 51; ++i) ids.push_back(db_.Query("SELECT GET_LOCK('dbpool_limit', 60)"));
    for (int pass = 0; pass < 3; ++pass) {
        db_.Update();
        EXPECT_EQ(db_.RunningJobs(0), 50u);
        EXPECT_EQ(db_.QueuedRequests(), 1u);
    }
    plain.Exec("SELECT RELEASE_LOCK('dbpool_limit')");
    for (uint32_t id : ids) {
        EXPECT_EQ(FirstValue(WaitFor(id)), "1") << "id " << id;
        db_.FreeResult(id);
    }
    EXPECT_EQ(db_.QueuedRequests(), 0u);
    EXPECT_EQ(db_.RunningJobs(), 0u);
}

// What each kind of statement leaves behind, and what it writes to the query log.
TEST_F(DatabaseTest, CompletionRecordsAndNoEffectWarnings) {
    Plain plain;
    plain.Exec("CREATE OR REPLACE TABLE dbpool_results (id INT PRIMARY KEY, v INT)");
    plain.Exec("INSERT INTO dbpool_results VALUES (1, 0)");
    ASSERT_TRUE(OpenPool(1));

    enum Expect { kRows, kAffected, kNone, kFailed };
    struct Case {
        std::string text;
        bool wantAffectedRows;
        Expect expect;
        int affected;
        std::string warningFor;  // text expected after "Query had no effect: ", or ""
    };
    const Case cases[] = {
        {"SELECT v FROM dbpool_results WHERE id = 1", false, kRows, -1, ""},
        {"SELECT v FROM dbpool_results WHERE id = 99", false, kRows, -1, ""},  // no row is still a row set
        {"UPDATE dbpool_results SET v = v + 1 WHERE id = 1", true, kAffected, 1, ""},
        {"UPDATE dbpool_results SET v = 3 WHERE id = 99", true, kAffected, 0,
         "UPDATE dbpool_results SET v = 3 WHERE id = 99"},
        {"UPDATE dbpool_results SET v = 4 WHERE id = 98@NOSTATUS", true, kAffected, 0, ""},
        {"UPDATE dbpool_results SET v = 5 WHERE id = 97@NOSTATUS", false, kNone, 0, ""},
        {"UPDATE dbpool_results SET v = 6 WHERE id = 96", false, kNone, 0,
         "UPDATE dbpool_results SET v = 6 WHERE id = 96"},
        {"INSERT INTO dbpool_results VALUES (2, 0)", false, kNone, 0, ""},
        {"SELEKT nothing FROM nowhere", false, kFailed, -1, ""},
        {"INSERT INTO dbpool_results VALUES (2, 0)", true, kFailed, -1, ""},  // duplicate key
    };
    uint32_t expectedId = db_.NextId();
    EXPECT_EQ(expectedId, 2u);  // the first request id
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const uint32_t id = c.wantAffectedRows ? db_.QueryEx(c.text, true) : db_.Query(c.text);
        EXPECT_EQ(id, expectedId++);
        ASSERT_TRUE(test::UpdateUntilIdle(db_));
        QueryResult* result = db_.GetResult(id);
        switch (c.expect) {
            case kRows:
                ASSERT_NE(result, nullptr);
                ASSERT_NE(result->rows, nullptr);
                EXPECT_EQ(result->affectedRows, -1);
                EXPECT_EQ(result->id, id);
                break;
            case kAffected:
                ASSERT_NE(result, nullptr);
                EXPECT_EQ(result->rows, nullptr);
                EXPECT_EQ(result->affectedRows, c.affected);
                break;
            case kNone:
                EXPECT_EQ(result, nullptr);
                break;
            case kFailed:
                ASSERT_NE(result, nullptr);
                EXPECT_EQ(result->rows, nullptr);
                EXPECT_EQ(result->affectedRows, -1);
                break;
        }
        db_.FreeResult(id);
        const std::string log = QueryLog();
        if (!c.warningFor.empty()) {
            EXPECT_EQ(Count(log, "Query had no effect: " + c.warningFor + " [File:"), 1u);
        }
        if (c.expect == kFailed) {
            EXPECT_NE(log.find("Query Failed: " + c.text), std::string::npos);
        }
    }
    const std::string log = QueryLog();
    EXPECT_EQ(Count(log, "Query had no effect: "), 2u);
    EXPECT_EQ(Count(log, "This message indicates that the query affected 0 rows."), 2u);
    EXPECT_EQ(log.find("@NOSTATUS"), std::string::npos);
    EXPECT_NE(log.find("Error: Duplicate entry"), std::string::npos);
    EXPECT_EQ(plain.Scalar("SELECT v FROM dbpool_results WHERE id = 1"), "1");
    EXPECT_EQ(db_.ResultCount(), 0u);
    EXPECT_EQ(db_.ProcessedCount(), 8u);
    EXPECT_EQ(db_.QueuedCount(), 10u);
}

// A statement whose first attempt fails and whose second succeeds is a success: its rows are
// kept. The session variable makes the first attempt raise an error and the second not.
TEST_F(DatabaseTest, StatementSucceedingOnItsSecondAttemptIsASuccess) {
    Plain plain;
    plain.Exec("CREATE OR REPLACE TABLE dbpool_retry (id INT PRIMARY KEY AUTO_INCREMENT, v INT)");
    ASSERT_TRUE(OpenPool(1));
    const char* failOnce = "IF((@dbpool_%s := COALESCE(@dbpool_%s, 0) + 1) = 1, (SELECT 1 UNION SELECT 2), %s)";
    char read[200], write[300];
    snprintf(read, sizeof read, failOnce, "r", "r", "'second'");
    snprintf(write, sizeof write, failOnce, "w", "w", "5");

    QueryResult* rows = WaitFor(db_.Query(std::string("SELECT ") + read));
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(FirstValue(rows), "second") << QueryLog();
    QueryResult* affected = WaitFor(db_.QueryEx(std::string("INSERT INTO dbpool_retry (v) SELECT ") + write, true));
    ASSERT_NE(affected, nullptr);
    EXPECT_EQ(affected->affectedRows, 1);
    EXPECT_EQ(plain.Scalar("SELECT GROUP_CONCAT(v) FROM dbpool_retry"), "5");
    EXPECT_EQ(QueryLog().find("Query Failed"), std::string::npos);
    EXPECT_EQ(db_.ProcessedCount(), 2u);
}

// A request that cannot get a thread leaves a failed completion, so its waiter is not stuck.
TEST_F(DatabaseTest, ThreadCreationFailureLeavesFailedCompletion) {
    ASSERT_TRUE(OpenPool(1));
    db_.SetWorkerStarter([](QueryJob&) { return false; });
    const uint32_t id = db_.Query("SELECT 41");
    db_.Update();
    QueryResult* result = db_.GetResult(id);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->rows, nullptr);
    EXPECT_EQ(result->affectedRows, -1);
    EXPECT_EQ(db_.QueuedRequests(), 0u);
    EXPECT_NE(QueryLog().find("Query Thread Creation Failed! Query: SELECT 41"), std::string::npos);
    db_.FreeResult(id);

    db_.SetWorkerStarter(&StartQueryThread);
    EXPECT_EQ(FirstValue(WaitFor(db_.Query("SELECT 42"))), "42");
}

// ---------------------------------------------------------------------------------------------
// The player query slot.

// Each step's context belongs to that step: a callback that leaves it in place has it freed,
// one that installs a new context for the next step keeps the new one.
struct ChainContext : QueryContext {
    ChainContext(std::vector<std::string>* trace, int step) : trace(trace), step(step) {}
    ~ChainContext() override { trace->push_back("free " + std::to_string(step)); }
    std::vector<std::string>* trace;
    int step;
};

ZELKDatabase* chainDb = nullptr;
std::vector<std::string>* chainTrace = nullptr;

int ChainStep3(QueryResult* result, Player* player) {
    chainTrace->push_back("select " + FirstValue(result) + (player->queryContext ? " with context" : ""));
    return 0;
}

int ChainStep2(QueryResult* result, Player* player) {
    chainTrace->push_back("update " + std::to_string(result->affectedRows));
    player->pendingQuery = chainDb->Query("SELECT s FROM dbpool_chain WHERE id = 1");
    player->queryCallback = &ChainStep3;
    return 0;  // leaves context 2 in place: it is freed
}

int ChainStep1(QueryResult* result, Player* player) {
    chainTrace->push_back("insert " + std::to_string(result->affectedRows));
    player->queryContext = std::make_unique<ChainContext>(chainTrace, 2);
    player->pendingQuery = chainDb->QueryEx("UPDATE dbpool_chain SET s = CONCAT(s, 'b') WHERE id = 1", true);
    player->queryCallback = &ChainStep2;
    return 0;
}

TEST_F(DatabaseTest, PlayerSlotRunsAChainOfStatementsInOrder) {
    Plain plain;
    plain.Exec("CREATE OR REPLACE TABLE dbpool_chain (id INT PRIMARY KEY, s VARCHAR(10))");
    ASSERT_TRUE(OpenPool(4));  // several pipes: only the chain itself gives the order
    std::vector<std::string> trace;
    chainDb = &db_;
    chainTrace = &trace;
    PlayerMap players(&db_);
    players.Insert(1);  // a bystander without a query
    Player& player = players.Insert(2);
    player.queryContext = std::make_unique<ChainContext>(&trace, 1);
    player.pendingQuery = db_.QueryEx("INSERT INTO dbpool_chain VALUES (1, 'a')", true);
    player.queryCallback = &ChainStep1;

    EXPECT_TRUE(test::UpdateUntil(db_, [&] {
        ProcessPlayerQueries(players, db_);
        return player.pendingQuery == 0;
    }));
    EXPECT_EQ(trace, (std::vector<std::string>{"insert 1", "free 1", "update 1", "free 2", "select ab"}));
    EXPECT_EQ(player.queryCallback, nullptr);
    EXPECT_EQ(player.queryContext, nullptr);
    EXPECT_EQ(db_.ResultCount(), 0u);
    chainDb = nullptr;
    chainTrace = nullptr;
}

// A player who leaves before the completion of its statement arrives: the record is dropped at
// harvest; one that arrived before the player left is freed by the erase.
TEST_F(DatabaseTest, CompletionOfAnErasedPlayerDoesNotPileUp) {
    Plain plain;
    ASSERT_EQ(plain.Scalar("SELECT GET_LOCK('dbpool_gone', 0)"), "1");
    ASSERT_TRUE(OpenPool(2));
    PlayerMap players(&db_);

    Player& done = players.Insert(12);
    done.pendingQuery = db_.Query("SELECT 12");
    ASSERT_NE(WaitFor(done.pendingQuery), nullptr);
    EXPECT_TRUE(players.Erase(12));  // collected by nobody: freed now
    EXPECT_EQ(db_.ResultCount(), 0u);

    Player& running = players.Insert(10);
    running.pendingQuery = db_.Query("SELECT GET_LOCK('dbpool_gone', 60)");
    db_.Update();
    ASSERT_EQ(db_.RunningJobs(), 1u);  // held on the server by the lock
    Player& queued = players.Insert(11);
    queued.pendingQuery = db_.Query("SELECT 11");  // still in the queue when erased
    Player& writer = players.Insert(13);
    writer.pendingQuery = db_.Query("DO 13@NOSTATUS");  // will leave no completion at all
    EXPECT_TRUE(players.Erase(10));
    EXPECT_TRUE(players.Erase(11));
    EXPECT_TRUE(players.Erase(13));
    EXPECT_EQ(db_.DiscardedCount(), 3u);

    plain.Exec("SELECT RELEASE_LOCK('dbpool_gone')");
    ASSERT_TRUE(test::UpdateUntilIdle(db_));
    EXPECT_EQ(db_.ResultCount(), 0u);
    EXPECT_EQ(db_.DiscardedCount(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Reconnection, teardown, start-up.

// A pipe whose server connection was killed runs the next statement: the first attempt fails,
// the library reconnects, and the second attempt's success counts.
TEST_F(DatabaseTest, KilledConnectionIsReconnectedForTheNextStatement) {
    Plain plain;
    ASSERT_TRUE(OpenPool(1));
    const std::string before = FirstValue(WaitFor(db_.Query("SELECT CONNECTION_ID()")));
    ASSERT_NE(before, "<none>");
    plain.Exec("KILL CONNECTION " + before);
    const auto deadline = Clock::now() + kDeadline;
    while (plain.Scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + before) != "0" &&
           Clock::now() < deadline) {
        std::this_thread::yield();
    }

    QueryResult* result = WaitFor(db_.Query("SELECT CONNECTION_ID()"));
    ASSERT_NE(result, nullptr);
    ASSERT_NE(result->rows, nullptr) << QueryLog();
    EXPECT_NE(FirstValue(result), before);
    EXPECT_EQ(QueryLog().find("Query Failed"), std::string::npos);
}

// Teardown runs what is running and what is still queued before it closes the pipes: with jobs
// running, and with statements queued before any Update handed them out.
TEST_F(DatabaseTest, ShutdownLosesNoRunningOrQueuedStatement) {
    Plain plain;
    plain.Exec("CREATE OR REPLACE TABLE dbpool_teardown (id INT PRIMARY KEY AUTO_INCREMENT, n INT)");
    for (bool startJobs : {true, false}) {
        SCOPED_TRACE(startJobs ? "running and queued" : "queued only");
        plain.Exec("TRUNCATE TABLE dbpool_teardown");
        test::TempDir dir;
        ZELKDatabase database;
        database.SetConsole(nullptr);
        database.OpenLog(dir / "Queries.txt");
        const DbParams& p = Params();
        ASSERT_TRUE(database.EstablishConnections(p.host.c_str(), p.user.c_str(), p.password.c_str(), p.name.c_str(),
                                                  p.port, 1));
        ASSERT_EQ(plain.Scalar("SELECT GET_LOCK('dbpool_teardown', 0)"), "1");
        database.Query("SELECT GET_LOCK('dbpool_teardown', 60)");
        for (int i = 0; i < 79; ++i) {
            database.Query("INSERT INTO dbpool_teardown (n) VALUES (" + std::to_string(i) + ")");
        }
        if (startJobs) {
            database.Update();
            EXPECT_GE(database.RunningJobs(), 1u);  // the lock holds at least the first job
            EXPECT_EQ(database.QueuedRequests(), 30u);
        } else {
            EXPECT_EQ(database.RunningJobs(), 0u);
            EXPECT_EQ(database.QueuedRequests(), 80u);
        }
        plain.Exec("SELECT RELEASE_LOCK('dbpool_teardown')");

        database.Shutdown();
        EXPECT_TRUE(database.IsShutDown());
        EXPECT_EQ(plain.Scalar("SELECT COUNT(DISTINCT n) FROM dbpool_teardown"), "79");
        const std::string log = test::ReadFile(dir / "Queries.txt");
        const size_t section = log.find("Shutdown Initiated");
        ASSERT_NE(section, std::string::npos);
        EXPECT_LT(section, log.find("Queries Processed: 80/80"));
        EXPECT_LT(log.find("Queries Processed: 80/80"), log.find("Closing database connection 1..."));
        EXPECT_NE(log.find("Closing database connection 1...", section), std::string::npos);
        EXPECT_NE(log.find("Shutdown.", section), std::string::npos);
    }
}

// Start-up retries: MaxRetryConnects + 1 attempts, "Trying again..." after each, the password
// masked, fewer attempts once the stop flag is set.
TEST_F(DatabaseTest, StartUpGivesUpAfterMaxRetryConnectsPlusOneAttempts) {
    struct Case {
        const char* name;
        int32_t port;  // 0: the test instance
        int32_t maxPipes;
        int32_t maxRetryConnects;
        bool stop;
        bool connects;
        size_t attempts;
    };
    const Case cases[] = {
        {"closed port", 1, 2, 2, false, false, 3},
        {"no pipes", 0, 0, 3, false, false, 4},
        {"negative pipes", 0, -4, 0, false, false, 1},
        {"stop flag set", 1, 2, 5, true, false, 1},
        {"open", 0, 3, 2, false, true, 0},
    };
    const DbParams& p = Params();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        LogFile core;
        core.SetConsole(nullptr);
        core.Open((dir / "GSCore.txt").c_str(), 15);
        core.SetStandardStyles();
        ZELKDatabase database;
        database.SetConsole(nullptr);
        database.OpenLog(dir / "Queries.txt");
        Settings settings;
        snprintf(settings.databaseIp, sizeof settings.databaseIp, "%s", p.host.c_str());
        snprintf(settings.databaseUser, sizeof settings.databaseUser, "%s", p.user.c_str());
        snprintf(settings.databasePass, sizeof settings.databasePass, "%s", p.password.c_str());
        snprintf(settings.databaseName, sizeof settings.databaseName, "%s", p.name.c_str());
        settings.databasePort = c.port != 0 ? c.port : static_cast<int32_t>(p.port);
        settings.maxPipes = c.maxPipes;
        settings.maxRetryConnects = c.maxRetryConnects;
        ProcessFlags flags;
        flags.stop = c.stop;

        core.Begin("ZELK Database...");
        EXPECT_EQ(ConnectToDatabase(settings, core, flags, database), c.connects);
        const std::string log = test::ReadFile(dir / "GSCore.txt");
        const std::string failure = "Failed to connect to database! Host: " + p.host + " User: " + p.user +
                                    " Pass: ******** DBName: " + p.name +
                                    ", Port: " + std::to_string(settings.databasePort) +
                                    ", MaxPipes: " + std::to_string(static_cast<unsigned>(c.maxPipes));
        EXPECT_EQ(Count(log, failure), c.attempts);
        EXPECT_EQ(Count(log, "Trying again..."), c.attempts);
        EXPECT_EQ(Count(log, "[FAIL] in "), c.connects ? 0u : 1u);
        EXPECT_EQ(Count(log, "[OK] in "), c.connects ? 1u : 0u);
        EXPECT_EQ(log.find("Pass: " + p.password + " "), std::string::npos);
        const std::string queries = test::ReadFile(dir / "Queries.txt");
        // A pipe count below 1 tries no connection at all.
        EXPECT_EQ(Count(queries, "Failed to connect to database!"), c.maxPipes < 1 ? 0u : c.attempts);
        EXPECT_EQ(database.PipeCount(), c.connects ? 3u : 0u);
    }
}

// ---------------------------------------------------------------------------------------------
// Escaping text from outside the server.

TEST_F(DatabaseTest, EscapedTextRoundTripsWhetherOrNotAPipeIsIdle) {
    Plain plain;
    plain.Exec("CREATE OR REPLACE TABLE dbpool_escape (id INT PRIMARY KEY, v VARBINARY(200))");
    ASSERT_TRUE(OpenPool(1));
    const std::vector<std::string> values = {
        "O'Brien",
        "back\\slash\\",
        "quote\"d",
        std::string("nul\0byte", 8),
        "line\nbreak\r\x1a end",
        "x'); DROP TABLE dbpool_escape; -- ",
        "\\'",
        "",
    };

    std::vector<std::string> idleEscapes;
    for (const std::string& v : values) idleEscapes.push_back(db_.Escape(v));

    // With the only pipe busy, the escaping must come out the same without touching its handle.
    ASSERT_EQ(plain.Scalar("SELECT GET_LOCK('dbpool_escape', 0)"), "1");
    const uint32_t blocker = db_.Query("SELECT GET_LOCK('dbpool_escape', 60)");
    db_.Update();
    ASSERT_EQ(db_.RunningJobs(0), 1u);
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(db_.Escape(values[i]), idleEscapes[i]) << i;
    plain.Exec("SELECT RELEASE_LOCK('dbpool_escape')");
    ASSERT_NE(WaitFor(blocker), nullptr);
    db_.FreeResult(blocker);

    for (size_t i = 0; i < values.size(); ++i) {
        const uint32_t id =
            db_.QueryEx("INSERT INTO dbpool_escape VALUES (" + std::to_string(i) + ", '" + idleEscapes[i] + "')", true);
        QueryResult* result = WaitFor(id);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->affectedRows, 1) << i;
        db_.FreeResult(id);
    }
    QueryResult* rows = WaitFor(db_.Query("SELECT v FROM dbpool_escape ORDER BY id"));
    ASSERT_NE(rows, nullptr);
    ASSERT_NE(rows->rows, nullptr);
    ASSERT_EQ(mysql_num_rows(rows->rows), values.size());
    for (const std::string& v : values) {
        MYSQL_ROW row = mysql_fetch_row(rows->rows);
        unsigned long* lengths = mysql_fetch_lengths(rows->rows);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(std::string(row[0], lengths[0]), v);
    }
    EXPECT_EQ(plain.Scalar("SELECT COUNT(*) FROM dbpool_escape"), std::to_string(values.size()));
}

}  // namespace
}  // namespace zelk
