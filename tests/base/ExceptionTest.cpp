/*
 * Checks the exception kinds and the helpers that raise them when their condition is zero: the
 * text made of location and message, the cut of long messages, copying and cloning, and use from
 * two threads. caught runs a callable and hands back a copy of what it threw, so the text can be
 * examined after the stack has unwound. range supplies one-line locations. warnUnless takes the
 * same kind of condition but writes a log line instead of throwing, which a registered listener
 * records.
 */
#include <gtest/gtest.h>

#include <climits>
#include <thread>

#include "base/ExceptionKesto.h"
#include "base/Log.h"

using namespace KwKesto;

namespace {

// Both ends share the file and line, so range("a.zel", 3) shows as "a.zel: 3.1-3.4".
SourceRange range(const char* file, uint32_t line) {
    SourcePosition p;
    p.file = file;
    p.line = line;
    p.column = 1;
    SourcePosition q = p;
    q.column = 4;
    return SourceRange(p, q);
}

// Returns the exception by value, so Kind must be copyable and constructible from a string. An
// exception that is not a Kind passes through to the test.
template <class Kind, class Fn>
Kind caught(Fn fn) {
    try {
        fn();
    } catch (const Kind& e) {
        return e;
    }
    // ADD_FAILURE records the failure without leaving the function, so a Kind with an empty
    // message is still returned and the caller's checks run on it.
    ADD_FAILURE() << "no exception";
    return Kind("");
}

} // namespace

TEST(Exception, HelpersRaiseTheirKindWithoutLocation) {
    // Without a range the location stays invalid; what() then starts with "?: ", while message()
    // is the bare text.
    auto sem = caught<ExceptionSemantic>([] { semanticAssert(0, "Undeclared Identifier '%s'", "x"); });
    EXPECT_FALSE(sem.location().valid);
    EXPECT_STREQ(sem.what(), "?: Undeclared Identifier 'x'");
    EXPECT_EQ(sem.message(), "Undeclared Identifier 'x'");

    auto syn = caught<ExceptionSyntax>([] { syntaxAssert(0, "Can not open file '%s'", "a.zel"); });
    EXPECT_STREQ(syn.what(), "?: Can not open file 'a.zel'");

    auto run = caught<ExceptionRuntime>([] { runtimeAssert(0, "Division by zero"); });
    EXPECT_STREQ(run.what(), "?: Division by zero");

    auto at = caught<ExceptionSyntax>([] { syntaxAssertAt(range("a.zel", 3), 0, "bad %d", 7); });
    EXPECT_STREQ(at.what(), "a.zel: 3.1-3.4: bad 7");

    auto thrown = caught<ExceptionSyntax>([] { throwSyntaxError("Unexpected 'x'", range("b.zel", 2)); });
    EXPECT_STREQ(thrown.what(), "b.zel: 2.1-2.4: Unexpected 'x'");
}

TEST(Exception, NonzeroConditionsReturn) {
    // Any nonzero value passes: -1 would fail a test for greater than zero, and INT32_MIN has only
    // its top bit set.
    for (int32_t c : {1, -1, INT32_MIN}) {
        EXPECT_NO_THROW(semanticAssert(c, "%s", "x"));
        EXPECT_NO_THROW(syntaxAssert(c, "%s", "x"));
        EXPECT_NO_THROW(runtimeAssert(c, "%s", "x"));
        EXPECT_EQ(syntaxAssertAt(SourceRange(), c, "%s", "x"), 0);
    }
}

TEST(Exception, MessageCutAt1023) {
    std::string longText(3000, 'm');
    // The limit applies to the formatted text: the format is two characters long, its expansion
    // 3000.
    auto e = caught<ExceptionRuntime>([&] { runtimeAssert(0, "%s", longText.c_str()); });
    EXPECT_EQ(e.message(), std::string(1023, 'm'));
}

TEST(Exception, LocationSetting) {
    ExceptionRuntime e("Division by zero");
    e.setLocationIfUnset(range("a.zel", 3));
    EXPECT_STREQ(e.what(), "a.zel: 3.1-3.4: Division by zero");
    // A location is already set, so this call changes nothing; only setLocation below replaces it.
    // what() follows each change.
    e.setLocationIfUnset(range("b.zel", 9));
    EXPECT_STREQ(e.what(), "a.zel: 3.1-3.4: Division by zero");
    e.setLocation(range("c.zel", 5));
    EXPECT_STREQ(e.what(), "c.zel: 5.1-5.4: Division by zero");
    EXPECT_EQ(e.location().begin.file.str(), "c.zel");
}

TEST(Exception, CopyAndCloneKeepKindAndText) {
    ExceptionSemantic e("Ambiguous name x", range("a.zel", 1));
    ExceptionSemantic copy(e);
    EXPECT_STREQ(copy.what(), e.what());
    std::unique_ptr<ExceptionKesto> clone = e.clone();
    EXPECT_NE(dynamic_cast<ExceptionSemantic*>(clone.get()), nullptr);
    EXPECT_STREQ(clone->what(), e.what());
    EXPECT_EQ(clone->message(), e.message());
    EXPECT_EQ(clone->location().toString(), e.location().toString());
    // Cloning through the base reference must still give the derived kind, otherwise a handler for
    // ExceptionSemantic would miss a rethrown clone.
    const ExceptionKesto& base = e;
    EXPECT_NE(dynamic_cast<ExceptionSemantic*>(base.clone().get()), nullptr);
}

TEST(Exception, BuffersAreSafeAcrossThreads) {
    auto worker = [](char c) {
        // Each thread repeats its own letter, so text mixed in from the other thread would differ
        // from what it raised.
        std::string text(500, c);
        for (int i = 0; i < 2000; ++i) {
            try {
                semanticAssert(0, "%s", text.c_str());
            } catch (const ExceptionSemantic& e) {
                if (e.message() != text)
                    return false;
            }
        }
        return true;
    };
    bool a = false, b = false;
    // Each flag is written by one thread and read only after both joins, so neither needs a lock.
    std::thread ta([&] { a = worker('a'); });
    std::thread tb([&] { b = worker('b'); });
    ta.join();
    tb.join();
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
}

namespace {
struct Capture : LogListener {
    std::vector<std::pair<uint32_t, std::string>> lines;
    void log(uint32_t category, const std::string& text) override { lines.emplace_back(category, text); }
};
} // namespace

TEST(Exception, WarnUnlessLogsAWarning) {
    Capture capture;
    Log::listenerAdd(&capture);
    Log::categorySet(logWarning, 1);
    warnUnless(1, "not written");
    warnUnless(0, "Size of array does not match %s", "initialization");
    Log::categorySet(logWarning, 0);
    warnUnless(0, "category off");
    // The log was given the address of a local object, so it is removed before the function ends.
    // Doing this ahead of the ASSERT matters, because a failed ASSERT returns at once and would
    // leave a dangling listener.
    Log::listenerRemove(&capture);
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0].first, logWarning);
    EXPECT_EQ(capture.lines[0].second, "[warning] Size of array does not match initialization");
}
