// The login look-ups on libmariadb's prepared-statement interface.
// Main thread only.
#include "LoginDatabase.h"

#include <mysql.h>

#include <cstring>

#include "common/LogFile.h"

namespace zelk {

namespace {

constexpr const char* kSourceModule = ".\\tools\\login\\LoginDatabase";
// Passed to MYSQL_OPT_CONNECT_TIMEOUT so that an unreachable database fails a connect after about
// five seconds.
constexpr unsigned kConnectTimeoutSeconds = 5;
constexpr size_t kMaxAccountName = 64;  // longer than the column; a longer name finds nothing
// 64 hex digits plus one byte. A 64-character digest arrives with length 64, below 65; any length
// of 65 or more marks the stored value as too long.
constexpr size_t kPasswordField = 65;

const char* kAccountSql =
    "SELECT AccountID, Password, AccessLevel, TimeAccountMarked, DurationOfMark FROM accounts WHERE Name = ?";
// ORDER BY ID LIMIT 1 picks the lowest character id when an account has several.
const char* kCharacterSql = "SELECT ID, ZoneID FROM characters WHERE AccountID = ? ORDER BY ID LIMIT 1";

MYSQL_BIND Bind(enum_field_types type, void* buffer, unsigned long length, bool isUnsigned) {
    MYSQL_BIND bind;
    // Zeroing the whole struct leaves length, is_null and the other unused pointers null unless a
    // caller sets them.
    std::memset(&bind, 0, sizeof(bind));
    bind.buffer_type = type;
    bind.buffer = buffer;
    bind.buffer_length = length;
    bind.is_unsigned = isUnsigned ? 1 : 0;
    return bind;
}

}  // namespace

LoginDatabase::~LoginDatabase() {
    // Statements and connection are closed before mysql_library_end releases the client library.
    Disconnect();
    mysql_library_end();
}

void LoginDatabase::Failure(const char* function, int line, const char* what) {
    // mysql_ is null only when mysql_init failed, so there is no handle to ask for an error text.
    const char* reason = mysql_ != nullptr ? mysql_error(mysql_) : "out of memory";
    log_.SetLocation(kSourceModule, function, line);
    log_.Error("%s: %s", what, reason);
}

void LoginDatabase::Disconnect() {
    if (accountStatement_ != nullptr) mysql_stmt_close(accountStatement_);
    if (characterStatement_ != nullptr) mysql_stmt_close(characterStatement_);
    // Nulling the members lets Disconnect run any number of times, and lets Connect see a closed
    // connection through mysql_.
    accountStatement_ = nullptr;
    characterStatement_ = nullptr;
    if (mysql_ != nullptr) mysql_close(mysql_);
    mysql_ = nullptr;
}

bool LoginDatabase::Prepare(MYSQL_STMT*& statement, const char* sql) {
    // If prepare fails below, the statement stays in the member so the caller's Disconnect closes
    // it.
    statement = mysql_stmt_init(mysql_);
    if (statement == nullptr) {
        Failure("LoginDatabase::Prepare", __LINE__, "Could not create a statement");
        return false;
    }
    if (mysql_stmt_prepare(statement, sql, std::strlen(sql)) != 0) {
        log_.SetLocation(kSourceModule, "LoginDatabase::Prepare", __LINE__);
        log_.Error("Could not prepare a statement: %s", mysql_stmt_error(statement));
        return false;
    }
    return true;
}

bool LoginDatabase::Connect() {
    // A non-null handle means a working connection, because every failure path after mysql_init
    // calls Disconnect.
    if (mysql_ != nullptr) return true;
    mysql_ = mysql_init(nullptr);
    if (mysql_ == nullptr) {
        Failure("LoginDatabase::Connect", __LINE__, "Could not start the database client");
        return false;
    }
    const unsigned timeout = kConnectTimeoutSeconds;
    // Options only take effect when set before mysql_real_connect.
    mysql_options(mysql_, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_options(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (mysql_real_connect(mysql_, config_.databaseIp.c_str(), config_.databaseUser.c_str(),
                           config_.databasePass.c_str(), config_.databaseName.c_str(), config_.databasePort, nullptr,
                           0) == nullptr) {
        Failure("LoginDatabase::Connect", __LINE__, "Could not connect to the database");
        Disconnect();
        return false;
    }
    // If the first Prepare fails the second never runs; Disconnect closes whichever statements
    // exist.
    if (!Prepare(accountStatement_, kAccountSql) || !Prepare(characterStatement_, kCharacterSql)) {
        Disconnect();
        return false;
    }
    log_.Success("Connected to the database %s at %s:%u", config_.databaseName.c_str(), config_.databaseIp.c_str(),
                 config_.databasePort);
    return true;
}

LoginDatabase::Result LoginDatabase::FetchFirstRow(MYSQL_STMT* statement, MYSQL_BIND* param, MYSQL_BIND* results,
                                                   const char* function, const char* what, bool truncationIsFine) {
    // Steps run in this order and stop at the first failure. store_result buffers the whole result
    // on the client, so fetch and free_result leave the statement ready for its next execute.
    if (mysql_stmt_bind_param(statement, param) != 0 || mysql_stmt_execute(statement) != 0 ||
        mysql_stmt_bind_result(statement, results) != 0 || mysql_stmt_store_result(statement) != 0) {
        log_.SetLocation(kSourceModule, function, __LINE__);
        log_.Error("%s failed: %s", what, mysql_stmt_error(statement));
        Disconnect();
        return Result::Failed;
    }
    const int fetched = mysql_stmt_fetch(statement);
    // Only the first row is used; any further rows are freed unread.
    mysql_stmt_free_result(statement);
    // No row is a normal NotFound and keeps the connection open.
    if (fetched == MYSQL_NO_DATA) return Result::NotFound;
    if (fetched != 0 && !(truncationIsFine && fetched == MYSQL_DATA_TRUNCATED)) {
        log_.SetLocation(kSourceModule, function, __LINE__);
        log_.Error("%s failed: %s", what, mysql_stmt_error(statement));
        Disconnect();
        return Result::Failed;
    }
    return Result::Found;
}

LoginDatabase::Result LoginDatabase::FindAccount(std::string_view name, AccountRow& row) {
    // A name over 64 bytes cannot match. It is answered without a query, which also keeps the
    // memcpy below inside nameBuffer.
    if (name.size() > kMaxAccountName) return Result::NotFound;
    if (!Connect()) return Result::Failed;

    char nameBuffer[kMaxAccountName];
    std::memcpy(nameBuffer, name.data(), name.size());
    // The name is bound with an explicit length rather than a terminating zero, so it may contain
    // any bytes.
    MYSQL_BIND param = Bind(MYSQL_TYPE_STRING, nameBuffer, static_cast<unsigned long>(name.size()), false);
    unsigned long nameLength = static_cast<unsigned long>(name.size());
    param.length = &nameLength;

    uint32_t accountId = 0, marked = 0, duration = 0;
    uint8_t accessLevel = 0;
    char password[kPasswordField] = {};
    unsigned long passwordLength = 0;
    my_bool nulls[5] = {};
    MYSQL_BIND results[5] = {
        Bind(MYSQL_TYPE_LONG, &accountId, sizeof(accountId), true),
        Bind(MYSQL_TYPE_STRING, password, sizeof(password), false),
        Bind(MYSQL_TYPE_TINY, &accessLevel, sizeof(accessLevel), true),
        Bind(MYSQL_TYPE_LONG, &marked, sizeof(marked), true),
        Bind(MYSQL_TYPE_LONG, &duration, sizeof(duration), true),
    };
    // The client library stores the column's full length here even when the value was cut to fit
    // the buffer.
    results[1].length = &passwordLength;
    for (size_t k = 0; k < 5; ++k) results[k].is_null = &nulls[k];

    // A password longer than its field arrives truncated and is judged below.
    const Result result =
        FetchFirstRow(accountStatement_, &param, results, "LoginDatabase::FindAccount", "Account look-up", true);
    if (result != Result::Found) return result;
    row.accountId = accountId;
    // A NULL password becomes an empty string, the same as a stored empty one.
    if (nulls[1] != 0) {
        row.password.clear();
    } else if (passwordLength >= sizeof(password)) {
        // For example, a stored 80-character value gives passwordLength 80, and the row gets 65
        // '?' characters instead of a cut-off prefix.
        row.password.assign(sizeof(password), '?');  // longer than any digest: matches none
    } else {
        row.password.assign(password, passwordLength);
    }
    row.accessLevel = accessLevel;
    // NULL mark columns read as 0.
    row.timeAccountMarked = nulls[3] != 0 ? 0 : marked;
    row.durationOfMark = nulls[4] != 0 ? 0 : duration;
    return Result::Found;
}

LoginDatabase::Result LoginDatabase::FindCharacter(uint32_t accountId, CharacterRow& row) {
    if (!Connect()) return Result::Failed;
    // The parameter is bound to a local copy because the bind needs a non-const buffer.
    uint32_t account = accountId;
    MYSQL_BIND param = Bind(MYSQL_TYPE_LONG, &account, sizeof(account), true);

    uint32_t characterId = 0;
    // Bound as an unsigned 16-bit SHORT to match the width of CharacterRow::zoneId.
    uint16_t zoneId = 0;
    my_bool nulls[2] = {};
    MYSQL_BIND results[2] = {
        Bind(MYSQL_TYPE_LONG, &characterId, sizeof(characterId), true),
        Bind(MYSQL_TYPE_SHORT, &zoneId, sizeof(zoneId), true),
    };
    results[0].is_null = &nulls[0];
    results[1].is_null = &nulls[1];

    const Result result =
        FetchFirstRow(characterStatement_, &param, results, "LoginDatabase::FindCharacter", "Character look-up", false);
    if (result != Result::Found) return result;
    row.characterId = characterId;
    row.zoneId = zoneId;
    return Result::Found;
}

}  // namespace zelk
