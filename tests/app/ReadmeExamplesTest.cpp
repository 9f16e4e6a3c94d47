// The README's run examples, run as a user runs them after the set-up: each
// block fenced as "```sh run=NAME" by sh, from a scratch folder that stands
// for the checkout (build is this build tree, examples a copy), in a process
// group of its own that is stopped afterwards. A "```text" block right after
// an example is its standard output, byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "support/ProcessRun.h"

using namespace KwKestoTest;

namespace {

const std::string sourceDir = std::string(KESTO_TEST_DIR) + "/..";
// Bounds one example (its own waits have none), sanitizer builds included.
constexpr int exampleTimeoutMs = 120000;

struct Example {
    std::string name;
    std::string script;
    std::optional<std::string> output; // the standard output shown after it
};

void PrintTo(const Example& example, std::ostream* out) {
    *out << example.name;
}

// The marked blocks of the README, in order.
std::vector<Example> readmeExamples() {
    std::istringstream readme(fileRead(sourceDir + "/README.md"));
    std::vector<Example> examples;
    std::string line;
    const std::string mark = "```sh run=";
    bool afterExample = false;
    while (std::getline(readme, line)) {
        const bool opensText = line == "```text";
        if (line.rfind(mark, 0) == 0 || (afterExample && opensText)) {
            std::string body, inner;
            while (std::getline(readme, inner) && inner != "```")
                body += inner + "\n";
            if (opensText) {
                examples.back().output = body;
                afterExample = false;
            } else {
                examples.push_back({line.substr(mark.size()), body, std::nullopt});
                afterExample = true;
            }
        } else if (!line.empty()) {
            afterExample = false;
        }
    }
    return examples;
}

struct Outcome {
    int exitCode = -1; // -1: stopped at the time-out
    std::string out;
    std::string err;
};

// Runs the script with sh in dir, in a process group of its own; whatever
// is left of the group afterwards gets SIGTERM, then SIGKILL.
Outcome runScript(const std::string& script, const std::string& dir) {
    const std::string outPath = dir + "/.example.out", errPath = dir + "/.example.err";
    ProcessStdio stdio;
    stdio.in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    stdio.out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    stdio.err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Folders the example makes with mktemp go into the scratch folder.
    const pid_t pid = stdio.in < 0 || stdio.out < 0 || stdio.err < 0
                          ? -1
                          : processStart("/bin/sh", {"-c", script}, stdio, dir, true, {"TMPDIR=" + dir}, true);
    for (int fd : {stdio.in, stdio.out, stdio.err})
        if (fd >= 0)
            close(fd);
    Outcome outcome;
    if (pid < 0)
        return outcome;
    setpgid(pid, pid); // also here, so that the group exists before any kill
    outcome.exitCode = waitFor(pid, exampleTimeoutMs);
    bool reaped = outcome.exitCode >= 0;
    for (int signal : {SIGTERM, SIGKILL}) {
        if (kill(-pid, signal) != 0)
            break;
        // sh, stopped at the time-out, is reaped here: a zombie would keep the group alive.
        for (int i = 0; i < 250 && kill(-pid, 0) == 0; ++i) {
            reaped = reaped || waitpid(pid, nullptr, WNOHANG) == pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (!reaped)
        waitpid(pid, nullptr, 0);
    outcome.out = fileRead(outPath);
    outcome.err = fileRead(errPath);
    return outcome;
}

class ReadmeExample : public testing::TestWithParam<Example> {};

} // namespace

// The README still marks the examples of every kind of run.
TEST(ReadmeExamples, EveryRunHasAnExample) {
    std::set<std::string> names;
    for (const Example& example : readmeExamples())
        EXPECT_TRUE(names.insert(example.name).second) << "two examples named " << example.name;
    for (const char* name : {"null", "zelqx", "router", "kernel", "service", "limits"})
        EXPECT_EQ(names.count(name), 1u) << name;
}

TEST_P(ReadmeExample, RunsAsWritten) {
    const Example& example = GetParam();
    TempDir scratch;
    const std::filesystem::path buildDir = std::filesystem::path(ZEL_BINARY).parent_path().parent_path();
    std::filesystem::create_directory_symlink(buildDir, scratch.file("build"));
    std::filesystem::copy(sourceDir + "/examples", scratch.file("examples"), std::filesystem::copy_options::recursive);
    const Outcome outcome = runScript(example.script, scratch.path());
    const std::string shown = "example " + example.name + ":\n" + example.script + "standard error:\n" + outcome.err;
    EXPECT_EQ(outcome.exitCode, 0) << shown;
    if (example.output) {
        EXPECT_EQ(outcome.out, *example.output) << shown;
    }
}

INSTANTIATE_TEST_SUITE_P(Readme, ReadmeExample, testing::ValuesIn(readmeExamples()),
                         [](const testing::TestParamInfo<Example>& info) { return info.param.name; });

// The block that makes one's own key of encrypted sources, run with its
// folder moved into a scratch folder: the new key is private and written
// nowhere else, the installed key is kept (and an older kept one too), and
// zel reads a program encrypted with the new key.
TEST(ReadmeExamples, MakingOnesOwnKeyKeepsTheInstalledOne) {
    std::istringstream readme(fileRead(sourceDir + "/README.md"));
    const std::string folderLine = "dir=/usr/local/etc/Corvex/Mc/Hrv";
    std::string line, script;
    while (std::getline(readme, line) && line != folderLine) {
    }
    ASSERT_EQ(line, folderLine) << "no key block in the README";
    TempDir scratch;
    const std::string wd = scratch.file("wd");
    script = "dir=" + wd + "\n";
    while (std::getline(readme, line) && line != "```")
        script += line + "\n";
    std::filesystem::create_directory(wd);
    const std::string installed = fileRead(sourceDir + "/etc/zelsource.key");
    fileWrite(wd + "/zelsource.key", installed);

    ASSERT_EQ(runScript(script, scratch.path()).exitCode, 0) << script;
    const std::string first = fileRead(wd + "/zelsource.key");
    EXPECT_NE(first, installed);
    EXPECT_EQ(fileRead(wd + "/zelsource.key.old"), installed);
    EXPECT_EQ(std::filesystem::status(wd + "/zelsource.key").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_EQ(runScript(script, scratch.path()).exitCode, 0) << script;
    EXPECT_EQ(fileRead(wd + "/zelsource.key.old"), first);
    EXPECT_EQ(fileRead(wd + "/zelsource.key.old.~1~"), installed);
    // Nothing but the key folder and the captured output is left behind.
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
        left.insert(entry.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{"wd", ".example.out", ".example.err"}));

    fileWrite(wd + "/p.zel", "{ PRINT('own key$N'); }\n");
    ProcessResult r = zelRun({"secEncrypt=p.zel", "workingdirectory=" + wd}, wd);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::filesystem::remove(wd + "/p.zel");
    r = zelRun({"nif=null", "searchpath=" + wd + "/", "workingdirectory=" + wd, "file=p.zel.e"}, wd);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "own key\n");
}
