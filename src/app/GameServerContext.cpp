// Owner of the process-wide subsystems.
#include "app/GameServerContext.h"

#include "common/Services.h"
#include "net/Server.h"
#include "protocol/OpcodeTable.h"

namespace zelk {

GameServerContext::GameServerContext() { Publish(); }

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
}

GameServerContext& Context() {
    static GameServerContext context;
    return context;
}

}  // namespace zelk
