// LoadConfiguration: the start-up step that fills Settings from Config/GSConfig.ini.
// Main thread only, during start-up.
#include "common/LoadConfiguration.h"

#include "common/ConfigLoader.h"
#include "common/LogFile.h"
#include "common/Settings.h"

namespace zelk {

// Begin opens a timed step on the core log, and every return path below closes it with Fail or Ok,
// so no stale step is left for a later Ok or Fail to pick up.
bool LoadConfiguration(LogFile& coreLog, Settings& settings, ProcessFlags& flags, const char* path) {
    coreLog.Begin("Server configuration...");
    ConfigLoader config;
    // A nonzero result from Load ends here, before any key is read and before the CPU throttle is
    // switched on.
    if (config.Load(path, coreLog) != 0) {
        coreLog.Fail();
        return false;
    }

    // Every key is read even after a failure, so that all missing keys are listed at once.
    config.GetIP("IPAddress", settings.ipAddress);
    config.GetBool("AutomaticIP", settings.automaticIp);
    config.GetInt("Port", settings.port);
    config.GetString("GameServPass", settings.gameServPass);
    config.GetIP("LoginServIP", settings.loginServIp);
    config.GetShort("ICPort", settings.icPort);
    config.GetInt("MaxRetryConnects", settings.maxRetryConnects);
    config.GetInt("MaxPipes", settings.maxPipes);
    config.GetShort("MaxPlayers", settings.maxPlayers);
    // Settings keeps MaxPerInstance unsigned, but it is read as a signed short. The current value
    // seeds the temporary and is copied back only when GetShort returns 0, so a failed read leaves
    // the setting unchanged; a read of -1 is stored as 65535.
    int16_t maxPerInstance = static_cast<int16_t>(settings.maxPerInstance);
    if (config.GetShort("MaxPerInstance", maxPerInstance) == 0) {
        settings.maxPerInstance = static_cast<uint16_t>(maxPerInstance);
    }
    config.GetString("ServerName", settings.serverName);
    config.GetString("DatabaseName", settings.databaseName);
    config.GetString("DatabaseIP", settings.databaseIp);
    config.GetString("DatabaseUser", settings.databaseUser);
    config.GetString("DatabasePass", settings.databasePass);
    config.GetInt("DatabasePort", settings.databasePort);

    // This is set as soon as the file could be loaded, even if keys turn out to be bad below.
    flags.cpuThrottle = true;

    if (config.HasError()) {
        // Fail ends the step's line first, so the error message that follows starts on a line of
        // its own.
        coreLog.Fail();
        coreLog.SetLocation(".\\src\\LoadConfiguration", "LoadConfiguration", 46);
        coreLog.Error("Configuration file is corrupt!");
        return false;
    }
    config.Clear();
    coreLog.Ok();
    return true;
}

}  // namespace zelk
