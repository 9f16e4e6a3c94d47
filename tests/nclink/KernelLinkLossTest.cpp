// The nc2l run's kernel link on a stand-in kernel driver: the statuses its
// two ports read from the router decide whether the controller loop goes
// on. A router that stops and starts again leaves it running; a port that
// the router shuts down ends it, as a closed user-mode connection does (the
// nc2l run tests show that one through real routers).
#include "nclink/KernelInterfaceNc2.h"
#include "rix/FakeDriver.h"
#include "rix/UmRouterScope.h"
#include "support/ProcessRun.h"
#include "vm/Controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

// Ends the controller loop whatever the test left it doing.
struct QuitAtEnd {
    Controller& controller;
    ~QuitAtEnd() { controller.postQuit(); }
};

} // namespace

TEST(KernelLinkLoss, OnlyAPortShutDownByTheRouterEndsTheNc2lLoop) {
    TempDir dir;
    UmRouterScope noUserModeRouter(dir.file("none"));
    FakeDriver driver;
    Controller controller;
    KernelInterfaceNc2Light link(&controller, dir.path());
    controller.kernel = &link;
    controller.postStart();
    std::future<bool> run = std::async(std::launch::async, [&] { return controller.run(); });
    const QuitAtEnd quitAtEnd{controller};

    // The client's and the server's receive threads wait in their reads.
    ASSERT_TRUE(driver.waitFor([](FakeDriver& d) { return d.readersWaiting() == 2; }));
    driver.scriptStatus(lumReadRouterStopped);
    driver.scriptStatus(lumReadRouterStarted);
    ASSERT_TRUE(driver.waitDrained());
    EXPECT_FALSE(link.routerConnectionLost());
    // Many turns of the loop, which would have seen a loss.
    EXPECT_EQ(run.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

    driver.scriptStatus(lumReadPortShutdown);
    ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(run.get()); // ended by its quit, not by a failure
    EXPECT_TRUE(link.routerLost());
    EXPECT_TRUE(link.routerConnectionLost());
}
