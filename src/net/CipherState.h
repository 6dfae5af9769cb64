// CipherState: the 272-byte state of a connection's stream cipher, and the signature of the
// cipher routine a Server applies in place to the bytes it sends and receives. Main thread only.
#pragma once

#include <cstdint>

namespace zelk {

struct CipherState {
    uint32_t i = 0;
    uint32_t j = 0;
    uint8_t reserved[8] = {};
    uint8_t s[256] = {};
};
static_assert(sizeof(CipherState) == 272, "CipherState is 272 bytes on the wire and in memory");

// (input, output, length, state) -> 0. A Server calls it with input == output.
using CipherCallback = int (*)(uint8_t* input, uint8_t* output, int32_t length, CipherState* state);

}  // namespace zelk
