// Starting and stopping zelk-login and zelk-gameserver for end-to-end tests.
#include "ServiceFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

namespace zelk::test {

namespace {

std::string Tail(const std::string& path, size_t bytes) {
    std::string text = ReadFile(path);
    // Keeps the last bytes of the file. For example, a 5000-byte console with bytes 4000 gives
    // "..." followed by its last 4000 bytes.
    return text.size() > bytes ? "..." + text.substr(text.size() - bytes) : text;
}

bool CanListenOn(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // Binds without listening and closes at once. This only shows the port was free at that
    // moment.
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return free;
}

// A port for one of the services' listeners, free a moment ago and not yet handed out by this
// fixture. It lies below the kernel's range for outgoing connections: a port from that range
// can be taken by any connect() on the machine (the game server's own database and login-link
// connections among them) between choosing it and binding it.
int ListenerPort(std::set<int>& taken) {
    constexpr int kLowest = 10000;
    int ephemeralLow = 32768;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    // Takes the kernel's lower bound only when it leaves at least 1000 ports above 10000. With
    // "32768 60999", picks fall in 10000..32767; with a bound of 10500, 32768 is kept.
    if (range >> low && low > kLowest + 1000) ephemeralLow = low;
    // Seeded once per process from random_device, so concurrent test processes tend to draw
    // different ports.
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(kLowest, ephemeralLow - 1);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const int port = pick(random);
        // taken keeps the three ports distinct, since CanListenOn releases each port it tested.
        if (taken.count(port) == 0 && CanListenOn(port)) {
            taken.insert(port);
            return port;
        }
    }
    // After 1000 misses it falls back to FreeTcpPort, and that port is recorded in taken too.
    const int port = FreeTcpPort();
    taken.insert(port);
    return port;
}

}  // namespace

std::string LoginServerBinary() {
    return std::string(ZELK_BINARY_DIR) + "/zelk-login";
}

ServiceFixture::ServiceFixture(const std::string& hint, ServiceOptions options)
    : options_(std::move(options)), database_(hint, options_.seed) {
    std::set<int> taken;
    gamePort_ = ListenerPort(taken);
    linkPort_ = ListenerPort(taken);
    clientPort_ = ListenerPort(taken);
    const TestDatabaseParams& db = TestDatabase();

    game_.SetConfig("IPAddress", "127.0.0.1");
    game_.SetConfig("Port", std::to_string(gamePort_));
    game_.SetConfig("LoginServIP", "127.0.0.1");
    game_.SetConfig("ICPort", std::to_string(linkPort_));
    game_.SetConfig("GameServPass", options_.gameServerPassword);
    // Both servers share the one test database made by database_.
    game_.UseDatabase(database_.Name());

    // Written from scratch into the empty directory; WriteFile creates Config/.
    // AllowEmptyPasswords appears only when it is enabled.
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
    // The game server stops before zelk-login.
    StopGameServer();
    StopLogin();
}

bool ServiceFixture::StartLogin() {
    if (!loginProcess_.Start(LoginServerBinary(), {}, loginDir_.Path().string(), loginDir_ / "console.txt")) {
        return false;
    }
    const std::string log = LoginLog();
    // The wait also ends early if the process exits. The final FileContains decides the result, so
    // an exit or a timeout without the line gives false.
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
    // Short-circuits in order: zelk-login must be up before the game server starts, and
    // authorization is awaited last.
    return DatabaseReady() && StartLogin() && StartGameServer() && WaitAuthorized();
}

bool ServiceFixture::Stop(ChildProcess& process) {
    // A process that is not running counts as stopped.
    if (!process.Running()) return true;
    process.Signal(SIGTERM);
    int code = 0;
    // The exit code is discarded; only the end of the process within stepTimeout counts.
    return process.WaitExit(code, options_.stepTimeout);
}

bool ServiceFixture::StopGameServer() {
    return Stop(gameProcess_);
}

bool ServiceFixture::StopLogin() {
    return Stop(loginProcess_);
}

bool ServiceFixture::WaitGameServerExit(int& exitCode) {
    // Sends no signal; it only waits up to stepTimeout.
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
