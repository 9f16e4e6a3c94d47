// COsString: sharing and copy-on-write, the shared empty string, pieces,
// editing and buffer access.
#include "platform/OsString.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace KwKesto;

namespace {
// Reads the share count directly from the buffer's header. It is -1 for the common empty buffer,
// which is not counted.
int32_t refs(const COsString& s) {
    return s.data()->refs;
}
} // namespace

TEST(OsString, CopiesShareUntilOneIsWritten) {
    COsString first("abc");
    COsString copy(first);
    EXPECT_EQ(copy.c_str(), first.c_str());
    EXPECT_EQ(refs(first), 2);
    // Taken before the write, to show that the copy moved to a new buffer and the first string
    // stayed where it was.
    const char* firstText = first.c_str();
    copy.Append("def");
    EXPECT_STREQ(first, "abc");
    EXPECT_STREQ(copy, "abcdef");
    EXPECT_EQ(first.c_str(), firstText);
    EXPECT_EQ(refs(first), 1);
    EXPECT_EQ(refs(copy), 1);

    COsString third;
    third = first;
    EXPECT_EQ(refs(first), 2);
    const COsString& alias = third;
    third = alias; // self-assignment changes nothing
    EXPECT_EQ(refs(first), 2);
    // Assigning a text gives up the share, so the count of the old buffer falls from 2 to 1.
    third = "x";
    EXPECT_EQ(refs(first), 1);
}

TEST(OsString, WritersOfASharedBufferCopyItFirst) {
    COsString original("a-b-c");
    struct Case {
        const char* name;
        void (*write)(COsString&);
        const char* result;
    } cases[] = {
        {"Replace text", [](COsString& s) { s.Replace("-", "+"); }, "a+b+c"},
        {"Replace char", [](COsString& s) { s.Replace('-', '_'); }, "a_b_c"},
        {"MakeUpper", [](COsString& s) { s.MakeUpper(); }, "A-B-C"},
        {"Insert", [](COsString& s) { s.Insert(0, '>'); }, ">a-b-c"},
        {"Delete", [](COsString& s) { s.Delete(0, 2); }, "b-c"},
        {"GetBuffer", [](COsString& s) { s.GetBuffer(0)[0] = 'z'; s.ReleaseBuffer(); }, "z-b-c"},
    };
    for (const Case& c : cases) {
        // A new copy for each case makes every writer start from a buffer shared by two.
        // Afterwards the original must have its text unchanged and be the sole holder again.
        COsString copy(original);
        c.write(copy);
        EXPECT_STREQ(copy, c.result) << c.name;
        EXPECT_STREQ(original, "a-b-c") << c.name;
        EXPECT_EQ(refs(original), 1) << c.name;
    }
}

TEST(OsString, EmptyStringsShareOneUncountedBuffer) {
    COsString fromEmpty("");
    COsString fromNull(static_cast<const char*>(nullptr));
    COsString byDefault;
    EXPECT_EQ(fromEmpty.c_str(), fromNull.c_str());
    EXPECT_EQ(fromEmpty.c_str(), byDefault.c_str());
    EXPECT_EQ(refs(fromEmpty), -1);
    COsString copy(fromEmpty);
    copy = fromNull;
    // Copying and assigning the empty string must leave its marker at -1; counting it would make
    // the common buffer look like an ordinary one.
    EXPECT_EQ(refs(fromEmpty), -1);
    EXPECT_EQ(copy.GetLength(), 0);
    COsString text("abc");
    // Emptying goes back to the common buffer instead of keeping an own one of length 0.
    text.Empty();
    EXPECT_EQ(text.c_str(), byDefault.c_str());
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(COsString("abc", 0).c_str(), byDefault.c_str());
}

TEST(OsString, ReplaceCountsOccurrencesAcrossEmbeddedNuls) {
    COsString path("%A%/%A%");
    EXPECT_EQ(path.Replace("%A%", "xyz"), 2);
    EXPECT_STREQ(path, "xyz/xyz");
    // An empty search text matches nothing, rather than matching at each position.
    EXPECT_EQ(path.Replace("", "q"), 0);
    EXPECT_EQ(path.Replace("nothing", "q"), 0);
    EXPECT_EQ(path.Replace("xyz", ""), 2);
    EXPECT_STREQ(path, "/");

    // The explicit length keeps the NUL inside the string. Both matches, before and after it,
    // shrink by one character, so 5 becomes 3. The result is compared by length, because a C
    // string comparison would stop at the NUL.
    COsString withNul("ab\0ab", 5);
    EXPECT_EQ(withNul.Replace("ab", "c"), 2);
    EXPECT_EQ(withNul.GetLength(), 3);
    EXPECT_EQ(std::string(withNul.c_str(), 3), std::string("c\0c", 3));
}

TEST(OsString, Pieces) {
    COsString s("abcdef");
    struct Case {
        COsString piece;
        const char* text;
    } cases[] = {
        {s.Mid(3, 10), "def"}, {s.Mid(-2, 2), "ab"}, {s.Mid(7, 1), ""}, {s.Mid(2), "cdef"},
        {s.Left(-1), ""},      {s.Left(2), "ab"},    {s.Left(9), "abcdef"}, {s.Right(2), "ef"},
        {s.Right(0), ""},      {s.Right(6), "abcdef"},
    };
    // Out-of-range requests are cut to the text and do not fail: Mid(-2, 2) starts at 0, Mid(3,
    // 10) stops at the end, and Mid(7, 1) starts behind the six characters and is empty.
    for (const Case& c : cases)
        EXPECT_STREQ(c.piece, c.text);
    EXPECT_EQ(s.Left(9).c_str(), s.c_str()); // the whole string is shared
    EXPECT_STREQ(COsString::Concat("ab", 2, "cde", 2), "abcd");
}

TEST(OsString, DeleteAndInsertAnswerTheirLengths) {
    COsString s("abcdef");
    // Delete answers the length before the removal: 6 here, although four characters remain.
    EXPECT_EQ(s.Delete(1, 2), 6);
    EXPECT_STREQ(s, "adef");
    EXPECT_EQ(s.Delete(9, 1), 4);
    // A negative position counts as 0, so this removes the 'a' and answers the earlier length 4.
    EXPECT_EQ(s.Delete(-3, 1), 4);
    EXPECT_STREQ(s, "def");
    EXPECT_EQ(s.Delete(1, 99), 3);
    EXPECT_STREQ(s, "d");
    // Insert answers the new length. Positions outside the text go to the nearer end: -5 puts x in
    // front, giving "xd", and 99 appends, giving "xdyz".
    EXPECT_EQ(s.Insert(-5, 'x'), 2);
    EXPECT_EQ(s.Insert(99, "yz"), 4);
    EXPECT_EQ(s.Insert(1, ""), 4);
    EXPECT_EQ(s.Insert(1, static_cast<const char*>(nullptr)), 4);
    EXPECT_EQ(s.Insert(2, "--"), 6);
    EXPECT_STREQ(s, "xd--yz");
}

TEST(OsString, SearchAndCompare) {
    COsString s("path/to/file");
    EXPECT_EQ(s.Find("to"), 5);
    EXPECT_EQ(s.Find("xx"), -1);
    EXPECT_EQ(s.Find(static_cast<const char*>(nullptr)), -1);
    EXPECT_EQ(s.Find('/'), 4);
    EXPECT_EQ(s.ReverseFind('/'), 7);
    EXPECT_EQ(s.ReverseFind('#'), -1);
    EXPECT_EQ(s.Compare("path/to/file"), 0);
    EXPECT_LT(s.Compare("path/to/filez"), 0);
    EXPECT_EQ(s.CompareNoCase("PATH/TO/File"), 0);
    EXPECT_GT(s.CompareNoCase("PATH/TO/"), 0);
}

TEST(OsString, AppendGrowsInPlaceWhenItOwnsRoom) {
    COsString s;
    // Reserves room for 16 characters; ReleaseBuffer(0) then sets the length to 0 but keeps the
    // room. The eight characters appended below fit, so the buffer must not move.
    char* buffer = s.GetBuffer(16);
    s.ReleaseBuffer(0);
    s.Append("abc");
    s += 'd';
    s += COsString("ef");
    s.Append("ghij", 2);
    EXPECT_STREQ(s, "abcdefgh");
    EXPECT_EQ(s.c_str(), buffer);
    EXPECT_EQ(s.data()->capacity, 16);
}

TEST(OsString, BufferAccess) {
    COsString s("abc");
    // The first three characters are kept and the length is 5 at once; the caller fills in the two
    // new places.
    char* p = s.GetBufferSetLength(5);
    p[3] = 'd';
    p[4] = 'e';
    EXPECT_STREQ(s, "abcde");
    EXPECT_EQ(s.GetLength(), 5);
    s.GetBuffer(10)[2] = '\0';
    // Without an argument the length is measured up to the first NUL, which the line above put at
    // index 2.
    s.ReleaseBuffer();
    EXPECT_STREQ(s, "ab");
    EXPECT_EQ(s.GetLength(), 2);
    EXPECT_EQ(s.GetBuffer(-1), nullptr);
    // Negative and excessive sizes are refused with null, and the string keeps its text.
    EXPECT_EQ(s.GetBuffer(0x7FFFFFFE), nullptr);
    EXPECT_STREQ(s, "ab");

    COsString shared(s);
    // Asking for less room than the text needs still separates the string from the buffer it
    // shares.
    EXPECT_TRUE(shared.AllocBeforeWrite(1));
    EXPECT_NE(shared.c_str(), s.c_str());
    EXPECT_STREQ(s, "ab");
}

TEST(OsString, AssignmentsAndFormat) {
    COsString s(L"wide");
    EXPECT_STREQ(s, "wide");
    // A wide text is measured before it is converted: none is cut.
    const std::wstring longWide(5000, L'w');
    s = longWide.c_str();
    EXPECT_EQ(s.GetLength(), 5000);
    EXPECT_EQ(std::string(s), std::string(5000, 'w'));
    s = 'c';
    EXPECT_STREQ(s, "c");
    s = L"";
    EXPECT_TRUE(s.IsEmpty());
    s.Format("%s-%04d", "id", 42);
    EXPECT_STREQ(s, "id-0042");
    s.Format("%s", "");
    EXPECT_STREQ(s, "id-0042"); // an empty result leaves the string unchanged
    s.MakeLower();
    s.Replace('-', '_');
    EXPECT_STREQ(s, "id_0042");
    COsString upper("MiXed");
    upper.MakeLower();
    EXPECT_STREQ(upper, "mixed");
}

TEST(OsString, CopiesOnManyThreadsKeepTheCountExact) {
    COsString shared("shared text");
    std::thread threads[4];
    for (auto& t : threads)
        t = std::thread([&] {
            for (int i = 0; i < 2000; ++i) {
                COsString copy(shared);
                COsString another;
                // Each round raises the count once by construction and once by assignment, and
                // both shares are dropped at the end of the round. A single lost update would
                // leave something other than 1 after the joins.
                another = copy;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(refs(shared), 1);
    EXPECT_STREQ(shared, "shared text");
}
