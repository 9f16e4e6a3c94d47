// A stand-alone run's standard output holds only what its program prints,
// on a machine without the controller's registry file and after the set-up
// has installed one; the installed file is the one the registry writes for
// itself.
#include "platform/RegistryFixture.h"
#include "support/ProcessRun.h"

#include <unistd.h>

#include <algorithm>

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

const std::string projectSourceDir = std::string(KESTO_TEST_DIR) + "/..";

std::string replacedAll(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The set-up's commands that install a file beside the program unless one
// is there ("{ [ -e TARGET ] || install ...; }"), in README order.
std::vector<std::string> setupInstalls() {
    const std::string readme = fileRead(projectSourceDir + "/README.md");
    std::vector<std::string> commands;
    for (size_t at = readme.find("{ [ -e "); at != std::string::npos; at = readme.find("{ [ -e ", at + 1)) {
        const size_t end = readme.find("; }", at);
        const size_t line = readme.find('\n', at);
        if (end != std::string::npos && end < line)
            commands.push_back(readme.substr(at, end + 3 - at));
    }
    return commands;
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

using InstalledRegistryFile = RegistryTest;

} // namespace

// The file the set-up installs is what a writable registry writes for an
// empty directory, read for the installed directory.
TEST_F(InstalledRegistryFile, IsTheRegistrysOwnDefaultFile) {
    ASSERT_NE(openWritable(), nullptr);
    const std::string installed = fileRead(projectSourceDir + "/etc/KwRegistry.xml");
    ASSERT_FALSE(installed.empty());
    EXPECT_EQ(replacedAll(installed, std::string(kwRegDefaultBaseDir) + "/", base_ + "/"), fileRead(xmlPath()));
    const std::vector<std::string> installs = setupInstalls();
    const std::string target = std::string(kwRegDefaultBaseDir) + "/KwRegistry.xml";
    EXPECT_NE(std::find(installs.begin(), installs.end(),
                        "{ [ -e " + target + " ] || install -D -m 644 etc/KwRegistry.xml " + target + "; }"),
              installs.end());
}

// In a mount namespace of its own, an empty file system over /usr/local/etc
// is a machine without the controller's files; the set-up's install
// commands from the README then put them there. Nothing outside changes.
TEST(StandaloneOutput, OnlyTheProgramsOutputWithAndWithoutTheRegistryFile) {
    TempDir dir;
    const std::string program = projectSourceDir + "/examples/bolt_circle.zel";
    const std::string run = quoted(ZEL_BINARY) + " nif=null file=" + quoted(program);
    std::string script = "mount -t tmpfs tmpfs /usr/local/etc || exit 1\n"
                         "touch " + quoted(dir.file("private")) + "\n" +
                         run + " >" + quoted(dir.file("before.out")) + " 2>" + quoted(dir.file("before.err")) +
                         "; echo $? >" + quoted(dir.file("before.code")) + "\n" +
                         "cd " + quoted(projectSourceDir) + " || exit 1\n";
    for (const std::string& install : setupInstalls())
        script += install + " || exit 1\n";
    script += run + " >" + quoted(dir.file("after.out")) + " 2>" + quoted(dir.file("after.err")) + "; echo $? >" +
              quoted(dir.file("after.code")) + "\n";
    const std::vector<std::string> namespaceArgs =
        geteuid() == 0 ? std::vector<std::string>{"--mount"} : std::vector<std::string>{"--mount", "--map-root-user"};
    std::vector<std::string> args = namespaceArgs;
    args.insert(args.end(), {"sh", "-c", script});
    const ProcessResult r = processRun("/usr/bin/unshare", args);
    if (!std::filesystem::exists(dir.file("private")))
        GTEST_SKIP() << "no private mount namespace here: " << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.err;

    EXPECT_EQ(fileRead(dir.file("before.code")), "0\n");
    EXPECT_EQ(fileRead(dir.file("before.out")), "holes drilled: 11\n");
    EXPECT_NE(fileRead(dir.file("before.err")).find(registryMissingNotice), std::string::npos)
        << fileRead(dir.file("before.err"));
    EXPECT_EQ(fileRead(dir.file("after.code")), "0\n");
    EXPECT_EQ(fileRead(dir.file("after.out")), "holes drilled: 11\n");
    EXPECT_EQ(fileRead(dir.file("after.err")).find("Failed to"), std::string::npos) << fileRead(dir.file("after.err"));
}
