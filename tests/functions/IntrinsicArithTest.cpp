// The arithmetic, bitwise and shift functions: common types, left-to-right
// combination, results and run-time errors on the machine (at the call's
// range), and the two texts of a missing overload.
#include "FunctionsTestSupport.h"

#include <numbers>

using namespace KwKestoTest;

namespace {

// A literal gives way to a typed partner: beside a DINT it is cast to DINT, while two literals
// stay in the literal type and yield a 64-bit word.
Arg lit(int64_t v) { return constant(v, integerLiteralType); }

// With the full stop the text is raised while the call is typed, so the rows that expect it have
// an empty type. Without it the call already had its type and fails when compiled, so those rows
// name the type too.
std::string noOverload(const char* function, const char* type, bool fullStop) {
    return semanticError(std::string("Function '") + function + "' is not overloaded for type '" + type + "'" +
                         (fullStop ? "." : ""));
}

} // namespace

// A row that stops the run expects no words but still a type, because typing succeeds before the
// machine meets the zero divisor or the negative distance.
TEST(IntrinsicArith, ResultsOnTheMachine) {
    Intrinsics fn;
    // SINT sums wrap at 8 bits: 100 + 27 + 1 = 128 becomes -128. Division cuts toward zero and the
    // remainder matches it: -3 * 2 + -1 = -7. Rotations take the distance modulo the width, so 9
    // on a BYTE is 1: 0x81 becomes 0x02 and its top bit returns as bit 0, giving 0x03. Shifts do
    // not reduce it: 8 on a BYTE or 64 on an LWORD leaves 0, which a bare C++ shift by 64 would
    // not guarantee.
    expectCalls(fn, {
        {"two literals", "add", {lit(1), lit(2)}, "<integer literal>", {s64(3)}},
        {"INT and REAL meet in REAL", "add", {constant(2, intType), floating(0.5, realType)}, "real", {f32(2.5f)}},
        {"DINT and REAL meet in LREAL", "add", {constant(2, dintType), floating(0.5, realType)}, "lreal", {f64(2.5)}},
        {"left to right", "sub", {constant(10, intType), constant(3, intType)}, "int", {s16(7)}},
        {"three", "add", {constant(100, sintType), constant(27, sintType), constant(1, sintType)}, "sint",
         {s8(-128)}},
        {"four", "mul", {lit(2), lit(3), lit(4), lit(5)}, "<integer literal>", {s64(120)}},
        {"one is itself", "add", {constant(5, uintType)}, "uint", {u64(5)}},
        {"truncating", "div", {lit(-7), lit(2)}, "<integer literal>", {s64(-3)}},
        {"sign of the dividend", "mod", {lit(-7), lit(2)}, "<integer literal>", {s64(-1)}},
        {"a real power", "expt", {floating(2.0, realLiteralType), lit(3)}, "real", {f32(8.0f)}},
        {"y first", "atan2", {floating(1.0, lrealType), floating(0.0, lrealType)}, "lreal",
         {f64(std::numbers::pi / 2)}},
        {"BYTE or WORD", "or", {constant(0x0F, byteType), constant(0x0F00, wordType)}, "word", {u64(0x0F0F)}},
        {"logical", "xor", {constant(1, boolType), constant(1, boolType)}, "bool", {u64(0)}},
        {"literals", "and", {lit(6), lit(3)}, "<integer literal>", {s64(2)}},
        {"a division by zero", "div", {constant(1, dintType), constant(0, dintType)}, "dint", {},
         atCall + "Division by zero"},
        {"a modulo by zero", "mod", {constant(1, udintType), constant(0, udintType)}, "udint", {},
         atCall + "Modulo by zero"},
        {"into the sign bit", "shl", {constant(1, byteType), constant(7, intType)}, "byte", {u64(128)}},
        {"out of the width", "shl", {constant(1, byteType), constant(8, intType)}, "byte", {u64(0)}},
        {"by 64", "shr", {constant(-1, lwordType), constant(64, intType)}, "lword", {u64(0)}},
        {"a DINT distance", "shr", {constant(0x80, byteType), constant(3, dintType)}, "byte", {u64(0x10)}},
        {"a literal distance", "rol", {constant(0x81, byteType), lit(1)}, "byte", {u64(0x03)}},
        {"by 9 is by 1", "rol", {constant(0x81, byteType), lit(9)}, "byte", {u64(0x03)}},
        {"right", "ror", {constant(1, wordType), lit(1)}, "word", {u64(0x8000)}},
        {"a double word", "rol", {constant(0x80000001, dwordType), lit(4)}, "dword", {u64(0x18)}},
        {"by the width", "rol", {constant(0x1234, lwordType), lit(64)}, "lword", {u64(0x1234)}},
        {"a negative distance", "shl", {constant(1, byteType), constant(-1, intType)}, "byte", {},
         atCall + "Invalid negative shift-distance (-1)."},
    });
}

TEST(IntrinsicArith, CompileTimeTexts) {
    Intrinsics fn;
    TestProgram p;
    Arg r = p.variable("r", realType), s = p.variable("s", stringType), t = p.variable("t", timeType);
    // The type of `shl` follows the shifted value, so a TIME distance still gives `byte` and is
    // refused at the cast to INT. `sub` takes exactly two arguments, whereas `add` and `mul` also
    // combine three or four.
    expectCalls(fn, {
        {"a string", "add", {s}, "", {}, noOverload("add", "string[255]", true)},
        {"a REAL", "and", {r}, "", {}, noOverload("and", "real", true)},
        {"a REAL, when compiled", "mod", {r, floating(2.0, realLiteralType)}, "real", {},
         noOverload("mod", "real", false)},
        {"integers", "expt", {lit(2), lit(3)}, "<integer literal>", {}, noOverload("expt", "<integer literal>", false)},
        {"a literal value", "shl", {lit(5), lit(1)}, "", {}, noOverload("shl", "<integer literal>", true)},
        {"a time distance", "shl", {constant(1, byteType), t}, "byte", {},
         semanticError("Invalid cast from 'time' to 'int'.")},
        {"three", "sub", {lit(1), lit(2), lit(3)}, "", {},
         semanticError("Number of actual parameters (3) and number of formal parameters (2) do not match in "
                       "non-formal function call.")},
        {"values that do not meet", "add", {r, t}, "", {}, semanticError("Types 'real' and 'time' can not be combined")},
    });
    // An empty list does not count as nonformal, so the form is refused before the number of
    // arguments matters.
    for (const char* name : {"sub", "add", "shl"}) {
        AParamList empty;
        EXPECT_EQ(callError(fn(name), empty),
                  semanticError(std::string("Call of function '") + name + "' must be nonformal."));
    }
    // An argument without a type passes the check of the form and fails afterwards, at the search
    // for a common type.
    AParamList typeless;
    typeless.addNonformal(Code(), nullptr, Code());
    EXPECT_EQ(callError(fn("add"), typeless), semanticError("No common type for given parameters."));
}

TEST(IntrinsicArith, CodeOfACall) {
    Intrinsics fn;
    TestProgram p;
    // The order of declaration fixes the addresses in the listings: i is at 1, r at 2, d at 3. A
    // variable declared before them would shift the expected ConstLint operands.
    Arg i = p.variable("i", intType), r = p.variable("r", realType), d = p.variable("d", dintType);
    const std::string loads = "Ld 1\n";
    // The INT is converted to REAL before the instruction of REAL.
    EXPECT_EQ(callListing(fn("add"), {i, r}), "ConstLint 1\n" + loads + "CastIntReal \nConstLint 2\n" + loads +
                                                  "AddReal \n");
    // Three arguments: (a + b) + c, each converted to the common type.
    EXPECT_EQ(callListing(fn("add"), {i, d, lit(1)}), "ConstLint 1\n" + loads + "CastIntDint \nConstLint 3\n" + loads +
                                                          "AddDint \nConstLiti 1\nCastLitiDint \nAddDint \n");
    // Two literals are neither cast nor folded into one constant; the addition stays in the code.
    EXPECT_EQ(callListing(fn("add"), {lit(1), lit(2)}), "ConstLiti 1\nConstLiti 2\nAddLiti \n");
    EXPECT_EQ(callListing(fn("add"), {i}), "ConstLint 1\n" + loads);
}
