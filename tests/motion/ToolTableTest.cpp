// The tool table and its data file: index checks, radius, a save read back
// (255 lines of 16 fields), the load errors and what a failing load keeps,
// safe replacement of the file, and the processor's remembered file name.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include <memory>
#include <sstream>

#include "MotionExpect.h"
#include "motion/GProcessorNc2.h"
#include "nclink/RecordingNInterface.h"
#include "support/ProcessRun.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

const std::string zeroLine = "0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;";

std::string lines(const std::string& line, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += line + "\n";
    return text;
}

std::vector<std::string> directoryNames(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What action answers, run in a child process that may write no byte to a
// file (a write past the limit fails instead of raising SIGXFSZ).
std::string inChildWithoutFileSpace(const std::function<std::string()>& action) {
    int fds[2];
    if (::pipe(fds) != 0)
        return "(no pipe)";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit none{0, 0};
        const std::string answer = ::setrlimit(RLIMIT_FSIZE, &none) == 0 ? action() : "(no limit)";
        const bool written = ::write(fds[1], answer.data(), answer.size()) == ssize_t(answer.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    std::string answer;
    char buffer[256];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, size_t(got));
    ::close(fds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "(child failed)";
    return answer;
}

} // namespace

TEST(ToolTable, EntriesIndicesAndRadius) {
    ToolTable tools;
    tools.typeSet(1, toolTypeMill);
    tools.paramSet(1, toolRadius, 5);
    tools.paramSet(1, toolRadiusAdd, 0.5);
    EXPECT_EQ(tools.radius(1), 5.5);
    tools.typeSet(1, toolTypeDrill);
    EXPECT_EQ(tools.radius(1), 0.0);
    EXPECT_EQ(tools.param(255, 14), 0.0);
    EXPECT_EQ(runtimeMessage([&] { tools.param(1, 15); }), "Invalid parameter-index 15. Should be in range 1 to 14.");
    EXPECT_EQ(runtimeMessage([&] { tools.paramSet(1, 0, 1.0); }),
              "Invalid parameter-index 0. Should be in range 1 to 14.");
    EXPECT_EQ(runtimeMessage([&] { tools.number(0); }), "Invalid tool-index 0. Should be in range 1 to 255.");
    EXPECT_EQ(runtimeMessage([&] { tools.entrySet(256, ToolEntry{}); }),
              "Invalid tool-index 256. Should be in range 1 to 255.");
    EXPECT_EQ(runtimeMessage([&] { tools.param(-1, 1); }), "Invalid tool-index -1. Should be in range 1 to 255.");
    tools.clear();
    EXPECT_EQ(tools.type(1), 0);
}

TEST(ToolTable, SaveWrites255LinesThatLoadBack) {
    TempDir dir;
    const std::string name = dir.file("7.WZ");
    ToolTable zeros;
    zeros.save(name);
    EXPECT_EQ(fileRead(name), lines(zeroLine, 255));

    ToolTable tools;
    ToolEntry first{1, toolTypeMill, {100, 0, 5, 0, 0, 0.5}};
    tools.entrySet(1, first);
    tools.entrySet(2, ToolEntry{-3, toolTypeDrill, {12.5, 0.0000001, 123456789, -0.25, 1e300, 2.0 / 3}});
    tools.entrySet(255, ToolEntry{255, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 14}});
    tools.save(name);
    std::istringstream text(fileRead(name));
    std::vector<std::string> saved;
    for (std::string line; std::getline(text, line);)
        saved.push_back(line);
    ASSERT_EQ(saved.size(), 255u);
    EXPECT_EQ(saved[0], "1;20;100;0;5;0;0;0.5;0;0;0;0;0;0;0;0;");
    EXPECT_EQ(saved[1], "-3;10;12.5;1e-07;1.23457e+08;-0.25;1e+300;0.666667;0;0;0;0;0;0;0;0;");
    EXPECT_EQ(saved[2], zeroLine);
    EXPECT_EQ(saved[254], "255;0;0;0;0;0;0;0;0;0;0;0;0;0;0;14;");
    for (const std::string& line : saved)
        EXPECT_EQ(std::count(line.begin(), line.end(), ';'), 16);
    // Only the file itself is left in the directory.
    EXPECT_EQ(directoryNames(dir.path()), std::vector<std::string>{"7.WZ"});

    ToolTable loaded;
    loaded.load(name);
    EXPECT_EQ(loaded.number(1), 1);
    EXPECT_EQ(loaded.radius(1), 5.5);
    EXPECT_EQ(loaded.number(2), -3);
    // Six significant digits survive.
    EXPECT_EQ(loaded.param(2, 3), 123457000.0);
    EXPECT_EQ(loaded.param(2, 6), 0.666667);
    EXPECT_EQ(loaded.param(255, 14), 14.0);
}

TEST(ToolTable, LoadErrorsAndWhatALoadKeeps) {
    const std::string good = "1;20;100;0;5;0;0;0.5;0;0;0;0;0;0;0;0;";
    struct Case {
        std::string content;
        std::string message; // %s: the file name
        int32_t number2;     // tool 2's number afterwards (9 before the load)
        int32_t number255;   // tool 255's number afterwards (9 before the load)
    } cases[] = {
        {lines(good, 255), "", 1, 1},
        {lines(good, 300), "", 1, 1},
        {lines(good + "\r", 255), "", 1, 1},
        {lines(" 1; +20;100;0;5;0;0;0.5;0;0;0;0;0;0;0;0;", 255), "", 1, 1},
        {lines("4294967298;20;0;0;0;0;0;0;0;0;0;0;0;0;0;0;", 255), "", 2, 2},
        {lines(good, 254) + good, "Error reading file '%s'", 1, 1},
        {lines(good, 10), "Error reading file '%s'", 1, 0},
        {"", "Error reading file '%s'", 0, 0},
        {good + "\n1;20;100;0;5;0;0;0;0;0;0;0;0;0;0;\n",
         "Invalid number of columns in file '%s', line '2'. Expected 16 columns, but 15 are defined.", 9, 9},
        {good + "\n1;20;100;0;5;0;0;0;0;0;0;0;0;0;0;0;0;\n",
         "Invalid number of columns in file '%s', line '2'. Expected 16 columns, but 17 are defined.", 9, 9},
        {good + "\n2;20;100;0;12a;0;0;0;0;0;0;0;0;0;0;0;\n", "Invalid character in column '5' in file '%s' Line '2'.",
         2, 9},
        {good + "\nx;20;0;0;0;0;0;0;0;0;0;0;0;0;0;0;\n", "Invalid character in column '1' in file '%s' Line '2'.", 9,
         9},
        {good + "\n2;;0;0;0;0;0;0;0;0;0;0;0;0;0;0;\n", "Invalid character in column '2' in file '%s' Line '2'.", 2, 9},
        {good + "\n2 ;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;\n", "Invalid character in column '1' in file '%s' Line '2'.", 9,
         9},
        {good + "\n99999999999999999999;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;\n",
         "Invalid character in column '1' in file '%s' Line '2'.", 9, 9},
        {good + "\n2;0;0;0;0;0;0;0;0;0;0;0;0;0;0;nan;\n", "Invalid character in column '16' in file '%s' Line '2'.", 2,
         9},
        {good + "\n2;0;inf;0;0;0;0;0;0;0;0;0;0;0;0;0;\n", "Invalid character in column '3' in file '%s' Line '2'.", 2,
         9},
        {good + "\n2;0;0x10;0;0;0;0;0;0;0;0;0;0;0;0;0;\n", "Invalid character in column '3' in file '%s' Line '2'.", 2,
         9},
        {good + "\n2;0;1e999;0;0;0;0;0;0;0;0;0;0;0;0;0;\n", "Invalid character in column '3' in file '%s' Line '2'.",
         2, 9},
    };
    TempDir dir;
    const std::string name = dir.file("1.WZ");
    for (const Case& c : cases) {
        fileWrite(name, c.content);
        ToolTable tools;
        tools.numberSet(2, 9);
        tools.numberSet(255, 9);
        std::string expected = c.message.empty() ? "(no error)" : c.message;
        if (size_t at = expected.find("%s"); at != std::string::npos)
            expected.replace(at, 2, name);
        EXPECT_EQ(runtimeMessage([&] { tools.load(name); }), expected) << c.content.substr(0, 80);
        EXPECT_EQ(tools.number(2), c.number2) << c.content.substr(0, 80);
        EXPECT_EQ(tools.number(255), c.number255) << c.content.substr(0, 80);
        // The first line always loads.
        if (!c.content.empty()) {
            EXPECT_EQ(tools.type(1), 20);
        }
    }
    // A partly read line keeps the fields before the failing one.
    fileWrite(name, "5;20;100;0;12a;0;0;0;0;0;0;0;0;0;0;0;\n");
    ToolTable tools;
    EXPECT_NE(runtimeMessage([&] { tools.load(name); }), "(no error)");
    EXPECT_EQ(tools.number(1), 5);
    EXPECT_EQ(tools.param(1, toolLength), 100.0);
    // A file that cannot be opened changes nothing and raises nothing.
    tools.load(dir.file("none.WZ"));
    EXPECT_EQ(tools.number(1), 5);
}

TEST(ToolTable, SaveNeverDamagesTheOldFile) {
    TempDir dir;
    const std::string name = dir.file("3.WZ");
    fileWrite(name, "old");
    ToolTable tools;
    // Writing fails (a child process limited to files of 0 bytes saves): the
    // new file is removed and the old one stays as it was.
    EXPECT_EQ(inChildWithoutFileSpace([&] { return runtimeMessage([&] { tools.save(name); }); }),
              "Error writing file '" + name + "'");
    EXPECT_EQ(fileRead(name), "old");
    EXPECT_EQ(directoryNames(dir.path()), std::vector<std::string>{"3.WZ"});
    // A directory in the way of the rename: the message names the file.
    mkdir(dir.file("d.WZ").c_str(), 0755);
    EXPECT_EQ(runtimeMessage([&] { tools.save(dir.file("d.WZ")); }),
              "Error replacing file '" + dir.file("d.WZ") + "': Is a directory");
    // No place for the new file at all.
    EXPECT_EQ(runtimeMessage([&] { tools.save(dir.file("none/3.WZ")); }),
              "Error writing file '" + dir.file("none/3.WZ") + "'");
    // A link planted under the old temporary name is neither followed nor used.
    symlink(dir.file("target").c_str(), (name + ".tmp").c_str());
    tools.save(name);
    EXPECT_EQ(fileRead(name), lines(zeroLine, 255));
    EXPECT_EQ(directoryNames(dir.path()), (std::vector<std::string>{"3.WZ", "3.WZ.tmp", "d.WZ"}));
    // The permissions of the file replaced are kept.
    chmod(name.c_str(), 0640);
    tools.save(name);
    struct stat info;
    ASSERT_EQ(stat(name.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(ToolTable, ProcessorToolDataFile) {
    TempDir dir;
    RecordingNInterface recorder;
    const std::string name = dir.file("2.WZ");
    {
        GProcessorNc2 processor(&recorder);
        EXPECT_EQ(runtimeMessage([&] { processor.toolDataLoad(""); }), "Invalid empty filename used to load tooldata");
        EXPECT_EQ(runtimeMessage([&] { processor.toolDataSave(""); }), "Invalid empty filename used to save tooldata");
        EXPECT_EQ(runtimeMessage([&] { processor.toolDataLoadCurrent(); }),
                  "Invalid empty filename used to load tooldata");
    }
    // Without a name nothing is written.
    EXPECT_EQ(directoryNames(dir.path()), std::vector<std::string>{});
    {
        // A load remembers the name even when the file does not exist; the
        // processor saves to it when it goes.
        GProcessorNc2 processor(&recorder);
        processor.toolDataLoad(name);
        processor.toolTable.numberSet(1, 42);
        processor.reset();
        EXPECT_EQ(processor.toolDataFileName, name);
    }
    EXPECT_EQ(fileRead(name).substr(0, 5), "42;0;");
    {
        GProcessorNc2 processor(&recorder);
        processor.toolDataLoad(name);
        EXPECT_EQ(processor.toolTable.number(1), 42);
        processor.toolTable.numberSet(1, 43);
        processor.toolDataSaveCurrent();
        EXPECT_EQ(fileRead(name).substr(0, 5), "43;0;");
        // A failing load also changes the remembered name; the save when
        // the processor goes fails silently.
        fileWrite(dir.file("bad.WZ"), "1;2;\n");
        EXPECT_NE(runtimeMessage([&] { processor.toolDataLoad(dir.file("bad.WZ")); }), "(no error)");
        EXPECT_EQ(processor.toolDataFileName, dir.file("bad.WZ"));
        processor.toolDataFileName = dir.file("none/x.WZ");
    }
    EXPECT_EQ(fileRead(name).substr(0, 5), "43;0;");
}
