/*
 * Checks the text of a SourceRange, which has the form "file: line.column-line.column", or "?"
 * when the range is not valid. The pos helper builds the end positions for a table of expected
 * texts. The last test copies a range and lets the original and its name string go out of scope,
 * so the copy must not depend on them.
 */
#include <gtest/gtest.h>

#include "base/SourceRange.h"

using namespace KwKesto;

namespace {

SourcePosition pos(const char* file, uint32_t line, uint32_t column) {
    SourcePosition p;
    p.file = file;
    p.line = line;
    p.column = column;
    return p;
}

} // namespace

TEST(SourceRange, Texts) {
    struct Case {
        SourceRange range;
        const char* text;
    } cases[] = {
        {SourceRange(), "?"},
        {SourceRange(pos("a.zel", 3, 5), pos("a.zel", 3, 9)), "a.zel: 3.5-3.9"},
        {SourceRange(pos("a.zel", 10, 1), pos("b.zel", 2, 4)), "a.zel: 10.1-b.zel: 2.4"},
        {SourceRange(pos("f", 7, 1), pos("f", 7, 1)), "f: 7.1-7.1"},
        {SourceRange(pos("A.zel", 1, 1), pos("a.zel", 1, 2)), "A.zel: 1.1-a.zel: 1.2"},
        {SourceRange(pos("", 4, 2), pos("", 4, 3)), ": 4.2-4.3"},
        {SourceRange(pos("x", 0xFFFFFFFF, 1), pos("x", 1, 1)), "x: -1.1-1.1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.range.toString(), c.text);
}

TEST(SourceRange, InvalidRangeIgnoresPositions) {
    SourceRange r(pos("a.zel", 1, 1), pos("a.zel", 2, 2));
    r.valid = 0;
    EXPECT_EQ(r.toString(), "?");
}

TEST(SourceRange, CopyOutlivesOriginal) {
    SourceRange copy;
    {
        std::string name = "a-rather-long-file-name-beyond-small-string.zel";
        SourceRange original(pos(name.c_str(), 1, 2), pos(name.c_str(), 3, 4));
        copy = original;
    }
    EXPECT_EQ(copy.toString(), "a-rather-long-file-name-beyond-small-string.zel: 1.2-3.4");
}
