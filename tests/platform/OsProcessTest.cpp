// The runner's codes and time-outs, arguments without a shell, starting and
// ending a child, identifiers, system descriptions, and the custom time zone
// compiled into a private directory.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/OsProcess.h"
#include "support/ProcessRun.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

// Writes body as an executable shell script at path. The chmod matters: a file without the execute
// bit answers OS_RUN_FAILED, as the "plain" file in RunnerCodes shows.
std::string script(const std::string& path, const std::string& body) {
    fileWrite(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
}

// The pid a script wrote to file, waiting at most 5 s for it.
pid_t pidWritten(const std::string& file) {
    for (int i = 0; i < 500; ++i) {
        std::string text = std::filesystem::exists(file) ? fileRead(file) : "";
        // echo ends its output with a newline, so a newline proves the number is complete. A file
        // that is still empty or half written is read again in the next round.
        if (text.find('\n') != std::string::npos)
            return static_cast<pid_t>(atoi(text.c_str()));
        usleep(10000);
    }
    // No pid was written in time. stopChild refuses -1 before it reaches kill(), where -1 would
    // address every process the user may signal.
    return -1;
}

void stopChild(pid_t pid) {
    // ASSERT_GT leaves only this helper, not the calling test, but it does so before kill() can
    // see 0 or a negative id.
    ASSERT_GT(pid, 0);
    kill(pid, SIGKILL);
    // Collects the killed child so that no zombie is left. It also proves that the process was a
    // direct child and that nothing had reaped it earlier.
    EXPECT_EQ(waitpid(pid, nullptr, 0), pid);
}

} // namespace

TEST(OsProcess, RunnerCodes) {
    TempDir dir;
    // 99 is a marker: the calls that find no program must leave it untouched, which is checked
    // after them.
    uint32_t code = 99;
    EXPECT_EQ(OsUserRunProcess(dir.file("missing").c_str(), 0, 1000, &code), OS_RUN_NOT_FOUND);
    EXPECT_EQ(OsUserRunProcessEx(dir.file("missing").c_str(), nullptr, "a", 0, 1000, &code), OS_RUN_NOT_FOUND);
    OsProcessInformation info{};
    EXPECT_EQ(OsUserStartProcess(dir.file("missing").c_str(), 0, &info), OS_RUN_NOT_FOUND);
    // A null information pointer gets the same answer as a missing program, although /bin/true
    // exists.
    EXPECT_EQ(OsUserStartProcess("/bin/true", 0, nullptr), OS_RUN_NOT_FOUND);
    EXPECT_EQ(code, 99u);

    // This file exists but is not executable, so the answer is OS_RUN_FAILED and not
    // OS_RUN_NOT_FOUND.
    fileWrite(dir.file("plain"), "exit 0\n");
    EXPECT_EQ(OsUserRunProcess(dir.file("plain").c_str(), 0, 1000, &code), OS_RUN_FAILED);

    script(dir.file("seven"), "exit 7");
    // Program and arguments come in one string here. The words after the first space must not be
    // taken as part of the file name.
    EXPECT_EQ(OsUserRunProcess((dir.file("seven") + " ignored args").c_str(), 0, 5000, &code), OS_RUN_OK);
    EXPECT_EQ(code, 7u);
    // Time-out 0: not waited for, reported as a normal exit with code 0.
    code = 99;
    EXPECT_EQ(OsUserRunProcess(dir.file("seven").c_str(), 0, 0, &code), OS_RUN_OK);
    EXPECT_EQ(code, 0u);
    // The shell kills itself, so the child ends by a signal and has no exit code to report: the
    // run counts as failed.
    script(dir.file("killed"), "kill -9 $$");
    EXPECT_EQ(OsUserRunProcessEx(dir.file("killed").c_str(), nullptr, nullptr, 0, 5000, &code), OS_RUN_FAILED);
    // The run with time-out 0 was not waited for. The pause gives that child time to end before
    // the reap call.
    usleep(100000);
    OsUserReapChildren();
}

TEST(OsProcess, TimeOutLeavesTheChildRunning) {
    TempDir dir;
    const std::string pidFile = dir.file("pid");
    // $$ is the shell's pid, and exec puts sleep into that same process. The pid in the file is
    // therefore the sleeper's own, and killing it leaves no second process behind.
    script(dir.file("sleeper"), "echo $$ > '" + pidFile + "'\nexec /bin/sleep 5");
    uint32_t code = 99;
    const uint32_t start = OsUserGetTickCount();
    EXPECT_EQ(OsUserRunProcessEx(dir.file("sleeper").c_str(), nullptr, nullptr, 0, 100, &code), OS_RUN_FAILED);
    // Unsigned subtraction stays right even if the tick counter wraps between the two readings.
    // Less than 4000 ms shows that the call came back before the 5 s sleep was over.
    EXPECT_LT(OsUserGetTickCount() - start, 4000u);
    EXPECT_EQ(code, 99u);
    const pid_t child = pidWritten(pidFile);
    // Signal 0 sends nothing and only asks whether the process exists.
    EXPECT_EQ(kill(child, 0), 0);
    stopChild(child);
}

TEST(OsProcess, StartAndTerminate) {
    TempDir dir;
    script(dir.file("sleeper"), "exec /bin/sleep 5");
    OsProcessInformation info;
    // The fill pattern separates fields the call writes from those it leaves: the three pointers
    // must come back null, while reserved must still hold 0x55555555.
    memset(&info, 0x55, sizeof info);
    ASSERT_EQ(OsUserStartProcess(dir.file("sleeper").c_str(), 0, &info), OS_RUN_OK);
    EXPECT_GT(info.processId, 0);
    EXPECT_EQ(info.process, nullptr);
    EXPECT_EQ(info.thread, nullptr);
    EXPECT_EQ(info.last, nullptr);
    EXPECT_EQ(info.reserved, 0x55555555u);
    EXPECT_EQ(kill(info.processId, 0), 0);
    EXPECT_EQ(OsUserTerminateProcess(&info), 0u);
    // An ended child that nobody has waited for would still accept signal 0. The failure here
    // shows that terminating also reaped it.
    EXPECT_NE(kill(info.processId, 0), 0);
    EXPECT_EQ(OsUserTerminateProcess(&info), 1u); // no such child any more
    EXPECT_EQ(OsUserTerminateProcess(nullptr), 2u);
}

// Ids below 1 name a process group or every process: refused, nothing sent.
// Run in a child that leads a process group of its own, so that a signal
// sent all the same reaches no one else.
TEST(OsProcess, TerminateRefusesIdsBelowOne) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setpgid(0, 0);
        OsProcessInformation group{};
        // To kill(), 0 means the caller's own process group, which here holds just this child.
        group.processId = 0;
        const uint32_t ownGroup = OsUserTerminateProcess(&group);
        // After setpgid the group id equals the child's pid, so the negated pid names that same
        // group.
        group.processId = -getpid();
        const uint32_t negative = OsUserTerminateProcess(&group);
        // Failures recorded by gtest in the forked copy would be lost to the parent, so the result
        // travels as the exit code: 0 when both calls refused, 3 otherwise. _exit also skips the
        // exit handlers inherited from the parent.
        _exit(ownGroup == OS_RUN_FAILED && negative == OS_RUN_FAILED ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // If a signal had been sent after all, the child would have been hit itself, and that shows
    // here as an end by signal.
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

TEST(OsProcess, ProcessFlagTestAnswersTrueWhileClear) {
    EXPECT_TRUE(OsUserProcessFlagClear());
    OsUserSetProcessFlag();
    EXPECT_FALSE(OsUserProcessFlagClear());
    // Setting twice still needs just one clear below: it is a flag and not a counter. The final
    // clear also leaves the process-wide state as the test found it.
    OsUserSetProcessFlag();
    EXPECT_FALSE(OsUserProcessFlagClear());
    OsUserClearProcessFlag();
    EXPECT_TRUE(OsUserProcessFlagClear());
}

// No shell sees the arguments or the program's path.
TEST(OsProcess, ArgumentsAndPathsReachTheProgramAsTheyAre) {
    TempDir dir;
    const std::string out = dir.file("out");
    // The script writes the argument count, each argument and its working directory, each followed
    // by '|', so that spaces inside an argument stay visible.
    script(dir.file("args"), "printf '%s|' \"$#\" \"$@\" \"$(pwd)\" > '" + out + "'");
    uint32_t code = 99;
    // The bare name "args" is found through the directory passed along. The line splits into five
    // arguments: a, b c, ;rm, $HOME and `x`. Double quotes group words and are dropped; the
    // semicolon, the variable and the backquotes arrive as plain text.
    ASSERT_EQ(OsUserRunProcessEx("args", dir.path().c_str(), "a \"b c\" ;rm $HOME `x`", 0, 5000, &code), OS_RUN_OK);
    EXPECT_EQ(code, 0u);
    // The temporary directory may lie behind a symbolic link, so the expected path is resolved
    // before it is compared with pwd.
    EXPECT_EQ(fileRead(out), "5|a|b c|;rm|$HOME|`x`|" + std::filesystem::canonical(dir.path()).string() + "|");

    // The shell form quotes the resolved program path.
    std::filesystem::create_directory(dir.file("x;y"));
    script(dir.file("x;y/seven"), "exit 7");
    // OsUserRunProcess does not find a path with a backslash as separator, while
    // OsUserRunProcessEx below runs the very same text.
    ASSERT_EQ(OsUserRunProcess((dir.path() + "//x;y\\seven").c_str(), 0, 5000, &code), OS_RUN_NOT_FOUND);
    // Unquoted, the semicolon in the directory name would end the shell command after "x".
    ASSERT_EQ(OsUserRunProcess(dir.file("x;y/seven").c_str(), 0, 5000, &code), OS_RUN_OK);
    EXPECT_EQ(code, 7u);
    ASSERT_EQ(OsUserRunProcessEx((dir.path() + "//x;y\\seven").c_str(), nullptr, nullptr, 0, 5000, &code), OS_RUN_OK);
    EXPECT_EQ(code, 7u);
}

TEST(OsProcess, Identifiers) {
    OsUuid a, b;
    // Braces and letter case are optional on input: both spellings must give the same bytes. The
    // text form below comes back in lower case with braces.
    ASSERT_EQ(OsUserUuidFromString("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", &a), 0u);
    ASSERT_EQ(OsUserUuidFromString("6BA7B810-9DAD-11D1-80B4-00C04FD430C8", &b), 0u);
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(a.data1, 0x6ba7b810u);
    EXPECT_EQ(a.data3, 0x11d1u);
    char* text = nullptr;
    ASSERT_EQ(OsUserUuidToString(&a, &text), 0u);
    EXPECT_STREQ(text, "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}");
    // The text was allocated for the caller, who releases it with free().
    free(text);
    // In order: nothing at all, braces without digits, one digit short, an x where a hyphen
    // belongs, and g, which is no hexadecimal digit.
    for (const char* bad : {"", "{}", "6ba7b810-9dad-11d1-80b4-00c04fd430c", "6ba7b810x9dad-11d1-80b4-00c04fd430c8",
                            "{6ba7b810-9dad-11d1-80b4-00c04fd430g8}"})
        EXPECT_EQ(OsUserUuidFromString(bad, &a), OS_E_FAIL) << bad;
    ASSERT_EQ(OsUserCreateUuid(&a), 0u);
    ASSERT_EQ(OsUserCreateUuid(&b), 0u);
    EXPECT_NE(memcmp(&a, &b, sizeof a), 0);
    // The top four bits of data3 hold the UUID version; 4 is the randomly generated kind.
    EXPECT_EQ(a.data3 >> 12, 4);
}

TEST(OsProcess, SystemDescriptions) {
    OsSystemInfo info;
    memset(&info, 0x77, sizeof info);
    OsUserGetSystemInfo(&info);
    EXPECT_EQ(info.processorArchitecture, 9);
    EXPECT_EQ(info.reserved, 0x7777);
    EXPECT_EQ(info.pageSize, static_cast<uint32_t>(sysconf(_SC_PAGESIZE)));
    EXPECT_GE(info.numberOfProcessors, 1u);
    EXPECT_EQ(info.activeProcessorMask & 1u, 1u);
    EXPECT_EQ(info.minimumApplicationAddress, nullptr);
    OsUserGetSystemInfo(nullptr);

    OsVersionInfo version;
    EXPECT_EQ(OsUserGetVersionInfo(&version), 1);
    EXPECT_EQ(version.size, 148u);
    EXPECT_STREQ(version.text, "Corvex/BSD");
    struct utsname name;
    ASSERT_EQ(uname(&name), 0);
    // atoi stops at the first character that is not a digit, so a release such as "14.1" gives 14.
    EXPECT_EQ(version.majorVersion, static_cast<uint32_t>(atoi(name.release)));
    EXPECT_EQ(version.buildNumber, 0u);

    uint32_t cores = 0;
    if (!std::filesystem::exists("/var/run/dmesg.boot")) {
        EXPECT_EQ(OsUserGetCoreCount(&cores), 0);
    }
}

TEST(OsCustomTimeZone, RuleText) {
    EXPECT_STREQ(OsUserMonthName(0), "Invalid");
    EXPECT_STREQ(OsUserMonthName(13), "Invalid");
    EXPECT_STREQ(OsUserMonthName(1), "Jan");
    EXPECT_STREQ(OsUserMonthName(12), "Dec");

    OsTimeZoneInformation cet{};
    // The bias is the number of minutes added to local time to reach UTC, so its sign is opposite
    // to the zone line: -60 becomes 1:00. The daylight bias of -60 likewise becomes a saving of
    // 1:00.
    cet.bias = -60;
    cet.daylightBias = -60;
    cet.daylightDate = {0, 3, 0, 5, 2, 0, 0, 0};  // last Sunday of March, 02:00
    cet.standardDate = {0, 10, 0, 5, 3, 0, 0, 0}; // last Sunday of October, 03:00
    EXPECT_EQ(OsCustomTimeZoneText(&cet, "KwCustom0/Timezone"),
              "Rule\tCustom\t1970\tmax\t-\tMar lastSun\t02:00\t1:00\tD\n"
              "Rule\tCustom\t1970\tmax\t-\tOct lastSun\t03:00\t0:00\tS\n"
              "Zone\tKwCustom0/Timezone\t1:00\tCustom\tKWTIME\n");

    // Week n of a month starts at day 1 + 7 * (n - 1): the second Sunday becomes Sun>=8 and the
    // first Saturday Sat>=1. Only week 5 is written as "last".
    OsTimeZoneInformation us{};
    us.bias = 330; // 5:30 west
    us.daylightBias = -30;
    us.daylightDate = {0, 3, 0, 2, 2, 0, 0, 0};    // second Sunday of March
    us.standardDate = {0, 11, 9, 1, 2, 30, 0, 0};  // first "Sat" (9 counts as Sat)
    EXPECT_EQ(OsCustomTimeZoneText(&us, "Z"), "Rule\tCustom\t1970\tmax\t-\tMar Sun>=8\t02:00\t0:30\tD\n"
                                              "Rule\tCustom\t1970\tmax\t-\tNov Sat>=1\t02:30\t0:00\tS\n"
                                              "Zone\tZ\t-5:30\tCustom\tKWTIME\n");
    // The whole hours are 0 here, so a sign carried by the hour number alone would vanish; it has
    // to be written separately.
    us.bias = 30;
    EXPECT_NE(OsCustomTimeZoneText(&us, "Z").find("Zone\tZ\t-0:30\t"), std::string::npos);
}

// Points the time zone code at a private directory, so that the machine's own zone files and link
// stay untouched, and puts back the paths and TZ afterwards.
class OsCustomTimeZoneInstall : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = getenv("TZ");
        // Kept apart from the old text, because an unset TZ and an empty one are different
        // settings to restore.
        hadTz_ = tz != nullptr;
        oldTz_ = tz ? tz : "";
        std::filesystem::create_directory(dir_.file("zoneinfo"));
        std::filesystem::create_directory(dir_.file("tmp"));
        fileWrite(dir_.file("localtime"), "old");
        previous_ = OsTimeZonePathsSeam(
            {"/usr/sbin/zic", dir_.file("zoneinfo"), dir_.file("localtime"), dir_.file("tmp")});
        cet_.bias = -60;
        cet_.daylightBias = -60;
        cet_.daylightDate = {0, 3, 0, 5, 2, 0, 0, 0};
        cet_.standardDate = {0, 10, 0, 5, 3, 0, 0, 0};
    }
    void TearDown() override {
        OsTimeZonePathsSeam(previous_);
        if (hadTz_)
            setenv("TZ", oldTz_.c_str(), 1);
        else
            unsetenv("TZ");
        // The C library keeps its own copy of the zone, so it must read TZ again after the
        // variable is restored.
        tzset();
    }
    // The private paths with another compiler. A test may install them freely, since TearDown goes
    // back to the paths saved in SetUp.
    OsTimeZonePaths paths(const std::string& compiler) {
        return {compiler, dir_.file("zoneinfo"), dir_.file("localtime"), dir_.file("tmp")};
    }

    TempDir dir_;
    OsTimeZonePaths previous_;
    OsTimeZoneInformation cet_{};
    bool hadTz_ = false;
    std::string oldTz_;
};

TEST_F(OsCustomTimeZoneInstall, CompiledLinkedAndInEffect) {
    if (access("/usr/sbin/zic", X_OK) != 0)
        GTEST_SKIP() << "no /usr/sbin/zic";
    ASSERT_EQ(OsUserSetCustomTimeZone(&cet_), 1);
    std::string zone = dir_.file("zoneinfo/KwCustom0/Timezone");
    // Compiled zone files begin with the letters TZif.
    EXPECT_EQ(fileRead(zone).substr(0, 4), "TZif");
    EXPECT_EQ(std::filesystem::read_symlink(dir_.file("localtime")).string(), zone);
    EXPECT_EQ(std::string(getenv("TZ")), ":" + zone);
    const time_t summer = 1909137600; // 2030-07-01 12:00 UTC
    const time_t winter = 1893499200; // 2030-01-01 12:00 UTC
    struct tm local;
    localtime_r(&summer, &local);
    // 12:00 UTC plus one hour of zone offset and one hour of daylight saving is 14; in winter the
    // saving falls away and 13 is left.
    EXPECT_EQ(local.tm_hour, 14);
    EXPECT_EQ(local.tm_isdst, 1);
    localtime_r(&winter, &local);
    EXPECT_EQ(local.tm_hour, 13);
    EXPECT_EQ(local.tm_isdst, 0);
    EXPECT_TRUE(std::filesystem::is_empty(dir_.file("tmp"))); // rule file and its directory are gone

    // The next call alternates the zone name and replaces the link.
    cet_.bias = -120;
    ASSERT_EQ(OsUserSetCustomTimeZone(&cet_), 1);
    zone = dir_.file("zoneinfo/KwCustom1/Timezone");
    EXPECT_EQ(std::filesystem::read_symlink(dir_.file("localtime")).string(), zone);
    localtime_r(&winter, &local);
    EXPECT_EQ(local.tm_hour, 14);
}

TEST_F(OsCustomTimeZoneInstall, RuleFileInAPrivateDirectoryAndCompilerFailure) {
    const std::string seen = dir_.file("seen");
    script(dir_.file("fakezic"), "/bin/cp \"$3\" '" + seen + "'\n/usr/bin/stat -c %a \"${3%/*}\" >> '" + seen +
                                     "'\necho \"$1 $2\" >> '" + seen + "'\nexit 1");
    OsTimeZonePathsSeam(paths(dir_.file("fakezic")));
    EXPECT_EQ(OsUserSetCustomTimeZone(&cet_), 0); // the compiler exits 1
    // The rules, the mode of the directory that held them (only the owner
    // may enter) and the compiler's output directory.
    EXPECT_EQ(fileRead(seen),
              OsCustomTimeZoneText(&cet_, "KwCustom0/Timezone") + "700\n-d " + dir_.file("zoneinfo") + "\n");
    // A failed compilation must not touch the localtime file, and the temporary rule file is
    // removed on this path too.
    EXPECT_EQ(fileRead(dir_.file("localtime")), "old");
    EXPECT_TRUE(std::filesystem::is_empty(dir_.file("tmp")));

    OsTimeZonePathsSeam(paths(dir_.file("missing")));
    EXPECT_EQ(OsUserSetCustomTimeZone(&cet_), 0);
    EXPECT_EQ(fileRead(dir_.file("localtime")), "old");
}
