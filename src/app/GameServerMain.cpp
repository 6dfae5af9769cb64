// The process: entry, start-up sequence, main loop and shutdown sequence.
// Everything here runs on the main thread.
#include "app/GameServerMain.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/GameServerContext.h"
#include "app/ProcessICPackets.h"
#include "common/LoadConfiguration.h"
#include "common/PerfClock.h"
#include "db/ConnectToDatabase.h"
#include "db/ZELKDatabase.h"
#include "items/ItemDefManager.h"
#include "login/ICLink.h"
#include "net/Server.h"
#include "net/StreamCipher.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "protocol/OpcodeTable.h"
#include "protocol/PacketMan.h"
#include "protocol/PopulateOpcodeTable.h"
#include "world/Chat.h"
#include "world/ClientHandshake.h"
#include "world/DispatchClientPackets.h"
#include "world/EnterGame.h"
#include "world/InstanceRegistry.h"
#include "world/Movement.h"
#include "world/PlayerMap.h"
#include "world/ProcessPlayerQueries.h"
#include "world/ZoneLoading.h"
#include "world/Zones.h"

namespace zelk {

namespace {

// The source name passed to SetLocation by the log calls in this file.
constexpr const char* kMainSource = ".\\src\\Main";
// argv[0] is cut to at most 207 characters; a 300-character path keeps its first 207.
constexpr size_t kProgramPathField = 208;

// Waits until the running copy has ended, then starts a copy without arguments.
void RunRestartWaiter(const std::string& programPath) {
    // Polls every 1 ms with no timeout, so it waits as long as the running copy holds the guard.
    while (platform::InstanceGuard::IsHeld(kInstanceGuardName)) {
        platform::SleepMs(1);
    }
    // If the recorded path cannot be started, it falls back to this executable's own path.
    if (!platform::SpawnDetached(programPath)) {
        platform::SpawnDetached(platform::SelfExecutablePath());
    }
}

}  // namespace

// The table starts value-initialized, so any entry that no Add call fills stays empty.
ClientHandlers ClientHandlerTable() {
    ClientHandlers handlers{};
    AddHandshakeHandlers(handlers);
    AddMovementHandlers(handlers);
    AddChatHandlers(handlers);
    AddEnterGameHandlers(handlers);
    AddZoneLoadingHandlers(handlers);  // also installs the load prompt of the character update
    return handlers;
}

// Any extra argument turns this process into the restart waiter, which exits after spawning. Only
// the copy that acquires the guard runs the server. The guard is a local, so it stays held until
// RunServer returns, after the shutdown sequence. The stop flag given to the signal handlers is
// the one MainLoop polls.
int GameServerMain(int argc, char** argv) {
    GameServerContext& ctx = Context();
    ctx.programPath = (argc > 0 && argv[0] != nullptr) ? std::string(argv[0], strnlen(argv[0], kProgramPathField - 1))
                                                       : platform::SelfExecutablePath();
    if (argc > 1) {
        RunRestartWaiter(ctx.programPath);
        return 0;
    }
    platform::InstanceGuard guard;
    if (!guard.Acquire(kInstanceGuardName)) {
        return 0;  // another copy runs on this machine
    }
    platform::InstallStopSignals(&ctx.flags.stop);
    RunServer(ctx);
    return 0;
}

// The directory is made first, so the log files can be opened inside it.
void OpenLogs(GameServerContext& ctx) {
    platform::MakeDirectory("Logs");
    ctx.coreLog.SetProgram("ZELK Game Server", "0.3.6");
    ctx.coreLog.Open("Logs/GSCore.txt", 15);
    ctx.coreLog.SetStandardStyles();
    ctx.scriptLog.SetProgram("ZELK Script Manager", ".5");
    ctx.scriptLog.Open("Logs/GSScript.txt", 15);
    ctx.scriptLog.SetStandardStyles();
    ctx.database->OpenLog("Logs/Queries.txt");
}

// Each failing step runs the full shutdown sequence through fail, which copes with the servers not
// yet existing. The order matters: the opcode table is published before it is filled, the database
// connects before items and zones load from it, and the network starts last.
int RunServer(GameServerContext& ctx) {
    LogFile& log = ctx.coreLog;
    auto fail = [&]() {
        ShutdownServer(ctx);
        return -1;
    };

    PerfClock::Init();
    ctx.instances->InstanceIdPool().Reset(5, 0);  // no upper bound
    // The crash flag only records whether a crash log file can be read.
    ctx.flags.crash = platform::FileReadable("CrashInfo/CrashLog.txt");
    OpenLogs(ctx);

    if (LoadCannedPackets(ctx) != 0) return fail();
    if (!LoadConfiguration(log, ctx.settings, ctx.flags)) return fail();
    // Benchmarks compare the loop with and without its 1 ms sleep; operators leave it on.
    if (const char* throttle = std::getenv("ZELK_CPU_THROTTLE"); throttle != nullptr && std::strcmp(throttle, "off") == 0) {
        ctx.flags.cpuThrottle.store(false);
        log.SetLocation(kMainSource, "RunServer", __LINE__);
        log.Warning("CPU throttle switched off by ZELK_CPU_THROTTLE=off.");
    }

    ctx.opcodes = std::make_unique<OpcodeTable>();
    // Publishes before populating, so Svc() already holds the new opcode table.
    ctx.Publish();
    if (!PopulateOpcodeTable(*ctx.opcodes, log, ClientHandlerTable())) return fail();

    log.Section("[Connecting]");
    log.Begin("ZELK Database...");
    if (!ConnectToDatabase(ctx.settings, log, ctx.flags, *ctx.database)) return fail();

    log.Begin("Loading stuff from database...");
    if (ctx.itemDefs->Load(*ctx.database, log) != 0) {
        log.Fail();
        log.SetLocation(kMainSource, "RunServer", __LINE__);
        log.Error("Failed to load item stuff from the database.");
        return fail();
    }

    log.Ok();
    log.Begin("Loading zone information...");
    if (ctx.zones->LoadZones(*ctx.database, log) != 0) {
        log.Fail();
        return fail();
    }

    log.Ok();
    log.Begin("Attempting to start network communications...");
    if (StartNetwork(ctx) != 0) {
        log.Fail();
        return fail();
    }
    log.Ok();
    log.Section("[Game Server Started]");
    // The start time is recorded only once the network is up.
    ctx.flags.startTime = platform::WallClockSeconds();
    MainLoop(ctx);
    return 0;
}

int LoadCannedPackets(GameServerContext& ctx) {
    LogFile& log = ctx.coreLog;
    log.Section("[Loading]");
    ctx.packets->SetDirectory("Data/Packets/");
    if (ctx.packets->Load("Data/Packets/") != 0) {
        log.SetLocation(kMainSource, "LoadCannedPackets", __LINE__);
        log.Error("Failed to load packets. Fatal error.");
        return -1;
    }
    return 0;
}

int StartNetwork(GameServerContext& ctx) {
    LogFile& log = ctx.coreLog;
    const Settings& settings = ctx.settings;
    // A null bind address is used when the IP is set to automatic; otherwise the configured
    // address is used.
    const uint8_t* bindAddress = settings.automaticIp ? nullptr : settings.ipAddress;

    log.Section("[Initializing]");
    log.Begin("Internal Communications Client...");
    ctx.icClient.reset();
    ctx.icClient = std::make_unique<Server>();
    // Publishes right after creation, so Svc() refers to the new client and not to the one just
    // reset.
    ctx.Publish();
    if (ctx.icClient->Init(static_cast<uint16_t>(settings.icPort), "Internal Communications Client", bindAddress, true,
                           &log) == -1) {
        log.Fail();
        log.SetLocation(kMainSource, "StartNetwork", 229);
        log.Error("Could not initialize the IC client!");
        return -1;
    }
    log.Ok();
    ServerSettings icSettings;
    icSettings.maxConnections = 10;
    icSettings.notifyConnect = false;
    ctx.icClient->Configure(icSettings);
    ctx.icClient->SetCipherCallback(StreamCipher);
    log.Success("Success: Client configured.");
    log.Success("Success: Internal Communications Client initialized.");
    // If the login server cannot be reached, start-up stops before the game server is created, and
    // the shutdown sequence then skips the null server.
    if (ctx.icClient->Connect(settings.loginServIp) != 0) return -1;

    log.Section("[Initializing]");
    log.Begin("Game Server...");
    ctx.gameServer.reset();
    ctx.gameServer = std::make_unique<Server>();
    ctx.Publish();
    if (ctx.gameServer->Init(static_cast<uint16_t>(settings.port), "Game Server", bindAddress, false, &log) == -1) {
        log.Fail();
        log.SetLocation(kMainSource, "StartNetwork", 255);
        log.Error("Could not initialize the server!");
        return -1;
    }
    log.Ok();
    ServerSettings gameSettings;
    gameSettings.maxConnections = 10;
    gameSettings.notifyConnect = true;
    ctx.gameServer->Configure(gameSettings);
    ctx.gameServer->SetCipherCallback(StreamCipher);
    log.Success("Success: Server configured.");
    log.Success("Success: Game server initialized.");
    return 0;
}

// Each pass runs the steps in a fixed order. The database is updated before the player queries
// that read its results, and each link is updated before its packets are processed.
void MainLoop(GameServerContext& ctx) {
    uint32_t lastPass = platform::TickCountMs();
    uint32_t delta = 0;
    (void)delta;  // the script machine takes it once scripts run
    while (!ctx.flags.stop.load()) {
        // a. hand queued statements to workers, harvest finished ones
        ctx.database->Update();
        // b. query slots of the players
        ProcessPlayerQueries(*ctx.players, *ctx.database);
        // c. the login-server link
        ctx.icClient->Update();
        ProcessICPackets();
        // d. game clients
        ctx.gameServer->Update();
        DispatchClientPackets();
        // e. every instance, with its characters' timers
        ctx.instances->UpdateAll();
        // f. at most one empty instance per pass
        ctx.instances->DestroyOneEmptyInstance(ctx.players.get());

        // h. time of this pass; unsigned, so the counter's wrap is harmless
        uint32_t now = platform::TickCountMs();
        // Unsigned subtraction survives the counter's wrap: lastPass 4294967290 and now 5 give a
        // delta of 11.
        delta = now - lastPass;
        lastPass = now;
        // i.
        if (ctx.flags.cpuThrottle.load()) platform::SleepMs(1);
        // j.
        if (ctx.icClient->StopRequested()) ctx.flags.stop.store(true);
        // A stop request from either server ends the loop after this pass. Setting the flag also
        // makes the shutdown visible to anything that reads it.
        if (ctx.gameServer->StopRequested()) {
            ctx.flags.stop.store(true);
            break;
        }
    }
    ShutdownServer(ctx);
}

// This is reached both from a failed start-up and after the loop, so the servers may be null,
// while the database, instances and players always exist from the constructor. The first Update
// harvests finished statements before anything is torn down.
void ShutdownServer(GameServerContext& ctx) {
    LogFile& log = ctx.coreLog;
    ctx.database->Update();
    log.Begin("Shutting down...");
    ctx.instances->DestroyAll(ctx.players.get());

    log.Begin("Shutting down the Game server...");
    if (ctx.gameServer) {
        ctx.gameServer->Shutdown(true);
        ctx.gameServer.reset();
        // Publishes again so Svc() no longer points at the destroyed server.
        ctx.Publish();
    }
    log.Ok();
    log.Begin("Shutting down the Internal Communications client...");
    if (ctx.icClient) {
        ctx.icClient->Shutdown(true);
        ctx.icClient.reset();
        ctx.Publish();
    }
    log.Ok();

    // Players are cleared only after the instances are destroyed and both servers are shut down.
    ctx.players->Clear();
    ctx.icLink->Reset();  // the set-aside list of the login-server link

    ctx.scriptLog.Close();
    log.Info("Closing this log...");
    log.Ok();
    log.Close();
    // The pool's own teardown: runs what is still queued, then closes the pipes and its log.
    ctx.database->Shutdown();
    // This flag is set last, after the database pool has finished its teardown.
    ctx.flags.shutdownComplete.store(true);
}

}  // namespace zelk
