// Connection: one open socket of a Server, with its peer address and stream-cipher state.
// Owned by the Server's connection map; main thread only.
#pragma once

#include <cstdint>

#include "net/CipherState.h"
#include "platform/Socket.h"

namespace zelk {

struct Connection {
    platform::Socket socket;
    int16_t connectionId = 0;
    platform::Ipv4Address peerAddress{};  // network order
    CipherState cipherState{};
    bool cipherOn = false;
    // A packet of this connection was held back in the current send pass, so its later
    // packets wait too and each connection's packets leave in queue order.
    bool heldThisPass = false;
    // Tells this connection apart from earlier ones that had the same id.
    uint64_t serial = 0;
};

}  // namespace zelk
