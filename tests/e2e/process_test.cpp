// The whole process: single-instance guard, start-up failures, start, serving, signals,
// shutdown and the restart waiter, with the real binary in a temporary working directory.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "ChildProcess.h"
#include "RuntimeDir.h"
#include "TestDatabase.h"

using namespace std::chrono_literals;
using namespace zelk::test;

namespace {

// A listening socket that stands in for the login server: the kernel completes the
// connection from its backlog, which is all start-up needs.
class LoginStandIn {
public:
    // Binds a free loopback port and listens with a backlog of 8 but never calls accept, so the
    // server's connection is completed by the kernel and left waiting. SO_REUSEADDR lets the bind
    // succeed even if the port's previous socket is still in TIME_WAIT.
    LoginStandIn() {
        port_ = FreeTcpPort();
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        // A failed bind or listen is only recorded as a failure; the test keeps running, and the
        // server is then pointed at a port nothing listens on.
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(fd_, 8), 0);
    }
    // Closing the listener also drops any connection still waiting in its backlog.
    ~LoginStandIn() { close(fd_); }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Returns a connected descriptor that the caller must close, or -1; on failure the socket is
// closed here so it does not leak.
int ConnectTo(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class Process : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(db.Ok());
        dir.UseDatabase(db.Name());
        gamePort = FreeTcpPort();
        dir.SetConfig("Port", std::to_string(gamePort));
        dir.SetConfig("ICPort", std::to_string(login.Port()));
    }

    // Starts the server and waits until it serves.
    void StartServing(ChildProcess& server) {
        // Arguments are the binary, no extra arguments, the working directory and the file that
        // catches console output.
        ASSERT_TRUE(server.Start(GameServerBinary(), {}, dir.Path().string(), dir.Console()));
        ASSERT_TRUE(WaitUntil([&] { return FileContains(dir.CoreLog(), "[Game Server Started]"); }, 20s))
            << ReadFile(dir.Console());
    }

    // A fatal failure here only returns from this helper and the calling test keeps going. The
    // process must end within 20 s, then its exit code is compared.
    void ExpectExit(ChildProcess& p, int expected) {
        int code = -1;
        ASSERT_TRUE(p.WaitExit(code, 20s)) << "process did not end";
        EXPECT_EQ(code, expected);
    }

    LoginStandIn login;
    ScopedTestDatabase db{"process", true};
    RuntimeDir dir;
    int gamePort = 0;
};

}  // namespace

// After start-up, the core log must show the database and login connections and the initialization
// message.
TEST_F(Process, StartsServesAndShutsDownOnSigterm) {
    ChildProcess server;
    StartServing(server);
    std::string core = dir.CoreLog();
    EXPECT_TRUE(FileContains(core, "[Connecting]"));
    EXPECT_TRUE(FileContains(core, "ZELK Database..."));
    EXPECT_TRUE(FileContains(dir / "Logs/Queries.txt", "Connected: ZELK Database 0"));
    EXPECT_TRUE(FileContains(core, "Connected To: 127.0.0.1"));
    EXPECT_TRUE(FileContains(core, "Success: Game server initialized."));

    // A game client is accepted; Ctrl+C does not stop the server.
    server.Signal(SIGINT);
    // Connecting after SIGINT shows the server still accepts clients, so the signal did not stop
    // it.
    int client = ConnectTo(gamePort);
    ASSERT_GE(client, 0);
    EXPECT_TRUE(WaitUntil([&] { return FileContains(core, "Client Connection From: 127.0.0.1 Received"); }, 10s));
    close(client);
    EXPECT_TRUE(WaitUntil([&] { return FileContains(core, "Closed Connection To: 127.0.0.1"); }, 10s));
    EXPECT_TRUE(server.Running());

    // SIGTERM must give exit code 0 and the shutdown lines in the listed order.
    server.Signal(SIGTERM);
    ExpectExit(server, 0);
    std::string log = ReadFile(core);
    const char* order[] = {"Shutting down...", "Shutting down the Game server...",
                           "Shutting down the Internal Communications client...", "Closing this log..."};
    // Each search starts where the previous line was found. For example, if "Shutting down..."
    // sits at offset 100, the next line must appear at or after offset 100, so the order is
    // enforced.
    size_t at = 0;
    for (const char* line : order) {
        size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line;
        at = found;
    }
    // Every step of the shutdown is closed.
    EXPECT_GE(CountInFile(core, "[OK] in "), 4u);
}

// SIGHUP ends the process like SIGTERM does: exit code 0 and a closed log.
TEST_F(Process, SigHupStopsTheServerToo) {
    ChildProcess server;
    StartServing(server);
    server.Signal(SIGHUP);
    ExpectExit(server, 0);
    EXPECT_TRUE(FileContains(dir.CoreLog(), "Closing this log..."));
}

// The second copy uses a different working directory but the same database. It still exits at
// once, so the guard is not tied to the working directory.
TEST_F(Process, SecondCopyExitsAtOnceAndWritesNothing) {
    ChildProcess first;
    StartServing(first);

    RuntimeDir other;
    other.UseDatabase(db.Name());
    ChildProcess second;
    ASSERT_TRUE(second.Start(GameServerBinary(), {}, other.Path().string(), other.Console()));
    ExpectExit(second, 0);
    EXPECT_FALSE(std::filesystem::exists(other / "Logs"));
    EXPECT_EQ(ReadFile(other.Console()), "");

    first.Signal(SIGTERM);
    ExpectExit(first, 0);
}

// Each case gets its own directory on the shared database. A failed start-up still exits with code
// 0 and closes the log, but never logs the started marker.
TEST_F(Process, StartUpStopsOnConfigurationProblems) {
    struct Case {
        const char* name;
        std::function<void(RuntimeDir&)> prepare;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"missing file", [](RuntimeDir& d) { std::filesystem::remove(d / "Config/GSConfig.ini"); },
         {"Failed to load config file: Config/GSConfig.ini", "[FAIL] in "}},
        {"missing keys",
         [](RuntimeDir& d) {
             // The expected messages give these key names in lower case.
             d.RemoveConfig("MaxPipes");
             d.RemoveConfig("DatabasePort");
         },
         {"No Tag Exists with the name: \"maxpipes\"", "No Tag Exists with the name: \"databaseport\"",
          "Configuration file is corrupt! [File: .\\src\\LoadConfiguration, Function: LoadConfiguration(), Line: 46)]"}},
        {"bad line", [](RuntimeDir& d) { WriteFile(d / "Config/GSConfig.ini", "# settings\nIPAddress\n"); },
         {"Bad format in Config/GSConfig.ini at line 2 (ipaddress)"}},
        {"bad address", [](RuntimeDir& d) { d.SetConfig("LoginServIP", "127.0.1"); },
         {"loginservip", "Configuration file is corrupt!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeDir d;
        d.UseDatabase(db.Name());
        c.prepare(d);
        ChildProcess server;
        // This fatal assertion ends the whole test, not just the current case, so later cases do
        // not run.
        ASSERT_TRUE(server.Start(GameServerBinary(), {}, d.Path().string(), d.Console()));
        ExpectExit(server, 0);
        for (const std::string& line : c.lines) EXPECT_TRUE(FileContains(d.CoreLog(), line)) << line;
        EXPECT_FALSE(FileContains(d.CoreLog(), "[Game Server Started]"));
        EXPECT_TRUE(FileContains(d.CoreLog(), "Closing this log..."));
    }
}

TEST_F(Process, StartUpStopsWhenTheLoginServerIsUnreachable) {
    // The new port has no listener, so the connection to the login server fails.
    dir.SetConfig("ICPort", std::to_string(FreeTcpPort()));
    ChildProcess server;
    ASSERT_TRUE(server.Start(GameServerBinary(), {}, dir.Path().string(), dir.Console()));
    ExpectExit(server, 0);
    EXPECT_TRUE(FileContains(dir.CoreLog(), "Could not connect to server"));
    EXPECT_FALSE(FileContains(dir.CoreLog(), "[Game Server Started]"));
}

TEST_F(Process, StartUpGivesUpWhenTheDatabaseIsDown) {
    // Nothing listens on this port. With MaxRetryConnects 2, the test expects three failures, each
    // followed by "Trying again...".
    dir.SetConfig("DatabasePort", std::to_string(FreeTcpPort()));
    dir.SetConfig("MaxRetryConnects", "2");
    dir.SetConfig("DatabasePass", "SecretWord");
    ChildProcess server;
    ASSERT_TRUE(server.Start(GameServerBinary(), {}, dir.Path().string(), dir.Console()));
    ExpectExit(server, 0);
    EXPECT_EQ(CountInFile(dir.CoreLog(), "Failed to connect to database!"), 3u);
    EXPECT_EQ(CountInFile(dir.CoreLog(), "Trying again..."), 3u);
    EXPECT_FALSE(FileContains(dir.CoreLog(), "secretword"));  // the password is masked
    EXPECT_FALSE(FileContains(dir.CoreLog(), "[Game Server Started]"));
    EXPECT_TRUE(FileContains(dir.CoreLog(), "Closing this log..."));
}

// The waiter starts in the same directory while the first copy still serves. Both must exit with
// 0, and then a fresh copy starts outside ChildProcess's control.
TEST_F(Process, RestartWaiterStartsAFreshCopyOnceTheOldOneHasEnded) {
    ChildProcess first;
    StartServing(first);

    ChildProcess waiter;
    ASSERT_TRUE(waiter.Start(GameServerBinary(), {"-restart"}, dir.Path().string(), dir.Console()));
    first.Signal(SIGTERM);
    ExpectExit(first, 0);
    ExpectExit(waiter, 0);

    // The fresh copy opens the log again (a second header) and starts serving.
    std::string core = dir.CoreLog();
    // The fresh copy appends to the same core log, so the started marker must appear twice.
    EXPECT_TRUE(WaitUntil([&] { return CountInFile(core, "[Game Server Started]") == 2; }, 20s)) << ReadFile(core);
    std::vector<pid_t> copies;
    // The assignment inside the lambda keeps the last non-empty list of process ids for the kill
    // loop.
    ASSERT_TRUE(WaitUntil([&] { return !(copies = ProcessesInDirectory(dir.Path().string())).empty(); }, 5s));
    for (pid_t pid : copies) kill(pid, SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return CountInFile(core, "Closing this log...") == 2; }, 20s));
    // Waiting until no process remains in the directory keeps the untracked copy from outliving
    // the test.
    EXPECT_TRUE(WaitUntil([&] { return ProcessesInDirectory(dir.Path().string()).empty(); }, 10s));
}
