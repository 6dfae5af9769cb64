// The whole service for end-to-end tests: a fresh test database, zelk-login in a directory of
// its own and zelk-gameserver in a copy of runtime/, on free ports of 127.0.0.1, started and
// stopped with deadlines on their log lines. Test thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "ChildProcess.h"
#include "RuntimeDir.h"
#include "TempDir.h"
#include "TestDatabase.h"

namespace zelk::test {

struct ServiceOptions {
    // Passwords of the link, as the game server and zelk-login know them (both files read
    // values in lower case).
    std::string gameServerPassword = "zelke2elink";
    std::string loginServerPassword = "zelke2elink";
    // Load db/seed.sql (accounts alice, bob, ... with their characters).
    bool seed = true;
    // Bound of every start and stop step.
    std::chrono::milliseconds stepTimeout{30000};
    // zelk-login's AllowEmptyPasswords (accounts with an empty stored password log in with any
    // password); the key is left out of its configuration when false.
    bool allowEmptyPasswords = false;
};

class ServiceFixture {
public:
    // Makes the database (hint: lower-case letters, digits and _) and writes both
    // configurations; starts nothing.
    explicit ServiceFixture(const std::string& hint, ServiceOptions options = {});
    ~ServiceFixture();  // stops whatever still runs
    ServiceFixture(const ServiceFixture&) = delete;
    ServiceFixture& operator=(const ServiceFixture&) = delete;

    bool DatabaseReady() const { return database_.Ok(); }
    // The test database both servers use (for RunSql).
    const std::string& DatabaseName() const { return database_.Name(); }

    // Starts zelk-login and waits until both of its ports listen.
    bool StartLogin();
    // Starts the game server without waiting for anything.
    bool LaunchGameServer();
    // Starts the game server and waits until it serves ("[Game Server Started]").
    bool StartGameServer();
    // Waits until the game server has been accepted by zelk-login.
    bool WaitAuthorized();
    // All three steps.
    bool Start();

    // SIGTERM and a bounded wait for the exit; true when the process ended (or never ran).
    bool StopGameServer();
    bool StopLogin();
    // Waits for the game server to end by itself, with its exit code.
    bool WaitGameServerExit(int& exitCode);

    // Waits for text in the game server's core log / zelk-login's log.
    bool WaitCoreLog(const std::string& text);
    bool WaitLoginLog(const std::string& text);

    int GamePort() const { return gamePort_; }
    int LinkPort() const { return linkPort_; }
    int ClientPort() const { return clientPort_; }
    std::string CoreLog() const { return game_.CoreLog(); }
    std::string LoginLog() const { return loginDir_ / "Logs/Login.txt"; }
    // The message codes file the game server reads (for the bots).
    std::string HeadersPath() const { return game_ / "Data/GameHeaders.ini"; }
    RuntimeDir& GameDir() { return game_; }
    ChildProcess& GameServer() { return gameProcess_; }
    ChildProcess& Login() { return loginProcess_; }
    const ServiceOptions& Options() const { return options_; }

    // The ends of both consoles, for failure messages.
    std::string Diagnostics() const;

private:
    bool Stop(ChildProcess& process);

    ServiceOptions options_;
    ScopedTestDatabase database_;
    RuntimeDir game_;
    TempDir loginDir_;
    int gamePort_ = 0;
    int linkPort_ = 0;
    int clientPort_ = 0;
    ChildProcess loginProcess_;
    ChildProcess gameProcess_;
};

// The zelk-login program of this build.
std::string LoginServerBinary();

}  // namespace zelk::test
