// The print instructions' texts, byte for byte on standard output, and the
// same texts pushed as STRING values by the ToString instructions.
#include "CmdCases.h"

#include "vm/cmd/Print.h"
#include "vm/cmd/ToString.h"

using namespace KwKestoTest;

namespace {

// Times and dates in the table are counts of nanoseconds, so 1500000000 stands for 1.5 s and
// prints as "+1.500000000".
constexpr int64_t second = 1000000000;

// One row drives both instructions of a type: the same input words must give the same text, once
// on standard output and once as a pushed STRING.
struct TextCase {
    const char* what;
    CmdFactory print;
    CmdFactory toString;
    std::vector<Word> in;
    // A std::string and not a char pointer, because the text of CHAR 0 is one zero byte, which a C
    // string would show as empty.
    std::string text;
};

// Text is a string literal and may hold a zero byte.
#define TEXT_CASE(Suffix, What, In, Text)                                                                              \
    TextCase { What, make<CmdPrint##Suffix>(), make<CmdToString##Suffix>(), In, std::string(Text, sizeof(Text) - 1) }

// Lays out a WSTRING value: stringCapacity character words, then the length as the last word.
// Places behind the text hold 0x7777, so an instruction that reads past the length gives visibly
// wrong text. For {0x263A, 'b'} the words are 0x263A, 0x62, 0x7777 up to the capacity, then 2.
// Pass at most stringCapacity codes, since the length word counts them all while the loop stores
// no more than the capacity.
std::vector<Word> wstring(const std::vector<uint16_t>& codes) {
    std::vector<Word> w;
    for (int64_t i = 0; i < stringCapacity; ++i)
        w.push_back(raw(i < int64_t(codes.size()) ? codes[size_t(i)] : 0x7777));
    w.push_back(s64(int64_t(codes.size())));
    return w;
}

// The STRING a ToString instruction left: its characters up to the length,
// after checking that every word behind them is 0.
std::string pushedText(const CmdRun& run) {
    EXPECT_EQ(run.error, "");
    // The EXPECT above does not stop the function, so a stack of the wrong size must return here,
    // before back() and the indexing below rely on it.
    if (run.stack.size() != size_t(stringWords)) {
        ADD_FAILURE() << "stack of " << run.stack.size() << " words";
        return "?";
    }
    const uint64_t length = run.stack.back().bits;
    EXPECT_LE(length, uint64_t(stringCapacity));
    std::string text;
    // Runs to the capacity and not to the length, so a wrong length cannot lead the index off the
    // stack.
    for (size_t i = 0; i < size_t(stringCapacity); ++i) {
        if (i < length)
            text += char(run.stack[i].bits);
        else
            EXPECT_EQ(run.stack[i].bits, 0u) << "word " << i << " behind the text";
    }
    return text;
}

} // namespace

TEST(PrintAndToString, EveryFormatByteForByte) {
    // 1709596800 s is 19787 days of 86400 s after 1970-01-01, with no remainder.
    const int64_t march5 = 1709596800 * second; // 2024-03-05 00:00:00
    // Rows worth knowing: hex has no leading zeros (WORD 10 is "a"), LTOD does not wrap at 24
    // hours, and a date shows the nanoseconds past midnight in brackets. WCHAR 0x263A prints its
    // low byte 0x3A, a colon. STRING stops at an inner zero byte although its length is 3, while
    // CHAR 0 is still written.
    const std::vector<TextCase> cases = {
        TEXT_CASE(Sint, "SINT", {s8(-5)}, "-5"),
        TEXT_CASE(Int, "INT", {s16(-32768)}, "-32768"),
        TEXT_CASE(Dint, "DINT", {s32(INT32_MIN)}, "-2147483648"),
        TEXT_CASE(Lint, "LINT", {s64(INT64_MIN)}, "-9223372036854775808"),
        TEXT_CASE(Liti, "LITI", {s64(42)}, "42"),
        TEXT_CASE(Usint, "USINT", {u8(255)}, "255"),
        TEXT_CASE(Uint, "UINT", {u16(65535)}, "65535"),
        TEXT_CASE(Udint, "UDINT", {u32(4294967295u)}, "4294967295"),
        TEXT_CASE(Ulint, "ULINT", {u64(UINT64_MAX)}, "18446744073709551615"),
        TEXT_CASE(Byte, "BYTE", {u8(255)}, "ff"),
        TEXT_CASE(Word, "WORD", {u16(10)}, "a"),
        TEXT_CASE(Dword, "DWORD", {u32(0xDEADBEEF)}, "deadbeef"),
        TEXT_CASE(Lword, "LWORD", {u64(UINT64_MAX)}, "ffffffffffffffff"),
        TEXT_CASE(Bool, "TRUE", {u1(1)}, "1"),
        TEXT_CASE(Bool, "FALSE", {u1(0)}, "0"),
        TEXT_CASE(Real, "REAL 0.1", {f32(0.1f)}, "0.100000"),
        TEXT_CASE(Real, "REAL 1e10", {f32(1e10f)}, "10000000000.000000"),
        TEXT_CASE(Lreal, "LREAL 0.1", {f64(0.1)}, "0.100000"),
        TEXT_CASE(Lreal, "LREAL 1e20", {f64(1e20)}, "100000000000000000000.000000"),
        TEXT_CASE(Lreal, "LREAL -inf", {f64(-INFINITY)}, "-inf"),
        TEXT_CASE(Litr, "LITR -2.5", {f64(-2.5)}, "-2.500000"),
        TEXT_CASE(Time, "TIME 1.5 s", {s64(1500000000)}, "+1.500000000"),
        TEXT_CASE(Time, "TIME -250 ms", {s64(-250000000)}, "-0.250000000"),
        TEXT_CASE(Time, "TIME 0", {s64(0)}, "+0.000000000"),
        TEXT_CASE(Ltime, "LTIME most negative", {s64(INT64_MIN)}, "-9223372036.854775808"),
        TEXT_CASE(Tod, "TOD 13:45:07.5", {s64((13 * 3600 + 45 * 60 + 7) * second + 500000000)}, "13:45:07.500000000"),
        TEXT_CASE(Ltod, "LTOD 25 hours", {s64(25 * 3600 * second)}, "25:00:00.000000000"),
        TEXT_CASE(Date, "DATE", {s64(march5)}, "2024-03-05 (+0)"),
        TEXT_CASE(Ldate, "LDATE 5 ns", {s64(march5 + 5)}, "2024-03-05 (+5)"),
        TEXT_CASE(Dt, "DT", {s64(march5 + (13 * 3600 + 45 * 60 + 7) * second)}, "2024-03-05-13:45:07.000000000"),
        TEXT_CASE(Ldt, "LDT 0", {s64(0)}, "1970-01-01-00:00:00.000000000"),
        TEXT_CASE(Char, "CHAR", {u8('A')}, "A"),
        TEXT_CASE(Char, "CHAR 0", {u8(0)}, "\0"),
        TEXT_CASE(Wchar, "WCHAR", {u16(0x263A)}, ":"),
        TEXT_CASE(String, "STRING", stringValue("hello", stringCapacity, 'x'), "hello"),
        TEXT_CASE(String, "STRING empty", stringValue("", stringCapacity, 'x'), ""),
        TEXT_CASE(String, "STRING a 0 b", stringValue(std::string("a\0b", 3), stringCapacity), "a"),
        TEXT_CASE(Wstring, "WSTRING", wstring({0x263A, 'b'}), ":b"),
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        StdoutCapture capture;
        CmdRun run = runCmd(c.print, c.in);
        // Read before the first check, because GoogleTest reports failures on standard output too.
        const std::string out = capture.text();
        EXPECT_EQ(run.error, "");
        // A print takes its whole operand off the stack, for a STRING the character words as well
        // as the length.
        EXPECT_TRUE(run.stack.empty());
        EXPECT_EQ(out, c.text);
        EXPECT_EQ(pushedText(runCmd(c.toString, c.in)), c.text);
    }
}

TEST(PrintAndToString, BackToBackWithoutSeparatorOrFlush) {
    StdoutCapture capture;
    // The last input is the top of the stack, so the inputs stand in reverse order of printing: 7,
    // then the comma, then 0.5.
    CmdRun run =
        runCmd({make<CmdPrintDint>(), make<CmdPrintChar>(), make<CmdPrintLreal>()}, {f64(0.5), u8(','), s32(7)});
    EXPECT_EQ(capture.text(), "7,0.500000");
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(CmdPrintWstring().toString(), "PrintWstring ");
    EXPECT_EQ(CmdToStringLint().toString(), "ToStringLint ");
}

TEST(PrintAndToString, LongTextsAreCutToTheCapacity) {
    StdoutCapture capture;
    runCmd(make<CmdPrintLreal>(), {f64(1e300)});
    const std::string printed = capture.text();
    ASSERT_EQ(printed.size(), 308u); // 301 digits, the point and six decimals
    const std::string pushed = pushedText(runCmd(make<CmdToStringLreal>(), {f64(1e300)}));
    // The cut is silent: pushedText also expects an empty error, so the 53 characters past 255 are
    // dropped without one.
    EXPECT_EQ(pushed, printed.substr(0, 255));
    // A character 0 is a string of length 1.
    CmdRun run = runCmd(make<CmdToStringChar>(), {u8(0)});
    ASSERT_EQ(run.stack.size(), size_t(stringWords));
    EXPECT_EQ(run.stack.back(), s64(1));
    // An empty string would have 0 here too, so it is the length of 1 that tells the two apart.
    EXPECT_EQ(run.stack[0], raw(0));
    // ToString of WCHAR keeps the low byte: 0x01E9 gives 0xE9.
    EXPECT_EQ(pushedText(runCmd(make<CmdToStringWchar>(), {u16(0x01E9)})), "\xE9");
}
