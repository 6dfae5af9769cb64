// A working directory for a whole-process test: a copy of runtime/ in a temporary directory,
// with settings of Config/GSConfig.ini replaced per test. Test thread only.
#pragma once

#include <map>
#include <string>

#include "TempDir.h"

namespace zelk::test {

class RuntimeDir {
public:
    RuntimeDir();  // copies runtime/ of the source tree
    const std::filesystem::path& Path() const { return dir_.Path(); }
    std::string operator/(const std::string& name) const { return dir_ / name; }

    // Replaces (or appends) key=value in Config/GSConfig.ini.
    void SetConfig(const std::string& key, const std::string& value);
    // Points the database settings at a database of the test MariaDB.
    void UseDatabase(const std::string& name);
    // Removes every line of the key from Config/GSConfig.ini.
    void RemoveConfig(const std::string& key);

    std::string CoreLog() const { return dir_ / "Logs/GSCore.txt"; }
    std::string Console() const { return dir_ / "console.txt"; }

private:
    TempDir dir_;
};

// The game server program of this build.
std::string GameServerBinary();

}  // namespace zelk::test
