// The conversion standard functions: rounding of to_ and <from>_to_,
// truncation, BCD, the argument types each accepts, every catalogue entry
// compiled for its own source type, and the texts of the failures.
#include "FunctionsTestSupport.h"

#include "functions/IntrinsicCatalogue.h"
#include "functions/IntrinsicConversion.h"

using namespace KwKestoTest;

namespace {

// Nanoseconds in a day, 86400000000000. The LL suffixes make the product 64 bits wide; it would
// overflow a 32-bit int.
constexpr int64_t day = 86400LL * 1000000000LL;

// This form has no full stop: the call already has the type of its target, and the overload is
// found missing only when the call is compiled.
std::string noOverload(const char* function, const char* type) {
    return semanticError(std::string("Function '") + function + "' is not overloaded for type '" + type + "'");
}

} // namespace

TEST(IntrinsicConversion, RoundingTruncationAndBcdOnTheMachine) {
    Intrinsics fn;
    // The halves are exact in binary, so 2.5 to 3 and -2.5 to -3 show ties going away from zero,
    // not to the even neighbour. A BCD byte holds a decimal digit in each half: 42 becomes 0x42,
    // which is 66 as a plain number. Narrowing keeps the low bits: 300 - 256 = 44 in SINT. A DT of
    // three days and 5 ns splits into its midnight, 3 * day, and the time of day, 5.
    expectCalls(fn, {
        {"rounds half away from zero", "real_to_int", {floating(2.5, realType)}, "int", {s16(3)}},
        {"rounds half away from zero", "real_to_int", {floating(-2.5, realType)}, "int", {s16(-3)}},
        {"rounds", "to_dint", {floating(-7.5, lrealType)}, "dint", {s32(-8)}},
        {"truncates", "real_trunc_int", {floating(2.5, realType)}, "int", {s16(2)}},
        {"truncates", "real_trunc_int", {floating(-2.5, realType)}, "int", {s16(-2)}},
        {"truncates a REAL", "trunc_int", {floating(2.5, realType)}, "int", {s16(2)}},
        {"truncates an LREAL", "trunc_int", {floating(-2.7, lrealType)}, "int", {s16(-2)}},
        {"a real literal widens to LREAL", "lreal_trunc_ulint", {floating(2.9, realLiteralType)}, "ulint", {u64(2)}},
        {"a literal to BCD", "int_to_bcd_byte", {constant(42, integerLiteralType)}, "byte", {u64(0x42)}},
        {"from BCD", "byte_bcd_to_int", {constant(0x42, byteType)}, "int", {s16(42)}},
        {"a BOOL widens to BYTE", "byte_bcd_to_int", {constant(1, boolType)}, "int", {s16(1)}},
        {"by argument type", "bcd_to_int", {constant(0x1234, wordType)}, "int", {s16(1234)}},
        {"by argument type", "to_bcd_word", {constant(1234, uintType)}, "word", {u64(0x1234)}},
        {"a real literal", "to_real", {floating(1.5, realLiteralType)}, "real", {f32(1.5f)}},
        {"the midnight of its day", "dt_to_date", {constant(3 * day + 5, dtType)}, "date", {s64(3 * day)}},
        {"the time of its day", "to_tod", {constant(3 * day + 5, ldtType)}, "tod", {s64(5)}},
        {"wide to narrow", "lint_to_sint", {constant(300, lintType)}, "sint", {s8(44)}},
        {"a character from a string", "to_char", {text("xy")}, "char", {u64('x')}},
        {"the same code", "char_to_wchar", {constant(65, charType)}, "wchar", {u64(65)}},
    });
}

TEST(IntrinsicConversion, InstructionsEmitted) {
    Intrinsics fn;
    // A conversion to the argument's own type adds no instruction for INT.
    EXPECT_EQ(callListing(fn("to_int"), {constant(5, intType)}), "ConstInt 5\n");
    // The cast alone truncates, as the next listing shows; the rounding instruction before it is
    // the whole difference between `real_to_int` and `real_trunc_int`.
    EXPECT_EQ(callListing(fn("real_to_int"), {floating(1.0, realType)}), "ConstReal 1\nRoundReal \nCastRealInt \n");
    EXPECT_EQ(callListing(fn("real_trunc_int"), {floating(1.0, realType)}), "ConstReal 1\nCastRealInt \n");
    // The value is cast to the target's width first and encoded there, so the encoder works on a
    // BYTE and not on the INT.
    EXPECT_EQ(callListing(fn("int_to_bcd_byte"), {constant(1, intType)}), "ConstInt 1\nCastIntByte \nBcdEncodeByte \n");
    // A STRING to STRING still reshapes the value.
    EXPECT_NE(callListing(fn("to_string"), {text("a")}).find("CastStr 255 255"), std::string::npos);
}

TEST(IntrinsicConversion, ArgumentTypesRefused) {
    Intrinsics fn;
    TestProgram p;
    Arg x = p.variable("x", intType);
    // The result type is the target's and does not depend on the argument, so each row names it
    // although the call fails. The text depends on how the source is chosen: families that go by
    // the argument report a missing overload, functions with a fixed source type report the
    // implicit conversion to it, and `to_int` reports the cast.
    expectCalls(fn, {
        {"no REAL overload for a real literal", "trunc_int", {floating(1.0, realLiteralType)}, "int", {},
         noOverload("trunc_int", "<real literal>")},
        {"no literal overload", "to_bcd_byte", {constant(1, integerLiteralType)}, "byte", {},
         noOverload("to_bcd_byte", "<integer literal>")},
        {"bit strings only", "bcd_to_int", {constant(1, integerLiteralType)}, "int", {},
         noOverload("bcd_to_int", "<integer literal>")},
        {"USINT is no BYTE", "byte_bcd_to_int", {constant(1, usintType)}, "int", {},
         semanticError("Invalid implicit conversion from type 'usint' to 'byte'.")},
        {"LREAL does not narrow to REAL", "real_trunc_int", {floating(1.0, lrealType)}, "int", {},
         semanticError("Invalid implicit conversion from type 'lreal' to 'real'.")},
        {"a real literal to an integer", "to_int", {floating(1.0, realLiteralType)}, "int", {},
         semanticError("Invalid cast from '<real literal>' to 'int'.")},
        {"a duration to an integer", "to_int", {constant(1, timeType)}, "int", {},
         semanticError("Invalid cast from 'time' to 'int'.")},
        {"two arguments", "to_int", {x, x}, "int", {},
         semanticError("Number of actual parameters (2) and number of formal parameters (1) do not match in "
                       "non-formal function call.")},
    });
    // The call's form is checked when it compiles, not when it is typed.
    for (bool withArgument : {true, false}) {
        AParamList call;
        // The first pass gives the argument by name, the second leaves the list empty; both are
        // typed as INT and then refused with the same text.
        if (withArgument)
            call.addFormalInput("in", x.value, x.type, x.address);
        EXPECT_EQ(fn("to_int").resultType(call), intType);
        EXPECT_EQ(semanticErrorText([&] { fn("to_int").compileCall(call, callRange); }),
                  semanticError("Call of function 'to_int' must be nonformal."));
    }
}

// Every conversion of the catalogue compiles for an argument of its source
// type (the overload types for the by-argument families) and runs.
TEST(IntrinsicConversion, EveryEntryCompilesForItsSourceType) {
    Intrinsics fn;
    int checked = 0;
    for (const IntrinsicEntry& entry : intrinsicCatalogue()) {
        // The pointer form of dynamic_cast yields null for functions that are not conversions, and
        // these are skipped.
        auto* conversion = dynamic_cast<FunctionIntrinsicConversion*>(&fn(entry.name));
        if (!conversion)
            continue;
        std::vector<Type*> sources;
        // A fixed source type is the only one tried; the overloads of the entry supply the sources
        // only where `from()` is null.
        if (conversion->from())
            sources.push_back(conversion->from());
        for (const IntrinsicOverload& o : entry.overloads)
            if (!conversion->from())
                sources.push_back(intrinsicType(o.kind));
        // An entry with neither a fixed source nor overloads would otherwise run no check at all,
        // so its own target type serves as the source.
        if (sources.empty())
            sources.push_back(conversion->to()); // to_<type> of its own type
        for (Type* source : sources) {
            SCOPED_TRACE(entry.name + " of " + source->name());
            // Strings need a text argument; the number 1 serves for the other types.
            Arg arg = source->isString() || source->isWstring() ? text("a", source) : constant(1, source);
            CallOutcome out = callOutcome(*conversion, {arg});
            EXPECT_EQ(out.error, "");
            EXPECT_EQ(out.type, conversion->to()->name());
            EXPECT_EQ(out.words.size(), conversion->to()->size());
            ++checked;
        }
    }
    // Counts the pairs of entry and source type, 409 in total, not the entries. Without it,
    // conversions skipped by the cast above would go unnoticed. A new conversion or a new overload
    // has to be added to the sum.
    EXPECT_EQ(checked, 27 + 222 + 16 + 8 * 2 + 64 + 8 * 4 + 4 * 8);
}
