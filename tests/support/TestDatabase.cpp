// Per-test databases on the private test server, made over the root account's socket with
// the MySQL client library (the schema and seed files run as multi-statement texts).
// Any test thread; every call opens and closes its own connection.
#include "TestDatabase.h"

#include <cctype>
#include <gtest/gtest.h>
#include <mysql.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "db/MysqlLibrary.h"

namespace zelk::test {
namespace {

// The TCP account that servers under test use; it gets all privileges on each test database.
constexpr const char* kTestUser = "zelk_test";
constexpr const char* kTestPassword = "zelk_test_pw";
// Bounds on every wait for the test server.
constexpr unsigned kConnectTimeoutS = 10;
constexpr unsigned kReadWriteTimeoutS = 120;
// MariaDB limit on database names.
constexpr size_t kMaxNameLength = 64;

bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// hint with everything but letters, digits and _ replaced, plus a suffix unique to this
// process and call: a random process tag (tests of several processes run at once) and a
// counter (one process may make several databases).
std::string UniqueName(const std::string& hint) {
    static const unsigned processTag = [] {
        std::random_device device;
        return static_cast<unsigned>(device()) & 0xFFFFFFu;
    }();
    static std::atomic<unsigned> counter{0};

    std::string base;
    for (char c : hint.substr(0, 40)) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        // Lower case: the game server reads its settings in lower case.
        base += ok ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : '_';
    }
    if (base.empty()) base = "zelk_test";
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_%06x_%u", processTag, counter.fetch_add(1) % 100000u);
    return base + suffix;
}

bool ReadText(const std::string& path, std::string& text, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return true;
}

// A root connection over the test server's socket, optionally into one database.
class AdminConnection {
public:
    explicit AdminConnection(const std::string& database) {
        if (!library_.Held()) {
            error_ = "the MySQL client library could not start";
            return;
        }
        handle_ = mysql_init(nullptr);
        if (handle_ == nullptr) {
            error_ = "mysql_init failed";
            return;
        }
        unsigned connectTimeout = kConnectTimeoutS;
        unsigned ioTimeout = kReadWriteTimeoutS;
        mysql_options(handle_, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
        mysql_options(handle_, MYSQL_OPT_READ_TIMEOUT, &ioTimeout);
        mysql_options(handle_, MYSQL_OPT_WRITE_TIMEOUT, &ioTimeout);
        mysql_options(handle_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        const TestDatabaseParams& params = TestDatabase();
        if (mysql_real_connect(handle_, "localhost", "root", "", database.empty() ? nullptr : database.c_str(), 0,
                               params.socket.c_str(), CLIENT_MULTI_STATEMENTS) == nullptr) {
            error_ = "cannot connect to the test database server at " + params.socket + " (is the fixture " +
                     "zelk_mariadb running?): " + mysql_error(handle_);
        }
    }
    ~AdminConnection() {
        if (handle_ != nullptr) mysql_close(handle_);
    }
    AdminConnection(const AdminConnection&) = delete;
    AdminConnection& operator=(const AdminConnection&) = delete;

    bool Connected() const { return handle_ != nullptr && error_.empty(); }
    const std::string& Error() const { return error_; }

    // Runs every statement of sql and drains every result; stops at the first error.
    bool Run(const std::string& sql, std::vector<SqlRow>* rows, std::string& error) {
        if (!Connected()) {
            error = error_;
            return false;
        }
        if (mysql_real_query(handle_, sql.data(), sql.size()) != 0) {
            error = mysql_error(handle_);
            return false;
        }
        int status = 0;
        do {
            MYSQL_RES* result = mysql_store_result(handle_);
            if (result != nullptr) {
                const unsigned columns = mysql_num_fields(result);
                while (MYSQL_ROW row = mysql_fetch_row(result)) {
                    const unsigned long* lengths = mysql_fetch_lengths(result);
                    if (rows == nullptr) continue;
                    SqlRow values;
                    for (unsigned i = 0; i < columns; ++i) {
                        if (row[i] == nullptr) {
                            values.emplace_back(std::nullopt);
                        } else {
                            values.emplace_back(std::string(row[i], lengths[i]));
                        }
                    }
                    rows->push_back(std::move(values));
                }
                mysql_free_result(result);
            } else if (mysql_field_count(handle_) != 0) {
                error = mysql_error(handle_);
                return false;
            }
            status = mysql_next_result(handle_);  // 0: another result, -1: done, >0: error
        } while (status == 0);
        if (status > 0) {
            error = mysql_error(handle_);
            return false;
        }
        return true;
    }

private:
    // Counted library set-up shared with the pool under test; outlives the handle.
    struct Library {
        Library() : held(MysqlLibrary::Acquire()) {}
        ~Library() {
            if (held) MysqlLibrary::Release();
        }
        Library(const Library&) = delete;
        Library& operator=(const Library&) = delete;
        bool Held() const { return held; }
        bool held;
    } library_;
    MYSQL* handle_ = nullptr;
    std::string error_;
};

}  // namespace

const TestDatabaseParams& TestDatabase() {
    static const TestDatabaseParams params = [] {
        TestDatabaseParams p;
        p.host = "127.0.0.1";
        p.port = static_cast<uint16_t>(ZELK_TEST_DB_PORT);
        p.user = kTestUser;
        p.password = kTestPassword;
        p.socket = ZELK_TEST_DB_SOCKET;
        return p;
    }();
    return params;
}

std::string CreateTestDatabase(const std::string& hint, bool seed) {
    const std::string name = UniqueName(hint);
    std::string schema, seedText, error;
    if (!ReadText(std::string(ZELK_SOURCE_DIR) + "/db/schema.sql", schema, error) ||
        (seed && !ReadText(std::string(ZELK_SOURCE_DIR) + "/db/seed.sql", seedText, error))) {
        ADD_FAILURE() << "CreateTestDatabase(" << hint << "): " << error;
        return "";
    }

    std::string setup = "DROP DATABASE IF EXISTS `" + name + "`;";
    setup += "CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;";
    for (const char* host : {"127.0.0.1", "localhost"}) {
        const std::string account = std::string("'") + kTestUser + "'@'" + host + "'";
        setup += "CREATE USER IF NOT EXISTS " + account + " IDENTIFIED BY '" + kTestPassword + "';";
        setup += "GRANT ALL PRIVILEGES ON `" + name + "`.* TO " + account + ";";
    }
    {
        AdminConnection server("");
        if (!server.Run(setup, nullptr, error)) {
            ADD_FAILURE() << "CreateTestDatabase(" << hint << "): creating " << name << ": " << error;
            return "";
        }
    }
    AdminConnection database(name);
    if (!database.Run(schema, nullptr, error)) {
        ADD_FAILURE() << "CreateTestDatabase(" << hint << "): db/schema.sql: " << error;
        DropTestDatabase(name);
        return "";
    }
    if (seed && !database.Run(seedText, nullptr, error)) {
        ADD_FAILURE() << "CreateTestDatabase(" << hint << "): db/seed.sql: " << error;
        DropTestDatabase(name);
        return "";
    }
    return name;
}

bool DropTestDatabase(const std::string& name) {
    if (!ValidName(name)) return false;
    AdminConnection server("");
    std::string error;
    return server.Run("DROP DATABASE IF EXISTS `" + name + "`", nullptr, error);
}

bool RunSql(const std::string& name, const std::string& sql, std::vector<SqlRow>* rows, std::string* error) {
    std::string reason;
    bool ok = false;
    if (!ValidName(name)) {
        reason = "invalid database name '" + name + "'";
    } else {
        AdminConnection database(name);
        ok = database.Run(sql, rows, reason);
    }
    if (!ok && error != nullptr) *error = reason;
    return ok;
}

}  // namespace zelk::test
