// Text from files as messages and the log show it: control bytes and bytes
// outside valid UTF-8 as "\xHH", the layout characters and valid UTF-8 kept.
#include <gtest/gtest.h>

#include <string>

#include "base/TextEscape.h"

using namespace KwKesto;

// An invalid sequence is escaped byte by byte: E2 82 before an x gives two escapes, and the x is
// kept. C2 85 is well-formed but encodes the control U+0085, so both its bytes are escaped; U+00A0
// is the first character kept after that range.
TEST(TextEscape, ControlsAndInvalidBytesAreEscapedLayoutAndUtf8Kept) {
    struct Case {
        const char* what;
        // A std::string can hold the NUL row, built with its length of 3. The literal "\xFF"
        // "a\x80" is split because a is a hexadecimal digit and would otherwise join the escape.
        std::string text;
        std::string shown;
    } cases[] = {
        {"layout characters", "a\tb\r\nc", "a\tb\r\nc"},
        {"a NUL does not end the text", std::string("a\0b", 3), "a\\x00b"},
        {"a terminal sequence", "\x1b[2J\x07", "\\x1B[2J\\x07"},
        {"DEL", "\x7f", "\\x7F"},
        {"two, three and four bytes", "\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a C1 control", "\xC2\x85", "\\xC2\\x85"},
        {"the first character after the C1 range", "\xC2\xA0", "\xC2\xA0"},
        {"a lone byte from 128", "\xFF" "a\x80", "\\xFFa\\x80"},
        {"an overlong form", "\xC0\xAF", "\\xC0\\xAF"},
        {"an overlong three-byte form", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
        {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"a sequence cut by the end", "a\xE2\x82", "a\\xE2\\x82"},
        {"a sequence cut by another character", "\xE2\x82x", "\\xE2\\x82x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escapedText(c.text), c.shown) << c.what;
}
