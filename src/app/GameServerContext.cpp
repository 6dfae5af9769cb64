// Owner of the process-wide subsystems.
#include "app/GameServerContext.h"

#include "common/Services.h"
#include "db/ZELKDatabase.h"
#include "items/ItemDefManager.h"
#include "net/Server.h"
#include "protocol/OpcodeTable.h"
#include "world/PlayerMap.h"

namespace zelk {

GameServerContext::GameServerContext()
    : database(std::make_unique<ZELKDatabase>()),
      itemDefs(std::make_unique<ItemDefManager>()),
      players(std::make_unique<PlayerMap>(database.get())) {
    Publish();
}

GameServerContext::~GameServerContext() {
    Services& svc = Svc();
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
}

GameServerContext& Context() {
    static GameServerContext context;
    return context;
}

}  // namespace zelk
