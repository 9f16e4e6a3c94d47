// The input language of the built zel: lang=zelqx compiles every file of
// the run with the dialect, lang=zel (the default) as before, and any other
// name is refused when the files are compiled.
#include <gtest/gtest.h>

#include "support/ProcessRun.h"

using namespace KwKestoTest;

namespace {

ProcessResult zelIn(const TempDir& dir, std::vector<std::string> args) {
    args.push_back("searchpath=./");
    return zelRun(args, dir.path());
}

TEST(QxDeclZel, LanguageSelectsTheCompiler) {
    TempDir dir;
    // IF is ZEL's, not the dialect's.
    fileWrite(dir.file("i.zel"), "{VAR n : INT := 0; END_VAR\nIF TRUE THEN n := 1; END_IF\nprint(n, '$N');}\n");
    fileWrite(dir.file("q.zelqx"),
              "{TYPE pt : STRUCT x : INT := 2; y : LREAL; END_STRUCT; END_TYPE\n"
              "VAR p : pt := (y := 0.5); END_VAR\n"
              "FUNCTION sum : LREAL VAR_INPUT a : INT; b : LREAL; END_VAR sum := a + b; END_FUNCTION\n"
              "CLASS counter VAR k : INT; END_VAR METHOD PUBLIC next : INT k := k + 1; next := k; END_METHOD END_CLASS\n"
              "VAR c : counter; END_VAR c.next();\n"
              "print(sum(p.x, p.y), ' ', c.next(), '$N');}\n");

    auto r = zelIn(dir, {"nif=null", "file=i.zel"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "1\n");
    r = zelIn(dir, {"nif=null", "lang=zel", "file=i.zel"});
    EXPECT_EQ(r.out, "1\n");

    r = zelIn(dir, {"nif=null", "lang=zelqx", "file=q.zelqx"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "2.500000 2\n");
    // The page run compiles the same way; its listing is the source.
    r = zelIn(dir, {"nif=html", "lang=zelqx", "file=q.zelqx"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "2.500000 2\n");
    EXPECT_NE(fileRead(dir.file("q.zelqx.html")).find("FUNCTION&nbsp;sum&nbsp;&#58;&nbsp;LREAL"), std::string::npos);

    r = zelIn(dir, {"nif=null", "lang=zelqx", "file=i.zel"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Stackmachine i.zel error (i.zel: 2.1-2.3: Unexpected 'IF'."), std::string::npos) << r.err;

    r = zelIn(dir, {"nif=null", "lang=pascal", "file=q.zelqx"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Stackmachine q.zelqx error (?: Invalid input language 'pascal'). Stopping controller."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
}

} // namespace
