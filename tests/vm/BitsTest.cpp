// The BCD and shift helpers and the BCD, shift and rotate instructions.
#include "CmdCases.h"

#include "vm/cmd/Bcd.h"
#include "vm/cmd/Shift.h"

using namespace KwKestoTest;

TEST(BitHelpers, BcdShiftAndRotate) {
    EXPECT_EQ(encodeBcd(1234), 0x1234u);
    // A 64-bit word has room for 16 digits, so the leading 1 of this 17-digit number is dropped.
    EXPECT_EQ(encodeBcd(12345678901234567u), 0x2345678901234567u);
    EXPECT_EQ(encodeBcd(UINT64_MAX), 0x6744073709551615u);
    EXPECT_EQ(decodeBcd(0x1234), 1234u);
    EXPECT_EQ(decodeBcd(0), 0u);
    // Nibbles above 9 are not rejected but weighted like digits: 1 * 10 + 10 = 20, and 0xFF gives
    // 15 * 10 + 15 = 165.
    EXPECT_EQ(decodeBcd(0x1A), 20u);
    EXPECT_EQ(decodeBcd(0xFF), 165u);
    EXPECT_EQ(decodeBcd(UINT64_MAX), 16666666666666665u);

    EXPECT_EQ(shiftLeftChecked(1, 63), 0x8000000000000000u);
    // A C++ shift by the full width is undefined, so distances from 64 up need a branch of their
    // own that gives 0.
    EXPECT_EQ(shiftLeftChecked(1, 64), 0u);
    EXPECT_EQ(shiftLeftChecked(1, 65536), 0u); // low 16 bits 0: not negative
    EXPECT_EQ(shiftLeftChecked(5, 0), 5u);
    EXPECT_EQ(shiftRightChecked(0x8000000000000000u, 63), 1u);
    EXPECT_EQ(shiftRightChecked(UINT64_MAX, 1000), 0u);
    // The helper does not cut its result to the width: 0x81 << 1 is 0x102, and the bit carried
    // round makes 0x103. Callers must mask it, as the ROL BYTE instruction does to reach 0x03.
    EXPECT_EQ(rotateLeftChecked(0x81, 1, 8), 0x103u);
    // The distance counts modulo the width, so 9 acts as 1 and 8 leaves the value alone.
    EXPECT_EQ(rotateLeftChecked(0x81, 9, 8), 0x103u);
    EXPECT_EQ(rotateLeftChecked(0x81, 8, 8), 0x81u);
    EXPECT_EQ(rotateLeftChecked(0x80000001, 1, 32) & 0xFFFFFFFF, 3u);
    EXPECT_EQ(rotateRightChecked(1, 1, 64), 0x8000000000000000u);
    EXPECT_EQ(rotateRightChecked(1, 1, 32) & 0xFFFFFFFF, 0x80000000u);
    // A distance negative only above its low 16 bits is used as unsigned.
    EXPECT_EQ(rotateLeftChecked(1, int32_t(0x80000001), 8), 2u);
    // Read as unsigned the distance is 2147483649, far beyond 63, so nothing remains. The rotation
    // above takes it modulo 8, which is 1, and turns 1 into 2.
    EXPECT_EQ(shiftLeftChecked(1, int32_t(0x80000001)), 0u);

    // The unary plus turns each lambda into a plain function pointer. Without it the four would
    // have different types and could not share one initializer list.
    for (auto shift : {+[] { shiftLeftChecked(1, -1); }, +[] { shiftRightChecked(1, -1); },
                       +[] { rotateLeftChecked(1, -1, 8); }, +[] { rotateRightChecked(1, -1, 64); }})
        EXPECT_EQ(runtimeErrorText(shift), "?: Invalid negative shift-distance (-1).");
    // The sign is judged on the low 16 bits, where 0xFFFF is -1, but the message prints the whole
    // distance, 65535.
    EXPECT_EQ(runtimeErrorText([] { shiftLeftChecked(1, 0xFFFF); }), "?: Invalid negative shift-distance (65535).");
}

// Encoding keeps the lowest digits that fit, one per nibble: a BYTE holds two, so 123 becomes 0x23
// and 100 becomes 0x00. Decoding cannot overflow, as even a WORD of 0xFFFF gives only 15 * 1111 =
// 16665.
TEST(BcdInstructions, EncodeKeepsTheWidthsDigitsDecodeCountsEveryNibble) {
    runCases({
        {"BYTE 99", make<CmdBcdEncodeByte>(), {u8(99)}, {u8(0x99)}},
        {"BYTE 100", make<CmdBcdEncodeByte>(), {u8(100)}, {u8(0x00)}},
        {"BYTE 123", make<CmdBcdEncodeByte>(), {u8(123)}, {u8(0x23)}},
        {"BYTE 42", make<CmdBcdEncodeByte>(), {u8(42)}, {u8(0x42)}},
        {"WORD 65535", make<CmdBcdEncodeWord>(), {u16(65535)}, {u16(0x5535)}},
        {"DWORD max", make<CmdBcdEncodeDword>(), {u32(4294967295u)}, {u32(0x94967295)}},
        {"LWORD 20 digits", make<CmdBcdEncodeLword>(), {u64(12345678901234567890u)}, {u64(0x5678901234567890)}},
        {"decode WORD 9999", make<CmdBcdDecodeWord>(), {u16(0x9999)}, {u16(9999)}},
        {"decode WORD FFFF", make<CmdBcdDecodeWord>(), {u16(0xFFFF)}, {u16(16665)}},
        {"decode BYTE 1A", make<CmdBcdDecodeByte>(), {u8(0x1A)}, {u8(20)}},
        {"decode DWORD max", make<CmdBcdDecodeDword>(), {u32(0xFFFFFFFF)}, {u32(166666665)}},
        {"decode LWORD", make<CmdBcdDecodeLword>(), {u64(0x1234567890123456)}, {u64(1234567890123456)}},
    });
}

// The distance is a signed 16-bit word on top of the value. Shifting by the width or more gives 0,
// while rotating wraps round, so ROR LWORD by 65 equals a rotation by 1. A negative distance is an
// error and does not reverse the direction.
TEST(ShiftInstructions, WidthsDistancesAndErrors) {
    // Results are cut to the operand's width: 0x81 shifted left by 1 is 0x102, of which a BYTE
    // keeps 0x02.
    runCases({
        {"SHL BYTE 81 by 1", make<CmdShlByte>(), {u8(0x81), s16(1)}, {u8(0x02)}},
        {"SHL BYTE by 8", make<CmdShlByte>(), {u8(0x81), s16(8)}, {u8(0)}},
        {"SHL BYTE by 0", make<CmdShlByte>(), {u8(0x81), s16(0)}, {u8(0x81)}},
        {"SHR WORD by 15", make<CmdShrWord>(), {u16(0x8000), s16(15)}, {u16(1)}},
        {"SHR WORD by 16", make<CmdShrWord>(), {u16(0x8000), s16(16)}, {u16(0)}},
        {"SHR WORD by 100", make<CmdShrWord>(), {u16(0x8000), s16(100)}, {u16(0)}},
        {"SHL DWORD by 31", make<CmdShlDword>(), {u32(3), s16(31)}, {u32(0x80000000)}},
        {"SHL LWORD by 63", make<CmdShlLword>(), {u64(1), s16(63)}, {u64(0x8000000000000000)}},
        {"SHL LWORD by 64", make<CmdShlLword>(), {u64(1), s16(64)}, {u64(0)}},
        {"SHR LWORD by 32767", make<CmdShrLword>(), {u64(UINT64_MAX), s16(32767)}, {u64(0)}},
        {"ROL BYTE by 1", make<CmdRolByte>(), {u8(0x81), s16(1)}, {u8(0x03)}},
        {"ROL BYTE by 9", make<CmdRolByte>(), {u8(0x81), s16(9)}, {u8(0x03)}},
        {"ROL BYTE by 8", make<CmdRolByte>(), {u8(0x81), s16(8)}, {u8(0x81)}},
        {"ROR WORD by 1", make<CmdRorWord>(), {u16(0x0001), s16(1)}, {u16(0x8000)}},
        {"ROL DWORD by 4", make<CmdRolDword>(), {u32(0x80000001), s16(4)}, {u32(0x00000018)}},
        {"ROR DWORD by 1", make<CmdRorDword>(), {u32(1), s16(1)}, {u32(0x80000000)}},
        {"ROL LWORD by 1", make<CmdRolLword>(), {u64(0x8000000000000001), s16(1)}, {u64(3)}},
        {"ROR LWORD by 64", make<CmdRorLword>(), {u64(1), s16(64)}, {u64(1)}},
        {"ROR LWORD by 65", make<CmdRorLword>(), {u64(1), s16(65)}, {u64(0x8000000000000000)}},
        {"SHL by -1", make<CmdShlByte>(), {u8(1), s16(-1)}, {}, "Invalid negative shift-distance (-1)."},
        {"ROR by -32768", make<CmdRorLword>(), {u64(1), s16(-32768)}, {}, "Invalid negative shift-distance (-32768)."},
        {"SHR by -3", make<CmdShrDword>(), {u32(1), s16(-3)}, {}, "Invalid negative shift-distance (-3)."},
    });
    EXPECT_EQ(CmdRorLword().toString(), "RorLword ");
}
