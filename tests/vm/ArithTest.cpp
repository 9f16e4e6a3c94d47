// Arithmetic, bitwise logic, MIN and MAX, comparisons and the one-operand
// numeric instructions, case by case on a real machine.
#include "CmdCases.h"

#include <numbers>

#include "vm/cmd/Arith.h"
#include "vm/cmd/Compare.h"
#include "vm/cmd/Logic.h"
#include "vm/cmd/Math.h"
#include "vm/cmd/MinMax.h"

using namespace KwKestoTest;

namespace {

// This and nan32 serve both as operands and as expected results. REAL rows take the
// single-precision value, because their words are built by f32, and LREAL and LITR rows take this
// one through f64.
const double nan64 = std::nan("");
const float nan32 = std::nanf("");
const double inf64 = INFINITY;

// Appends one row for each of the six relations and leaves running them to the caller. The
// operands arrive as finished words, so one template serves all the real types, but the words must
// be encoded for the same type as the commands. Only the position of a type argument ties it to
// its row, so the order Eq, Ne, Lt, Gt, Le, Ge must be kept at each call.
template <class Eq, class Ne, class Lt, class Gt, class Le, class Ge>
void addNanCases(std::vector<CmdCase>& cases, Word x, Word nan) {
    cases.push_back({"Eq NaN", make<Eq>(), {x, nan}, {u1(0)}});
    // Being unordered makes <> true, the one relation of the six that expects 1.
    cases.push_back({"Ne NaN", make<Ne>(), {nan, x}, {u1(1)}});
    cases.push_back({"Lt NaN", make<Lt>(), {x, nan}, {u1(0)}});
    cases.push_back({"Gt NaN", make<Gt>(), {nan, x}, {u1(0)}});
    // Both operands are the same NaN. A command that compared the words for equality, or took <=
    // as "not greater", would give 1 here.
    cases.push_back({"Le NaN", make<Le>(), {nan, nan}, {u1(0)}});
    // A command that took >= as "not less" would give 1, since x < NaN is false as well.
    cases.push_back({"Ge NaN", make<Ge>(), {x, nan}, {u1(0)}});
}

} // namespace

// Results wrap modulo the width of the type: 100 + 100 is 200, and 200 - 256 gives the SINT -56;
// 300 * 300 is 90000, and 90000 - 65536 gives 24464. Quotients are cut toward zero, so -7 / 2 is
// -3, and the remainder takes the sign of the dividend: -7 - 2 * -3 is -1, while 7 MOD -2 is 1.
TEST(Arithmetic, IntegersWrapAndDivideTowardZero) {
    // A row holds the name, the command, the words on the stack before it with the left operand
    // first, and the words expected afterwards. Several rows cover operations that plain C++
    // leaves undefined: UINT 65535 * 65535 overflows the int both operands are promoted to, and
    // the lowest DINT or LINT divided by -1 has no representable quotient. The commands must still
    // give the wrapped quotient, which is the lowest value itself, and the remainder 0.
    runCases({
        {"SINT 127 + 1", make<CmdAddSint>(), {s8(127), s8(1)}, {s8(-128)}},
        {"SINT 100 + 100", make<CmdAddSint>(), {s8(100), s8(100)}, {s8(-56)}},
        {"USINT 200 + 100", make<CmdAddUsint>(), {u8(200), u8(100)}, {u8(44)}},
        {"USINT 0 - 1", make<CmdSubUsint>(), {u8(0), u8(1)}, {u8(255)}},
        {"UINT 0 - 1", make<CmdSubUint>(), {u16(0), u16(1)}, {u16(65535)}},
        {"UDINT 4294967295 + 1", make<CmdAddUdint>(), {u32(4294967295u), u32(1)}, {u32(0)}},
        {"INT 300 * 300", make<CmdMulInt>(), {s16(300), s16(300)}, {s16(24464)}},
        {"UINT 65535 * 65535", make<CmdMulUint>(), {u16(65535), u16(65535)}, {u16(1)}},
        {"DINT max + 1", make<CmdAddDint>(), {s32(INT32_MAX), s32(1)}, {s32(INT32_MIN)}},
        {"LINT min - 1", make<CmdSubLint>(), {s64(INT64_MIN), s64(1)}, {s64(INT64_MAX)}},
        {"LINT address words", make<CmdAddLint>(), {s64(INT64_MAX), s64(2)}, {s64(INT64_MIN + 1)}},
        {"LINT max * 2", make<CmdMulLint>(), {s64(INT64_MAX), s64(2)}, {s64(-2)}},
        {"LITI max + 1", make<CmdAddLiti>(), {s64(INT64_MAX), s64(1)}, {s64(INT64_MIN)}},
        {"ULINT 0 - 1", make<CmdSubUlint>(), {u64(0), u64(1)}, {u64(UINT64_MAX)}},
        {"-7 / 2", make<CmdDivDint>(), {s32(-7), s32(2)}, {s32(-3)}},
        {"-7 MOD 2", make<CmdModDint>(), {s32(-7), s32(2)}, {s32(-1)}},
        {"7 MOD -2", make<CmdModDint>(), {s32(7), s32(-2)}, {s32(1)}},
        {"-7 MOD -2", make<CmdModInt>(), {s16(-7), s16(-2)}, {s16(-1)}},
        {"SINT -128 / -1", make<CmdDivSint>(), {s8(-128), s8(-1)}, {s8(-128)}},
        {"INT -32768 / -1", make<CmdDivInt>(), {s16(-32768), s16(-1)}, {s16(-32768)}},
        {"DINT min / -1", make<CmdDivDint>(), {s32(INT32_MIN), s32(-1)}, {s32(INT32_MIN)}},
        {"DINT min MOD -1", make<CmdModDint>(), {s32(INT32_MIN), s32(-1)}, {s32(0)}},
        {"LINT min / -1", make<CmdDivLint>(), {s64(INT64_MIN), s64(-1)}, {s64(INT64_MIN)}},
        {"LINT min MOD -1", make<CmdModLint>(), {s64(INT64_MIN), s64(-1)}, {s64(0)}},
        {"LITI min / -1", make<CmdDivLiti>(), {s64(INT64_MIN), s64(-1)}, {s64(INT64_MIN)}},
        {"LITI min MOD -1", make<CmdModLiti>(), {s64(INT64_MIN), s64(-1)}, {s64(0)}},
        {"UDINT divides unsigned", make<CmdDivUdint>(), {u32(4294967295u), u32(2)}, {u32(2147483647u)}},
        {"ULINT MOD", make<CmdModUlint>(), {u64(UINT64_MAX), u64(10)}, {u64(5)}},
        {"USINT 255 / 255", make<CmdDivUsint>(), {u8(255), u8(255)}, {u8(1)}},
    });
}

// A zero divisor is a runtime error for real types too, where IEEE arithmetic would give an
// infinity or NaN. Since -0.0 compares equal to 0.0, it must fail the same way. Division and
// modulo have messages of their own.
TEST(Arithmetic, ZeroDivisorsFailAtTheInstruction) {
    // The fifth field is the expected error text, and the list of expected words stays empty. In
    // the row with 0x100 the low byte is 0, so a zero check on the whole word would let the SINT
    // division through.
    runCases({
        {"DINT 7 / 0", make<CmdDivDint>(), {s32(7), s32(0)}, {}, "Division by zero"},
        {"USINT 7 MOD 0", make<CmdModUsint>(), {u8(7), u8(0)}, {}, "Modulo by zero"},
        {"LITI MOD 0", make<CmdModLiti>(), {s64(1), s64(0)}, {}, "Modulo by zero"},
        {"ULINT / 0", make<CmdDivUlint>(), {u64(1), u64(0)}, {}, "Division by zero"},
        // Only the low bits of the divisor's word count.
        {"SINT / 0x100", make<CmdDivSint>(), {s8(1), raw(0x100)}, {}, "Division by zero"},
        {"LREAL 1 / 0.0", make<CmdDivLreal>(), {f64(1), f64(0.0)}, {}, "Division by zero"},
        {"LREAL 1 / -0.0", make<CmdDivLreal>(), {f64(1), f64(-0.0)}, {}, "Division by zero"},
        {"LREAL 0 / 0", make<CmdDivLreal>(), {f64(0), f64(0)}, {}, "Division by zero"},
        {"REAL 1 / -0.0", make<CmdDivReal>(), {f32(1), f32(-0.0f)}, {}, "Division by zero"},
        {"LITR 1 / -0.0", make<CmdDivLitr>(), {f64(1), f64(-0.0)}, {}, "Division by zero"},
    });
}

// REAL has to be computed in single precision and not in double. 16777216 is 2^24, from where
// neighbouring floats lie 2 apart; adding 1 lands halfway and rounds to even, back to 16777216.
// LREAL holds 16777217 exactly. Only a zero divisor is an error: overflow gives infinity, and a
// NaN operand of a division gives NaN.
TEST(Arithmetic, RealsFollowIeeeInTheirOwnPrecision) {
    // ATAN2 takes y first and x second, so 1, 0 gives pi/2 and 0, -1 gives pi. EXPT follows the C
    // library's pow: a negative base with a fractional exponent is NaN, 0 to the power -1 is
    // infinity instead of an error, and any base to the power 0 is 1, even NaN. The REAL rows take
    // their expected values from atan2f and powf, because a double result narrowed afterwards
    // could differ in the last bit.
    runCases({
        {"REAL 16777216 + 1", make<CmdAddReal>(), {f32(16777216.0f), f32(1.0f)}, {f32(16777216.0f)}},
        {"REAL 0.1 + 0.2 in single", make<CmdAddReal>(), {f32(0.1f), f32(0.2f)}, {f32(0.1f + 0.2f)}},
        {"REAL 1 / 3 in single", make<CmdDivReal>(), {f32(1.0f), f32(3.0f)}, {f32(1.0f / 3.0f)}},
        {"LREAL 16777216 + 1", make<CmdAddLreal>(), {f64(16777216.0), f64(1.0)}, {f64(16777217.0)}},
        {"LREAL 1 / NaN", make<CmdDivLreal>(), {f64(1), f64(nan64)}, {f64(nan64)}},
        {"LREAL 1 / inf", make<CmdDivLreal>(), {f64(1), f64(inf64)}, {f64(0.0)}},
        {"LREAL overflow", make<CmdMulLreal>(), {f64(1e308), f64(10)}, {f64(inf64)}},
        {"LITR 7 - 0.5", make<CmdSubLitr>(), {f64(7), f64(0.5)}, {f64(6.5)}},
        {"ATAN2 1, 0", make<CmdAtan2Lreal>(), {f64(1), f64(0)}, {f64(1.5707963267948966)}},
        {"ATAN2 0, -1", make<CmdAtan2Litr>(), {f64(0), f64(-1)}, {f64(std::numbers::pi)}},
        {"ATAN2 REAL", make<CmdAtan2Real>(), {f32(1), f32(1)}, {f32(::atan2f(1, 1))}},
        {"EXPT 2, 10", make<CmdExptLreal>(), {f64(2), f64(10)}, {f64(1024)}},
        {"EXPT -8, 1/3", make<CmdExptLreal>(), {f64(-8), f64(1.0 / 3.0)}, {f64(nan64)}},
        {"EXPT 0, -1", make<CmdExptLreal>(), {f64(0), f64(-1)}, {f64(inf64)}},
        {"EXPT NaN, 0", make<CmdExptLitr>(), {f64(nan64), f64(0)}, {f64(1)}},
        {"EXPT REAL", make<CmdExptReal>(), {f32(1.1f), f32(3)}, {f32(::powf(1.1f, 3))}},
    });
}

// BOOL needs a logical NOT: flipping all the bits of 1 would leave a nonzero value, yet NOT TRUE
// must be 0. The other NOT rows flip just the bits of their width, so BYTE 0x0F becomes 0xF0.
TEST(Logic, BitByBitAndOnBool) {
    // LITI works on the two's complement pattern: -1 has all bits set, so AND 255 leaves 255, and
    // -2 differs from -1 in the lowest bit alone, which XOR 1 sets.
    runCases({
        {"TRUE OR FALSE", make<CmdOrBool>(), {u1(1), u1(0)}, {u1(1)}},
        {"TRUE XOR TRUE", make<CmdXorBool>(), {u1(1), u1(1)}, {u1(0)}},
        {"TRUE AND FALSE", make<CmdAndBool>(), {u1(1), u1(0)}, {u1(0)}},
        {"WORD OR", make<CmdOrWord>(), {u16(0xF0F0), u16(0x0F0F)}, {u16(0xFFFF)}},
        {"BYTE XOR", make<CmdXorByte>(), {u8(0xFF), u8(0x0F)}, {u8(0xF0)}},
        {"DWORD AND", make<CmdAndDword>(), {u32(0xFFFF0000), u32(0x00FFFF00)}, {u32(0x00FF0000)}},
        {"LWORD XOR itself", make<CmdXorLword>(), {u64(0x123456789ABCDEF0), u64(0x123456789ABCDEF0)}, {u64(0)}},
        {"LWORD OR", make<CmdOrLword>(), {u64(0x8000000000000000), u64(1)}, {u64(0x8000000000000001)}},
        {"LITI -1 AND 255", make<CmdAndLiti>(), {s64(-1), s64(255)}, {s64(255)}},
        {"LITI -2 XOR 1", make<CmdXorLiti>(), {s64(-2), s64(1)}, {s64(-1)}},
        {"LITI 0 OR min", make<CmdOrLiti>(), {s64(0), s64(INT64_MIN)}, {s64(INT64_MIN)}},
        {"NOT TRUE", make<CmdInvBool>(), {u1(1)}, {u1(0)}},
        {"NOT FALSE", make<CmdInvBool>(), {u1(0)}, {u1(1)}},
        {"NOT BYTE", make<CmdInvByte>(), {u8(0x0F)}, {u8(0xF0)}},
        {"NOT WORD", make<CmdInvWord>(), {u16(0x00FF)}, {u16(0xFF00)}},
        {"NOT LWORD 0", make<CmdInvLword>(), {u64(0)}, {u64(UINT64_MAX)}},
    });
}

// The argument of the command is the number of operands taken from the top of the stack and
// replaced by one result. With a count of 1, 0 or below there is nothing to compare, and the stack
// must stay as it was.
TEST(MinMax, StrictOrderNanOnTopAndCount) {
    // The last word of a list is the top of the stack. The real rows fit a search that starts with
    // the top value and replaces it only by a deeper one that is strictly smaller or greater.
    // Comparisons with NaN are false, so a NaN on top stays and a deeper one never gets in; +0 and
    // -0 are equal, so the top one stays. Rewriting the comparison as "not less" or swapping its
    // sides would change these results.
    runCases({
        {"DINT MIN of 3", make<CmdMinDint>(3), {s32(3), s32(1), s32(2)}, {s32(1)}},
        {"DINT MAX of 3", make<CmdMaxDint>(3), {s32(3), s32(1), s32(2)}, {s32(3)}},
        {"count 1", make<CmdMaxDint>(1), {s32(4), s32(9)}, {s32(4), s32(9)}},
        {"count 0", make<CmdMinDint>(0), {s32(4), s32(9)}, {s32(4), s32(9)}},
        {"count -5", make<CmdMinDint>(-5), {s32(4), s32(9)}, {s32(4), s32(9)}},
        {"USINT unsigned", make<CmdMaxUsint>(2), {u8(200), u8(100)}, {u8(200)}},
        {"SINT signed", make<CmdMinSint>(2), {s8(-1), s8(1)}, {s8(-1)}},
        {"WORD", make<CmdMaxWord>(2), {u16(0xFFFF), u16(1)}, {u16(0xFFFF)}},
        {"ULINT", make<CmdMinUlint>(2), {u64(UINT64_MAX), u64(1)}, {u64(1)}},
        {"NaN on top wins MIN", make<CmdMinLreal>(2), {f64(1), f64(nan64)}, {f64(nan64)}},
        {"NaN below loses MIN", make<CmdMinLreal>(2), {f64(nan64), f64(1)}, {f64(1)}},
        {"NaN on top wins MAX", make<CmdMaxLreal>(2), {f64(1), f64(nan64)}, {f64(nan64)}},
        {"NaN below loses MAX", make<CmdMaxLitr>(2), {f64(nan64), f64(1)}, {f64(1)}},
        {"REAL NaN on top", make<CmdMaxReal>(3), {f32(5), f32(7), f32(nan32)}, {f32(nan32)}},
        {"+0 then -0", make<CmdMinLreal>(2), {f64(0.0), f64(-0.0)}, {f64(-0.0)}},
        {"-0 then +0", make<CmdMinLreal>(2), {f64(-0.0), f64(0.0)}, {f64(0.0)}},
        {"TIME", make<CmdMinTime>(2), {s64(1000000000), s64(-1000000000)}, {s64(-1000000000)}},
        {"DT later",
         make<CmdMaxDt>(2),
         {s64(1700000000000000000), s64(1600000000000000000)},
         {s64(1700000000000000000)}},
        {"CHAR code order", make<CmdMinChar>(2), {u8('a'), u8('B')}, {u8('B')}},
        {"BOOL MIN", make<CmdMinBool>(3), {u1(1), u1(0), u1(1)}, {u1(0)}},
        {"BOOL MAX", make<CmdMaxBool>(3), {u1(1), u1(0), u1(1)}, {u1(1)}},
        {"BOOL MIN all TRUE", make<CmdMinBool>(2), {u1(1), u1(1)}, {u1(1)}},
    });
    // The text leaves out the operand count and ends in a space.
    EXPECT_EQ(CmdMinLreal(5).toString(), "MinLreal ");
    EXPECT_EQ(CmdMaxLdt(2).toString(), "MaxLdt ");
}

// The same bits order differently by type: 0x80000000 is greater than 1 as DWORD but smaller as
// DINT, and 0xFF is below 0 only as SINT. CHAR has to compare as unsigned, although a plain C++
// char may be signed. Real types compare by value and not by bits, so +0 equals -0.
TEST(Compare, RelationsBySignednessAndIeee) {
    // The rows are kept in a variable so that addNanCases can append to them before the single run
    // at the end.
    std::vector<CmdCase> cases = {
        {"Lt SINT -1 < 0", make<CmdLtSint>(), {s8(-1), s8(0)}, {u1(1)}},
        {"Lt USINT 255 < 0", make<CmdLtUsint>(), {u8(255), u8(0)}, {u1(0)}},
        {"Lt BYTE 255 < 0", make<CmdLtByte>(), {u8(255), u8(0)}, {u1(0)}},
        {"Lt CHAR 255 < 0", make<CmdLtChar>(), {u8(255), u8(0)}, {u1(0)}},
        {"Gt DWORD", make<CmdGtDword>(), {u32(2147483648u), u32(1)}, {u1(1)}},
        {"Gt DINT same bits", make<CmdGtDint>(), {s32(INT32_MIN), s32(1)}, {u1(0)}},
        {"Lt TIME negative", make<CmdLtTime>(), {s64(-5), s64(0)}, {u1(1)}},
        {"Lt DINT left pushed first", make<CmdLtDint>(), {s32(1), s32(2)}, {u1(1)}},
        {"Gt DINT left pushed first", make<CmdGtDint>(), {s32(1), s32(2)}, {u1(0)}},
        {"Le ULINT", make<CmdLeUlint>(), {u64(UINT64_MAX), u64(UINT64_MAX)}, {u1(1)}},
        {"Ge WCHAR", make<CmdGeWchar>(), {u16(65535), u16(65)}, {u1(1)}},
        {"Eq REAL +0 -0", make<CmdEqReal>(), {f32(0.0f), f32(-0.0f)}, {u1(1)}},
        {"Lt REAL -0 +0", make<CmdLtReal>(), {f32(-0.0f), f32(0.0f)}, {u1(0)}},
        {"Lt LREAL", make<CmdLtLreal>(), {f64(1), f64(2)}, {u1(1)}},
        // Only the low byte of a CHAR word counts.
        {"Eq CHAR low byte", make<CmdEqChar>(), {raw(0x141), u8(0x41)}, {u1(1)}},
    };
    // A NaN on either side: only <> holds, for all three real types.
    addNanCases<CmdEqLreal, CmdNeLreal, CmdLtLreal, CmdGtLreal, CmdLeLreal, CmdGeLreal>(cases, f64(1), f64(nan64));
    // REAL needs both words in single precision; the double words of the other two calls would not
    // be valid operands for it.
    addNanCases<CmdEqReal, CmdNeReal, CmdLtReal, CmdGtReal, CmdLeReal, CmdGeReal>(cases, f32(1), f32(nan32));
    addNanCases<CmdEqLitr, CmdNeLitr, CmdLtLitr, CmdGtLitr, CmdLeLitr, CmdGeLitr>(cases, f64(1), f64(nan64));
    runCases(cases);
}

// The index of a table row is the pair itself, with a as its high bit and b as its low bit: row 1
// is FALSE, TRUE, for which <>, < and <= hold. FALSE orders below TRUE.
TEST(Compare, BoolByItsLogic) {
    // a (left), b (right): =, <>, <, >, <=, >= for the four pairs.
    const int table[4][6] = {{1, 0, 0, 0, 1, 1}, {0, 1, 1, 0, 1, 0}, {0, 1, 0, 1, 0, 1}, {1, 0, 0, 0, 1, 1}};
    // The order must match the columns of the table, because both are read with the same index r.
    const CmdFactory relations[6] = {make<CmdEqBool>(), make<CmdNeBool>(), make<CmdLtBool>(),
                                     make<CmdGtBool>(), make<CmdLeBool>(), make<CmdGeBool>()};
    std::vector<CmdCase> cases;
    // Pair 2 gives a = 2 >> 1 = 1 and b = 2 & 1 = 0, which is TRUE against FALSE. The loops cover
    // all 24 combinations.
    for (int pair = 0; pair < 4; ++pair)
        for (int r = 0; r < 6; ++r)
            cases.push_back({"BOOL", relations[r], {u1(pair >> 1), u1(pair & 1)}, {u1(table[pair][r])}});
    runCases(cases);
}

// A string operand is its character words up to the capacity, followed by a length word on top.
// The arguments of the command are the capacity, the character size in bytes (1 for STRING, 2 for
// WSTRING) and the number of the relation.
TEST(Compare, StringsCharacterByCharacter) {
    // The position is the relation number passed to the command, and holds below must keep the
    // same order. It differs from the order used for BOOL above.
    const char* relation[6] = {"<", "<=", "=", ">=", ">", "<>"};
    struct Pair {
        std::string left, right;
        int order; // -1, 0, 1
    };
    // A string that is a prefix of the other is the smaller one. "B" comes before "a" because the
    // codes decide, 66 against 97, without regard to case.
    const Pair pairs[] = {
        {"", "", 0}, {"ab", "abc", -1}, {"abd", "abc", 1}, {"B", "a", -1}, {"abc", "abc", 0},
    };
    std::vector<CmdCase> cases;
    // Each pair runs through all six relations, with the expected results derived from the sign of
    // order. The fill characters catch a comparison that runs past the length: "ab" filled with x
    // would then meet the c of "abc" with an x and come out greater instead of smaller.
    for (const Pair& p : pairs) {
        const int o = p.order;
        const bool holds[6] = {o < 0, o <= 0, o == 0, o >= 0, o > 0, o != 0};
        // Stale characters behind the lengths differ on purpose.
        for (uint32_t r = 0; r < 6; ++r)
            cases.push_back({relation[r], make<CmdCmpXstring>(4, 1, r),
                             stringValue(p.left, 4, 'x') + stringValue(p.right, 4, 'y'), {u1(holds[r])}});
    }
    // WSTRING codes are unsigned 16-bit; STRING reads only the low byte.
    cases.push_back(
        {"WSTRING 65535 > 65", make<CmdCmpXstring>(1, 2, 4), {raw(65535), s64(1), raw(65), s64(1)}, {u1(1)}});
    // Relation 2 is equality. As whole words 0x141 and 0x41 differ, so the row passes only if the
    // upper bits are dropped.
    cases.push_back(
        {"STRING low byte", make<CmdCmpXstring>(1, 1, 2), {raw(0x141), s64(1), raw(0x41), s64(1)}, {u1(1)}});
    // A length word beyond the capacity counts as the capacity.
    cases.push_back({"length clamped",
                     make<CmdCmpXstring>(2, 1, 2),
                     {raw('a'), raw('b'), s64(99), raw('a'), raw('b'), s64(2)},
                     {u1(1)}});
    runCases(cases);
    EXPECT_EQ(CmdCmpXstring(255, 1, 2).toString(), "CmpString ");
    // Each operand takes 255 character words and one length word, so 512 words are popped and one
    // BOOL is pushed: 1 - 512 = -511.
    EXPECT_EQ(CmdCmpXstring(255, 2, 0).stackEffect(), -511);
}

// The lowest value of a signed type has no positive counterpart, so ABS and NEG wrap back to it:
// 128 as SINT is -128 again. Unsigned NEG wraps as well, so USINT 1 becomes 255. For reals, NEG of
// 0.0 is expected as 0.0 and not -0.0, which fits subtracting from zero but not flipping the sign
// bit.
TEST(MathFunctions, AbsNegAndTheLibraryFunctions) {
    // Arguments outside a function's domain do not stop the program: SQRT of -1 and ASIN of 2 give
    // NaN, and LN of 0 gives minus infinity. LOG is the decimal logarithm, so 100 gives 2. ROUND
    // takes halves away from zero, 2.5 to 3 and -2.5 to -3, where the default IEEE rounding to
    // even would give 2 and -2.
    runCases({
        {"ABS SINT -128", make<CmdAbsSint>(), {s8(-128)}, {s8(-128)}},
        {"ABS SINT -127", make<CmdAbsSint>(), {s8(-127)}, {s8(127)}},
        {"ABS INT min", make<CmdAbsInt>(), {s16(-32768)}, {s16(-32768)}},
        {"ABS DINT min", make<CmdAbsDint>(), {s32(INT32_MIN)}, {s32(INT32_MIN)}},
        {"ABS LINT min", make<CmdAbsLint>(), {s64(INT64_MIN)}, {s64(INT64_MIN)}},
        {"ABS LITI min", make<CmdAbsLiti>(), {s64(INT64_MIN)}, {s64(INT64_MIN)}},
        {"ABS USINT", make<CmdAbsUsint>(), {u8(200)}, {u8(200)}},
        {"ABS LREAL -0", make<CmdAbsLreal>(), {f64(-0.0)}, {f64(-0.0)}},
        {"ABS LREAL -inf", make<CmdAbsLreal>(), {f64(-inf64)}, {f64(inf64)}},
        {"ABS LREAL NaN", make<CmdAbsLreal>(), {f64(nan64)}, {f64(nan64)}},
        {"ABS REAL", make<CmdAbsReal>(), {f32(-2.5f)}, {f32(2.5f)}},
        {"NEG LREAL 0", make<CmdNegLreal>(), {f64(0.0)}, {f64(0.0)}},
        {"NEG LREAL -0", make<CmdNegLreal>(), {f64(-0.0)}, {f64(0.0)}},
        {"NEG LREAL NaN", make<CmdNegLreal>(), {f64(nan64)}, {f64(nan64)}},
        {"NEG REAL", make<CmdNegReal>(), {f32(1.5f)}, {f32(-1.5f)}},
        {"NEG SINT min", make<CmdNegSint>(), {s8(-128)}, {s8(-128)}},
        {"NEG USINT 1", make<CmdNegUsint>(), {u8(1)}, {u8(255)}},
        {"NEG UDINT 0", make<CmdNegUdint>(), {u32(0)}, {u32(0)}},
        {"NEG ULINT 1", make<CmdNegUlint>(), {u64(1)}, {u64(UINT64_MAX)}},
        {"NEG LITI 5", make<CmdNegLiti>(), {s64(5)}, {s64(-5)}},
        {"SQRT -1", make<CmdSqrtLreal>(), {f64(-1)}, {f64(nan64)}},
        {"SQRT -0", make<CmdSqrtLreal>(), {f64(-0.0)}, {f64(-0.0)}},
        {"SQRT REAL 2", make<CmdSqrtReal>(), {f32(2)}, {f32(1.41421354f)}},
        {"LN 0", make<CmdLnLreal>(), {f64(0)}, {f64(-inf64)}},
        {"LOG 100", make<CmdLogLreal>(), {f64(100)}, {f64(2)}},
        {"EXP big", make<CmdExpLitr>(), {f64(1000)}, {f64(inf64)}},
        {"EXP REAL", make<CmdExpReal>(), {f32(1)}, {f32(::expf(1))}},
        {"SIN pi/2", make<CmdSinLreal>(), {f64(std::numbers::pi / 2)}, {f64(1)}},
        {"COS 0", make<CmdCosLreal>(), {f64(0)}, {f64(1)}},
        {"TAN REAL", make<CmdTanReal>(), {f32(0.5f)}, {f32(::tanf(0.5f))}},
        {"ASIN 2", make<CmdAsinLreal>(), {f64(2)}, {f64(nan64)}},
        {"ACOS 2", make<CmdAcosLreal>(), {f64(2)}, {f64(nan64)}},
        {"ACOS REAL", make<CmdAcosReal>(), {f32(0.5f)}, {f32(::acosf(0.5f))}},
        {"ATAN LITR", make<CmdAtanLitr>(), {f64(1)}, {f64(std::numbers::pi / 4)}},
        {"ROUND 2.5", make<CmdRoundLitr>(), {f64(2.5)}, {f64(3)}},
        {"ROUND -0.5", make<CmdRoundLitr>(), {f64(-0.5)}, {f64(-1)}},
        {"ROUND 1e300", make<CmdRoundLitr>(), {f64(1e300)}, {f64(1e300)}},
        {"ROUND LREAL -2.5", make<CmdRoundLreal>(), {f64(-2.5)}, {f64(-3)}},
        {"ROUND LREAL 0.49", make<CmdRoundLreal>(), {f64(0.49)}, {f64(0)}},
        {"ROUND REAL NaN", make<CmdRoundReal>(), {f32(nan32)}, {f32(nan32)}},
        {"ROUND REAL 2.5", make<CmdRoundReal>(), {f32(2.5f)}, {f32(3)}},
    });
}
