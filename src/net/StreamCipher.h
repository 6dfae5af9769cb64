// StreamCipher: the cipher routine that a Server applies in place to the bytes of a connection
// whose cipher is on (installed with Server::SetCipherCallback). Pure function of its arguments
// and the connection's state; main thread only, like the Server that calls it.
#pragma once

#include <cstdint>

#include "net/CipherState.h"

namespace zelk {

// Resets i and j of the state, then output[k] = S[(2 * S[i]) mod 256] XOR input[k] with
// i stepping by one from 1; the table is never changed, so every call restarts the same
// keystream. input may equal output. Returns 0.
int StreamCipher(uint8_t* input, uint8_t* output, int32_t length, CipherState* state);

}  // namespace zelk
