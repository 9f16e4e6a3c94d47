// The conversions on a real machine: rounding and truncation with their
// boundary values, integer wrapping, bit patterns, characters and strings,
// literals, dates and times, and the reshaping of class values.
#include "CmdCases.h"

#include "vm/cmd/Cast.h"
#include "vm/cmd/Math.h"

using namespace KwKestoTest;

namespace {

// NaN has no integer counterpart, so the rows that feed it in pin down fixed results: 0 for SINT
// and UDINT, INT64_MIN for LINT and 2^63 for ULINT.
const double castNan64 = std::nan("");
// One more than INT64_MAX and exact as a double, so it is the smallest double that no longer fits
// a LINT. Its negative is exactly INT64_MIN and still fits.
const double two63 = 9223372036854775808.0;

} // namespace

// Rows with two commands round and then convert: 2147483647.6 becomes 2147483648, which DINT
// cannot hold, and gives INT32_MIN, while 2147483647.4 becomes INT32_MAX. Rows with one command
// truncate. For narrow targets the truncated number is cut to the low bits, so 300.7 gives 300 -
// 256 = 44. 1e10 to INT gives 0 because the 32-bit step already yields INT32_MIN, whose low 16
// bits are zero; a 64-bit step would leave other bits.
TEST(CastFloat, RoundingAndTruncationAtTheBoundaries) {
    // Integer results are compared as whole 64-bit words, so bits left above the target's width
    // fail a row as well. REAL results are masked to the low 32 bits first. A NaN row passes with
    // any NaN, because the result takes over the kind of the expected word before the comparison.
    runCases({
        // An explicit conversion rounds first, halves away from zero.
        {"round 2.5 to DINT", {make<CmdRoundLreal>(), make<CmdCastLrealDint>()}, {f64(2.5)}, {s32(3)}},
        {"round -2.5 to DINT", {make<CmdRoundLreal>(), make<CmdCastLrealDint>()}, {f64(-2.5)}, {s32(-3)}},
        {"round 2147483647.6 to DINT",
         {make<CmdRoundLreal>(), make<CmdCastLrealDint>()},
         {f64(2147483647.6)},
         {s32(INT32_MIN)}},
        {"round 2147483647.4 to DINT",
         {make<CmdRoundLreal>(), make<CmdCastLrealDint>()},
         {f64(2147483647.4)},
         {s32(INT32_MAX)}},
        {"round REAL 2.5 to INT", {make<CmdRoundReal>(), make<CmdCastRealInt>()}, {f32(2.5f)}, {s16(3)}},
        // Alone they truncate toward zero.
        {"2.9 to DINT", make<CmdCastLrealDint>(), {f64(2.9)}, {s32(2)}},
        {"-2.9 to DINT", make<CmdCastLrealDint>(), {f64(-2.9)}, {s32(-2)}},
        {"-2147483648.9 to DINT", make<CmdCastLrealDint>(), {f64(-2147483648.9)}, {s32(INT32_MIN)}},
        {"2.7 to LITI", make<CmdCastLrealLiti>(), {f64(2.7)}, {s64(2)}},
        {"REAL 3e9 to DINT", make<CmdCastRealDint>(), {f32(3.0e9f)}, {s32(INT32_MIN)}},
        // The narrow targets keep the low bits of the 32-bit truncation.
        {"1e10 to INT", make<CmdCastLrealInt>(), {f64(1e10)}, {s16(0)}},
        {"65535.9 to INT", make<CmdCastLrealInt>(), {f64(65535.9)}, {s16(-1)}},
        {"65535.9 to UINT", make<CmdCastLrealUint>(), {f64(65535.9)}, {u16(65535)}},
        {"-1.0 to UINT", make<CmdCastLrealUint>(), {f64(-1.0)}, {u16(65535)}},
        {"300.7 to SINT", make<CmdCastLrealSint>(), {f64(300.7)}, {s8(44)}},
        {"-1.5 to USINT", make<CmdCastLrealUsint>(), {f64(-1.5)}, {u8(255)}},
        {"40000 to INT", make<CmdCastLrealInt>(), {f64(40000.0)}, {s16(-25536)}},
        {"NaN to SINT", make<CmdCastLrealSint>(), {f64(castNan64)}, {s8(0)}},
        {"REAL inf to USINT", make<CmdCastRealUsint>(), {f32(INFINITY)}, {u8(0)}},
        // 64-bit truncation.
        {"NaN to LINT", make<CmdCastLrealLint>(), {f64(castNan64)}, {s64(INT64_MIN)}},
        {"2^63 to LINT", make<CmdCastLrealLint>(), {f64(two63)}, {s64(INT64_MIN)}},
        {"-2^63 to LINT", make<CmdCastLrealLint>(), {f64(-two63)}, {s64(INT64_MIN)}},
        {"2^62 to LITI", make<CmdCastLrealLiti>(), {f64(4611686018427387904.0)}, {s64(4611686018427387904)}},
        {"-1.0 to UDINT", make<CmdCastLrealUdint>(), {f64(-1.0)}, {u32(4294967295u)}},
        {"NaN to UDINT", make<CmdCastLrealUdint>(), {f64(castNan64)}, {u32(0)}},
        {"REAL 4294967040 to UDINT", make<CmdCastRealUdint>(), {f32(4294967040.0f)}, {u32(4294967040u)}},
        // Modulo 2^64 from -2^63 to 2^64 - 1, else 2^63.
        {"2^64-2048 to ULINT", make<CmdCastLrealUlint>(), {f64(1.8446744073709550e19)}, {u64(18446744073709549568u)}},
        {"2^63 to ULINT", make<CmdCastLrealUlint>(), {f64(two63)}, {u64(9223372036854775808u)}},
        {"2^64 to ULINT", make<CmdCastLrealUlint>(), {f64(18446744073709551616.0)}, {u64(9223372036854775808u)}},
        {"1e20 to ULINT", make<CmdCastLrealUlint>(), {f64(1e20)}, {u64(9223372036854775808u)}},
        {"NaN to ULINT", make<CmdCastLrealUlint>(), {f64(castNan64)}, {u64(9223372036854775808u)}},
        {"-1.0 to ULINT", make<CmdCastLrealUlint>(), {f64(-1.0)}, {u64(UINT64_MAX)}},
        {"-0.5 to ULINT", make<CmdCastLrealUlint>(), {f64(-0.5)}, {u64(0)}},
        {"-2^63 to ULINT", make<CmdCastLrealUlint>(), {f64(-two63)}, {u64(9223372036854775808u)}},
        {"REAL -1 to ULINT", make<CmdCastRealUlint>(), {f32(-1.0f)}, {u64(UINT64_MAX)}},
        {"REAL 2^63 to ULINT", make<CmdCastRealUlint>(), {f32(9223372036854775808.0f)}, {u64(9223372036854775808u)}},
        // Between the real types, and their bit patterns.
        {"1e300 to REAL", make<CmdCastLrealReal>(), {f64(1e300)}, {f32(INFINITY)}},
        {"-1e300 to REAL", make<CmdCastLrealReal>(), {f64(-1e300)}, {f32(-INFINITY)}},
        {"NaN to REAL", make<CmdCastLrealReal>(), {f64(castNan64)}, {f32(NAN)}},
        {"REAL 0.1 to LREAL", make<CmdCastRealLreal>(), {f32(0.1f)}, {f64(double(0.1f))}},
        {"REAL 0.1 to LITR", make<CmdCastRealLitr>(), {f32(0.1f)}, {f64(double(0.1f))}},
        {"LREAL to LITR", make<CmdCastLrealLitr>(), {f64(0.1)}, {f64(0.1)}},
        {"LREAL bits to LWORD", make<CmdCastLrealLword>(), {f64(1.0)}, {u64(0x3FF0000000000000)}},
        {"REAL bits to DWORD", make<CmdCastRealDword>(), {f32(1.0f)}, {u32(0x3F800000)}},
        {"ROUND REAL NaN", make<CmdRoundReal>(), {f32(NAN)}, {f32(NAN)}},
    });
}

// The number enters as a 64-bit signed word and is then wrapped or rounded for its target. 258 is
// 256 + 2 and leaves 2 in a USINT; 255 sets all eight bits and reads as -1 in a SINT. BOOL tests
// for nonzero and does not take the low bit, which is why 2 gives 1. 16777217 is 2^24 + 1, the
// first positive integer that a REAL cannot hold, and falls to the even neighbour 16777216.
TEST(CastEnum, AsALintConverts) {
    runCases({
        {"2 to BOOL", make<CmdCastEnumBool>(), {s64(2)}, {u1(1)}},
        {"0 to BOOL", make<CmdCastEnumBool>(), {s64(0)}, {u1(0)}},
        {"258 to USINT", make<CmdCastEnumUsint>(), {s64(258)}, {u8(2)}},
        {"255 to SINT", make<CmdCastEnumSint>(), {s64(255)}, {s8(-1)}},
        {"16777217 to REAL", make<CmdCastEnumReal>(), {s64(16777217)}, {f32(16777216.0f)}},
        {"-1 to ULINT", make<CmdCastEnumUlint>(), {s64(-1)}, {u64(UINT64_MAX)}},
        {"-1 to LITR", make<CmdCastEnumLitr>(), {s64(-1)}, {f64(-1.0)}},
        {"65537 to WORD", make<CmdCastEnumWord>(), {s64(65537)}, {u16(1)}},
    });
}

// Widening follows the sign of the source type: DINT -1 fills a ULINT with ones, while the same 32
// bits as UDINT become 4294967295 in a LINT. Narrowing keeps the low bits, so 300 leaves 44 in a
// USINT and 2^32 leaves 0 in a UDINT.
TEST(CastInteger, WrapSignZeroAndNearest) {
    // Real targets take the nearest value, ties to even: 2^53+1 falls to 2^53, 2^53+3 rises to
    // 2^53+4. The row that rounds once uses 2^53 + 2^29 + 1, just above the midpoint between two
    // REAL values, so it must rise to 2^53 + 2^30. Going through LREAL would first drop the final
    // 1, land on the midpoint and fall to 2^53. ULINT sources must be read as unsigned, or the
    // maximum would come out as -1.
    runCases({
        {"DINT -1 to UDINT", make<CmdCastDintUdint>(), {s32(-1)}, {u32(4294967295u)}},
        {"DINT -1 to DWORD", make<CmdCastDintDword>(), {s32(-1)}, {u32(4294967295u)}},
        {"DINT -1 to ULINT", make<CmdCastDintUlint>(), {s32(-1)}, {u64(UINT64_MAX)}},
        {"DINT -1 to LWORD", make<CmdCastDintLword>(), {s32(-1)}, {u64(UINT64_MAX)}},
        {"DINT -1 to WORD", make<CmdCastDintWord>(), {s32(-1)}, {u16(65535)}},
        {"DINT -1 to BYTE", make<CmdCastDintByte>(), {s32(-1)}, {u8(255)}},
        {"INT -1 to UDINT", make<CmdCastIntUdint>(), {s16(-1)}, {u32(4294967295u)}},
        {"SINT -1 to UINT", make<CmdCastSintUint>(), {s8(-1)}, {u16(65535)}},
        {"SINT -128 to ULINT", make<CmdCastSintUlint>(), {s8(-128)}, {u64(18446744073709551488u)}},
        {"UDINT max to LINT", make<CmdCastUdintLint>(), {u32(4294967295u)}, {s64(4294967295)}},
        {"UDINT max to LITI", make<CmdCastUdintLiti>(), {u32(4294967295u)}, {s64(4294967295)}},
        {"UDINT max to DINT", make<CmdCastUdintDint>(), {u32(4294967295u)}, {s32(-1)}},
        {"USINT 200 to SINT", make<CmdCastUsintSint>(), {u8(200)}, {s8(-56)}},
        {"UINT 40000 to INT", make<CmdCastUintInt>(), {u16(40000)}, {s16(-25536)}},
        {"ULINT max to LINT", make<CmdCastUlintLint>(), {u64(UINT64_MAX)}, {s64(-1)}},
        {"ULINT max to LITI", make<CmdCastUlintLiti>(), {u64(UINT64_MAX)}, {s64(-1)}},
        {"LINT 300 to USINT", make<CmdCastLintUsint>(), {s64(300)}, {u8(44)}},
        {"LINT 300 to BYTE", make<CmdCastLintByte>(), {s64(300)}, {u8(44)}},
        {"LINT 2^31 to DINT", make<CmdCastLintDint>(), {s64(2147483648)}, {s32(INT32_MIN)}},
        {"LINT 2^32 to UDINT", make<CmdCastLintUdint>(), {s64(4294967296)}, {u32(0)}},
        {"2^53+1 to LREAL", make<CmdCastLintLreal>(), {s64(9007199254740993)}, {f64(9007199254740992.0)}},
        {"2^53+3 to LREAL, ties to even", make<CmdCastLintLreal>(), {s64(9007199254740995)}, {f64(9007199254740996.0)}},
        {"2^53+1 to LITR", make<CmdCastLintLitr>(), {s64(9007199254740993)}, {f64(9007199254740992.0)}},
        {"DINT 16777217 to REAL", make<CmdCastDintReal>(), {s32(16777217)}, {f32(16777216.0f)}},
        {"DINT max to REAL", make<CmdCastDintReal>(), {s32(INT32_MAX)}, {f32(2147483648.0f)}},
        {"UDINT max to REAL", make<CmdCastUdintReal>(), {u32(4294967295u)}, {f32(4294967296.0f)}},
        {"UDINT max to LREAL", make<CmdCastUdintLreal>(), {u32(4294967295u)}, {f64(4294967295.0)}},
        {"ULINT 2^63 to LREAL", make<CmdCastUlintLreal>(), {u64(9223372036854775808u)}, {f64(two63)}},
        {"ULINT 2^64-1 to LREAL", make<CmdCastUlintLreal>(), {u64(UINT64_MAX)}, {f64(18446744073709551616.0)}},
        {"ULINT 2^64-1 to REAL", make<CmdCastUlintReal>(), {u64(UINT64_MAX)}, {f32(18446744073709551616.0f)}},
        // One rounding step from the integer, not through LREAL.
        {"LINT to REAL once", make<CmdCastLintReal>(), {s64(9007199791611905)}, {f32(9007200328482816.0f)}},
        {"LINT min to LREAL", make<CmdCastLintLreal>(), {s64(INT64_MIN)}, {f64(-two63)}},
        {"SINT -5 to LITI", make<CmdCastSintLiti>(), {s8(-5)}, {s64(-5)}},
        {"USINT 255 to DINT", make<CmdCastUsintDint>(), {u8(255)}, {s32(255)}},
    });
}

// Bit strings widen with zeros whatever the sign of the target: WORD 0xFFFF gives DINT 65535, and
// only the equally wide INT reads it as -1. BOOL looks at the whole source, so LWORD 0x100 gives 1
// although its low byte is 0. The real targets differ: LWORD to LREAL takes over the bit pattern,
// while DWORD to REAL converts the number, so 0x3F800000 becomes 1065353216 and not 1.0.
TEST(CastBitString, ZeroExtendedAndBitPatterns) {
    runCases({
        {"LWORD to SINT", make<CmdCastLwordSint>(), {u64(0xFFFFFFFFFFFFFF80)}, {s8(-128)}},
        {"LWORD to USINT", make<CmdCastLwordUsint>(), {u64(0xFFFFFFFFFFFFFF80)}, {u8(128)}},
        {"LWORD to BOOL", make<CmdCastLwordBool>(), {u64(0xFFFFFFFFFFFFFF80)}, {u1(1)}},
        {"LWORD 0x100 to BYTE", make<CmdCastLwordByte>(), {u64(0x100)}, {u8(0)}},
        {"LWORD 0x100 to BOOL", make<CmdCastLwordBool>(), {u64(0x100)}, {u1(1)}},
        {"LWORD 0 to BOOL", make<CmdCastLwordBool>(), {u64(0)}, {u1(0)}},
        {"DWORD to DINT", make<CmdCastDwordDint>(), {u32(0x80000000)}, {s32(INT32_MIN)}},
        {"DWORD to LINT", make<CmdCastDwordLint>(), {u32(0x80000000)}, {s64(2147483648)}},
        {"WORD to INT", make<CmdCastWordInt>(), {u16(0xFFFF)}, {s16(-1)}},
        {"WORD to DINT", make<CmdCastWordDint>(), {u16(0xFFFF)}, {s32(65535)}},
        {"BYTE to SINT", make<CmdCastByteSint>(), {u8(0xFF)}, {s8(-1)}},
        {"BYTE to INT", make<CmdCastByteInt>(), {u8(0xFF)}, {s16(255)}},
        {"LWORD bits to LREAL", make<CmdCastLwordLreal>(), {u64(0x3FF0000000000000)}, {f64(1.0)}},
        {"DWORD number to REAL", make<CmdCastDwordReal>(), {u32(0x3F800000)}, {f32(1065353216.0f)}},
        {"DWORD max to REAL", make<CmdCastDwordReal>(), {u32(0xFFFFFFFF)}, {f32(4294967296.0f)}},
        {"TRUE to LINT", make<CmdCastBoolLint>(), {u1(1)}, {s64(1)}},
        {"TRUE to SINT", make<CmdCastBoolSint>(), {u1(1)}, {s8(1)}},
        {"TRUE to LWORD", make<CmdCastBoolLword>(), {u1(1)}, {u64(1)}},
        {"FALSE to WORD", make<CmdCastBoolWord>(), {u1(0)}, {u16(0)}},
        {"WCHAR to BYTE", make<CmdCastWcharByte>(), {u16(0x0141)}, {u8(0x41)}},
        {"WCHAR 0 to BOOL", make<CmdCastWcharBool>(), {u16(0)}, {u1(0)}},
        {"CHAR to WORD", make<CmdCastCharWord>(), {u8(0xE9)}, {u16(0x00E9)}},
        {"BYTE to CHAR", make<CmdCastByteChar>(), {u8(0xE9)}, {u8(0xE9)}},
        {"WORD to WCHAR", make<CmdCastWordWchar>(), {u16(0x263A)}, {u16(0x263A)}},
        // A CHAR word may carry the upper bits of the WCHAR it came from;
        // the widening reads the CHAR's own 8 bits.
        {"CHAR to WCHAR", make<CmdCastCharWchar>(), {raw(0x0141)}, {u16(0x41)}},
        {"CHAR to LWORD", make<CmdCastCharLword>(), {raw(0x0141)}, {u64(0x41)}},
    });
    // The blank after the name is part of the text, and the comparison is exact.
    EXPECT_EQ(CmdCastLwordInt().toString(), "CastLwordInt ");
    EXPECT_EQ(CmdCastCharWchar().toString(), "CastCharWchar ");
}

// Date and time values are signed 64-bit counts of nanoseconds. A combined value splits into whole
// days and a remainder, so one day plus one second gives the date one day and the time 1000000000.
// The split truncates toward zero: -1 ns yields date 0 and time -1, and the two parts still add up
// to the source.
TEST(CastLiteralAndTime, LiteralsDatesAndTimes) {
    // 24 * 60 * 60 seconds times 10^9 nanoseconds.
    constexpr int64_t day = 86400000000000;
    // Pairs such as TIME to LTIME or LTOD to TOD must pass the word through untouched, which is
    // why they are tried with negative numbers and INT64_MIN: a split by days would change these.
    runCases({
        {"-1 to SINT", make<CmdCastLitiSint>(), {s64(-1)}, {s8(-1)}},
        {"-1 to USINT", make<CmdCastLitiUsint>(), {s64(-1)}, {u8(255)}},
        {"-1 to ULINT", make<CmdCastLitiUlint>(), {s64(-1)}, {u64(UINT64_MAX)}},
        {"-1 to BOOL", make<CmdCastLitiBool>(), {s64(-1)}, {u1(1)}},
        {"0 to BOOL", make<CmdCastLitiBool>(), {s64(0)}, {u1(0)}},
        {"300 to SINT", make<CmdCastLitiSint>(), {s64(300)}, {s8(44)}},
        {"300 to USINT", make<CmdCastLitiUsint>(), {s64(300)}, {u8(44)}},
        {"2^53+1 to LREAL", make<CmdCastLitiLreal>(), {s64(9007199254740993)}, {f64(9007199254740992.0)}},
        {"16777217 to REAL", make<CmdCastLitiReal>(), {s64(16777217)}, {f32(16777216.0f)}},
        {"1e300 to REAL", make<CmdCastLitrReal>(), {f64(1e300)}, {f32(INFINITY)}},
        {"0.1 to REAL", make<CmdCastLitrReal>(), {f64(0.1)}, {f32(0.1f)}},
        {"0.1 to LREAL", make<CmdCastLitrLreal>(), {f64(0.1)}, {f64(0.1)}},
        {"DT to DATE", make<CmdCastDtDate>(), {s64(day + 1000000000)}, {s64(day)}},
        {"DT to TOD", make<CmdCastDtTod>(), {s64(day + 1000000000)}, {s64(1000000000)}},
        {"LDT to LDATE", make<CmdCastLdtLdate>(), {s64(day + 1000000000)}, {s64(day)}},
        {"LDT to LTOD", make<CmdCastLdtLtod>(), {s64(day + 1000000000)}, {s64(1000000000)}},
        {"DT to LTOD", make<CmdCastDtLtod>(), {s64(day + 5)}, {s64(5)}},
        {"LDT to DATE", make<CmdCastLdtDate>(), {s64(3 * day + 7)}, {s64(3 * day)}},
        {"midnight to TOD", make<CmdCastDtTod>(), {s64(2 * day)}, {s64(0)}},
        {"midnight to DATE", make<CmdCastDtDate>(), {s64(2 * day)}, {s64(2 * day)}},
        {"-1 ns to DATE", make<CmdCastDtDate>(), {s64(-1)}, {s64(0)}},
        {"-1 ns to TOD", make<CmdCastDtTod>(), {s64(-1)}, {s64(-1)}},
        {"TIME to LTIME", make<CmdCastTimeLtime>(), {s64(-5)}, {s64(-5)}},
        {"LDT to DT", make<CmdCastLdtDt>(), {s64(-7)}, {s64(-7)}},
        {"LTOD to TOD", make<CmdCastLtodTod>(), {s64(INT64_MIN)}, {s64(INT64_MIN)}},
        {"DATE to LDATE", make<CmdCastDateLdate>(), {s64(day)}, {s64(day)}},
    });
    EXPECT_EQ(CmdCastDtTod().toString(), "CastDtTod ");
}

// String and character values keep their words in place; only sp and the
// length word move.
TEST(CastString, ResizeAndCharacters) {
    // STRING[10] "abc" to STRING[2]: "ab", 8 words lower.
    CmdRun run = runCmd(make<CmdCastStrStr>(10, 2, false), stringValue("abc", 10));
    // A run that ends in an error returns with an empty stack. The assertions stop the test there,
    // before the lines below index into it.
    ASSERT_EQ(run.error, "");
    // A string takes one word for each character of its capacity plus the length word on top, so
    // 11 words shrink to 3.
    ASSERT_EQ(run.stack.size(), 3u);
    EXPECT_EQ(run.stack[0], raw('a'));
    EXPECT_EQ(run.stack[1], raw('b'));
    // The length is cut to the new capacity: min(3, 2) = 2. Without that it would count characters
    // that are gone.
    EXPECT_EQ(run.stack[2], s64(2));

    // To STRING[255]: "abc" kept, 245 words higher, length on top.
    run = runCmd(make<CmdCastStrStr>(10, 255, false), stringValue("abc", 10));
    // 255 character words and the length word. The size must hold before word 255 is read.
    ASSERT_EQ(run.stack.size(), 256u);
    // The words from index 3 up to the length word lie behind the text, so their content is left
    // open here.
    EXPECT_EQ(run.stack[2], raw('c'));
    EXPECT_EQ(run.stack[255], s64(3));

    // WSTRING to STRING reads the low bytes; STRING to WSTRING rewrites the
    // kept characters as their 8-bit codes, whatever the words held above.
    run =
        runCmd({make<CmdCastStrStr>(2, 2, false), make<CmdCastStrStr>(2, 3, true)}, {raw(0x0141), raw(0x263A), s64(2)});
    // The second command goes from capacity 2 to 3, hence four words. Its flag true is what cuts
    // the codes to 8 bits, 0x0141 to 0x41 and 0x263A to 0x3A. Word 2 lies beyond the length of 2
    // and is not checked.
    ASSERT_EQ(run.stack.size(), 4u);
    EXPECT_EQ(run.stack[0], raw(0x41));
    EXPECT_EQ(run.stack[1], raw(0x3A));
    EXPECT_EQ(run.stack[3], s64(2));
    run = runCmd(make<CmdCastStrStr>(1, 1, true), {raw('A'), s64(1)});
    // With equal capacities the stack height stays the same, and the character is still rewritten
    // as its 8-bit code.
    EXPECT_EQ(run.stack, (std::vector<Word>{u16(0x0041), s64(1)}));
    // A WSTRING to WSTRING keeps the 16-bit codes.
    run = runCmd(make<CmdCastStrStr>(1, 1, false), {raw(0x0141), s64(1)});
    // With the flag false 0x0141 survives; with true it would have become 0x41.
    EXPECT_EQ(run.stack, (std::vector<Word>{u16(0x0141), s64(1)}));

    // STRING "xyz" to CHAR: the first character, where it lay.
    run = runCmd(make<CmdCastStrChar>(5), stringValue("xyz", 5));
    // The first character already lies at the base of the value, so six words become one just by
    // lowering sp by 5.
    EXPECT_EQ(run.stack, (std::vector<Word>{raw('x')}));
    // An empty string gives the character 0, not its stale first word.
    run = runCmd(make<CmdCastStrChar>(5), stringValue("", 5, 'q'));
    // All five character words hold 'q' and only the length says that the text is empty, so the 0
    // shows that the length is consulted.
    EXPECT_EQ(run.stack, (std::vector<Word>{u8(0)}));

    // CHAR 'q' to STRING[5]: length 1, five words above the character.
    run = runCmd(make<CmdCastCharStr>(5), {u8('q')});
    // The single character word grows to five character words and a length word.
    ASSERT_EQ(run.stack.size(), 6u);
    EXPECT_EQ(run.stack[0], u8('q'));
    EXPECT_EQ(run.stack[5], s64(1));

    // The text gives the old capacity and then the new one.
    EXPECT_EQ(CmdCastStrStr(80, 255, false).toString(), "CastStr 80 255");
    // Both sides carry one length word, which cancels out: 256 - 81 = 175.
    EXPECT_EQ(CmdCastStrStr(80, 255, true).stackEffect(), 175);
    EXPECT_EQ(CmdCastStrChar(80).toString(), "CastStrChar 80");
    EXPECT_EQ(CmdCastCharStr(80).toString(), "CastCharStr 80");
}

// The operands are a record and, on top of it, the word that is to become its first word. The
// command takes that top word off, stores it at the base of the record and brings the record to
// its new size.
TEST(CastClass, ResizesTheRecordAndSetsItsVmt) {
    // Distinct values let a word that landed in the wrong place show up in the comparison.
    const std::vector<Word> record = {s64(100), s64(1), s64(2), s64(3), s64(4)};
    // Five words to three: the first three stay, the first replaced.
    CmdRun run = runCmd(make<CmdCastClassClass>(5, 3), record + std::vector<Word>{s64(900)});
    // The two arguments count the record without the word on top: six words go in and three are
    // left.
    EXPECT_EQ(run.stack, (std::vector<Word>{s64(900), s64(1), s64(2)}));
    // Five words to seven: two words more, one higher than before.
    run = runCmd(make<CmdCastClassClass>(5, 7), record + std::vector<Word>{s64(900)});
    // The words at 5 and 6 are new. The test checks that they exist and says nothing about their
    // content.
    ASSERT_EQ(run.stack.size(), 7u);
    EXPECT_EQ(run.stack[0], s64(900));
    // The last word of the old record stays at its place below the new ones.
    EXPECT_EQ(run.stack[4], s64(4));
    EXPECT_EQ(CmdCastClassClass(5, 3).toString(), "CastClassClass 5 3");
}
