// Comparisons in the common type (pointers as addresses), NaN operands,
// the one-argument functions without widening, and their texts.
#include "FunctionsTestSupport.h"

#include <cmath>

using namespace KwKestoTest;

namespace {

Arg compareLit(int64_t v) { return constant(v, integerLiteralType); }
// A comparison leaves exactly 1 or 0 as its word, not just some nonzero value for true.
const Word yes = u64(1), no = u64(0);

} // namespace

TEST(IntrinsicCompare, ComparisonsOnTheMachine) {
    Intrinsics fn;
    const double nan = std::nan("");
    const Arg x = floating(1.0, lrealType), n = floating(nan, lrealType);
    // Widening keeps the sign: INT -1 stays -1 in DINT, where zero extension would give 65535 and
    // turn `lt` false. For UDINT the same -1 stands for 4294967295 and is greater than 1. With a
    // NaN operand each comparison is false except `ne`, so `le` can not be compiled as the
    // negation of `gt`: both are false here.
    expectCalls(fn, {
        {"two literals", "eq", {compareLit(1), compareLit(2)}, "bool", {no}},
        {"literals meet in REAL", "eq", {compareLit(1), floating(1.0, realLiteralType)}, "bool", {yes}},
        {"INT widened to DINT", "lt", {constant(-1, intType), constant(0, dintType)}, "bool", {yes}},
        {"TIME and LTIME", "eq", {constant(5, timeType), constant(5, ltimeType)}, "bool", {yes}},
        {"TRUE and 1 in BOOL", "eq", {constant(1, boolType), compareLit(1)}, "bool", {yes}},
        {"unsigned", "gt", {constant(-1, udintType), constant(1, udintType)}, "bool", {yes}},
        {"characters", "le", {constant('a', charType), constant('b', charType)}, "bool", {yes}},
        {"dates", "ge", {constant(5, dtType), constant(5, dtType)}, "bool", {yes}},
        {"NaN", "eq", {n, x}, "bool", {no}},
        {"NaN", "lt", {x, n}, "bool", {no}},
        {"NaN", "gt", {n, x}, "bool", {no}},
        {"NaN", "le", {n, n}, "bool", {no}},
        {"NaN", "ge", {x, n}, "bool", {no}},
        {"NaN", "ne", {n, n}, "bool", {yes}},
    });
    // The cast of the first operand stands before the second operand is pushed, while the first is
    // still on top of the stack.
    EXPECT_EQ(callListing(fn("lt"), {constant(1, intType), constant(2, dintType)}),
              "ConstInt 1\nCastIntDint \nConstDint 2\nLtDint \n");
    EXPECT_EQ(callListing(fn("eq"), {compareLit(1), compareLit(2)}), "ConstLiti 1\nConstLiti 2\nEqLiti \n");
}

TEST(IntrinsicCompare, PointersCompareAsAddresses) {
    Intrinsics fn;
    Type* pointer = intType->pointerType();
    // Takes the code of an ADDR constant and gives it a pointer type, so that chosen addresses can
    // be compared without a variable to point at.
    auto address = [&](int64_t a, Type* type) { return Arg{constant(a, addrType).value, Code(), type}; };
    expectCalls(fn, {
        {"equal", "eq", {address(40, pointer), address(40, pointer)}, "bool", {yes}},
        {"the null pointer", "eq", {address(40, pointer), address(0, nullPointerType)}, "bool", {no}},
        {"ordered", "lt", {address(40, pointer), address(41, pointer)}, "bool", {yes}},
    });
}

TEST(IntrinsicCompare, UnaryOnTheMachine) {
    Intrinsics fn;
    // Results stay within the width of their type: +128 has no place in SINT, so `abs` of -128
    // returns it unchanged, and `neg` of USINT 1 wraps to 255. BCD encoding of 255 in a BYTE keeps
    // the digits 5 and 5, hence 0x55. Decoding does not reject the digit A: 0x1A gives 1 * 10 + 10
    // = 20. For a BOOL `inv` is the logical not, for a BYTE it flips all 8 bits.
    expectCalls(fn, {
        {"a literal", "abs", {compareLit(-5)}, "<integer literal>", {s64(5)}},
        {"the most negative SINT", "abs", {constant(-128, sintType)}, "sint", {s8(-128)}},
        {"an unsigned wraps", "neg", {constant(1, usintType)}, "usint", {u64(255)}},
        {"a real literal", "sqrt", {floating(4.0, realLiteralType)}, "<real literal>", {f64(2.0)}},
        {"base 10", "log", {floating(100.0, lrealType)}, "lreal", {f64(2.0)}},
        {"natural", "ln", {floating(1.0, lrealType)}, "lreal", {f64(0.0)}},
        {"half away from zero", "round", {floating(2.5, lrealType)}, "lreal", {f64(3.0)}},
        {"half away from zero", "round", {floating(-2.5, realType)}, "real", {f32(-3.0f)}},
        {"logical not", "inv", {constant(1, boolType)}, "bool", {u64(0)}},
        {"complement", "inv", {constant(0x0F, byteType)}, "byte", {u64(0xF0)}},
        {"to BCD", "bcdencode", {constant(42, byteType)}, "byte", {u64(0x42)}},
        {"the last two digits", "bcdencode", {constant(255, byteType)}, "byte", {u64(0x55)}},
        {"from BCD", "bcddecode", {constant(0x1234, wordType)}, "word", {u64(1234)}},
        {"an invalid digit counts", "bcddecode", {constant(0x1A, byteType)}, "byte", {u64(20)}},
    });
    // The root of a negative number is NaN and no run-time error. NaN has many bit patterns and is
    // unequal to itself, so the word is turned back into a double and tested with isnan.
    CallOutcome root = callOutcome(fn("sqrt"), {floating(-1.0, lrealType)});
    EXPECT_EQ(root.error, "");
    // Stops the test here if the count is wrong, since the next line reads the first word.
    ASSERT_EQ(root.words.size(), 1u);
    EXPECT_TRUE(std::isnan(std::bit_cast<double>(root.words[0].bits)));
    EXPECT_EQ(callListing(fn("sqrt"), {floating(2.0, realLiteralType)}), "ConstLitr 2\nSqrtLitr \n");
}

TEST(IntrinsicCompare, CompileTimeTexts) {
    Intrinsics fn;
    TestProgram p;
    Arg u = p.variable("u", ulintType), l = p.variable("l", lintType), s1 = p.variable("s1", stringType);
    auto noOverload = [](const char* function, const char* type) {
        return semanticError(std::string("Function '") + function + "' is not overloaded for type '" + type + "'.");
    };
    // Comparisons are typed `bool` whatever their arguments are, so their rows name a type even
    // though compiling fails. The unary functions take their type from the argument and fail
    // already at typing, hence the empty type. ULINT and LINT do not meet because neither holds
    // the other's range: -1 is missing in one, 2^63 in the other.
    expectCalls(fn, {
        {"ULINT and LINT", "eq", {u, l}, "bool", {}, semanticError("Types 'ulint' and 'lint' can not be combined")},
        {"DATE and DT", "eq", {constant(0, dateType), constant(0, dtType)}, "bool", {},
         semanticError("Types 'date' and 'dt' can not be combined")},
        {"two strings", "eq", {s1, s1}, "bool", {}, noOverload("eq", "string[255]")},
        {"one argument", "eq", {l}, "bool", {},
         semanticError("Number of actual parameters (1) and number of formal parameters (2) do not match in "
                       "non-formal function call.")},
        {"an integer root", "sqrt", {compareLit(2)}, "", {}, noOverload("sqrt", "<integer literal>")},
        {"a literal complement", "inv", {compareLit(5)}, "", {}, noOverload("inv", "<integer literal>")},
        {"an INT complement", "inv", {constant(5, intType)}, "", {}, noOverload("inv", "int")},
    });
    AParamList empty;
    // Even without arguments the type of a comparison is known; `abs` has no argument to take a
    // type from.
    EXPECT_EQ(fn("eq").resultType(empty), boolType);
    EXPECT_EQ(callError(fn("abs"), empty), semanticError("Call of function 'abs' must be nonformal."));
}
