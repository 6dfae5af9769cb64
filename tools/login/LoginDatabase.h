// LoginDatabase: zelk-login's one connection to the database it shares with the game server,
// with the two look-ups a login needs (the account by name, the account's character), both as
// prepared statements so that nothing a client sends becomes SQL text. Connects on demand and
// drops the connection after a failure, so the next request connects afresh. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "LoginConfig.h"

struct st_mysql;
struct st_mysql_bind;
struct st_mysql_stmt;

namespace zelk {

class LogFile;

struct AccountRow {
    uint32_t accountId = 0;
    std::string password;  // 64 lower-case hex digits of SHA-256, or empty
    uint8_t accessLevel = 0;
    uint32_t timeAccountMarked = 0;  // seconds since 1970
    uint32_t durationOfMark = 0;     // hours
};

struct CharacterRow {
    uint32_t characterId = 0;
    uint16_t zoneId = 0;
};

class LoginDatabase {
public:
    enum class Result { Found, NotFound, Failed };

    LoginDatabase(const LoginConfig& config, LogFile& log) : config_(config), log_(log) {}
    ~LoginDatabase();
    LoginDatabase(const LoginDatabase&) = delete;
    LoginDatabase& operator=(const LoginDatabase&) = delete;

    // Opens the connection unless it is open; false (logged) when it cannot be opened.
    bool Connect();
    // The account whose Name equals name (regardless of letter case).
    Result FindAccount(std::string_view name, AccountRow& row);
    // The account's character with the lowest id.
    Result FindCharacter(uint32_t accountId, CharacterRow& row);

private:
    void Disconnect();
    bool Prepare(st_mysql_stmt*& statement, const char* sql);
    void Failure(const char* function, int line, const char* what);
    // Runs the statement with param and fetches its first row into results: Found, NotFound, or
    // Failed (logged as "<what> failed: <reason>", the connection dropped). A truncated column
    // (longer than its buffer) fails the look-up unless truncationIsFine.
    Result FetchFirstRow(st_mysql_stmt* statement, st_mysql_bind* param, st_mysql_bind* results, const char* function,
                         const char* what, bool truncationIsFine);

    const LoginConfig& config_;
    LogFile& log_;
    st_mysql* mysql_ = nullptr;
    st_mysql_stmt* accountStatement_ = nullptr;
    st_mysql_stmt* characterStatement_ = nullptr;
};

}  // namespace zelk
