// Start-up connection of the database pool with retries. Main thread only.
#include "db/ConnectToDatabase.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/LogFile.h"
#include "common/Settings.h"
#include "db/ZELKDatabase.h"

namespace zelk {

namespace {

constexpr const char* kSource = ".\\src\\ConnectToDatabase";
// Shown in place of the password: the configured value never reaches a log.
constexpr const char* kPasswordMask = "********";

template <size_t N>
std::string Field(const char (&text)[N]) {
    return std::string(text, strnlen(text, N));
}

}  // namespace

bool ConnectToDb(const Settings& settings, LogFile& coreLog, ZELKDatabase& database) {
    const std::string host = Field(settings.databaseIp);
    const std::string user = Field(settings.databaseUser);
    const std::string password = Field(settings.databasePass);
    const std::string name = Field(settings.databaseName);
    // MaxPipes is a 32-bit setting; the pool counts in 16 bits, so clamp rather than wrap.
    const int16_t pipes = static_cast<int16_t>(std::clamp<int32_t>(settings.maxPipes, -1, 1000));
    if (database.EstablishConnections(host.c_str(), user.c_str(), password.c_str(), name.c_str(),
                                      static_cast<uint32_t>(settings.databasePort), pipes)) {
        return true;
    }
    coreLog.SetLocation(kSource, "ConnectToDb", __LINE__);
    coreLog.Error("Failed to connect to database! Host: %s User: %s Pass: %s DBName: %s, Port: %u, MaxPipes: %u",
                  host.c_str(), user.c_str(), kPasswordMask, name.c_str(), static_cast<unsigned>(settings.databasePort),
                  static_cast<unsigned>(settings.maxPipes));
    return false;
}

bool ConnectToDatabase(const Settings& settings, LogFile& coreLog, const ProcessFlags& flags, ZELKDatabase& database) {
    for (int32_t attempt = 0;; ++attempt) {
        if (ConnectToDb(settings, coreLog, database)) {
            coreLog.Ok();
            return true;
        }
        coreLog.SetLocation(kSource, "ConnectToDatabase", __LINE__);
        coreLog.Warning("Trying again...");
        if (flags.stop.load() || attempt >= settings.maxRetryConnects) {
            coreLog.Fail();
            return false;
        }
    }
}

}  // namespace zelk
