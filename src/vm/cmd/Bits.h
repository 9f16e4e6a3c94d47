// The arithmetic of the BCD and the shift and rotate instructions on 64-bit
// words; the instructions pass values zero-extended from their width and
// keep the low bits of the result.
#pragma once

#include <cstdint>

namespace KwKesto {

// Packed BCD of value mod 10^16: decimal digit i in bits 4i .. 4i+3.
uint64_t encodeBcd(uint64_t value);
// The sum of nibble i times 10^i; nibbles 10 to 15 count with their value.
uint64_t decodeBcd(uint64_t bcd);

// A distance whose low 16 bits are negative as a signed number raises
// "Invalid negative shift-distance (%d).". Shifts by 64 or more give 0.
uint64_t shiftLeftChecked(uint64_t value, int32_t distance);
uint64_t shiftRightChecked(uint64_t value, int32_t distance);
// Rotation of the low width bits (8, 16, 32 or 64) by distance mod width;
// bits rotated out at the top stay above width, where the caller's push
// drops them.
uint64_t rotateLeftChecked(uint64_t value, int32_t distance, int32_t width);
uint64_t rotateRightChecked(uint64_t value, int32_t distance, int32_t width);

} // namespace KwKesto
