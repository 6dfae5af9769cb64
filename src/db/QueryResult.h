// QueryResult: the completion record of one database statement, kept by ZELKDatabase under its
// request id until FreeResult. Created and read on the main thread only.
#pragma once

#include <mysql.h>

#include <cstdint>

namespace zelk {

// rows set: a row set to walk (affectedRows is -1). rows null and affectedRows -1: the statement
// failed. rows null and affectedRows >= 0: a statement without rows finished (only left when
// the issuer asked for the affected-row count).
struct QueryResult {
    MYSQL_RES* rows = nullptr;  // owned by the record until FreeResult
    uint32_t id = 0;
    int32_t affectedRows = -1;
};

}  // namespace zelk
