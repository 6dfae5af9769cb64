// Where the login-server link hands players and command lines on: announced players go into
// the load chain of entering the game. Until character creation and command processing are
// built, their hooks log that the subsystem is not available; those issues replace the bodies
// below with calls into their modules. Main thread only.
#include "app/ICHooks.h"

#include "common/LogFile.h"
#include "common/Services.h"
#include "world/EnterGame.h"
#include "world/Player.h"

namespace zelk {

namespace {

constexpr const char* kSourceModule = ".\\src\\ICHooks";

// The core log with its location set, or null in a process without one.
LogFile* At(const char* function, int line) {
    LogFile* log = Svc().coreLog;
    if (log != nullptr) log->SetLocation(kSourceModule, function, line);
    return log;
}

}  // namespace

// The load chain of entering the game: items, account password, character row.
void StartPlayerLoad(Player& player) {
    BeginLoad(player, player.characterId, player.accountId);
}

// Filled by the character-creation work: a fresh CreationState with its two values set to 1.
int BeginCharacterCreation(Player& player) {
    if (LogFile* log = At("BeginCharacterCreation", __LINE__)) {
        log->Warning("Character creation is not available yet: connection %u waits.", player.connectionId);
    }
    return 1;
}

// Filled by the command-processing work: CommandProcessing(line, remote, issuerId, no character).
void RunRemoteCommand(char* line, uint16_t issuerId) {
    (void)line;
    if (LogFile* log = At("RunRemoteCommand", __LINE__)) {
        log->Warning("Commands are not available yet: remote command of issuer %u dropped.", issuerId);
    }
}

}  // namespace zelk
