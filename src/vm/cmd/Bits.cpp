// BCD coding and checked shifts and rotations. Distances are used as
// unsigned numbers after the check, so no shift ever reaches the width of
// the word.
#include "vm/cmd/Bits.h"

#include "base/ExceptionKesto.h"
#include "vm/Messages.h"

namespace KwKesto {

namespace {

// Only the low 16 bits decide: 40000 reads as -25536 and is refused, 65536 reads as 0 and is
// returned whole.
uint32_t checkedDistance(int32_t distance) {
    if (static_cast<int16_t>(distance) < 0) [[unlikely]]
        runtimeAssert(0, msgNegativeShiftDistance, distance);
    return static_cast<uint32_t>(distance);
}

uint64_t lowBits(uint64_t value, uint32_t width) { return width >= 64 ? value : value & ((uint64_t(1) << width) - 1); }

} // namespace

uint64_t encodeBcd(uint64_t value) {
    uint64_t bcd = 0;
    for (int digit = 0; digit < 16; ++digit) {
        bcd |= (value % 10) << (4 * digit);
        value /= 10;
    }
    return bcd;
}

uint64_t decodeBcd(uint64_t bcd) {
    uint64_t value = 0;
    // Runs from the top nibble down, so each step multiplies the digits before it by 10: 0x1A
    // gives 1 * 10 + 10 = 20.
    for (int nibble = 15; nibble >= 0; --nibble)
        value = value * 10 + ((bcd >> (4 * nibble)) & 0xF);
    return value;
}

uint64_t shiftLeftChecked(uint64_t value, int32_t distance) {
    uint32_t d = checkedDistance(distance);
    return d < 64 ? value << d : 0;
}

uint64_t shiftRightChecked(uint64_t value, int32_t distance) {
    uint32_t d = checkedDistance(distance);
    return d < 64 ? value >> d : 0;
}

uint64_t rotateLeftChecked(uint64_t value, int32_t distance, int32_t width) {
    uint32_t w = static_cast<uint32_t>(width);
    uint32_t r = checkedDistance(distance) % w;
    // Bits above the width must go first, or the right shift below would bring them into the
    // result.
    uint64_t v = lowBits(value, w);
    // r == 0 stands apart because v >> 64 would be undefined at width 64. At width 8, 0x81 by 1
    // gives 0x102 | 0x01 = 0x103, low byte 0x03.
    return r == 0 ? v : (v << r) | (v >> (w - r));
}

uint64_t rotateRightChecked(uint64_t value, int32_t distance, int32_t width) {
    uint32_t w = static_cast<uint32_t>(width);
    uint32_t r = checkedDistance(distance) % w;
    uint64_t v = lowBits(value, w);
    // At width 8, 0x81 by 1 gives 0x40 | 0x4080 = 0x40C0, low byte 0xC0.
    return r == 0 ? v : (v >> r) | (v << (w - r));
}

} // namespace KwKesto
