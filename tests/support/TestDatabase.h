// Test helpers for the private MariaDB that the CTest fixture zelk_mariadb starts: where it
// listens, and a fresh database per test loaded with db/schema.sql (and db/seed.sql).
// Any test thread; every call opens and closes its own connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelk::test {

// Where the test server listens. host/port/user/password is what a server under test puts
// in its configuration (a TCP account with all privileges on the test databases); the
// socket is the root account's way in, used by the helpers below.
struct TestDatabaseParams {
    std::string host;
    uint16_t port = 0;
    std::string user;
    std::string password;
    std::string socket;
};

const TestDatabaseParams& TestDatabase();

// Creates a fresh database for one test and returns its name: hint (letters, digits and _
// kept, the rest replaced by _) made unique to this process, so that tests running in
// parallel never share one. Loads db/schema.sql and, with seed, db/seed.sql, and grants the
// test account all privileges on it. On failure records a test failure with the reason
// and returns an empty name.
std::string CreateTestDatabase(const std::string& hint, bool seed);

// Drops a database made by CreateTestDatabase; true when it is gone.
bool DropTestDatabase(const std::string& name);

// One result row; a SQL NULL is an empty optional.
using SqlRow = std::vector<std::optional<std::string>>;

// Runs sql (one or more statements) as root in database `name`. The rows of every result
// set are appended to rows, when given. On failure returns false and the reason in error,
// when given.
bool RunSql(const std::string& name, const std::string& sql, std::vector<SqlRow>* rows = nullptr,
            std::string* error = nullptr);

// A database made by CreateTestDatabase for the lifetime of the object.
class ScopedTestDatabase {
public:
    ScopedTestDatabase(const std::string& hint, bool seed) : name_(CreateTestDatabase(hint, seed)) {}
    ~ScopedTestDatabase() {
        if (!name_.empty()) DropTestDatabase(name_);
    }
    ScopedTestDatabase(const ScopedTestDatabase&) = delete;
    ScopedTestDatabase& operator=(const ScopedTestDatabase&) = delete;

    bool Ok() const { return !name_.empty(); }
    const std::string& Name() const { return name_; }

private:
    std::string name_;
};

}  // namespace zelk::test
