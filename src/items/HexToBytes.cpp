// HexToBytes: hexadecimal text of the item tables to bytes. Pure function; any thread.
#include "items/HexToBytes.h"

namespace zelk {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void HexToBytes(std::string_view text, uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        unsigned value = 0;
        for (size_t k = 2 * i; k < 2 * i + 2 && k < text.size(); ++k) {
            const int digit = HexDigit(text[k]);
            if (digit < 0) break;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        out[i] = static_cast<uint8_t>(value);
    }
}

}  // namespace zelk
