// A seed for the C library generator under which new items draw the same serial twice in a
// row, so that tests can show that items created together never share one. Test thread only.
#pragma once

namespace zelk::test {

// The first seed whose first two draws give the same item serial; 0 when none is found.
// The search draws from the generator: seed it with the result before use.
unsigned SeedWithRepeatedSerial();

}  // namespace zelk::test
