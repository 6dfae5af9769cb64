// DispatchClientPackets: the consumer of GameServer's receive queue. Keeps the player map in
// step with the connections, joins client messages that TCP cut across receive chunks, and
// hands each message to the handler the opcode table names for its code.
// Main thread only, once per main-loop pass right after Server::Update of GameServer.
#pragma once

namespace zelk {

struct Player;

// Work done for every Player at the start of each pass, before the queue is read (character
// creation sends its stored packets to the players waiting for them from here).
using DispatchPreamble = void (*)(Player& player);

// Works on Svc().gameServer, Svc().players, Svc().opcodes and Svc().coreLog. Returns 0.
int DispatchClientPackets(DispatchPreamble preamble = nullptr);

}  // namespace zelk
