// LeavingSteps: the steps of a player whose connection closed, in their order. Main thread
// only.
#include "world/LeavingSteps.h"

#include "login/ICLink.h"
#include "world/Player.h"

namespace zelk {

void LeavingSteps(Player& player) {
    // Step 1, leaving the instance, goes first here once instances exist: when instanceId is
    // positive and that instance is found, its RemovePlayer(connectionId) takes the agent out
    // (the others get DESTROY_AGENT) and returns its ids.

    // Step 2: only players the login server announced are its business. A player sent on to
    // another server is not reported as gone, but it no longer counts here either way.
    if (player.announced != 0) {
        if ((player.flags & PlayerFlags::Dispatched) == 0) SendPlayerLeft(player.loginPlayerId);
        PlayerCountDown();
    }
}

}  // namespace zelk
