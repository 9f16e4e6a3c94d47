// The -umRuntime option through the built zel: a rejected router address
// ends start-up at once with -1; an accepted one sets the address, reads the
// registry after it and goes on with the dispatch on nif.
#include <gtest/gtest.h>

#include "support/ProcessRun.h"

using KwKestoTest::TempDir;
using KwKestoTest::fileWrite;
using KwKestoTest::zelRun;

TEST(UmRuntime, RejectedAddressEndsWithMinusOne) {
    // 1803: bad ux form, bad numbers, bad IPv4; 1793: fewer than two
    // separators, empty host, empty text. All end before the registry is read.
    for (const char* value : {"ux::5", "ux:/a:", "ux:/a:0", "localhost:48898:2", "127.0.0.1:0:1",
                              "127.0.0.1:70000:1", "127.0.0.1:48898:65535", "127.0.0.1:48898",
                              ":48898:2", ""}) {
        auto r = zelRun({std::string("-umRuntime=") + value, "nif=null"});
        EXPECT_EQ(r.exitCode, 255) << value;
        EXPECT_EQ(r.err, "") << value;
        EXPECT_EQ(r.out, "") << value;
    }
}

TEST(UmRuntime, AcceptedAddressGoesOnWithTheRun) {
    TempDir dir;
    fileWrite(dir.file("p.zel"), "G1 X1 F100\n");
    // No router listens on the socket: only the registry read fails (a
    // warning), the null run itself needs no router.
    for (const char* value : {"ux:/nonexistent/zel-test.sock:5", "127.0.0.1:1:2"}) {
        auto r = zelRun({std::string("-umRuntime=") + value, "nif=null", "file=" + dir.file("p.zel"),
                         "debugController"},
                        dir.path());
        EXPECT_EQ(r.exitCode, 0) << value << "\n" << r.err;
        EXPECT_NE(r.err.find("[warning] Error opening registry key (5)\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("[debugController] ControllerNc2Um::run begin\n"), std::string::npos) << r.err;
    }
}
