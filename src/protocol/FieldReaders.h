// Field readers for incoming game messages (little-endian, no alignment needed) and the two
// in-place text conversions between 8-bit text and the UTF-16LE text of the client protocol.
// Pure functions; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelk {

// Unchecked forms: the caller has already made sure the bytes are there.
uint16_t ReadU16(const uint8_t* p);
uint32_t ReadU32(const uint8_t* p);
float ReadFloat(const uint8_t* p);
void ReadBytes(const uint8_t* src, uint8_t* dst, size_t n);

// Checked forms: read only when the field lies completely before end; otherwise out is left
// untouched and the result is false.
bool ReadU16(const uint8_t* p, const uint8_t* end, uint16_t& out);
bool ReadU32(const uint8_t* p, const uint8_t* end, uint32_t& out);
bool ReadFloat(const uint8_t* p, const uint8_t* end, float& out);
bool ReadBytes(const uint8_t* src, const uint8_t* end, uint8_t* dst, size_t n);

// UTF-16LE -> 8-bit text in the same buffer: byte i takes the low byte of unit i. The first
// unit is always taken; the text ends before the first later unit whose low byte is zero,
// where a terminating zero is written. High bytes are dropped.
void NarrowInPlace(uint8_t* text);
// The same within capacity bytes: units that do not lie wholly inside the buffer end the text,
// and the terminating zero always lands inside it. Returns the length of the 8-bit text.
size_t NarrowInPlace(uint8_t* text, size_t capacity);

// 8-bit text -> UTF-16LE in the same buffer (each character c becomes c, 0). No terminating
// unit is written: the buffer must hold twice the text's length and zeros after that.
void WidenInPlace(uint8_t* text);
// The same within capacity bytes: the text is the bytes before the first zero (or all of the
// buffer); only as many characters as fit in whole units are widened. Returns the number of
// bytes written (2 per character).
size_t WidenInPlace(uint8_t* text, size_t capacity);

}  // namespace zelk
