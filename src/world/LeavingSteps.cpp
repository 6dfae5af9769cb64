// LeavingSteps: the steps of a player whose connection closed, in their order. Main thread
// only.
#include "world/LeavingSteps.h"

#include "common/Services.h"
#include "login/ICLink.h"
#include "world/Instance.h"
#include "world/InstanceRegistry.h"
#include "world/Player.h"

namespace zelk {

void LeavingSteps(Player& player) {
    // Step 1: leaving the instance. RemovePlayer takes the agent out (the others get
    // DESTROY_AGENT) and returns its ids; it finds the player through the map, so this runs
    // before the record is erased.
    if (player.instanceId > 0 && Svc().instances != nullptr) {
        if (Instance* instance = Svc().instances->FindInstance(player.instanceId)) {
            instance->RemovePlayer(player.connectionId);
        }
    }

    // Step 2: only players the login server announced are its business. A player sent on to
    // another server is not reported as gone, but it no longer counts here either way.
    if (player.announced != 0) {
        if ((player.flags & PlayerFlags::Dispatched) == 0) SendPlayerLeft(player.loginPlayerId);
        PlayerCountDown();
    }
}

}  // namespace zelk
