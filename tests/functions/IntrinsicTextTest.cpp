// print and tostring: the exact texts of values of every family, no
// separators, the 255-character cut, formal arguments ignored, and the
// types without an overload.
#include "FunctionsTestSupport.h"

using namespace KwKestoTest;

namespace {

// Date and time values are given in nanoseconds, and this is one second of them.
constexpr int64_t textSecond = 1000000000;

// Compiles and runs one print call and returns what reached standard output. print has no result,
// so its type is void and the stack must be empty afterwards.
std::string printed(Function& print, const std::vector<Arg>& args) {
    auto call = positional(args);
    Compiled c = compileCallOf(print, *call);
    EXPECT_EQ(c.type, voidType);
    TestProgram p;
    // Created just before the run, so that it holds only the output of the program, and read
    // before it goes out of scope.
    StdoutCapture capture;
    EXPECT_EQ(p.run(c.code), "");
    EXPECT_TRUE(p.stack().empty());
    return capture.text();
}

// Takes a finished argument list, not a vector of Arg, so that empty and formal lists can be
// passed as well. The text is read from the stack, where the call leaves it as a string.
std::string converted(Function& tostring, AParamList& call) {
    Compiled c = compileCallOf(tostring, call);
    EXPECT_EQ(c.type, stringType);
    TestProgram p;
    EXPECT_EQ(p.run(c.code), "");
    return stringOnStack(p.stack());
}

} // namespace

TEST(IntrinsicText, ExactTexts) {
    Intrinsics fn;
    const int64_t march5 = 1709596800 * textSecond; // 2024-03-05 00:00:00
    struct TextCase {
        const char* what;
        std::vector<Arg> args;
        std::string text;
    };
    TypeString s10(10);
    // USINT -1 is stored as 255, so it prints as 255 directly after -5. The duration of -1500
    // million nanoseconds is -1.5 seconds. 3723 seconds are 1 h 2 min 3 s, and the extra 5
    // nanoseconds show in the ninth decimal. Bit strings print as lower-case hexadecimal without a
    // prefix.
    const std::vector<TextCase> cases = {
        {"two digits without separator", {constant(1, integerLiteralType), constant(2, integerLiteralType)}, "12"},
        {"a string and a real", {text("ab"), floating(2.5, realLiteralType)}, "ab2.500000"},
        {"signed and unsigned", {constant(-5, intType), constant(-1, usintType)}, "-5255"},
        {"bit strings in hexadecimal", {constant(1, boolType), constant(0xAB, wordType)}, "1ab"},
        {"a duration", {constant(-1500 * 1000000LL, timeType)}, "-1.500000000"},
        {"a date", {constant(march5, dateType)}, "2024-03-05 (+0)"},
        {"a date and time", {constant(march5 + 3723 * textSecond + 5, ldtType)}, "2024-03-05-01:02:03.000000005"},
        {"a time of day", {constant(3723 * textSecond, todType)}, "01:02:03.000000000"},
        {"characters", {constant('x', charType), constant('y', wcharType)}, "xy"},
        {"a short string and a wide one", {text("abc", &s10), text("w", wstringType)}, "abcw"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Both functions must produce the same characters, so each case is checked once on the
        // output and once on the stack.
        EXPECT_EQ(printed(fn("print"), c.args), c.text);
        auto call = positional(c.args);
        EXPECT_EQ(converted(fn("tostring"), *call), c.text);
    }
}

TEST(IntrinsicText, EdgesOfTheCallAndOfTheText) {
    Intrinsics fn;
    AParamList none;
    EXPECT_EQ(converted(fn("tostring"), none), "");
    EXPECT_EQ(printed(fn("print"), {}), "");
    // 300 characters go in and 255 come out: all 200 of the first string and 55 of the second.
    auto longer = positional({text(std::string(200, 'a')), text(std::string(100, 'b'))});
    EXPECT_EQ(converted(fn("tostring"), *longer), std::string(200, 'a') + std::string(55, 'b'));
    // Formal arguments are not looked at: print emits nothing, tostring
    // only its empty string.
    AParamList formal;
    Arg one = constant(1, intType);
    formal.addFormalInput("x", one.value, one.type, one.address);
    EXPECT_EQ(compileCallOf(fn("print"), formal).code.toString(), "");
    EXPECT_EQ(converted(fn("tostring"), formal), "");

    // The type's name in the expected error lists green before red, although red is added first.
    TypeEnum colours(dintType);
    colours.addValue("red");
    colours.addValue("green");
    Arg red = {colours.findValue("red")->valueCode(SourceRange()), Code(), &colours};
    for (const char* name : {"print", "tostring"}) {
        // The INT in front has an overload, so the error can only come from the second argument:
        // the check must go through the whole list.
        auto call = positional({one, red});
        EXPECT_EQ(callError(fn(name), *call),
                  semanticError(std::string("Function '") + name + "' is not overloaded for type '(green,red)'."));
    }
}
