// len, mid, left, right and concat on the machine, their run-time bound
// errors at the call, and every compile-time text.
#include "FunctionsTestSupport.h"

using namespace KwKestoTest;

namespace {

// One expected text serves both outcomes, so a case can not say whether it means characters or an
// error; the error texts are long enough not to be mistaken for a result.
struct StringCase {
    const char* what;
    const char* function;
    std::vector<Arg> args;
    std::string result; // the characters, or the error text
};

// Runs the call and folds its outcome into one string: the error if there is one, otherwise the
// characters decoded from the words on the stack.
std::string stringResult(Function& f, const std::vector<Arg>& args) {
    CallOutcome out = callOutcome(f, args);
    // Has to come before the decoding, since a failed call leaves no complete string to decode.
    if (!out.error.empty())
        return out.error;
    // stringOnStack takes plain 64-bit values, so the bits are taken out of each Word first.
    std::vector<uint64_t> words;
    for (const Word& w : out.words)
        words.push_back(w.bits);
    return stringOnStack(words);
}

// Typed INT on purpose: a count of the integer literal type is refused at compile time, as the
// last test shows.
Arg integer(int64_t v) { return constant(v, intType); }

} // namespace

TEST(IntrinsicString, PiecesAndJoinsOnTheMachine) {
    Intrinsics fn;
    // left and right report their bound errors under the name 'Mid' as well, so one text serves
    // the failing rows of all three functions.
    const std::string mid = atCall + "Out of bounds in function 'Mid'.";
    const Arg abcdef = text("abcdef");
    TypeString s10(10);
    // Positions count from 1, and a piece may end at the last character at most: position + count
    // - 1 <= 6 for "abcdef". Position 7 with count 0 ends at 6 and gives an empty string, while
    // position 5 with count 3 would end at 7 and fails. concat does not fail on a long result but
    // cuts it: 200 + 100 characters keep all 200 of the first and 55 of the second, 255 in all.
    const std::vector<StringCase> cases = {
        {"from 2, 3 characters", "mid", {abcdef, integer(2), integer(3)}, "bcd"},
        {"none from the start", "mid", {abcdef, integer(1), integer(0)}, ""},
        {"none after the end", "mid", {abcdef, integer(7), integer(0)}, ""},
        {"position 0", "mid", {abcdef, integer(0), integer(1)}, mid},
        {"past the end", "mid", {abcdef, integer(5), integer(3)}, mid},
        {"a negative count", "mid", {abcdef, integer(1), integer(-1)}, mid},
        {"UDINT counts", "mid", {abcdef, constant(3, udintType), constant(2, udintType)}, "cd"},
        {"none", "left", {abcdef, integer(0)}, ""},
        {"two", "left", {abcdef, integer(2)}, "ab"},
        {"all", "left", {abcdef, integer(6)}, "abcdef"},
        {"one too many", "left", {abcdef, integer(7)}, mid},
        {"none", "right", {abcdef, integer(0)}, ""},
        {"two", "right", {abcdef, integer(2)}, "ef"},
        {"all", "right", {abcdef, integer(6)}, "abcdef"},
        {"one too many", "right", {abcdef, integer(7)}, mid},
        {"a short string", "right", {text("xyz", &s10), constant(1, usintType)}, "z"},
        {"three", "concat", {text("ab"), text(""), text("cde")}, "abcde"},
        {"characters join strings", "concat", {constant('a', charType), text("bc")}, "abc"},
        {"one", "concat", {text("x")}, "x"},
        {"cut to 255", "concat", {text(std::string(200, 'a')), text(std::string(100, 'b'))},
         std::string(200, 'a') + std::string(55, 'b')},
    };
    for (const StringCase& c : cases) {
        // Labels such as "none" and "two" occur for several functions, so the trace puts the
        // function's name in front.
        SCOPED_TRACE(std::string(c.function) + ": " + c.what);
        EXPECT_EQ(stringResult(fn(c.function), c.args), c.result);
    }
}

// len yields the integer literal type, hence the 64-bit words. It counts the characters in use and
// not the capacity: "abc" in a string[10] gives 3.
TEST(IntrinsicString, LengthAndWideStrings) {
    Intrinsics fn;
    TypeString s10(10);
    expectCalls(fn, {
        {"of a short string", "len", {text("abc", &s10)}, "<integer literal>", {s64(3)}},
        {"of a wide character", "len", {constant('w', wcharType)}, "<integer literal>", {s64(1)}},
        {"of nothing", "len", {text("")}, "<integer literal>", {s64(0)}},
    });
    // Wide strings keep the layout of narrow ones, one word for each of 255 characters and one for
    // the length, which makes 256 words.
    CallOutcome wide = callOutcome(fn("mid"), {text("wxyz", wstringType), integer(2), integer(2)});
    EXPECT_EQ(wide.type, "wstring[255]");
    EXPECT_EQ(wide.words.size(), 256u);
    EXPECT_EQ(callOutcome(fn("concat"), {text("w", wstringType), constant('v', wcharType)}).type, "wstring[255]");
}

// The same helper works for refused calls, because callOutcome returns compile-time texts through
// the error field too.
TEST(IntrinsicString, CompileTimeTexts) {
    Intrinsics fn;
    TestProgram p;
    Arg t = p.variable("t", timeType);
    // One step above the 255 capacity of the default string is enough to be refused by concat; 300
    // is well past it.
    TypeString s300(300);
    // For concat the first argument decides between narrow and wide, so the text names string or
    // wstring according to what came first. len refuses a CHAR with a text about wstring[255],
    // although it accepts a WCHAR. The integer literal type is refused as a count while INT, USINT
    // and UDINT are accepted on the machine above.
    const std::vector<StringCase> cases = {
        {"a character", "len", {constant('c', charType)},
         semanticError("Invalid implicit conversion from type 'char' to 'wstring[255]'.")},
        {"a literal count", "left", {text("a"), constant(1, integerLiteralType)},
         semanticError("Expected integer, but '<integer literal>' is given.")},
        {"a duration count", "left", {text("a"), t}, semanticError("Invalid cast from 'time' to '<addr>'.")},
        {"a literal count", "mid", {text("a"), integer(1), constant(1, integerLiteralType)},
         semanticError("Expected integer, but '<integer literal>' is given.")},
        {"a character", "mid", {constant('c', charType), integer(1), integer(1)},
         semanticError("First parameter must be of type string or wstring.")},
        {"a character", "right", {constant('c', charType), integer(1)},
         semanticError("First parameter must be of type string or wstring.")},
        {"two arguments", "mid", {text("a"), integer(1)},
         semanticError("Number of actual parameters (2) and number of formal parameters (3) do not match in "
                       "non-formal function call.")},
        {"wide after narrow", "concat", {text("a"), text("b", wstringType)},
         semanticError("Parameters must all be of type string.")},
        {"narrow after wide", "concat", {text("a", wstringType), text("b")},
         semanticError("Parameters must all be of type wstring.")},
        {"an integer", "concat", {integer(1)},
         semanticError("Parameter must be of type string or wstring char or wchar.")},
        {"a string above 255", "concat", {text("a", &s300)},
         semanticError("Parameter must be of type string or wstring char or wchar.")},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(std::string(c.function) + ": " + c.what);
        EXPECT_EQ(stringResult(fn(c.function), c.args), c.result);
    }
    // With no argument the list is neither formal nor nonformal, and that is reported ahead of any
    // check of types or counts.
    for (const char* name : {"len", "mid", "left", "right", "concat"}) {
        AParamList empty;
        EXPECT_EQ(callError(fn(name), empty),
                  semanticError(std::string("Call of function '") + name + "' must be nonformal."));
    }
}
