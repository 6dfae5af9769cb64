// LeavingSteps: what happens when a game-client connection has closed, before the client
// dispatch erases its Player: the player leaves its instance and the login server is told.
// Main thread only, from the client dispatch.
#pragma once

namespace zelk {

struct Player;

// Runs every leaving step for the player of a closed connection. The record itself stays;
// the caller erases it afterwards.
void LeavingSteps(Player& player);

}  // namespace zelk
