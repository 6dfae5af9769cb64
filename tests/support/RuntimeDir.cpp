// Copies of the runtime directory for whole-process tests.
#include "RuntimeDir.h"

#include <sstream>

#include "TestDatabase.h"

namespace zelk::test {

namespace {

std::string Lower(std::string s) {
    // The unsigned char cast keeps bytes above 127 from reaching tolower as negative values.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Rewrites the configuration file, keeping every line whose key differs from key.
void RewriteConfig(const std::string& path, const std::string& key, const std::string* value) {
    std::istringstream in(ReadFile(path));
    std::ostringstream out;
    std::string line;
    bool replaced = false;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        // Keys match without regard to case, and lines starting with # are skipped. line[0] is
        // safe because a found '=' means the line is not empty. Keys are not trimmed, so "Port =1"
        // has the key "Port " and does not match Port.
        if (eq != std::string::npos && line[0] != '#' && Lower(line.substr(0, eq)) == Lower(key)) {
            // The first matching line is replaced in place and later duplicates are dropped. A
            // null value drops every match.
            if (value != nullptr && !replaced) out << key << '=' << *value << '\n';
            replaced = true;
            continue;
        }
        out << line << '\n';
    }
    // If no line matched, the setting is appended at the end.
    if (value != nullptr && !replaced) out << key << '=' << *value << '\n';
    WriteFile(path, out.str());
}

}  // namespace

RuntimeDir::RuntimeDir() {
    // Copies into the already created temporary directory; std::filesystem::copy throws if the
    // copy fails.
    std::filesystem::copy(std::filesystem::path(ZELK_SOURCE_DIR) / "runtime", dir_.Path(),
                          std::filesystem::copy_options::recursive);
}

void RuntimeDir::SetConfig(const std::string& key, const std::string& value) {
    RewriteConfig(dir_ / "Config/GSConfig.ini", key, &value);
}

void RuntimeDir::UseDatabase(const std::string& name) {
    const TestDatabaseParams& db = TestDatabase();
    // Each setting is a separate read and rewrite of the whole file.
    SetConfig("DatabaseName", name);
    SetConfig("DatabaseIP", db.host);
    SetConfig("DatabasePort", std::to_string(db.port));
    SetConfig("DatabaseUser", db.user);
    SetConfig("DatabasePass", db.password);
}

void RuntimeDir::RemoveConfig(const std::string& key) { RewriteConfig(dir_ / "Config/GSConfig.ini", key, nullptr); }

std::string GameServerBinary() { return std::string(ZELK_BINARY_DIR) + "/zelk-gameserver"; }

}  // namespace zelk::test
