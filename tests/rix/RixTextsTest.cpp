// Texts of Rix states, transmission modes, error codes and HRESULT values,
// and the text copy.
#include "rix/RixErrors.h"
#include "rix/RixTexts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace KwKesto;

namespace {

// Narrow and wide forms agree; null stays null.
void expectText(const char* narrow, const wchar_t* wide, const char* expected) {
    // Both forms must be null here. The early return matters because the string built from
    // expected below would otherwise be built from null.
    if (expected == nullptr) {
        EXPECT_EQ(narrow, nullptr);
        EXPECT_EQ(wide, nullptr);
        return;
    }
    // A failed ASSERT leaves just this helper, and that is enough to keep a null pointer away from
    // the comparisons below; the caller's loop goes on with its next case.
    ASSERT_NE(narrow, nullptr);
    ASSERT_NE(wide, nullptr);
    EXPECT_STREQ(narrow, expected);
    const std::string text(expected);
    // Widens character by character, which holds as long as the expected texts are plain ASCII.
    EXPECT_EQ(std::wstring(wide), std::wstring(text.begin(), text.end()));
}

TEST(RixTexts, StateAndTransmissionModeNames) {
    enum Kind { state, mode };
    // A value without a name of its own has three possible outcomes, and the rows pin where each
    // applies: null (states 17 and 19, modes 11 and 31), an empty text (modes 5, 7 and 9), or the
    // name of value 0 (state 20 and mode 32, and negative values).
    const struct {
        Kind kind;
        int32_t value;
        const char* text;
    } cases[] = {{state, 0, "INVALID"},     {state, 1, "IDLE"},    {state, 5, "RUN"},
                 {state, 9, "POWERFAILURE"}, {state, 16, "RECONFIG"}, {state, 17, nullptr},
                 {state, 19, nullptr},       {state, 20, "INVALID"}, {state, 25, "INVALID"},
                 {state, -1, "INVALID"},     {mode, 0, "NOTRANS"},  {mode, 3, "SERVERCYCLE"},
                 {mode, 4, "SERVERONCHANGE"}, {mode, 5, ""},         {mode, 7, ""},
                 {mode, 9, ""},              {mode, 10, "CLIENT1REQ"}, {mode, 11, nullptr},
                 {mode, 31, nullptr},        {mode, 32, "NOTRANS"}, {mode, 40, "NOTRANS"},
                 {mode, -3, "NOTRANS"}};
    for (const auto& c : cases) {
        // The parentheses are needed: + binds tighter than ?:, so without them the number would be
        // joined to the second text alone.
        SCOPED_TRACE((c.kind == state ? "state " : "mode ") + std::to_string(c.value));
        if (c.kind == state)
            expectText(RixStateText(c.value), RixStateTextW(c.value), c.text);
        else
            expectText(RixTransModeText(c.value), RixTransModeTextW(c.value), c.text);
    }
}

TEST(RixTexts, ErrorCodesAndHResults) {
    const struct {
        uint32_t code;
        const char* text;
    } codes[] = {{0, ""},
                 {RIXERR_GENERIC, "generic error"},
                 {RIXERR_SRVNOTSUPP, "service is not supported by server"},
                 {RIXERR_SYNTAX, "syntax error in comand or file"},
                 {RIXERR_SYMBOLNOTACTIVE, "symbol not active -> release handle and try again"},
                 {0x724, ""}, // inside the range, no text
                 {RIXERR_WRONGPLATFORM, "wrong platform level"},
                 {RIXERR_CLIENTTIMEOUT, ""},
                 {RIXERR_LOCKTIMEOUT, ""}};
    for (const auto& c : codes) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(RixErrorText(c.code), c.text);
        // An error code wrapped into an HRESULT must give the same text as the bare code, the
        // empty one included.
        EXPECT_STREQ(RixHResultText(rixHresult(c.code)), c.text);
    }
    // The code sits in the low 16 bits: 1793 is 0x0701, below the fixed upper half 0x9811.
    EXPECT_EQ(rixHresult(RIXERR_SRVNOTSUPP), 0x98110701u);
    const struct {
        uint32_t value;
        const char* text;
    } values[] = {{0x98110708, "device is busy"},
                  {0x9811073B, ""},
                  {0x80004001, "E_NOTIMPL: Not implemented"},
                  {0x80004005, "E_FAIL: Unspecified error"},
                  {0x8000FFFF, "E_UNEXPECTED: Catastrophic failure"},
                  {0x80070057, "E_INVALIDARG: One or more arguments are invalid"},
                  {0x80004006, ""}};
    for (const auto& v : values) {
        SCOPED_TRACE(v.value);
        EXPECT_STREQ(RixHResultText(v.value), v.text);
    }
}

TEST(RixTexts, StrDup) {
    const struct {
        const char* text;
        uint8_t emptyInsteadOfNull;
        const char* expected;
    } cases[] = {{"abc", 0, "abc"}, {"abc", 1, "abc"}, {"", 0, nullptr}, {"", 1, ""}, {nullptr, 0, nullptr},
                 {nullptr, 1, ""}};
    for (const auto& c : cases) {
        char* copy = RixStrDup(c.text, c.emptyInsteadOfNull);
        if (c.expected == nullptr) {
            EXPECT_EQ(copy, nullptr);
        } else {
            ASSERT_NE(copy, nullptr);
            EXPECT_STREQ(copy, c.expected);
            // The result must be a new block even for an empty text, since the caller frees it.
            EXPECT_NE(copy, c.text);
        }
        // Runs for the null cases too, where free does nothing. A copy that fails the ASSERT above
        // is null, so leaving early leaks nothing.
        std::free(copy);
    }
}

} // namespace
