// HexToBytes: turns hexadecimal text from the item tables into bytes, two characters per
// byte in text order. Pure function; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelk {

// Byte i is the pair of characters 2i and 2i+1 read as a hexadecimal number (either case).
// A character that is not a hexadecimal digit, or lies past the end of text, ends the number:
// "1G" gives 1, "G1" gives 0. Exactly n bytes are written to out.
void HexToBytes(std::string_view text, uint8_t* out, size_t n);

}  // namespace zelk
