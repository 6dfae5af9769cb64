// The process itself: entry with its single-instance guard and restart waiter, the start-up
// sequence, the main loop and the shutdown sequence. Main thread only.
#pragma once

#include "protocol/PopulateOpcodeTable.h"

namespace zelk {

struct GameServerContext;

// Entry point behind main(); returns the process exit code (0 on every normal path).
int GameServerMain(int argc, char** argv);

// Start-up sequence, then the main loop; 0 after a normal run, -1 after a failed start-up.
// Both paths end in ShutdownServer.
int RunServer(GameServerContext& ctx);
void OpenLogs(GameServerContext& ctx);
int LoadCannedPackets(GameServerContext& ctx);
int StartNetwork(GameServerContext& ctx);
void MainLoop(GameServerContext& ctx);
void ShutdownServer(GameServerContext& ctx);

// The handlers of the client messages, by client position.
ClientHandlers ClientHandlerTable();

// Name of the machine-wide guard that keeps a second copy from starting.
constexpr const char* kInstanceGuardName = "zelkgameserver";

}  // namespace zelk
