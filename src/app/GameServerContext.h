// GameServerContext: the owner of every process-wide subsystem, created in the start-up
// order and destroyed in the shutdown order. Its objects are published through Svc().
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "common/LogFile.h"
#include "common/Settings.h"

namespace zelk {

class Server;
class OpcodeTable;
class ZELKDatabase;
class PlayerMap;
class ItemDefManager;
class PacketMan;
class ICLink;
class ZoneTable;
class InstanceRegistry;

struct GameServerContext {
    GameServerContext();
    ~GameServerContext();
    GameServerContext(const GameServerContext&) = delete;
    GameServerContext& operator=(const GameServerContext&) = delete;

    std::string programPath;  // as the process was started; the restart path uses it
    LogFile coreLog;
    LogFile scriptLog;
    Settings settings;
    ProcessFlags flags;
    std::unique_ptr<OpcodeTable> opcodes;
    std::unique_ptr<ZELKDatabase> database;
    std::unique_ptr<ItemDefManager> itemDefs;
    std::unique_ptr<PlayerMap> players;
    std::unique_ptr<PacketMan> packets;
    std::unique_ptr<ICLink> icLink;
    std::unique_ptr<ZoneTable> zones;
    std::unique_ptr<InstanceRegistry> instances;
    std::unique_ptr<Server> icClient;
    std::unique_ptr<Server> gameServer;

    // Points Svc() at the objects above.
    void Publish();
};

// The one context of the running process (the entry point creates it).
GameServerContext& Context();

}  // namespace zelk
