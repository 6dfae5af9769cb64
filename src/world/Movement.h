// Movement: agents walk along straight lines at their speed; each new move or turn goes to every
// player of the instance as a movement record (persistent type 1) that later arrivals receive
// while it lasts. The operations, and the four client movement messages' handlers.
// Main thread only.
#pragma once

#include <cstdint>

#include "protocol/PopulateOpcodeTable.h"
#include "world/Agent.h"

namespace zelk {

struct NetPacket;
struct Player;

// Sizes of the client movement messages, code included.
constexpr int kClickLocationLength = 14;
constexpr int kKeyboardMoveLength = 26;
constexpr int kKeyboardStopLength = 14;
constexpr int kKeyboardRotateLength = 10;

namespace Movement {
// How far ahead of the client's position a keyboard move aims.
constexpr float kKeyboardReach = 512.0f;
// Validity of KEYBOARD_MOVE_START for later arrivals, in milliseconds.
constexpr int32_t kKeyboardStartDuration = 1777;
// Second value of ROTATE_AGENT (bits 0x40060A92).
constexpr float kRotateSecond = 2.0943952f;
}  // namespace Movement

// Where the agent is now on its current straight move.
inline Vec3 CurrentPosition(const Agent& agent) {
    return agent.CurrentPosition();
}
// Stands the agent at the point (placing it: ghosts, players at their spawn point).
inline void SetPosition(Agent& agent, float x, float y, float z) {
    agent.SetPosition(x, y, z);
}
// The move goes on from where the agent is, at the new speed.
inline void SetSpeed(Agent& agent, float speed) {
    agent.SetSpeed(speed);
}

// Starts a straight move from the current position to the point and broadcasts GOTO_LOCATION,
// kept for later arrivals for the travel time. syncFirst: every receiver gets a time-sync
// packet before it. Returns the destination.
Vec3 MoveTo(Agent& agent, float x, float y, float z, bool syncFirst);
// The client stopped the agent at the point: a move there, receivers synchronized first.
void Stop(Agent& agent, float x, float y, float z);
// A keyboard move from the client's position in direction (dx, dy) with a movement type:
// KEYBOARD_MOVE_START when the direction or the type changed, then a move 512 units ahead.
// A direction without length is a stop at the position.
void KeyboardMove(Agent& agent, const Vec3& position, float dx, float dy, uint8_t type);
// Turns the agent. Successive turns alternate between ROTATE_AGENT with heading 0 (kept for
// later arrivals) and ROTATE_AGENT with the heading (delivered once).
void Rotate(Agent& agent, float heading);

// Handlers of the client dispatch. Each returns its message length; a message from a player
// without a character in an instance is consumed and ignored; -1 when the message is not whole.
int ClickLocationHandler(NetPacket& packet, Player* player);
int KeyboardMoveHandler(NetPacket& packet, Player* player);
int KeyboardMoveClientStopHandler(NetPacket& packet, Player* player);
int KeyboardRotateHandler(NetPacket& packet, Player* player);

// Puts the four movement handlers into their places of the handler table.
void AddMovementHandlers(ClientHandlers& handlers);

}  // namespace zelk
