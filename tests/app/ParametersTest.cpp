/*
 * Checks how command-line arguments become typed options, and how those options are written to a
 * text file and read back. Most tests build a Parameters object through parse and query it with a
 * fallback that applies when the option is absent. The file test needs a temporary directory.
 */
#include <gtest/gtest.h>

#include "app/Parameters.h"
#include "support/ProcessRun.h"

using namespace KwKesto;

namespace {

Parameters parse(std::vector<std::string> args) {
    std::vector<const char*> argv{"zel"};
    // These pointers borrow from args, so they are valid only until parse returns.
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    return Parameters(int(argv.size()), argv.data());
}

} // namespace

TEST(Parameters, TableOrderAndTypes) {
    // A different size ends the test here, before index 28 is read as the last entry.
    ASSERT_EQ(optionTableSize, 29);
    EXPECT_STREQ(optionTable[0].name, "file");
    EXPECT_STREQ(optionTable[27].name, "-umRuntime");
    EXPECT_STREQ(optionTable[28].name, "help");
    EXPECT_EQ(optionTable[5].type, optionInteger);
}

TEST(Parameters, ValuesByType) {
    // The later nif wins, 12abc yields its leading digits 12, and a bare file is stored as empty
    // text, which suppresses the fallback.
    Parameters p = parse({"logStderr=0", "file", "disablemask=12abc", "nif=html", "nif=null", "group=1,2"});
    EXPECT_TRUE(p.has("logStderr"));
    EXPECT_TRUE(p.has("file"));
    EXPECT_EQ(p.getString("file", "input.zel"), "");
    EXPECT_EQ(p.getInt("disablemask", 0), 12);
    EXPECT_EQ(p.getString("nif", "service"), "null");
    EXPECT_EQ(p.getString("group", ""), "1,2");
    EXPECT_FALSE(p.has("help"));
    EXPECT_EQ(p.getString("lang", "zel"), "zel");
    EXPECT_EQ(parse({"disablemask= 7"}).getInt("disablemask", 0), 7);
    EXPECT_EQ(parse({"disablemask=-3"}).getInt("disablemask", 0), -3);
    // Only the first equals sign separates name from value.
    EXPECT_EQ(parse({"searchpath=a=b"}).getString("searchpath", ""), "a=b");
}

TEST(Parameters, UnknownNamesAreNotStored) {
    Parameters p = parse({"debugCode"});
    EXPECT_FALSE(p.has("debugCode"));
    EXPECT_FALSE(p.has("nonsense"));
}

TEST(Parameters, InvalidNumbers) {
    EXPECT_THROW(parse({"disablemask=abc"}), OptionValueError);
    EXPECT_THROW(parse({"disablemask="}), OptionValueError);
    // Twenty digits exceed even a 64-bit integer.
    EXPECT_THROW(parse({"disablemask=99999999999999999999"}), OptionValueError);
    try {
        parse({"disablemask=x1"});
    } catch (const OptionValueError& e) {
        EXPECT_STREQ(e.what(), "Invalid value 'x1' for option 'disablemask'");
    }
}

TEST(Parameters, FileSaveAndLoad) {
    KwKestoTest::TempDir dir;
    Parameters p = parse({"file=a b.zel", "disablemask=5", "logStderr"});
    p.fileSave(dir.file("p.txt"));
    EXPECT_EQ(KwKestoTest::fileRead(dir.file("p.txt")), "file=a b.zel\ndisablemask=5\nlogStderr\n");

    // A backslash keeps the space inside the value; unescaped whitespace separates options. Unlike
    // on the command line, the second equals sign is dropped.
    KwKestoTest::fileWrite(dir.file("q.txt"), "file=x\\ y.zel  nif=n=ull\ndebugMem\n");
    Parameters q = parse({});
    q.fileLoad(dir.file("q.txt"));
    EXPECT_EQ(q.getString("file", ""), "x y.zel");
    EXPECT_EQ(q.getString("nif", ""), "null");
    EXPECT_TRUE(q.has("debugMem"));
    // Loading a nonexistent file must not throw.
    q.fileLoad(dir.file("missing.txt"));
}
