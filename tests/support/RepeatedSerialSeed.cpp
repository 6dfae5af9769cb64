// Searching the generator's seeds for a repeated first item serial.
#include "RepeatedSerialSeed.h"

#include <cstdlib>

namespace zelk::test {

unsigned SeedWithRepeatedSerial() {
    for (unsigned seed = 1; seed < 2000000; ++seed) {
        std::srand(seed);
        const int first = std::rand() % 32768;
        if (std::rand() % 32768 == first) return seed;
    }
    return 0;
}

}  // namespace zelk::test
