// MysqlLibrary: process-wide set-up and tear-down of the MySQL client library, counted so that
// mysql_library_init runs once and mysql_server_end only after the last user has gone.
// Main thread (and test threads that open their own connections); never worker threads.
#pragma once

namespace zelk {

class MysqlLibrary {
public:
    // Initializes the library for the first user. Returns false if the library cannot start.
    static bool Acquire();
    // Ends the library when the last user releases it.
    static void Release();
    // Number of current users.
    static int Users();
};

// Holds the library for the lifetime of the object (a connection opened outside the pool, for
// instance, must not outlive the library).
class MysqlLibraryScope {
public:
    MysqlLibraryScope() : held_(MysqlLibrary::Acquire()) {}
    ~MysqlLibraryScope() {
        if (held_) MysqlLibrary::Release();
    }
    MysqlLibraryScope(const MysqlLibraryScope&) = delete;
    MysqlLibraryScope& operator=(const MysqlLibraryScope&) = delete;

private:
    bool held_;
};

}  // namespace zelk
