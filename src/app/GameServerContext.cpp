// Owner of the process-wide subsystems.
#include "app/GameServerContext.h"

#include "common/Services.h"
#include "db/ZELKDatabase.h"
#include "items/ItemDefManager.h"
#include "login/ICLink.h"
#include "net/Server.h"
#include "protocol/OpcodeTable.h"
#include "protocol/PacketMan.h"
#include "world/InstanceRegistry.h"
#include "world/Zones.h"
#include "world/PlayerMap.h"

namespace zelk {

// Members are built in declaration order, so the database exists before PlayerMap receives its
// pointer. The opcode table and both servers stay null here, so this first Publish leaves those
// three services null until RunServer and StartNetwork create them and publish again.
GameServerContext::GameServerContext()
    : database(std::make_unique<ZELKDatabase>()),
      itemDefs(std::make_unique<ItemDefManager>()),
      players(std::make_unique<PlayerMap>(database.get())),
      packets(std::make_unique<PacketMan>()),
      icLink(std::make_unique<ICLink>()),
      zones(std::make_unique<ZoneTable>()),
      instances(std::make_unique<InstanceRegistry>()) {
    Publish();
}

// Members are destroyed after this body, in reverse declaration order.
GameServerContext::~GameServerContext() {
    Services& svc = Svc();
    // Services is cleared only while it still points at this context's log, so a table published
    // by another context is left alone.
    if (svc.coreLog == &coreLog) svc = Services{};
}

void GameServerContext::Publish() {
    Services& svc = Svc();
    svc.coreLog = &coreLog;
    svc.scriptLog = &scriptLog;
    svc.settings = &settings;
    svc.flags = &flags;
    svc.opcodes = opcodes.get();
    svc.icClient = icClient.get();
    svc.gameServer = gameServer.get();
    svc.database = database.get();
    svc.itemDefs = itemDefs.get();
    svc.players = players.get();
    svc.packets = packets.get();
    svc.icLink = icLink.get();
    svc.zones = zones.get();
    svc.instances = instances.get();
}

// A function-local static, built on the first call and destroyed at process exit.
GameServerContext& Context() {
    static GameServerContext context;
    return context;
}

}  // namespace zelk
