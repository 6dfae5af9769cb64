// LoginConfig: the settings of zelk-login, read once at start-up from its configuration file
// (Config/LoginConfig.ini by default) with the same reader and rules as the game server's
// file. Main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace zelk {

class LogFile;

struct LoginConfig {
    uint8_t bindAddress[4] = {127, 0, 0, 1};
    uint16_t icPort = 0;      // the game server's link
    uint16_t clientPort = 0;  // the text protocol for test clients
    std::string gameServPass;
    bool gameHostFromLink = false;  // GameHost=auto: the address the game server reports
    uint8_t gameHost[4] = {127, 0, 0, 1};
    uint16_t gamePort = 0;
    std::string databaseIp;
    uint16_t databasePort = 0;
    std::string databaseName;
    std::string databaseUser;
    std::string databasePass;
    // Optional (default false): an account whose stored password is empty logs in with any
    // password. For development databases only; every such login is logged as a warning.
    bool allowEmptyPasswords = false;
};

// Reads every key (all are required but AllowEmptyPasswords); false (with the reasons in the
// log) when the file or a key is missing or a value does not fit.
bool LoadLoginConfig(const char* path, LogFile& log, LoginConfig& config);

}  // namespace zelk
