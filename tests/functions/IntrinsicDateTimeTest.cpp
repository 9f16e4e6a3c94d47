// Joining and splitting dates and times, and the day of the week: values
// from calendar fields (with the carries of days and hours, and the fields
// that the calendar can not take), fields stored into outputs of several
// types, the listings of joins, and the texts of the checks and
// conversions.
#include "FunctionsTestSupport.h"

using namespace KwKestoTest;

namespace {

// Typed as int64_t so that products such as 86400 * second are computed in 64 bits.
constexpr int64_t second = 1000000000;

Arg dtLit(int64_t v) { return constant(v, integerLiteralType); }

// The type is that of the result, not of an argument: `concat_date_ltod` reports `ldt`.
std::string outOfRange(const std::string& function, const std::string& type) {
    return atCall + "Out of range in function '" + function + "'. The result does not fit type '" + type + "'.";
}

// Turns plain numbers into literal arguments, so that a row can list its calendar fields in the
// order of the call.
std::vector<Arg> lits(std::vector<int64_t> values) {
    std::vector<Arg> args;
    for (int64_t v : values)
        args.push_back(dtLit(v));
    return args;
}

} // namespace

TEST(IntrinsicDateTime, JoiningFields) {
    Intrinsics fn;
    // Day fields carry: 29 February 2023 gives 1 March, and day 0 of January 2024 gives 31
    // December 2023. Milliseconds carry too: 1:02:03 plus 4500 ms is 3723 + 4.5 = 3727.5 seconds.
    // The weekday agrees with (days since 1970 + 4) % 7, with Sunday as 0. Day -4 gives 0, but day
    // -5 gives -1 and not 6, because the remainder keeps the sign of the dividend.
    expectCalls(fn, {
        {"a leap day", "concat_date", lits({2024, 2, 29}), "date", {s64(1709164800 * second)}},
        {"no leap day", "concat_date", lits({2023, 2, 29}), "date", {s64(1677628800 * second)}},
        {"day 0", "concat_date", lits({2024, 1, 0}), "date", {s64(1703980800 * second)}},
        {"typed fields", "concat_date", {constant(2024, intType), constant(1, usintType), floating(1.4, lrealType)},
         "date", {s64(1704067200 * second)}},
        {"date and time", "concat_dt", lits({2024, 3, 1, 12, 30, 45, 250}), "dt", {s64(1709296245250000000)}},
        {"long date and time", "concat_ldt", lits({1970, 1, 1, 0, 0, -1, 250}), "ldt", {s64(-second + 250000000)}},
        {"hour 25 is not reduced", "concat_tod", lits({25, 0, 0, 0}), "tod", {s64(90000 * second)}},
        {"milliseconds carry", "concat_ltod", lits({1, 2, 3, 4500}), "ltod", {s64(3727500000000)}},
        {"a date plus a time of day", "concat_date_tod",
         {constant(10 * 86400 * second, dateType), constant(5 * second, todType)}, "dt",
         {s64(864005 * second)}},
        {"short values widen", "concat_date_ltod",
         {constant(86400 * second, dateType), constant(7, todType)}, "ldt", {s64(86400 * second + 7)}},
        {"1970-01-01, a Thursday", "day_of_week", {constant(0, dateType)}, "<integer literal>", {s64(4)}},
        {"2024-01-01, a Monday", "day_of_week", {constant(1704067200 * second, dateType)}, "<integer literal>",
         {s64(1)}},
        {"1969-12-28, a Sunday", "day_of_week", {constant(-4 * 86400 * second, dateType)}, "<integer literal>",
         {s64(0)}},
        {"1969-12-27, before the range", "day_of_week", {constant(-5 * 86400 * second, dateType)},
         "<integer literal>", {s64(-1)}},
    });
}

// A joined value ends where its type's 64-bit nanoseconds end: the last
// that fits is exact, even when a field alone would not fit, and the first
// past it stops the run at the call instead of wrapping into another date.
TEST(IntrinsicDateTime, JoiningAtTheLimits) {
    Intrinsics fn;
    // The whole days that fit in INT64_MAX nanoseconds. What remains is 85636.854775807 seconds,
    // or 23:47:16.854775807, so midnight of this day fits and midnight of the next does not.
    const int64_t lastDay = 106751 * (86400 * second); // 2262-04-11
    // INT64_MAX cut down to whole milliseconds; one more would end in 855000000, past the limit of
    // 854775807.
    const int64_t lastMs = 9223372036854000000;      // 2262-04-11-23:47:16.854
    // Only the final sum has to fit. 2562048 hours alone exceed 64 bits of nanoseconds, but with
    // -60 minutes the sum is 2562047 hours and is accepted, so a check after each product would
    // refuse a valid time. The negative side ends at the same millisecond. The joins of a date and
    // a time of day are exact to the nanosecond: lastDay + (INT64_MAX - lastDay) fits, and one
    // more does not.
    expectCalls(fn, {
        {"the last date", "concat_date", lits({2262, 4, 11}), "date", {s64(lastDay)}},
        {"the day after", "concat_date", lits({2262, 4, 12}), "date", {}, outOfRange("concat_date", "date")},
        {"year 3000", "concat_date", lits({3000, 1, 1}), "date", {}, outOfRange("concat_date", "date")},
        {"the last millisecond", "concat_dt", lits({2262, 4, 11, 23, 47, 16, 854}), "dt", {s64(lastMs)}},
        {"one millisecond more", "concat_dt", lits({2262, 4, 11, 23, 47, 16, 855}), "dt", {},
         outOfRange("concat_dt", "dt")},
        {"a common end date", "concat_ldt", lits({9999, 12, 31, 23, 59, 59, 0}), "ldt", {},
         outOfRange("concat_ldt", "ldt")},
        {"milliseconds alone past the end", "concat_ldt", lits({1970, 1, 1, 0, 0, 0, 9223372036855}), "ldt", {},
         outOfRange("concat_ldt", "ldt")},
        {"the last time of day", "concat_tod", lits({2562047, 47, 16, 854}), "tod", {s64(lastMs)}},
        {"the first negative one", "concat_ltod", lits({-2562047, -47, -16, -854}), "ltod", {s64(-lastMs)}},
        {"one millisecond past", "concat_ltod", lits({-2562047, -47, -16, -855}), "ltod", {},
         outOfRange("concat_ltod", "ltod")},
        {"an hour past 64 bits taken back by the minutes", "concat_tod", lits({2562048, -60, 0, 0}), "tod",
         {s64(2562047 * (3600 * second))}},
        {"hours past 64 bits", "concat_tod", lits({INT64_MAX, 0, 0, 0}), "tod", {}, outOfRange("concat_tod", "tod")},
        {"the last instant", "concat_date_tod",
         {constant(lastDay, dateType), constant(INT64_MAX - lastDay, todType)}, "dt", {s64(INT64_MAX)}},
        {"one nanosecond more", "concat_date_ltod",
         {constant(lastDay, ldateType), constant(INT64_MAX - lastDay + 1, ltodType)}, "ldt", {},
         outOfRange("concat_date_ltod", "ldt")},
    });
}

// The calendar keeps its fields in 16 bits and answers a year before 1970
// or a month outside 1 to 12 with -1, an instant like any other: a join of
// fields that it would wrap or refuse stops the run at the call instead of
// giving another date. Day, hour, minute and second carry as before, and
// the milliseconds do not go through the calendar.
TEST(IntrinsicDateTime, FieldsTheCalendarCannotTakeStopTheRun) {
    Intrinsics fn;
    const int64_t day = 86400 * second;
    // Midnight of 1 January 2024, the base from which the accepted day fields below are counted.
    const int64_t january2024 = 1704067200 * second;
    // The refused fields lie just outside the range or would wrap into it: 2024 + 65536 is 2024
    // again in 16 bits, and 40000 would become -25536. Day 1 has offset 0, so day 32767 is 32766
    // days after 1 January and day -32768 is 32769 days before it. One second before 1970 is a
    // valid result of -1 second, so the calendar's answer of -1 can not serve as the sign of a
    // refusal; the fields themselves have to be checked.
    expectCalls(fn, {
        {"before 1970", "concat_date", lits({1969, 12, 31}), "date", {}, outOfRange("concat_date", "date")},
        {"month 0", "concat_date", lits({2024, 0, 1}), "date", {}, outOfRange("concat_date", "date")},
        {"month 13", "concat_dt", lits({2024, 13, 1, 0, 0, 0, 0}), "dt", {}, outOfRange("concat_dt", "dt")},
        {"a year that wrapped to 2024", "concat_date", lits({2024 + 65536, 1, 1}), "date", {},
         outOfRange("concat_date", "date")},
        {"a year negative in 16 bits", "concat_ldt", lits({40000, 1, 1, 0, 0, 0, 0}), "ldt", {},
         outOfRange("concat_ldt", "ldt")},
        {"a year past 16 bits", "concat_date", lits({32768, 1, 1}), "date", {}, outOfRange("concat_date", "date")},
        {"a day past 16 bits", "concat_date", lits({2024, 1, 32768}), "date", {},
         outOfRange("concat_date", "date")},
        {"seconds past 16 bits", "concat_dt", lits({2024, 1, 1, 0, 0, 32768, 0}), "dt", {},
         outOfRange("concat_dt", "dt")},
        {"hours below 16 bits", "concat_dt", lits({2024, 1, 1, -32769, 0, 0, 0}), "dt", {},
         outOfRange("concat_dt", "dt")},
        {"the first date", "concat_date", lits({1970, 1, 1}), "date", {s64(0)}},
        {"day 32 of January", "concat_date", lits({2024, 1, 32}), "date", {s64(january2024 + 31 * day)}},
        {"the last day field", "concat_date", lits({2024, 1, 32767}), "date", {s64(january2024 + 32766 * day)}},
        {"the first day field", "concat_date", lits({2024, 1, -32768}), "date",
         {s64(january2024 - 32769 * day)}},
        {"one second before 1970", "concat_dt", lits({1970, 1, 1, 0, 0, -1, 0}), "dt", {s64(-second)}},
        {"milliseconds past 16 bits", "concat_dt", lits({2024, 1, 1, 0, 0, 0, 100000}), "dt",
         {s64(january2024 + 100 * second)}},
    });
}

// What a join compiles to: the fields cast to LINT, the calendar's check
// and instruction where the fields are calendar fields, and the exact join
// with its weights.
TEST(IntrinsicDateTime, JoinListings) {
    Intrinsics fn;
    // What one field compiles to: the literal, then its cast to LINT.
    const std::string one = "ConstLiti 1\nCastLitiLint \n";
    // The calendar takes six fields, so a date alone is filled up with three zeros for the time.
    // CalendarFields has to come before UtcTimestamp, which replaces the fields by a count of
    // seconds; the single weight turns these into nanoseconds.
    EXPECT_EQ(callListing(fn("concat_date"), lits({1, 1, 1})),
              one + one + one + "ConstLint 0\nConstLint 0\nConstLint 0\nCalendarFields\nUtcTimestamp\n"
                                "JoinNanos 1000000000\n");
    // A time of day needs no calendar. The weights follow the order of the arguments: nanoseconds
    // per hour, minute, second and millisecond.
    EXPECT_EQ(callListing(fn("concat_ltod"), lits({1, 1, 1, 1})),
              one + one + one + one + "JoinNanos 3600000000000 60000000000 1000000000 1000000\n");
}

TEST(IntrinsicDateTime, SplittingIntoOutputs) {
    Intrinsics fn;
    TestProgram p;
    // The outputs differ in type on purpose, so that each store also needs the cast from the LINT
    // field to the type of its variable.
    Arg y = p.variable("y", intType), mo = p.variable("mo", usintType), d = p.variable("d", lrealType);
    Arg h = p.variable("h", sintType), mi = p.variable("mi", lintType), s = p.variable("s", dintType);
    Arg ms = p.variable("ms", intType), v = p.variable("v", lintType);
    // Puts the value in front of the outputs, as the split functions expect it, then compiles and
    // runs the call. A split has no result, so an empty stack afterwards shows that each field
    // pushed was also consumed by a store.
    auto split = [&](const char* name, Arg value, std::vector<Arg> outputs) {
        outputs.insert(outputs.begin(), value);
        auto call = positional(outputs);
        Compiled c = compileCallOf(fn(name), *call);
        EXPECT_EQ(c.type, voidType);
        EXPECT_EQ(p.run(c.code), "");
        EXPECT_TRUE(p.stack().empty());
    };
    // Integer words are sign- or zero-extended to the whole word.
    auto words = [&](std::vector<Arg*> outputs) {
        // An LREAL output holds the bits of a double, so it is converted by value; the other words
        // are read as signed numbers, which brings back negative fields.
        std::vector<int64_t> out;
        for (Arg* a : outputs)
            out.push_back(a->type == lrealType ? int64_t(std::bit_cast<double>(p.word(*a))) : int64_t(p.word(*a)));
        return out;
    };
    split("split_dt", constant(1709296245250000000, dtType), {y, mo, d, h, mi, s, ms});
    EXPECT_EQ(words({&y, &mo, &d, &h, &mi, &s, &ms}), (std::vector<int64_t>{2024, 3, 1, 12, 30, 45, 250}));
    // Negative instants are cut toward zero: -1.5 seconds becomes second -1 and millisecond -500
    // on 1 January 1970, not a time on the evening before.
    split("split_ldt", constant(-1500000000, ldtType), {y, mo, d, h, mi, s, ms});
    EXPECT_EQ(words({&y, &mo, &d, &h, &mi, &s, &ms}), (std::vector<int64_t>{1970, 1, 1, 0, 0, -1, -500}));
    split("split_date", constant(1709164800 * second, dateType), {y, mo, d});
    EXPECT_EQ(words({&y, &mo, &d}), (std::vector<int64_t>{2024, 2, 29}));
    // The same function takes DATE and LDATE: its parameter is LDATE, and a DATE widens to it.
    split("split_date", constant(1709164800 * second, ldateType), {y, mo, d});
    EXPECT_EQ(words({&y, &mo, &d}), (std::vector<int64_t>{2024, 2, 29}));
    // Splitting drops whole days: 90000 seconds are 25 hours and give hour 1, although
    // `concat_tod` accepts hour 25 and keeps it. Splitting such a joined value therefore does not
    // return the fields it was made from.
    split("split_tod", constant(90000 * second, todType), {h, mi, s, ms});
    EXPECT_EQ(words({&h, &mi, &s, &ms}), (std::vector<int64_t>{1, 0, 0, 0}));
    split("split_ltod", constant(-3600 * second, ltodType), {h, mi, s, ms});
    EXPECT_EQ(words({&h, &mi, &s, &ms}), (std::vector<int64_t>{-1, 0, 0, 0}));
    // One variable as every output: the last store wins.
    split("split_dt", constant(1709296245250000000, dtType), {v, v, v, v, v, v, v});
    // 250 is the millisecond, so `split_dt` stores its last output last.
    EXPECT_EQ(p.word(v), 250u);
    split("split_date", constant(1709164800 * second, dateType), {v, v, v});
    // Here the year remains, so `split_date` stores its first output last, the opposite of
    // `split_dt`. A change in the order of the stores shows up in these two checks.
    EXPECT_EQ(p.word(v), 2024u);
}

TEST(IntrinsicDateTime, CompileTimeTexts) {
    Intrinsics fn;
    TestProgram p;
    Arg x = p.variable("x", intType), flag = p.variable("b", boolType);
    const Arg date = constant(0, dateType);
    // An empty type marks a call refused while it is typed, as for a wrong number of arguments or
    // an output that can not be assigned; `<void>` marks a split that was typed and failed on a
    // conversion. The parameter number in the text counts from 0: the literal 2024 is the third
    // argument and is reported as number 2. A real literal is refused as a year, although a typed
    // LREAL is accepted as a field of the same function.
    expectCalls(fn, {
        {"a literal output", "split_date", {date, x, dtLit(2024), x}, "", {},
         semanticError("Parameter number 2 is not a valid left hand side value")},
        {"a date and time for a date", "split_date", {constant(0, dtType), x, x, x}, "<void>", {},
         semanticError("Invalid implicit conversion from type 'dt' to 'ldate'.")},
        {"a long date", "day_of_week", {constant(0, ldateType)}, "<integer literal>", {},
         semanticError("Invalid implicit conversion from type 'ldate' to 'date'.")},
        {"a long time of day", "concat_date_tod", {date, constant(0, ltodType)}, "dt", {},
         semanticError("Invalid implicit conversion from type 'ltod' to 'tod'.")},
        {"a real literal year", "concat_date", {floating(2024, realLiteralType), dtLit(1), dtLit(1)}, "date", {},
         semanticError("Invalid cast from '<real literal>' to 'lint'.")},
        {"a BOOL output", "split_date", {date, x, flag, x}, "<void>", {},
         semanticError("Invalid cast from 'lint' to 'bool'.")},
        {"two fields", "concat_date", lits({2024, 1}), "", {},
         semanticError("Number of actual parameters (2) and number of formal parameters (3) do not match in "
                       "non-formal function call.")},
        // No translated expression lacks a type; an argument list built
        // without one converts its argument as "<void>".
        {"an argument without a type", "day_of_week", {Arg{date.value, Code(), nullptr}}, "<integer literal>", {},
         semanticError("Invalid implicit conversion from type '<void>' to 'date'.")},
    });
    AParamList empty;
    EXPECT_EQ(callError(fn("day_of_week"), empty), semanticError("Call of function 'day_of_week' must be nonformal."));
    // A named argument is refused with the same text as an empty list, even though its type would
    // fit.
    AParamList formal;
    formal.addFormalInput("in", date.value, date.type, Code());
    EXPECT_EQ(callError(fn("day_of_week"), formal), semanticError("Call of function 'day_of_week' must be nonformal."));
}
