// Date and time arithmetic: the typing of + - * / for every pair of kinds
// against the table of allowed combinations, the code of the three shapes
// with the locations of its items, and values computed on the machine.
#include "CodegenTestSupport.h"
#include "codegen/CodeSupport.h"
#include "codegen/Constants.h"
#include "codegen/DateTimeArithmetic.h"
#include "base/Calendar.h"
#include "model/TypeRelations.h"

using namespace KwKestoTest;

namespace {

// Checks the four operators on dates, times and durations at three levels: the result type, the
// generated items and the computed value. The expected types come from a small second model of the
// rules, built on predicates over kind numbers, so it depends on the order in which the kinds are
// numbered. Refusals are turned into text and compared in the same place as a type name or a
// listing. Operands are handed over as ready-made code at one fixed location, which leaves the
// emitters to place that code and makes items without a location stand out.
const SourceRange dtLoc = rangeAt(7);

bool isDuration(uint32_t k) { return k == kindTime || k == kindLtime; }
// DT, LDT, TOD, LTOD.
bool isPoint(uint32_t k) { return k >= kindDt && k <= kindLtod; }
bool isDate(uint32_t k) { return k == kindDate || k == kindLdate; }
// A range over the integer and real kinds that leaves out the two literal kinds. That is why TIME
// times an integer literal is expected to be refused.
bool isFactor(uint32_t k) { return k >= kindUsint && k <= kindLreal; }
bool isDateTime(uint32_t k) { return k >= kindTime && k <= kindLdate; }
// DT and LDT, TOD and LTOD, DATE and LDATE each form a family.
uint32_t family(uint32_t k) { return (k - kindDt) / 2; }
// Within a family the short kind has an even offset from kindDt and the long one an odd offset: DT
// 0, LDT 1, TOD 2, LTOD 3. The subtraction is unsigned and wraps for kinds below kindDt, so here
// and in family the caller first makes sure of a point or a date.
bool isLong(uint32_t k) { return (k - kindDt) % 2 == 1; }

// The temporary KindTypes lives until the end of the full expression, long enough for the name to
// reach the returned string.
std::string nameOf(uint32_t kind) { return KindTypes().ofKind(kind)->name(); }

// Names the operands in the order passed in; sorting them, where the operator's message does so,
// is up to the caller.
std::string notOverloaded(const char* op, uint32_t first, uint32_t second) {
    return semanticError(std::string("Operation '") + op + "' is not overloaded for types '" + nameOf(first) +
                         "' and '" + nameOf(second) + "'");
}

// The typing table with date and time operands, row by row: the name of
// the result type or the error text.
std::string expectedType(char op, uint32_t a, uint32_t b) {
    // The messages of add and mul name the lower kind first whatever the written order, so DATE +
    // TIME is reported as 'time' and 'date'. Those of sub and div keep the written order. high
    // also picks the longer of two durations, as LTIME is numbered after TIME.
    const uint32_t low = a > b ? b : a, high = a > b ? a : b;
    switch (op) {
    case '+':
        if (isDuration(a) && isDuration(b))
            return nameOf(high);
        // The point decides the result type and the length of the duration plays no part: LTIME +
        // TOD stays a TOD.
        if (isDuration(a) && isPoint(b))
            return nameOf(b);
        if (isPoint(a) && isDuration(b))
            return nameOf(a);
        return notOverloaded("add", low, high);
    case '-':
        // The left operand decides here: TIME - LTIME is a TIME, while TIME + LTIME is an LTIME. A
        // date on the left does not qualify, so DATE - TIME is refused.
        if ((isDuration(a) || isPoint(a)) && isDuration(b))
            return nameOf(a);
        // Both operands must be of one family, and one long operand is enough for an LTIME. DT -
        // DT gives time, LDT - DT gives ltime, and DT - TOD is refused.
        if (((isPoint(a) && isPoint(b)) || (isDate(a) && isDate(b))) && family(a) == family(b))
            return isLong(a) || isLong(b) ? "ltime" : "time";
        return notOverloaded("sub", a, b);
    case '*':
        // Typing accepts a product of two durations. The emitter refuses it later, when the second
        // one would be cast to LINT, as the "time * time" row of the listing test shows.
        if (isDuration(a) && isDuration(b))
            return nameOf(high);
        if (isDuration(a) && isFactor(b))
            return nameOf(a);
        if (isFactor(a) && isDuration(b))
            return nameOf(b);
        return notOverloaded("mul", low, high);
    default:
        // A duration is accepted on the left only, and its type is kept: TIME / LTIME is a TIME.
        if (isDuration(a) && (isDuration(b) || isFactor(b)))
            return nameOf(a);
        return notOverloaded("div", a, b);
    }
}

std::string typed(char op, Type& a, Type& b) {
    std::string name;
    const std::string error = semanticErrorText([&] {
        Type* r = op == '+' ? addResultType(a, b)
                  : op == '-' ? subResultType(a, b)
                  : op == '*' ? mulResultType(a, b)
                              : divResultType(a, b);
        name = r->name();
    });
    // A refusal leaves the lambda before name is set, so the error text is returned instead. "(no
    // error)" is the marker that nothing was refused and name is valid.
    return error == "(no error)" ? name : error;
}

// Takes the value as int64_t because a double is exact for whole numbers only up to 2^53, which is
// about 104 days in nanoseconds. An operand such as day + 1 below could lose its last nanosecond
// on the way through a double.
Code constant(int64_t v, Type& t) {
    Code c;
    return genConstInteger(c, v, t, dtLoc);
}

Code realConstant(double v, Type& t) {
    Code c;
    return genConstFloat(c, v, t, dtLoc);
}

using TypedEmitter = Code& (*)(Code&, Type&, Type&, const Code&, const Code&, const SourceRange&);

// Each line of the listing with "@" and the item's location.
std::string located(TypedEmitter emit, Type& a, Type& b, const Code& ca, const Code& cb) {
    std::string text;
    const std::string error = semanticErrorText([&] {
        Code out;
        emit(out, a, b, ca, cb, dtLoc);
        for (CodeLeafWalk w(out); !w.done(); w.next())
            text += w.leaf()->toString() + "@" + w.leaf()->location.toString() + "\n";
    });
    // An error raised halfway discards the lines gathered so far, so the result is either the
    // whole listing or the message alone.
    return error == "(no error)" ? text : error;
}

// Nanoseconds, typed as 64 bits so that products such as 86400 * second, which is 8.64e13, do not
// overflow.
constexpr int64_t second = 1000000000;

} // namespace

TEST(DateTimeArithmetic, TypingOfEveryPairOfKinds) {
    std::vector<uint32_t> kinds = {kindIntegerLiteral, kindRealLiteral};
    for (uint32_t k = kindUsint; k <= kindLdate; ++k)
        kinds.push_back(k);
    KindTypes types;
    int allowed = 0;
    for (char op : {'+', '-', '*', '/'})
        for (uint32_t ka : kinds)
            for (uint32_t kb : kinds) {
                Type& a = *types.ofKind(ka);
                Type& b = *types.ofKind(kb);
                SCOPED_TRACE(a.name() + " " + op + " " + b.name());
                std::string expected;
                // One date or time operand is enough for the table to apply. Other pairs must
                // agree with commonType, and for them the four operators are expected to behave
                // alike.
                if (isDateTime(ka) || isDateTime(kb)) {
                    expected = expectedType(op, ka, kb);
                    // Counts the expected texts, not the actual ones, and relies on errors
                    // starting with "?: ". The total therefore guards the table itself: a rule
                    // missing from both the table and the typing would otherwise go unnoticed.
                    allowed += !expected.starts_with("?: ");
                } else {
                    Type* common = commonType(&a, &b);
                    expected = common ? common->name()
                                      : semanticError("Types '" + a.name() + "' and '" + b.name() +
                                                      "' can not be combined");
                }
                EXPECT_EQ(typed(op, a, b), expected);
            }
    // + 4 + 8 + 8, - 4 + 8 + 8 + 4, * 4 + 2 x 20, / 4 + 20.
    EXPECT_EQ(allowed, 20 + 24 + 44 + 24);
}

TEST(DateTimeArithmetic, CodeShapesAndLocations) {
    const std::string at = "@" + dtLoc.toString() + "\n";
    // How an item without a location is printed. In mul and div the casts that bring the duration
    // and its factor to the working type have none, while the final cast back to LINT has one.
    // Casts to a common type, as in "int + dint", carry the operator's location too.
    const std::string none = "@?\n";
    struct Case {
        const char* what;
        TypedEmitter emit;
        Type* a;
        Type* b;
        Code ca, cb;
        std::string listing;
    };
    // Durations are computed as LINT. An integer factor is cast to LINT, unless it already is one,
    // and goes into MulLint or DivLint. A real factor takes both operands to LREAL, and RoundLreal
    // must come before the cast back, which would otherwise drop the fraction.
    const std::vector<Case> cases = {
        {"time + dt", genTypedAdd, timeType, dtType, constant(5, *timeType), constant(7, *dtType),
         "ConstTime 5" + at + "ConstDt 7" + at + "AddLint " + at},
        {"int + dint", genTypedAdd, intType, dintType, constant(1, *intType), constant(2, *dintType),
         "ConstInt 1" + at + "CastIntDint " + at + "ConstDint 2" + at + "AddDint " + at},
        {"dt - dt", genTypedSub, dtType, dtType, constant(9, *dtType), constant(4, *dtType),
         "ConstDt 9" + at + "ConstDt 4" + at + "SubLint " + at},
        {"time * dint", genTypedMul, timeType, dintType, constant(second, *timeType), constant(3, *dintType),
         "ConstTime 1000000000" + at + "ConstDint 3" + at + "CastDintLint " + none + "MulLint " + at},
        // The duration's code runs first.
        {"dint * time", genTypedMul, dintType, timeType, constant(3, *dintType), constant(second, *timeType),
         "ConstTime 1000000000" + at + "ConstDint 3" + at + "CastDintLint " + none + "MulLint " + at},
        {"time * lint", genTypedMul, timeType, lintType, constant(second, *timeType), constant(3, *lintType),
         "ConstTime 1000000000" + at + "ConstLint 3" + at + "MulLint " + at},
        {"time * real", genTypedMul, timeType, realType, constant(second, *timeType), realConstant(1.5, *realType),
         "ConstTime 1000000000" + at + "CastLintLreal " + none + "ConstReal 1" + at + "CastRealLreal " + none +
             "MulLreal " + at + "RoundLreal " + at + "CastLrealLint " + at},
        {"lreal * ltime", genTypedMul, lrealType, ltimeType, realConstant(2.0, *lrealType),
         constant(second, *ltimeType),
         "ConstLtime 1000000000" + at + "CastLintLreal " + none + "ConstLreal 2" + at + "MulLreal " + at +
             "RoundLreal " + at + "CastLrealLint " + at},
        {"time / lreal", genTypedDiv, timeType, lrealType, constant(second, *timeType), realConstant(3, *lrealType),
         "ConstTime 1000000000" + at + "CastLintLreal " + none + "ConstLreal 3" + at + "DivLreal " + at +
             "RoundLreal " + at + "CastLrealLint " + at},
        {"time / usint", genTypedDiv, timeType, usintType, constant(second, *timeType), constant(4, *usintType),
         "ConstTime 1000000000" + at + "ConstUsint 4" + at + "CastUsintLint " + none + "DivLint " + at},
        // Without dates the common type's operator: REAL and DINT meet in LREAL.
        {"real / dint", genTypedDiv, realType, dintType, realConstant(1, *realType), constant(4, *dintType),
         "ConstReal 1" + at + "CastRealLreal " + at + "ConstDint 4" + at + "CastDintLreal " + at + "DivLreal " + at},
        {"time * time", genTypedMul, timeType, timeType, constant(1, *timeType), constant(2, *timeType),
         semanticError("Invalid cast from 'time' to 'lint'.")},
        {"time / time", genTypedDiv, timeType, timeType, constant(1, *timeType), constant(2, *timeType),
         semanticError("Invalid cast from 'time' to 'lint'.")},
        {"time * ltime", genTypedMul, timeType, ltimeType, constant(1, *timeType), constant(2, *ltimeType),
         semanticError("Invalid cast from 'ltime' to 'lint'.")},
        {"time * literal", genTypedMul, timeType, integerLiteralType, constant(1, *timeType),
         constant(2, *integerLiteralType),
         semanticError("Operation 'mul' is not overloaded for types '<integer literal>' and 'time'")},
        {"date + time", genTypedAdd, dateType, timeType, constant(1, *dateType), constant(2, *timeType),
         semanticError("Operation 'add' is not overloaded for types 'time' and 'date'")},
        {"time - dt", genTypedSub, timeType, dtType, constant(1, *timeType), constant(2, *dtType),
         semanticError("Operation 'sub' is not overloaded for types 'time' and 'dt'")},
        {"dt - tod", genTypedSub, dtType, todType, constant(1, *dtType), constant(2, *todType),
         semanticError("Operation 'sub' is not overloaded for types 'dt' and 'tod'")},
        {"dint / time", genTypedDiv, dintType, timeType, constant(1, *dintType), constant(2, *timeType),
         semanticError("Operation 'div' is not overloaded for types 'dint' and 'time'")},
        {"bool + int", genTypedAdd, boolType, intType, constant(1, *boolType), constant(2, *intType),
         semanticError("Types 'bool' and 'int' can not be combined")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(located(c.emit, *c.a, *c.b, c.ca, c.cb), c.listing);
    }
}

TEST(DateTimeArithmetic, ValuesOnTheMachine) {
    auto value = [](TypedEmitter emit, Type& a, Type& b, const Code& ca, const Code& cb) {
        Code out;
        emit(out, a, b, ca, cb, dtLoc);
        return int64_t(runWord(out));
    };
    // Midnights of two neighbouring days, so the expected differences are exactly 86400 seconds.
    const int64_t day = packUtcTime(UtcFields{2024, 3, 1}) * second;
    const int64_t nextDay = packUtcTime(UtcFields{2024, 3, 2}) * second;
    struct Case {
        const char* what;
        int64_t result;
        int64_t expected;
    };
    // Each result is computed while this table is being built, before the loop sets its trace, so
    // an emitter that throws ends the test before any row is compared. With a real divisor 1e9 /
    // 3.0 = 333333333.33 is rounded to 333333333; with an integer one -1e10 / -3 is a whole-number
    // division giving 3333333333.
    const std::vector<Case> cases = {
        {"T#1s * DINT#3", value(genTypedMul, *timeType, *dintType, constant(second, *timeType), constant(3, *dintType)),
         3 * second},
        {"DINT#3 * T#1s", value(genTypedMul, *dintType, *timeType, constant(3, *dintType), constant(second, *timeType)),
         3 * second},
        {"T#1s * REAL#1.5",
         value(genTypedMul, *timeType, *realType, constant(second, *timeType), realConstant(1.5, *realType)),
         1500000000},
        {"T#1s / LREAL#3.0",
         value(genTypedDiv, *timeType, *lrealType, constant(second, *timeType), realConstant(3.0, *lrealType)),
         333333333},
        // Halves of a nanosecond round away from zero.
        {"T#1ns * LREAL#2.5",
         value(genTypedMul, *timeType, *lrealType, constant(1, *timeType), realConstant(2.5, *lrealType)), 3},
        {"-T#1ns * LREAL#2.5",
         value(genTypedMul, *timeType, *lrealType, constant(-1, *timeType), realConstant(2.5, *lrealType)), -3},
        {"T#10s / DINT#4", value(genTypedDiv, *timeType, *dintType, constant(10 * second, *timeType),
                                 constant(4, *dintType)),
         2500000000},
        {"T#-10s / SINT#-3", value(genTypedDiv, *timeType, *sintType, constant(-10 * second, *timeType),
                                   constant(-3, *sintType)),
         3333333333},
        {"T#2s - T#500ms", value(genTypedSub, *timeType, *timeType, constant(2 * second, *timeType),
                                 constant(second / 2, *timeType)),
         1500000000},
        {"DT + T#1h", value(genTypedAdd, *dtType, *timeType, constant(day, *dtType), constant(3600 * second, *timeType)),
         day + 3600 * second},
        {"LTIME + TOD", value(genTypedAdd, *ltimeType, *todType, constant(5, *ltimeType), constant(7, *todType)), 12},
        {"DT - DT", value(genTypedSub, *dtType, *dtType, constant(nextDay, *dtType), constant(day, *dtType)),
         86400 * second},
        {"DATE - DATE", value(genTypedSub, *dateType, *dateType, constant(day, *dateType), constant(nextDay, *dateType)),
         -86400 * second},
        {"LDT - DT", value(genTypedSub, *ldtType, *dtType, constant(nextDay, *ldtType), constant(day + 1, *dtType)),
         86400 * second - 1},
        {"INT + DINT", value(genTypedAdd, *intType, *dintType, constant(-3, *intType), constant(100000, *dintType)),
         int32_t(99997)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, c.expected);
    }

    Code divide;
    // A zero divisor passes code generation and is reported only when the code runs. The position
    // in the message is that of dtLoc, which DivLint carries; the cast before it has no location.
    genTypedDiv(divide, *timeType, *dintType, constant(10 * second, *timeType), constant(0, *dintType), dtLoc);
    EXPECT_EQ(runCode(divide).error, "t.zel: 7.1-7.5: Division by zero");
}
