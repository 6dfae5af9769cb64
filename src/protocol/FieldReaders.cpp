// Field readers and the in-place text conversions of game messages.
// Pure functions; any thread may call them.
#include "protocol/FieldReaders.h"

#include <bit>
#include <cstring>
#include <vector>

namespace zelk {

namespace {

// True when n bytes starting at p lie before end.
bool Fits(const uint8_t* p, const uint8_t* end, size_t n) {
    return p != nullptr && end != nullptr && p <= end && static_cast<size_t>(end - p) >= n;
}

}  // namespace

uint16_t ReadU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

float ReadFloat(const uint8_t* p) {
    return std::bit_cast<float>(ReadU32(p));
}

void ReadBytes(const uint8_t* src, uint8_t* dst, size_t n) {
    if (n > 0) std::memmove(dst, src, n);
}

bool ReadU16(const uint8_t* p, const uint8_t* end, uint16_t& out) {
    if (!Fits(p, end, 2)) return false;
    out = ReadU16(p);
    return true;
}

bool ReadU32(const uint8_t* p, const uint8_t* end, uint32_t& out) {
    if (!Fits(p, end, 4)) return false;
    out = ReadU32(p);
    return true;
}

bool ReadFloat(const uint8_t* p, const uint8_t* end, float& out) {
    if (!Fits(p, end, 4)) return false;
    out = ReadFloat(p);
    return true;
}

bool ReadBytes(const uint8_t* src, const uint8_t* end, uint8_t* dst, size_t n) {
    if (n == 0) return true;
    if (dst == nullptr || !Fits(src, end, n)) return false;
    ReadBytes(src, dst, n);
    return true;
}

void NarrowInPlace(uint8_t* text) {
    // Byte i is written only after bytes up to 2i + 2 have been read, so nothing is
    // overwritten before it is used.
    size_t i = 0;
    for (;;) {
        text[i] = text[2 * i];
        if (text[2 * (i + 1)] == 0) break;
        ++i;
    }
    text[i + 1] = 0;
}

size_t NarrowInPlace(uint8_t* text, size_t capacity) {
    if (text == nullptr || capacity == 0) return 0;
    const size_t units = capacity / 2;
    if (units == 0) {
        text[0] = 0;
        return 0;
    }
    size_t i = 0;
    for (;;) {
        text[i] = text[2 * i];
        if (i + 1 >= units || text[2 * (i + 1)] == 0) break;
        ++i;
    }
    // i + 1 <= units <= capacity / 2 < capacity, so the terminator is inside the buffer.
    text[i + 1] = 0;
    return i + 1;
}

void WidenInPlace(uint8_t* text) {
    const size_t length = std::strlen(reinterpret_cast<const char*>(text));
    std::vector<uint8_t> copy(text, text + length);
    for (size_t k = 0; k < length; ++k) {
        text[2 * k] = copy[k];
        text[2 * k + 1] = 0;
    }
}

size_t WidenInPlace(uint8_t* text, size_t capacity) {
    if (text == nullptr || capacity < 2) return 0;
    size_t length = 0;
    while (length < capacity && text[length] != 0) ++length;
    if (length > capacity / 2) length = capacity / 2;
    std::vector<uint8_t> copy(text, text + length);
    for (size_t k = 0; k < length; ++k) {
        text[2 * k] = copy[k];
        text[2 * k + 1] = 0;
    }
    return 2 * length;
}

}  // namespace zelk
