// The program entry through the built zel: help, option errors, nif
// dispatch, log targets and the encryption step.
#include "support/Regex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "KestoVersion.h"
#include "app/Startup.h"
#include "app/Nc2Processes.h"
#include "platform/ServerMsgQueue.h"
#include "support/ProcessRun.h"

using namespace KwKesto;
using KwKestoTest::withoutRegistryNotice;
using KwKestoTest::zelRun;

namespace {

// The rule that frames the option list when an unknown option is reported: the list follows one
// such line and the error text follows another.
const std::string dashes(80, '-');

std::string optionList() {
    // The list as the help prints it: first and last entries suffice to anchor it.
    return "file=<string>\n        Path of ZEL file to be executed.\n\n";
}

} // namespace

// Help goes to standard error and still ends with exit code 0; standard output stays empty.
TEST(Startup, Help) {
    auto r = zelRun({"help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    // regex_match must cover the whole text, so the closing [\s\S]* takes up the remaining
    // entries, line ends included, which a plain dot would not match. The day pattern allows one
    // blank before it, so a padded date would fail here.
    std::regex banner("ZEL Interpreter \\(FileVersion=[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+ "
                      "ProductVersion=[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+ "
                      "build=[A-Z][a-z]{2} [1-9][0-9]? [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\\)\n\n"
                      "Command Line Parameters: \n"
                      "file=<string>\n        Path of ZEL file to be executed.\n\n[\\s\\S]*");
    EXPECT_TRUE(std::regex_match(r.err, banner)) << r.err;
    // Whole entries with their blank lines. The last one also pins the order, with help directly
    // after -umRuntime.
    const char* ends[] = {
        "disablemask=<int>\n        Bitmask to controll '/'-suppression of gcodes (default=0). Used only for nif='null'/'html'.\n\n",
        "searchpath=<string>\n        Search paths for include, separated by ';'. Each path must end on ''.\n\n",
        "logFileAppend\n        Append, if file is existing.\n\n",
        "-umRuntime=<string>\n        Connect to Um router\n\nhelp\n        Print this information\n\n"};
    for (const char* e : ends)
        EXPECT_NE(r.err.find(e), std::string::npos) << e;
    EXPECT_TRUE(r.err.ends_with("\nhelp\n        Print this information\n\n"));
}

TEST(Startup, BannerDateHasSingleBlanks) {
    // The compiler's date text pads a day below 10 with a second blank.
    const std::string versions = "ZEL Interpreter (FileVersion=" KESTO_FILE_VERSION
                                 " ProductVersion=" KESTO_PRODUCT_VERSION " build=";
    EXPECT_EQ(bannerText("Mar  5 2025", "09:08:07"), versions + "Mar 5 2025 09:08:07)\n");
    EXPECT_EQ(bannerText("Dec 31 1999", "23:59:59"), versions + "Dec 31 1999 23:59:59)\n");
}

TEST(Startup, SecEncryptThatCanNotWriteLeavesNoOutput) {
    // The output leads to a device that is always full: the write fails and
    // the output is removed again.
    KwKestoTest::TempDir dir;
    KwKestoTest::fileWrite(dir.file("zelsource.key"), KwKestoTest::fileRead(KESTO_TEST_DIR "/../etc/zelsource.key"));
    KwKestoTest::fileWrite(dir.file("p.zel"), "G1 X1\n");
    // The output name is the input's with .e added. Opening it follows the link, so the open
    // succeeds and only the writing fails.
    ASSERT_EQ(symlink("/dev/full", dir.file("p.zel.e").c_str()), 0);
    const auto r = zelRun({"secEncrypt=p.zel", "workingdirectory=" + dir.path()}, dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "?: Error writing to file 'p.zel.e'\n");
    // symlink_status looks at the link itself and not at the device behind it, so this holds only
    // once the name is gone from the directory.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.file("p.zel.e"))));
}

// An unknown option does not end the run at once: the list and the error are printed, then nif is
// still checked and its message comes last.
TEST(Startup, InvalidOptionThenInvalidNif) {
    auto r = zelRun({"foo=1", "nif=bogus"});
    r.err = withoutRegistryNotice(r.err);
    EXPECT_EQ(r.exitCode, 1);
    ASSERT_EQ(r.err.rfind(dashes + "\n" + optionList(), 0), 0u) << r.err;
    std::string tail = dashes + "\n\nERROR: Invalid command line option 'foo'. Valid options are shown above.\n"
                                "Invalid value for nif\n";
    // Guards the subtraction below: with a shorter text the unsigned difference would wrap and
    // substr would throw.
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
}

// The value must match in case and in full; an empty value is refused like an unknown one.
TEST(Startup, NifComparisonIsExact) {
    for (const char* nif : {"nif=NULL", "nif=nc2", "nif="}) {
        auto r = zelRun({nif});
        EXPECT_EQ(r.exitCode, 1) << nif;
        EXPECT_EQ(withoutRegistryNotice(r.err), "Invalid value for nif\n") << nif;
    }
}

TEST(Startup, EmptyNameIsAnInvalidOption) {
    auto r = zelRun({"=x", "nif=bogus"});
    EXPECT_NE(r.err.find("ERROR: Invalid command line option ''. Valid options are shown above.\n"), std::string::npos);
}

// These options end the run without a nif being given. logStderr is passed so that the log lines
// can be read from standard error.
TEST(Startup, EarlyExits) {
    EXPECT_EQ(zelRun({"registrySave"}).exitCode, 0);
    auto install = zelRun({"serviceInstall", "logStderr"});
    EXPECT_EQ(install.exitCode, 0);
    EXPECT_NE(install.err.find("[info] Installing ZEL-Interpreter service\n"), std::string::npos) << install.err;
    auto uninstall = zelRun({"serviceUninstall", "logStderr"});
    EXPECT_NE(uninstall.err.find("[info] Uninstalling ZEL-Interpreter service\n"), std::string::npos);
}

TEST(Startup, InvalidNumberEndsStartup) {
    auto r = zelRun({"disablemask=none", "nif=null"});
    EXPECT_EQ(r.exitCode, 1);
    // Compared without removing the registry notice: the bad number is the only thing reported,
    // although nif is valid.
    EXPECT_EQ(r.err, "Invalid value 'none' for option 'disablemask'\n");
}

TEST(Startup, RegistryOverlayWithoutService) {
    // No argument at all reads the registry first; unreachable, it warns.
    // Then the service run starts; its queue ends it.
    KwKestoTest::TempDir dir;
    const std::string queue = dir.file("svc/q.sock");
    // The environment variable puts the queue's socket into the test's own directory, where the
    // client below can reach it.
    KwKestoTest::BackgroundProcess zel(ZEL_BINARY, {}, dir.path(), "zel",
                                       {std::string(KwKesto::serverMsgQueueEnvironment) + "=" + queue});
    // QUIT may only be sent once the socket exists, otherwise the client has nothing to connect
    // to.
    ASSERT_TRUE(KwKestoTest::pathWait(queue, 10000)) << zel.err();
    auto quit = KwKestoTest::processRun(SVCQUEUE_BINARY, {"--socket", queue, "QUIT"});
    EXPECT_EQ(quit.out, "QUIT 0x00000000\n");
    EXPECT_EQ(zel.waitExit(10000), 0);
    // Anchored at the start, so the warning has to be the first line; other log lines may follow
    // it.
    EXPECT_TRUE(std::regex_search(zel.err(), std::regex("^[0-9]+\\.[0-9]{4} \\[warning\\] Error opening registry key \\(5\\)\n")))
        << zel.err();
}

TEST(Startup, LogTargets) {
    KwKestoTest::TempDir dir;
    std::string log = dir.file("zel.log");
    KwKestoTest::fileWrite(log, "previous\n");
    std::regex info("[0-9]+\\.[0-9]{4} \\[info\\] ZEL-Interpreter FileVersion=[0-9.]+ ProductVersion=[0-9.]+\n");

    auto quiet = zelRun({"nif=bogus", "logFile=" + log});
    EXPECT_EQ(withoutRegistryNotice(quiet.err), "Invalid value for nif\n");
    // A match of the whole file shows that "previous" is gone: without logFileAppend the old
    // content is replaced, and the run logs exactly one line.
    EXPECT_TRUE(std::regex_match(KwKestoTest::fileRead(log), info)) << KwKestoTest::fileRead(log);

    auto loud = zelRun({"nif=bogus", "logStderr", "logFile=" + log, "logFileAppend"});
    std::string content = KwKestoTest::fileRead(log);
    // One line from the quiet run plus one appended by this run. The same line also goes to
    // standard error, beside the nif message, hence the search there.
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 2) << content;
    EXPECT_TRUE(std::regex_search(loud.err, info)) << loud.err;
}

TEST(Startup, SearchPathSplit) {
    using V = std::vector<std::string>;
    // A path gets a closing slash only if it lacks one: /x becomes /x/, while /y/ stays as it is.
    EXPECT_EQ(searchPathsSplit("/x;/y/"), (V{"/x/", "/y/"}));
    EXPECT_EQ(searchPathsSplit("/x;"), (V{"/x/"}));
    // Empty pieces are dropped wherever they stand.
    EXPECT_EQ(searchPathsSplit(";/x;;a"), (V{"/x/", "a/"}));
    // An empty text still gives one entry, the empty path, with no slash added; listSplit gives an
    // empty list for it.
    EXPECT_EQ(searchPathsSplit(""), (V{""}));
    EXPECT_EQ(listSplit("a.zel,,b.zel", ','), (V{"a.zel", "b.zel"}));
    EXPECT_EQ(listSplit("", ','), V{});
    EXPECT_EQ(defaultSearchPath(), "/usr/local/etc/Corvex/Mc/Hrv/");
}
