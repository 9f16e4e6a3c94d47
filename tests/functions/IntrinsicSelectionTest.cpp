// sel, mux, min, max and limit: results on the machine, the run-time
// selector check, and every compile-time text.
#include "FunctionsTestSupport.h"

using namespace KwKestoTest;

// Each row gives a label, the function, its arguments, the result type and the words left on the
// stack; rows that fail at run time leave the words empty and add the error text.
TEST(IntrinsicSelection, ResultsOnTheMachine) {
    Intrinsics fn;
    TestProgram p;
    Arg i = p.variable("i", intType);
    // The part shared by both selector errors; each row appends its own selector and range.
    const std::string outOfBounds = atCall + "Out of bounds. ";
    // Selectors count from 0: mux with 2 over 10, 20, 30 gives 30, and 3 lies outside 0..2. For
    // sel, min and max the values meet in their common type, so INT 3 and LREAL 1.5 yield an
    // LREAL. limit takes the type of its first argument instead: a DINT low bound with an INT
    // value of 5 gives the DINT 5, and INT 15 between 0 and 10 is cut to 10.
    expectCalls(fn, {
        {"FALSE picks the first", "sel", {constant(0, boolType), constant(10, intType), constant(20, intType)}, "int",
         {s16(10)}},
        {"TRUE picks the second", "sel", {constant(1, boolType), constant(10, intType), constant(20, intType)}, "int",
         {s16(20)}},
        {"a literal condition", "sel",
         {constant(1, integerLiteralType), constant(1, integerLiteralType), constant(2, integerLiteralType)},
         "<integer literal>", {s64(2)}},
        {"the common type", "sel", {constant(1, boolType), constant(3, intType), floating(1.5, lrealType)}, "lreal",
         {f64(1.5)}},
        {"selector 2", "mux", {constant(2, intType), constant(10, dintType), constant(20, dintType), constant(30, dintType)},
         "dint", {s32(30)}},
        {"selector 0 of one value", "mux", {constant(0, usintType), constant(7, intType)}, "int", {s16(7)}},
        {"selector past the values", "mux",
         {constant(3, intType), constant(10, dintType), constant(20, dintType), constant(30, dintType)}, "dint", {},
         outOfBounds + "3 exceeds range 0..2."},
        {"negative selector", "mux", {constant(-1, sintType), constant(10, dintType), constant(20, dintType)}, "dint",
         {}, outOfBounds + "-1 exceeds range 0..1."},
        {"the smallest in the common type", "min", {constant(3, intType), floating(1.5, lrealType)}, "lreal",
         {f64(1.5)}},
        {"the largest", "max", {constant(3, intType), constant(-4, intType), constant(9, intType)}, "int", {s16(9)}},
        {"one value", "min", {constant(-2, sintType)}, "sint", {s8(-2)}},
        {"above the limit", "limit", {constant(0, intType), constant(15, intType), constant(10, intType)}, "int",
         {s16(10)}},
        {"below the limit", "limit", {constant(0, intType), constant(-5, intType), constant(10, intType)}, "int",
         {s16(0)}},
        {"within, in the first type", "limit", {constant(0, dintType), constant(5, intType), constant(10, intType)},
         "dint", {s32(5)}},
    });
    // The values are evaluated whatever the selector: the call leaves one.
    EXPECT_EQ(callOutcome(fn("mux"), {i, text("a"), text("bc")}).words.size(), 256u);
}

// The chosen value has the smaller capacity, so it must be brought to the layout of the larger one
// before it is left as the result.
TEST(IntrinsicSelection, StringsOfTwoCapacities) {
    Intrinsics fn;
    TypeString s10(10), s20(20);
    CallOutcome out = callOutcome(fn("sel"), {constant(0, boolType), text("short", &s10), text("longer", &s20)});
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.type, "string[20]");
    // A string takes one word for each character of its capacity and one more for its length, so
    // string[20] has 21 words. The assertion stops the test before words[20] could be read out of
    // range.
    ASSERT_EQ(out.words.size(), 21u);
    // The length follows the characters: word 20 holds 5, the length of "short", and word 0 its
    // first letter. With the layout of string[10] the length would stand at word 10.
    EXPECT_EQ(out.words[20].bits, 5u);
    EXPECT_EQ(char(out.words[0].bits), 's');
}

// Pins the texts and also which complaint comes first when a call has more than one fault.
TEST(IntrinsicSelection, CompileTimeTexts) {
    Intrinsics fn;
    TestProgram p;
    // Variables serve as arguments where only the type matters; no row here gets as far as
    // running.
    Arg i = p.variable("i", intType), t = p.variable("t", timeType);
    const Arg one = constant(1, integerLiteralType);
    // A row can state a result type and an error together: the type of the values can be worked
    // out although the call is then refused, as for sel with an INT condition. It is empty where
    // no type results, for a wrong argument count or for INT beside a string. limit on strings
    // names Max and not Min, which fixes the order of its two steps. A literal low bound makes the
    // literal type the result type, and the INT variable can not be converted to that.
    expectCalls(fn, {
        {"an INT condition", "sel", {i, i, i}, "int", {},
         semanticError("Invalid implicit conversion from type 'int' to 'bool'.")},
        {"values that do not meet", "sel", {i, i, text("x")}, "", {},
         semanticError("Types 'int' and 'string[255]' can not be combined")},
        {"two arguments", "sel", {i, i}, "", {},
         semanticError("Number of actual parameters (2) and number of formal parameters (3) do not match in "
                       "non-formal function call.")},
        {"one argument", "mux", {i}, "", {}, semanticError("Number of actual parameters (1) must be at least 2.")},
        {"a literal selector", "mux", {one, i, i}, "int", {},
         semanticError("Expected integer-type for selector, but '<integer literal>' is given.")},
        {"a BOOL selector", "mux", {constant(1, boolType), i, i}, "int", {},
         semanticError("Expected integer-type for selector, but 'bool' is given.")},
        {"a TIME selector", "mux", {t, i, i}, "int", {}, semanticError("Invalid cast from 'time' to '<addr>'.")},
        {"an input that does not convert before a wrong selector", "mux", {one, text("a"), constant(1, charType)},
         "string[255]", {}, semanticError("Expected integer-type for selector, but '<integer literal>' is given.")},
        {"strings", "min", {text("a"), text("b")}, "string[255]", {},
         semanticError("Operation Min is not overloaded for given type.")},
        {"strings", "max", {text("a"), text("b")}, "string[255]", {},
         semanticError("Operation Max is not overloaded for given type.")},
        {"Max first", "limit", {text("a"), text("b"), text("c")}, "string[255]", {},
         semanticError("Operation Max is not overloaded for given type.")},
        {"the type of the literal low bound", "limit", {constant(0, integerLiteralType), i, constant(10, integerLiteralType)},
         "<integer literal>", {}, semanticError("Invalid implicit conversion from type 'int' to '<integer literal>'.")},
    });
    // An empty list has no call style yet, so it does not count as nonformal. All five functions
    // refuse it for that reason, and the text about the number of parameters does not appear.
    for (const char* name : {"mux", "min", "max", "sel", "limit"}) {
        SCOPED_TRACE(name);
        AParamList empty;
        EXPECT_EQ(callError(fn(name), empty),
                  semanticError(std::string("Call of function '") + name + "' must be nonformal."));
    }
}
