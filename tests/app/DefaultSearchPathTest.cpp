// zel without a search path takes its include directory from the registry:
// the data directory (else the installation directory) two levels up, plus
// "Mc/Hrv/". The registry lives in a private directory (KW_REGISTRY_DIR).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/ProcessRun.h"

using namespace KwKestoTest;

namespace {

// Runs zel on main.zel in dir/work with the registry below dir/3.1.
ProcessResult zelWithRegistry(const TempDir& dir) {
    setenv("KW_REGISTRY_DIR", dir.file("3.1").c_str(), 1);
    ProcessResult r = zelRun({"nif=null", "file=" + dir.file("work/main.zel")}, dir.file("work"));
    unsetenv("KW_REGISTRY_DIR");
    return r;
}

} // namespace

TEST(DefaultSearchPath, ComesFromTheRegistry) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("Mc/Hrv"));
    std::filesystem::create_directories(dir.file("work"));
    std::filesystem::create_directories(dir.file("3.1"));
    fileWrite(dir.file("Mc/Hrv/greet.zel"), "print('from Mc/Hrv$N');\n");
    fileWrite(dir.file("work/main.zel"), "{\n#include <greet.zel>\n}\n");

    // No registry file: the default InstallDir is the base directory itself.
    ProcessResult r = zelWithRegistry(dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Failed to open file for lock file\nFailed to lock Corvex registry file\nfrom Mc/Hrv\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("3.1/KwRegistry.xml")));

    // A DataDir elsewhere moves the search path along with it.
    std::filesystem::create_directories(dir.file("data/x/Mc/Hrv"));
    fileWrite(dir.file("data/x/Mc/Hrv/greet.zel"), "print('from data$N');\n");
    fileWrite(dir.file("3.1/KwRegistry.xml"),
              "<KwRegistry><Key Name=\"HKLM\"><Key Name=\"Software\"><Key Name=\"Velmont\"><Key Name=\"Corvex3\">"
              "<Value Name=\"CurrentVersion\" Type=\"SZ\">3.1</Value><Key Name=\"3.1\">"
              "<Value Name=\"DataDir\" Type=\"SZ\">" + dir.file("data/x/y") + "</Value>"
              "</Key></Key></Key></Key></Key></KwRegistry>");
    r = zelWithRegistry(dir);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "from data\n");
}
