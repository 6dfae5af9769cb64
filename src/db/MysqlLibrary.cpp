// MysqlLibrary: counted mysql_library_init / mysql_server_end.
// Main thread; the lock only guards against test threads that open connections of their own.
#include "db/MysqlLibrary.h"

#include <mysql.h>

#include <mutex>

namespace zelk {

namespace {
std::mutex libraryLock;
int libraryUsers = 0;
}  // namespace

bool MysqlLibrary::Acquire() {
    std::lock_guard<std::mutex> guard(libraryLock);
    if (libraryUsers == 0 && mysql_library_init(0, nullptr, nullptr) != 0) return false;
    ++libraryUsers;
    return true;
}

void MysqlLibrary::Release() {
    std::lock_guard<std::mutex> guard(libraryLock);
    if (libraryUsers == 0) return;
    if (--libraryUsers == 0) mysql_server_end();
}

int MysqlLibrary::Users() {
    std::lock_guard<std::mutex> guard(libraryLock);
    return libraryUsers;
}

}  // namespace zelk
