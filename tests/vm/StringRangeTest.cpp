// The range checks and range branches, and the string and calendar
// instructions, on a real machine.
#include "CmdCases.h"

#include "model/TypeSystem.h"
#include "vm/cmd/Range.h"
#include "vm/cmd/String.h"

using namespace KwKestoTest;

namespace {

// NaN compares false with everything, itself included, so no case below that uses it may jump.
const double rangeNan64 = std::nan("");

// The target label is known only when the factory is called, so the case table stores a function
// that builds the instruction rather than the instruction itself.
template <class C>
CmdFactory branch() {
    return [](Label* target) -> Cmd* { return new C(target); };
}

// The operands in `in` are listed in push order: value, lower bound, upper bound for a range
// branch, and left then right for a comparison.
struct BranchCase {
    const char* what;
    CmdFactory cmd;
    std::vector<Word> in;
    bool jumps;
};

// Each case runs through runCmd on its own, and the trace names it in any failure message.
void runBranches(const std::vector<BranchCase>& cases) {
    for (const BranchCase& c : cases) {
        SCOPED_TRACE(c.what);
        CmdRun run = runCmd(c.cmd, c.in);
        // ASSERT leaves only this helper, so an error in one case skips the remaining cases while
        // the calling test goes on after runBranches.
        ASSERT_EQ(run.error, "");
        EXPECT_EQ(run.jumped, c.jumps);
        EXPECT_TRUE(run.stack.empty()) << "the operands are consumed either way";
    }
}

} // namespace

// Both ends of the range are inclusive: 10 and -10 pass in -10..10, 11 does not. The unsigned
// failures also pin how the value is printed: 4000000001 read as a signed 32-bit number would
// appear as -294967295, and UINT64_MAX as -1.
TEST(RangeCheck, KeepsTheValueOrFailsWithTheBounds) {
    runCases({
        {"SINT 10 in -10..10", make<CmdAssertRangeSint>(-10, 10), {s8(10)}, {s8(10)}},
        {"SINT -10 in -10..10", make<CmdAssertRangeSint>(-10, 10), {s8(-10)}, {s8(-10)}},
        {"SINT 11", make<CmdAssertRangeSint>(-10, 10), {s8(11)}, {}, "Out of bounds. 11 exceeds range -10..10."},
        {"UDINT",
         make<CmdAssertRangeUdint>(0, 4000000000),
         {u32(4000000001u)},
         {},
         "Out of bounds. 4000000001 exceeds range 0..4000000000."},
        {"LINT",
         make<CmdAssertRangeLint>(0, 5000000000),
         {s64(6000000000)},
         {},
         "Out of bounds. 6000000000 exceeds range 0..5000000000."},
        {"ULINT unsigned",
         make<CmdAssertRangeUlint>(0, 10),
         {u64(UINT64_MAX)},
         {},
         "Out of bounds. 18446744073709551615 exceeds range 0..10."},
        {"USINT bounds at the width", make<CmdAssertRangeUsint>(0, 255), {u8(255)}, {u8(255)}},
        {"INT below", make<CmdAssertRangeInt>(-5, 5), {s16(-6)}, {}, "Out of bounds. -6 exceeds range -5..5."},
        // The MUX selector's check: 0 .. inputs - 1.
        {"DINT selector", make<CmdAssertRangeDint>(0, 2), {s32(3)}, {}, "Out of bounds. 3 exceeds range 0..2."},
    });
    // The text carries the bounds but not the type, so the SINT and ULINT checks print the same
    // mnemonic.
    EXPECT_EQ(CmdAssertRangeSint(-10, 10).toString(), "AssertRange -10 10");
    // The caller owns the clone, hence the unique_ptr. Its text shows that both bounds were
    // carried over.
    std::unique_ptr<CodeItem> copy(CmdAssertRangeUlint(1, 2).clone());
    EXPECT_EQ(copy->toString(), "AssertRange 1 2");
}

// Bounds in reverse order form an empty range, so 3 in 5..1 does not jump. USINT 200 and SINT -56
// are the same byte, 0xC8, yet must answer differently against 100. Likewise 0x80000000 lies in
// 0..0xFFFFFFFF only when the comparison is unsigned. The NaN cases would fail if a branch tested
// for "not less" instead of "greater or equal".
TEST(RangeBranch, InclusiveBoundsSignednessAndNan) {
    runBranches({
        {"INT 5 in 1..5", branch<CmdBranchInRangeInt>(), {s16(5), s16(1), s16(5)}, true},
        {"INT 6 in 1..5", branch<CmdBranchInRangeInt>(), {s16(6), s16(1), s16(5)}, false},
        {"INT 3 in 5..1", branch<CmdBranchInRangeInt>(), {s16(3), s16(5), s16(1)}, false},
        {"ENUM 7 in 7..7", branch<CmdBranchInRangeEnum>(), {s64(7), s64(7), s64(7)}, true},
        {"UDINT unsigned", branch<CmdBranchInRangeUdint>(), {u32(0x80000000), u32(0), u32(0xFFFFFFFF)}, true},
        {"LREAL NaN value", branch<CmdBranchInRangeLreal>(), {f64(rangeNan64), f64(0), f64(1)}, false},
        {"LREAL NaN bound", branch<CmdBranchInRangeLreal>(), {f64(0.5), f64(rangeNan64), f64(1)}, false},
        {"REAL in range", branch<CmdBranchInRangeReal>(), {f32(0.5f), f32(0), f32(1)}, true},
        {"USINT 200 <= 100", branch<CmdBranchLtEqUsint>(), {u8(200), u8(100)}, false},
        {"SINT -56 <= 100", branch<CmdBranchLtEqSint>(), {s8(-56), s8(100)}, true},
        {"LITI 3 <= 3", branch<CmdBranchLtEqLiti>(), {s64(3), s64(3)}, true},
        {"LREAL a = b", branch<CmdBranchGtEqLreal>(), {f64(2), f64(2)}, true},
        {"LREAL NaN", branch<CmdBranchGtEqLreal>(), {f64(rangeNan64), f64(2)}, false},
        {"LITR NaN", branch<CmdBranchLtEqLitr>(), {f64(1), f64(rangeNan64)}, false},
        {"ULINT >=", branch<CmdBranchGtEqUlint>(), {u64(UINT64_MAX), u64(1)}, true},
    });
    Label label;
    // The expected texts are built from the label's own text, so they hold however labels are
    // named.
    const std::string text = label.toString();
    // The range branch prints its operand type as part of the mnemonic, while the two comparison
    // branches print none.
    EXPECT_EQ(CmdBranchInRangeDint(&label).toString(), "BranchInRangeDint " + text);
    EXPECT_EQ(CmdBranchLtEqUsint(&label).toString(), "BranchLtEq " + text);
    EXPECT_EQ(CmdBranchGtEqLitr(&label).toString(), "BranchGtEq " + text);
    EXPECT_FALSE(CmdBranchGtEqLitr(&label).isResolved());
    // Giving the label a pc is what resolves a branch to it; the branch itself is not changed.
    label.pc = 3;
    EXPECT_TRUE(CmdBranchGtEqLitr(&label).isResolved());
    Label other;
    CmdBranchInRangeEnum remapped(&label);
    // Remapping replaces the label pointer by looking up the old one in the map, so the check
    // compares addresses, not texts.
    remapped.remapLabels(LabelMap{{&label, &other}});
    EXPECT_EQ(remapped.label, &other);
}

TEST(StringInstructions, LenMidConcat) {
    const std::vector<Word> abcd = stringValue("abcd", stringCapacity, '#');
    // A length word beyond the capacity, or a negative one, counts as the capacity.
    std::vector<Word> beyond = abcd, negative = abcd;
    // The length is the last word of a string value, on top of its characters.
    beyond.back() = s64(9999);
    negative.back() = s64(-5);
    // LEN.
    runCases({
        {"LEN empty", make<CmdLen>(), stringValue("", stringCapacity), {s64(0)}},
        {"LEN of a length word beyond the capacity", make<CmdLen>(), beyond, {s64(stringCapacity)}},
        {"LEN of a negative length word", make<CmdLen>(), negative, {s64(stringCapacity)}},
        {"LEN 255", make<CmdLen>(), stringValue(std::string(255, 'z'), stringCapacity), {s64(255)}},
        {"LEN abcd", make<CmdLen>(), abcd, {s64(4)}},
        {"MID position 0",
         make<CmdMid>(),
         abcd + std::vector<Word>{s64(0), s64(1)},
         {},
         "Out of bounds in function 'Mid'."},
        {"MID past the end",
         make<CmdMid>(),
         stringValue("abc", stringCapacity) + std::vector<Word>{s64(2), s64(3)},
         {},
         "Out of bounds in function 'Mid'."},
        {"MID negative count",
         make<CmdMid>(),
         abcd + std::vector<Word>{s64(1), s64(-1)},
         {},
         "Out of bounds in function 'Mid'."},
        {"MID huge position",
         make<CmdMid>(),
         abcd + std::vector<Word>{s64(INT64_MAX), s64(INT64_MAX)},
         {},
         "Out of bounds in function 'Mid'."},
    });
    // Reads a string result back: the stack must hold exactly one string of stringWords words,
    // with one character per word from the bottom and the length on top.
    auto text = [](const CmdRun& run) {
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.stack.size(), size_t(stringWords));
        // EXPECT does not stop the lambda, so this return keeps back() from being called on an
        // empty stack after an error. The explicit std::string makes both returns deduce the same
        // type.
        if (run.stack.size() != size_t(stringWords))
            return std::string("?");
        std::string s;
        for (int64_t i = 0; i < int64_t(run.stack.back().bits); ++i)
            s += char(run.stack[size_t(i)].bits);
        return s;
    };
    // Positions count from 1, and position + count - 1 may not exceed the length: 2 + 3 - 1 = 4
    // just fits "abcd" but fails for "abc" above. The INT64_MAX case there demands a check that
    // survives a sum too large for 64 bits.
    EXPECT_EQ(text(runCmd(make<CmdMid>(), abcd + std::vector<Word>{s64(2), s64(3)})), "bcd");
    EXPECT_EQ(text(runCmd(make<CmdMid>(), abcd + std::vector<Word>{s64(1), s64(0)})), "");
    // Position 5 is one past the end of "abcd" and is accepted because the count is 0.
    EXPECT_EQ(text(runCmd(make<CmdMid>(), abcd + std::vector<Word>{s64(5), s64(0)})), "");
    EXPECT_EQ(text(runCmd(make<CmdMid>(), abcd + std::vector<Word>{s64(1), s64(4)})), "abcd");

    // The constructor argument is the number of strings taken from the stack; the one pushed first
    // comes first in the result.
    EXPECT_EQ(
        text(runCmd(make<CmdConcat>(2), stringValue("ab", stringCapacity, '#') + stringValue("cd", stringCapacity))),
        "abcd");
    const std::string a(100, 'a'), b(100, 'b'), c(100, 'c');
    // The 300 characters are cut to 255 without an error: 100 + 100 leaves room for 55 of the last
    // string.
    EXPECT_EQ(text(runCmd(make<CmdConcat>(3), stringValue(a, stringCapacity) + stringValue(b, stringCapacity) +
                                                  stringValue(c, stringCapacity))),
              a + b + std::string(55, 'c'));
    EXPECT_EQ(text(runCmd(make<CmdConcat>(1), abcd)), "abcd");
    // With no operands the instruction still pushes a complete empty string, as the size check in
    // the lambda confirms.
    EXPECT_EQ(text(runCmd(make<CmdConcat>(0), {})), "");
    EXPECT_EQ(CmdConcat(3).toString(), "Concat 3");
    EXPECT_EQ(CmdLen().toString(), "Len");
    EXPECT_EQ(CmdMid().toString(), "Mid");

    // The instructions work with the capacity of the predefined STRING.
    PredefinedTypes types;
    // Both types come from the type system that `types` sets up and takes down again, so they may
    // be read only while it is alive.
    EXPECT_EQ(stringType->capacity(), stringCapacity);
    EXPECT_EQ(wstringType->capacity(), stringCapacity);
}

TEST(CalendarInstructions, FieldsAndSeconds) {
    // Six words in the order year to second, used both as operands and as expected results; the
    // year is written in full and months and days count from 1.
    auto fields = [](int64_t y, int64_t mo, int64_t d, int64_t h, int64_t mi, int64_t s) {
        return std::vector<Word>{s64(y), s64(mo), s64(d), s64(h), s64(mi), s64(s)};
    };
    // The result -1 appears twice: for the second before the epoch and for month 13. Day 32 of
    // January is not refused but carries to 31 days after the epoch, 1 February. The year 67506
    // keeps only its low 16 bits, 67506 - 65536 = 1970, and so gives 0. 86399 is the last second
    // of the first day.
    runCases({
        {"epoch", make<CmdUtcTimestamp>(), fields(1970, 1, 1, 0, 0, 0), {s64(0)}},
        {"2000-03-01", make<CmdUtcTimestamp>(), fields(2000, 3, 1, 0, 0, 0), {s64(951868800)}},
        {"1969", make<CmdUtcTimestamp>(), fields(1969, 12, 31, 23, 59, 59), {s64(-1)}},
        {"month 13", make<CmdUtcTimestamp>(), fields(2024, 13, 1, 0, 0, 0), {s64(-1)}},
        {"day 32 carries", make<CmdUtcTimestamp>(), fields(1970, 1, 32, 0, 0, 0), {s64(31 * 86400)}},
        {"fields as 16 bits", make<CmdUtcTimestamp>(), fields(1970 + 65536, 1, 1, 0, 0, 0), {s64(0)}},
        {"2023-11-14", make<CmdUtcTimestamp>(), fields(2023, 11, 14, 22, 13, 20), {s64(1700000000)}},
        {"back to fields", make<CmdUtcDate>(), {s64(951868800)}, fields(2000, 3, 1, 0, 0, 0)},
        {"86399", make<CmdUtcDate>(), {s64(86399)}, fields(1970, 1, 1, 23, 59, 59)},
        {"1700000000", make<CmdUtcDate>(), {s64(1700000000)}, fields(2023, 11, 14, 22, 13, 20)},
    });
    EXPECT_EQ(CmdUtcTimestamp().toString(), "UtcTimestamp");
    EXPECT_EQ(CmdUtcDate().toString(), "UtcDate");
}
