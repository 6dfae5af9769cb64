// Reading Config/LoginConfig.ini with ConfigLoader: every key is required but the optional
// AllowEmptyPasswords.
// Main thread only.
#include "LoginConfig.h"

#include "common/ConfigLoader.h"
#include "common/LogFile.h"
#include "platform/Socket.h"

namespace zelk {

namespace {

constexpr const char* kSourceModule = ".\\tools\\login\\LoginConfig";

// Range-checks the int before narrowing it. Casting 70000 straight to uint16_t would silently give
// 4464, and 0 would also get through. Both are rejected here with an error naming the key.
bool GetPort(ConfigLoader& loader, LogFile& log, const char* key, uint16_t& out) {
    int32_t value = 0;
    if (loader.GetInt(key, value) != 0) return false;
    if (value < 1 || value > 65535) {
        log.SetLocation(kSourceModule, "LoadLoginConfig", __LINE__);
        log.Error("Bad value for \"%s\": not a port number", key);
        return false;
    }
    out = static_cast<uint16_t>(value);
    return true;
}

bool GetText(ConfigLoader& loader, const char* key, std::string& out) {
    // The value is copied out of a zero-initialised 128-byte local buffer into the string.
    char buffer[128] = {};
    if (loader.GetString(key, buffer) != 0) return false;
    out = buffer;
    return true;
}

bool HasKey(const ConfigLoader& loader, const std::string& lowerCaseKey) {
    // The comparison is exact, so the caller must pass the key in the same form as the stored
    // entry names; the only caller passes it in lower case.
    for (const ConfigLoader::Entry& entry : loader.Entries()) {
        if (entry.name == lowerCaseKey) return true;
    }
    return false;
}

}  // namespace

bool LoadLoginConfig(const char* path, LogFile& log, LoginConfig& config) {
    ConfigLoader loader;
    log.Begin("Loading configuration...");
    if (loader.Load(path, log) != 0) {
        log.Fail();
        return false;
    }
    // Each key is read before `&& ok` is applied, so every lookup still runs after an earlier
    // failure. One start-up therefore reports every bad or missing key, instead of stopping at the
    // first.
    bool ok = loader.GetIP("BindAddress", config.bindAddress) == 0;
    ok = GetPort(loader, log, "ICPort", config.icPort) && ok;
    ok = GetPort(loader, log, "ClientPort", config.clientPort) && ok;
    ok = GetText(loader, "GameServPass", config.gameServPass) && ok;
    std::string gameHost;
    if (GetText(loader, "GameHost", gameHost)) {
        platform::Ipv4Address address{};
        if (gameHost == "auto") {
            config.gameHostFromLink = true;
        } else if (platform::ParseIpv4(gameHost.c_str(), address)) {
            for (size_t k = 0; k < 4; ++k) config.gameHost[k] = address[k];
        } else {
            log.SetLocation(kSourceModule, "LoadLoginConfig", __LINE__);
            log.Error("Bad value for \"gamehost\": neither auto nor an IPv4 address");
            ok = false;
        }
    } else {
        ok = false;
    }
    ok = GetPort(loader, log, "GamePort", config.gamePort) && ok;
    ok = GetText(loader, "DatabaseIP", config.databaseIp) && ok;
    ok = GetPort(loader, log, "DatabasePort", config.databasePort) && ok;
    ok = GetText(loader, "DatabaseName", config.databaseName) && ok;
    ok = GetText(loader, "DatabaseUser", config.databaseUser) && ok;
    ok = GetText(loader, "DatabasePass", config.databasePass) && ok;
    // Optional: asked for only when present, so that its absence is not an error.
    if (HasKey(loader, "allowemptypasswords")) {
        ok = loader.GetBool("AllowEmptyPasswords", config.allowEmptyPasswords) == 0 && ok;
    }
    // Only checked once every other key has passed, so an empty GameServPass is reported only when
    // nothing else failed.
    if (ok && config.gameServPass.empty()) {
        log.SetLocation(kSourceModule, "LoadLoginConfig", __LINE__);
        log.Error("Bad value for \"gameservpass\": empty");
        ok = false;
    }
    // Ok or Fail finishes the "Loading configuration..." step opened by Begin.
    if (ok) {
        log.Ok();
    } else {
        log.Fail();
    }
    return ok;
}

}  // namespace zelk
