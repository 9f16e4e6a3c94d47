// The user-mode driver interface: its refusals, and a whole router port
// over it against a raw stand-in router on a private unix socket (open,
// attach, frames both ways, router state, the router going away, close).
#include "FakeDriver.h"
#include "RixFixture.h"
#include "UmRawPeer.h"
#include "UmRouterScope.h"
#include "support/ProcessRun.h"

#include "rix/lum/LumR3Port.h"
#include "rix/lum/UmRouter.h"

#include <future>

using namespace KwKesto;
using namespace KwKestoTest;
using handhex::hexNorm;

namespace {

class UmDrv : public ::testing::Test {
protected:
    std::string socketPath() const { return dir_.file("router.sock"); }
    void useSocketPath() { UmRouterScope::useSocket(socketPath()); }

    TempDir dir_;
    UmRouterScope router_{dir_.file("missing/")};
};

LumPortRequest openRequest(uint32_t extraFlags) {
    LumPortRequest request{};
    request.portGiven = 1;
    request.port = 851;
    request.portParameter = 80;
    request.portKind = 1;
    request.portFlags = 4 | extraFlags;
    return request;
}

class StatePort : public CLumR3Port {
public:
    // Opened once built, so that its receive thread meets the whole object.
    StatePort() : CLumR3Port(0, false, "Um", 0) {
        if (openableAfterConstruction())
            OpenPort(0, LUM_RECEIVE_BUFFER_SIZE, LUM_PORT_PARAMETER);
    }
    ~StatePort() override { ClosePort(); }
    void OnRouterState(uint32_t running) override {
        std::lock_guard<std::mutex> hold(mutex);
        states.push_back(running);
    }
    std::vector<uint32_t> seen() {
        std::lock_guard<std::mutex> hold(mutex);
        return states;
    }
    std::mutex mutex;
    std::vector<uint32_t> states;
};

} // namespace

TEST_F(UmDrv, RefusesWithoutConnectionAndForBadRequests) {
    CUmDrvIFace iface;
    EXPECT_EQ(iface.Open(iface.GetDeviceName(), 1), 0u);
    EXPECT_STREQ(iface.GetDeviceName(), "KwLoopback");
    uint8_t buffer[64] = {};
    uint32_t bytes = 0;
    EXPECT_EQ(iface.Read(buffer, sizeof buffer, &bytes, nullptr), DRV_ERROR_FAILED);
    EXPECT_EQ(iface.Write(buffer, sizeof buffer, &bytes, nullptr), DRV_ERROR_FAILED);

    LumPortRequest request = openRequest(0);
    LumPortAnswer answer{};
    EXPECT_EQ(iface.IoControl(0x222206, &request, 52, &answer, 4, &bytes, nullptr), DRV_ERROR_FAILED);
    EXPECT_EQ(iface.IoControl(DRV_CTL_PORT_REQUEST, &request, 48, &answer, 4, &bytes, nullptr), DRV_ERROR_FAILED);
    EXPECT_EQ(iface.IoControl(DRV_CTL_PORT_REQUEST, &request, 52, &answer, 2, &bytes, nullptr), DRV_ERROR_FAILED);
    EXPECT_EQ(iface.IoControl(DRV_CTL_LOCAL_NETID, nullptr, 0, buffer, 8, &bytes, nullptr), DRV_ERROR_FAILED);

    // An attach without an opened port: the low 16 bits of the router
    // client's code, in the answer and as the control's answer.
    request = openRequest(LUM_PORT_FLAG_ATTACH);
    EXPECT_EQ(iface.IoControl(DRV_CTL_PORT_REQUEST, &request, 52, &answer, 4, &bytes, nullptr), 1804u);
    EXPECT_EQ(answer.result, 1804);

    request.close = 1;
    EXPECT_EQ(iface.IoControl(DRV_CTL_PORT_REQUEST, &request, 52, &answer, 4, &bytes, nullptr), 0u);
    EXPECT_EQ(iface.Close(), 0u);
}

TEST_F(UmDrv, ControlsChooseTheUserModeRouterWhenItIsConfigured) {
    {
        CDrvControl control;
        EXPECT_STREQ(control.driverInterface()->GetDeviceName(), "/dev/rurozeva");
    }
    UmRouterResetForTests(); // the availability is decided once per process
    useSocketPath();
    EXPECT_TRUE(DrvUseUserModeRouter());
    CDrvControl control;
    EXPECT_STREQ(control.driverInterface()->GetDeviceName(), "KwLoopback");
    CDrvControl kernel{CDrvControl::KernelOnly{}};
    EXPECT_STREQ(kernel.driverInterface()->GetDeviceName(), "/dev/rurozeva");
}

TEST_F(UmDrv, RouterPortRunsOverTheUserModeRouter) {
    useSocketPath();
    UmRawPeer peer(socketPath());
    ASSERT_TRUE(peer.listening());
    FakeDriver kernel; // no kernel device may be touched

    auto constructing = std::async(std::launch::async, [] { return std::make_unique<StatePort>(); });
    // The net id, on a connection of its own.
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(peer.read(10), hexNorm("02 10 04 00 00 00 00 00 00 00"));
    ASSERT_TRUE(peer.write("02 10 06 00 00 00 05 06 07 08 01 01"));
    // The client ends that connection once it has the answer.
    EXPECT_TRUE(peer.closedByClient());
    // The port: the router chooses its number.
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(peer.read(8), hexNorm("00 10 02 00 00 00 00 00"));
    ASSERT_TRUE(peer.write("00 10 08 00 00 00 05 06 07 08 01 01 01 80"));
    std::unique_ptr<StatePort> port = constructing.get();
    ASSERT_EQ(port->IsPortOpen(), 1u);
    EXPECT_EQ(port->GetPort(), 0x8001);
    EXPECT_TRUE(LumNetIdEqual(port->GetNetId(), LumNetId{{5, 6, 7, 8, 1, 1}}));

    // A request from port 0x1234 is answered with error 11.
    ASSERT_TRUE(peer.write("00 00 24 00 00 00 | 05 06 07 08 01 01 01 80 | 05 06 07 08 01 01 34 12 |"
                           " 4D 00 04 00 | 04 00 00 00 | 00 00 00 00 | 11 00 00 00 | 01 02 03 04"));
    EXPECT_EQ(peer.read(38), hexNorm("00 00 20 00 00 00 | 05 06 07 08 01 01 34 12 | 05 06 07 08 01 01 01 80 |"
                                     " 4D 00 05 00 | 00 00 00 00 | 0B 00 00 00 | 11 00 00 00"));

    // The router stops, then goes away: the port learns it once, and its
    // receive thread waits for the close instead of spinning.
    ASSERT_TRUE(peer.write("01 10 04 00 00 00 00 00 00 00"));
    peer.drop();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(port->seen(), std::vector<uint32_t>{0});
    Bytes frame = hex("05 06 07 08 01 01 34 12 05 06 07 08 01 01 01 80 02 00 04 00 00 00 00 00 00 00 00 00 11 00 00 00");
    EXPECT_EQ(port->SendFrame(reinterpret_cast<LumHeader*>(frame.data())), 0u);
    EXPECT_EQ(port->GetLastPortError(), LUM_PORT_ERR_ROUTER_STOPPED);

    auto closing = std::async(std::launch::async, [&] { return port->ClosePort(); });
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(closing.get(), 1u);
    auto hold = kernel.lock();
    EXPECT_TRUE(kernel.opened.empty());
}
