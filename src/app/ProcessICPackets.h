// Handling of the messages that the login server sends over ICClient: framing of the
// received chunks into messages, and the effect of each message type. Called by the main
// loop once per pass right after Server::Update of ICClient. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelk {

// Takes every received entry of Svc().icClient and handles the messages in it. Needs
// Svc().icClient and Svc().icLink; does nothing without them.
void ProcessICPackets();

// Handles one whole message (type, length byte, payload) of size bytes. Exposed for tests.
void HandleICMessage(const uint8_t* message, size_t size);

}  // namespace zelk
