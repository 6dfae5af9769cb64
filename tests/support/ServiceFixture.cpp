// Starting and stopping zelk-login and zelk-gameserver for end-to-end tests.
#include "ServiceFixture.h"

#include <signal.h>

#include <filesystem>

namespace zelk::test {

namespace {

std::string Tail(const std::string& path, size_t bytes) {
    std::string text = ReadFile(path);
    return text.size() > bytes ? "..." + text.substr(text.size() - bytes) : text;
}

}  // namespace

std::string LoginServerBinary() {
    return std::string(ZELK_BINARY_DIR) + "/zelk-login";
}

ServiceFixture::ServiceFixture(const std::string& hint, ServiceOptions options)
    : options_(std::move(options)), database_(hint, options_.seed) {
    gamePort_ = FreeTcpPort();
    linkPort_ = FreeTcpPort();
    clientPort_ = FreeTcpPort();
    const TestDatabaseParams& db = TestDatabase();

    game_.SetConfig("IPAddress", "127.0.0.1");
    game_.SetConfig("Port", std::to_string(gamePort_));
    game_.SetConfig("LoginServIP", "127.0.0.1");
    game_.SetConfig("ICPort", std::to_string(linkPort_));
    game_.SetConfig("GameServPass", options_.gameServerPassword);
    game_.UseDatabase(database_.Name());

    WriteFile(loginDir_ / "Config/LoginConfig.ini",
              "BindAddress=127.0.0.1\n"
              "ICPort=" +
                  std::to_string(linkPort_) + "\n" + "ClientPort=" + std::to_string(clientPort_) + "\n" +
                  "GameServPass=" + options_.loginServerPassword + "\n" +
                  "GameHost=127.0.0.1\n"
                  "GamePort=" +
                  std::to_string(gamePort_) + "\n" + "DatabaseIP=" + db.host + "\n" +
                  "DatabasePort=" + std::to_string(db.port) + "\n" + "DatabaseName=" + database_.Name() + "\n" +
                  "DatabaseUser=" + db.user + "\n" + "DatabasePass=" + db.password + "\n" +
                  (options_.allowEmptyPasswords ? "AllowEmptyPasswords=true\n" : ""));
}

ServiceFixture::~ServiceFixture() {
    StopGameServer();
    StopLogin();
}

bool ServiceFixture::StartLogin() {
    if (!loginProcess_.Start(LoginServerBinary(), {}, loginDir_.Path().string(), loginDir_ / "console.txt")) {
        return false;
    }
    const std::string log = LoginLog();
    return WaitUntil([&] { return FileContains(log, "[Login Server Started]") || !loginProcess_.Running(); },
                     options_.stepTimeout) &&
           FileContains(log, "[Login Server Started]");
}

bool ServiceFixture::LaunchGameServer() {
    return gameProcess_.Start(GameServerBinary(), {}, game_.Path().string(), game_.Console());
}

bool ServiceFixture::StartGameServer() {
    if (!LaunchGameServer()) return false;
    const std::string log = CoreLog();
    return WaitUntil([&] { return FileContains(log, "[Game Server Started]") || !gameProcess_.Running(); },
                     options_.stepTimeout) &&
           FileContains(log, "[Game Server Started]");
}

bool ServiceFixture::WaitAuthorized() {
    return WaitCoreLog("Authorized with the Login Server");
}

bool ServiceFixture::Start() {
    return DatabaseReady() && StartLogin() && StartGameServer() && WaitAuthorized();
}

bool ServiceFixture::Stop(ChildProcess& process) {
    if (!process.Running()) return true;
    process.Signal(SIGTERM);
    int code = 0;
    return process.WaitExit(code, options_.stepTimeout);
}

bool ServiceFixture::StopGameServer() {
    return Stop(gameProcess_);
}

bool ServiceFixture::StopLogin() {
    return Stop(loginProcess_);
}

bool ServiceFixture::WaitGameServerExit(int& exitCode) {
    return gameProcess_.WaitExit(exitCode, options_.stepTimeout);
}

bool ServiceFixture::WaitCoreLog(const std::string& text) {
    const std::string log = CoreLog();
    return WaitUntil([&] { return FileContains(log, text); }, options_.stepTimeout);
}

bool ServiceFixture::WaitLoginLog(const std::string& text) {
    const std::string log = LoginLog();
    return WaitUntil([&] { return FileContains(log, text); }, options_.stepTimeout);
}

std::string ServiceFixture::Diagnostics() const {
    return "\n--- game server console ---\n" + Tail(game_.Console(), 4000) + "\n--- zelk-login console ---\n" +
           Tail(loginDir_ / "console.txt", 4000);
}

}  // namespace zelk::test
