// Where the login-server link hands players and command lines on: announced players go into
// the load chain of entering the game. Until character creation and command processing are
// built, their hooks log that the subsystem is not available; those issues replace the bodies
// below with calls into their modules. Main thread only.
#include "app/ICHooks.h"

#include "common/CoreLogAt.h"
#include "common/LogFile.h"
#include "common/Services.h"
#include "world/EnterGame.h"
#include "world/Player.h"

namespace zelk {

namespace {

constexpr const char* kSourceModule = ".\\src\\ICHooks";

}  // namespace

// The load chain of entering the game: items, account password, character row.
void StartPlayerLoad(Player& player) {
    BeginLoad(player, player.characterId, player.accountId);
}

// Filled by the character-creation work: a fresh CreationState with its two values set to 1.
int BeginCharacterCreation(Player& player) {
    if (LogFile* log = CoreLogAt(kSourceModule, "BeginCharacterCreation", __LINE__)) {
        log->Warning("Character creation is not available yet: connection %u waits.", player.connectionId);
    }
    return 1;
}

// Filled by the command-processing work: CommandProcessing(line, remote, issuerId, no character).
void RunRemoteCommand(char* line, uint16_t issuerId) {
    (void)line;
    if (LogFile* log = CoreLogAt(kSourceModule, "RunRemoteCommand", __LINE__)) {
        log->Warning("Commands are not available yet: remote command of issuer %u dropped.", issuerId);
    }
}

}  // namespace zelk
