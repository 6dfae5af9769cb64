// The first two messages of every game client: CLIENT_SEED turns the connection's stream cipher
// on and answers SERVER_SEED; VERIFY_CLIENT passes the client's two verification values on to
// the login server. Handlers of the client dispatch; main thread only.
#pragma once

#include "protocol/PopulateOpcodeTable.h"

namespace zelk {

struct NetPacket;
struct Player;

constexpr int kClientSeedLength = 66;    // code and 64 seed bytes (not read)
constexpr int kVerifyClientLength = 64;  // code, values at offsets 12 and 20
constexpr int kServerSeedLength = 22;    // code and 20 zero bytes

// CLIENT_SEED: installs an all-zero cipher state (SetEncryptionState queues the toggle), then
// queues SERVER_SEED behind it, marks the player encrypted. Returns 66.
int ClientSeedHandler(NetPacket& packet, Player* player);
// VERIFY_CLIENT: stores the two values and forwards them with the connection id to the login
// server (message type 2). Returns 64, or -1 when the message is too short to hold the values.
int VerifyClientHandler(NetPacket& packet, Player* player);

// Puts the two handlers above into their places of the handler table.
void AddHandshakeHandlers(ClientHandlers& handlers);

}  // namespace zelk
