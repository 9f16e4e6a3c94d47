// Literal values and their errors, by literal kind.
#include <gtest/gtest.h>

#include <cmath>

#include "base/ExceptionKesto.h"
#include "frontend/Literals.h"
#include "model/TypeSystem.h"

using namespace KwKesto;

namespace {

// The type system is set up before the first test body because TimeTypes compares results with
// pointers such as timeType. A table at namespace scope would read those pointers too early.
class Literals : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initTypeSystem(); }
    static void TearDownTestSuite() { finiTypeSystem(); }
};

// Turns the outcome of f into a string, so one EXPECT_EQ covers both the throw and its text. When
// f returns normally the result matches no expected message, so a literal accepted by mistake
// fails its row.
template <class F> std::string literalErrorOf(F f) {
    try {
        f();
    } catch (const ExceptionSemantic& e) {
        // The parsers are handed text without a position, so their exception must carry no valid
        // location. The check is non-fatal and the message is still returned.
        EXPECT_FALSE(e.location().valid);
        return e.message();
    }
    return "no error";
}

constexpr int64_t second = 1000000000;

// A time or date literal and its nanoseconds.
struct TimeRow {
    const char* text;
    int64_t nanos;
};

} // namespace

TEST_F(Literals, Integers) {
    struct Row {
        const char* text;
        uint32_t base;
        // The 64 bits of the result, with a negative literal in two's complement: "-5" is 2^64 -
        // 5, which is UINT64_MAX - 4.
        uint64_t value;
    };
    for (Row r : std::initializer_list<Row>{
             {"16#FF", 16, 255},
             {"16#ff", 16, 255},
             {"16#F_F", 16, 255},
             {"2#1010_1010", 2, 170},
             {"8#777", 8, 511},
             {"1_000", 10, 1000},
             {"0", 10, 0},
             {"18446744073709551615", 10, UINT64_MAX},
             {"16#FFFF_FFFF_FFFF_FFFF", 16, UINT64_MAX},
             {"-5", 10, UINT64_MAX - 4},
             {"-9223372036854775808", 10, uint64_t{1} << 63},
             {"2#12", 2, 1}, // the digits of the base, the rest ignored
         })
        EXPECT_EQ(parseIntegerLiteral(r.text, r.base), r.value) << r.text;
    // The first three lie one past a limit: 2^64 in decimal and in hexadecimal, and -2^63 - 1. The
    // base is 16 for texts beginning with "16"; "18446744073709551616" begins with "18" and gets
    // 10.
    for (const char* bad : {"18446744073709551616", "16#1_0000_0000_0000_0000", "-9223372036854775809", "16#", "-", ""})
        EXPECT_EQ(literalErrorOf([&] { parseIntegerLiteral(bad, bad[0] == '1' && bad[1] == '6' ? 16 : 10); }),
                  "Invalid literal '" + std::string(bad) + "'");
}

TEST_F(Literals, Reals) {
    struct Row {
        const char* text;
        double value;
    };
    // The comparison is exact, so a text must give the same double as the C++ constant beside it.
    // Digits may be absent on one side of the point, but not on both.
    for (Row r : std::initializer_list<Row>{{"1_0.5_5", 10.55},
                                            {"1.5e3", 1.5e3},
                                            {"1.5E-3", 1.5e-3},
                                            {"1.", 1.0},
                                            {".5", 0.5},
                                            {"1e5", 1e5},
                                            {"0.1", 0.1}})
        EXPECT_EQ(parseRealLiteral(r.text), r.value) << r.text;
    // 1.0e999 exceeds the largest double, about 1.8e308, and must be refused instead of becoming
    // infinity.
    for (const char* bad : {"1.0e999", "e5", ".", ""})
        EXPECT_EQ(literalErrorOf([&] { parseRealLiteral(bad); }), "Invalid literal '" + std::string(bad) + "'");
}

TEST_F(Literals, Strings) {
    using Codes = std::vector<uint16_t>;
    struct Row {
        const char* text;
        // Decides how many hex digits follow a $: two for 1, four for 2. So "$00e4x" with width 2
        // is 0xE4 followed by a plain x.
        int32_t width;
        Codes codes;
    };
    // The quotes belong to the input but not to the codes. The raw byte 0xE4 must arrive as 228;
    // widening it from a signed char directly would give 65508.
    for (const Row& r : std::vector<Row>{
             {"'a$41'", 1, {97, 65}},
             {"\"$0041\"", 2, {65}},
             {"\"$00e4x\"", 2, {0xE4, 'x'}},
             {"'$l$N$p$R$t'", 1, {10, 10, 12, 13, 9}},
             {"'$$'", 1, {36}},
             {"'$''", 1, {39}},
             {"\"$\"\"", 2, {34}},
             {"'\xE4'", 1, {228}},
             {"''", 1, {}},
             {"'a\nb'", 1, {'a', 10, 'b'}},
         })
        EXPECT_EQ(parseStringLiteral(r.text, r.width), r.codes) << r.text;
}

TEST_F(Literals, TimeTypes) {
    struct Row {
        const char* text;
        Type* type;
    };
    // Types are compared by address. The prefix match is case-sensitive: "T#1s" gets null just as
    // the unknown "x#1" does, so a caller has to pass the prefix in lower case.
    for (Row r : std::initializer_list<Row>{{"t#1s", timeType},
                                            {"ltime#1s", ltimeType},
                                            {"time_of_day#1:2:3", todType},
                                            {"ltod#1:2:3", ltodType},
                                            {"date#2020-01-01", dateType},
                                            {"ld#2020-01-01", ldateType},
                                            {"date_and_time#2020-01-01-00:00:00", dtType},
                                            {"ldt#2020-01-01-00:00:00", ldtType},
                                            {"x#1", nullptr},
                                            {"T#1s", nullptr}})
        EXPECT_EQ(timeLiteralType(r.text), r.type) << r.text;
}

TEST_F(Literals, TimeValues) {
    const int64_t day = 86400 * second;
    // Digits below one nanosecond are cut off, not rounded: 0.1234567891ms is 123456.7891ns and
    // gives 123456. The 30 years from 1970 to 2000 contain 7 leap days. January 32 of 2020 is
    // February 1, day 18293.
    for (TimeRow r : std::initializer_list<TimeRow>{
             {"t#1h30m", 5400 * second},
             {"t#1.5d", 129600 * second},
             {"t#-1.5h", -5400 * second},
             {"t#+1s", second},
             {"t#1_000ms", second},
             {"t#2.5ns", 2},
             {"t#0.1234567891ms", 123456},
             {"t#0.5m", 30 * second},
             {"t#1.25us", 1250},
             {"lt#1d2h3m4s5ms6us7ns", day + (2 * 3600 + 3 * 60 + 4) * second + 5006007},
             {"d#1970-01-01", 0},
             {"d#2000-01-01", (30 * 365 + 7) * day},
             {"d#2020-01-32", 18293 * day}, // days carry into the next month
             {"dt#1970-01-02-00:00:01.5", day + second + second / 2},
             {"tod#12:00:00", 43200 * second},
             {"tod#25:00:00", 90000 * second},
             {"ltod#00:00:00.123456789123", 123456789},
             {"tod#0:0:0.5", second / 2},
         })
        EXPECT_EQ(parseTimeLiteral(r.text), r.nanos) << r.text;
    struct Bad {
        const char* text;
        const char* message;
    };
    for (Bad b : std::initializer_list<Bad>{
             {"t#", "Invalid time literal 't#'. Must not be empty."},
             {"t#-", "Invalid time literal 't#-'. Must not be empty."},
             {"t#+", "Invalid time literal 't#+'. Must not be empty."},
             {"t#1.5h2m", "Invalid time literal 't#1.5h2m'. A fractional value may only appear in the last component "
                          "of a literal."},
             {"d#1969-12-31",
              "Invalid date literal 'd#1969-12-31'. Date must not be smaller than 1970-01-01-00:00:00 (GMT)"},
             {"d#2020-13-01",
              "Invalid date literal 'd#2020-13-01'. Date must not be smaller than 1970-01-01-00:00:00 (GMT)"},
             {"d#40000-01-01", "Invalid literal 'd#40000-01-01'"}, // wider than the calendar's 16-bit year
             {"t#5", "Invalid literal 't#5'"},
         })
        EXPECT_EQ(literalErrorOf([&] { parseTimeLiteral(b.text); }), b.message) << b.text;
    // With true as the second argument the message shows one asterisk per character in place of
    // the literal, here two for "t#".
    EXPECT_EQ(literalErrorOf([] { parseTimeLiteral("t#", true); }), "Invalid time literal '**'. Must not be empty.");
}

// Every kind ends at the 64-bit nanoseconds of its type: the last value
// that fits is kept exactly, the first one past it is refused with the
// literal's text, however the components add up to it.
TEST_F(Literals, TimeValuesAtTheLimits) {
    const int64_t day = 86400 * second;
    // INT64_MAX nanoseconds are about 106751.9912 days, so .99 still fits. In the dt row with day
    // 00 the date contributes -24h, which brings 2562071h down to 2562047h. The time of day alone
    // would not fit, so the limit applies to the sum.
    for (TimeRow r : std::initializer_list<TimeRow>{
             {"t#106751d23h47m16s854ms775us807ns", INT64_MAX},
             {"lt#-106751d23h47m16s854ms775us808ns", INT64_MIN},
             {"t#9223372036854775807ns", INT64_MAX},
             {"ltime#-9223372036854775808ns", INT64_MIN},
             {"t#106751d", 106751 * day},
             {"t#-106751d", -106751 * day},
             {"t#2562047h", 2562047 * (3600 * second)},
             {"t#106751.99d", 106751 * day + 99 * day / 100},
             {"t#000000000000000000000001s", second}, // leading zeros are no overflow
             {"d#2262-04-11", 106751 * day},
             {"ld#2262-03-42", 106751 * day}, // the day carries to the last date
             {"d#1970-01-00", -day},          // day 0 of the first month stays before 1970
             {"dt#2262-04-11-23:47:16.854775807", INT64_MAX},
             {"ldt#2262-04-11-23:47:16.854775807", INT64_MAX},
             // The date's day before 1970 and a time of day past 64 signed bits.
             {"dt#1970-01-00-2562071:47:16.854775807", INT64_MAX},
             {"tod#2562047:47:16.854775807", INT64_MAX},
             {"ltod#0:153722867:16.854775807", INT64_MAX},
         })
        EXPECT_EQ(parseTimeLiteral(r.text), r.nanos) << r.text;
    // A wrapped value would look valid: 2^64 ns would become 0 in 64 bits. In t#106751d24h each
    // component fits, but together they make 106752 days.
    for (const char* bad : {
             "t#106751d23h47m16s854ms775us808ns",   // the sum of the components
             "lt#-106751d23h47m16s854ms775us809ns", // one below -2^63
             "t#9223372036854775808ns",
             "ltime#-9223372036854775809ns",
             "t#106752d",
             "t#-106752d",
             "t#2562048h",
             "t#9999999999999h",       // one component past 64 unsigned bits
             "t#99999999999999999999ns", // the number itself past 64 bits
             "t#18446744073709551616ns",
             "t#106751.992d", // the fraction carries past the end
             "t#106751d24h",
             "d#2262-04-12",
             "ld#2262-03-43",
             "date#32767-12-31",
             "d#18446744073709553636-01-01", // would wrap to 2020 in 64 bits
             "dt#2262-04-11-23:47:16.854775808",
             "ldt#2262-04-12-00:00:00",
             "dt#9999-12-31-23:59:59",
             "date_and_time#2262-04-11-24:00:00",
             "dt#1970-01-00-2562071:47:16.854775808",
             "tod#2562047:47:16.854775808",
             "ltod#0:153722867:16.854775808",
             "tod#0:0:9223372037",
             "time_of_day#99999999999999999999:00:00",
         })
        EXPECT_EQ(literalErrorOf([&] { parseTimeLiteral(bad); }), "Invalid literal '" + std::string(bad) + "'");
    EXPECT_EQ(literalErrorOf([] { parseTimeLiteral("t#106752d", true); }), "Invalid literal '*********'");
}
