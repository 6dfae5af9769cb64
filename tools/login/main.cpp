// zelk-login: the development login server. Reads its configuration (the only argument,
// default Config/LoginConfig.ini), then serves the game server's link and the client port in
// one loop until SIGTERM or SIGINT. Main thread only; the signal handlers only set a flag.
#include <atomic>
#include <csignal>
#include <cstdio>

#include "ClientPort.h"
#include "GameLink.h"
#include "LoginConfig.h"
#include "LoginDatabase.h"
#include "PendingLogins.h"
#include "common/LogFile.h"
#include "common/PerfClock.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"

namespace {

std::atomic<bool> gStop{false};

// Unlike the game server, the login server also stops on Ctrl+C.
extern "C" void OnInterrupt(int) {
    gStop.store(true);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zelk;
    if (argc > 2) {
        std::fprintf(stderr, "usage: zelk-login [config-path]\n");
        return 2;
    }
    const char* configPath = argc > 1 ? argv[1] : "Config/LoginConfig.ini";

    PerfClock::Init();
    platform::InstallStopSignals(&gStop);
    std::signal(SIGINT, OnInterrupt);
    platform::MakeDirectory("Logs");
    platform::MakeDirectory("System");  // the ban files of the two ports

    LogFile log;
    log.SetProgram("ZELK Login Server", "0.3.6");
    log.Open("Logs/Login.txt", 15);
    log.SetStandardStyles();
    log.Section("[Loading]");

    LoginConfig config;
    if (!LoadLoginConfig(configPath, log, config)) {
        log.Info("Closing this log...");
        log.Close();
        return 1;
    }

    int exitCode = 0;
    {
        PendingLogins pending;
        LoginDatabase database(config, log);
        GameLink gameLink(config, log, pending);
        ClientPort clientPort(config, log, database, pending, gameLink);

        log.Section("[Initializing]");
        // The database may come up later; each login connects on demand.
        database.Connect();
        const bool linkStarted = gameLink.Start();
        const bool clientsStarted = linkStarted && clientPort.Start();
        if (linkStarted && clientsStarted) {
            log.Section("[Login Server Started]");
            uint32_t lastExpiry = PerfClock::NowMs();
            while (!gStop.load()) {
                gameLink.Update();
                clientPort.Update();
                if (gameLink.Failed() || clientPort.Failed()) {
                    log.SetLocation(".\\tools\\login\\main", "main", __LINE__);
                    log.Error("A listening port failed! Shutting down...");
                    exitCode = 1;
                    break;
                }
                const uint32_t now = PerfClock::NowMs();
                if (now - lastExpiry >= 1000) {
                    pending.Expire(now);
                    lastExpiry = now;
                }
                platform::SleepMs(1);
            }
            log.Section("[Shutting Down]");
        } else {
            exitCode = 1;
        }
        clientPort.Shutdown();
        gameLink.Shutdown();
    }
    log.Info("Closing this log...");
    log.Close();
    return exitCode;
}
