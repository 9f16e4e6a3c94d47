// The synchronous and window-message ports on a stand-in kernel driver:
// a request waits for the response with its invoke id, which overwrites
// the request; strays go to the error-11 answer; every frame of the window
// port passes its hook.
#include "FakeDriver.h"

#include "rix/lum/LumSyncPort.h"
#include "rix/lum/LumWndPort.h"

#include <future>

using namespace KwKesto;
using namespace KwKestoTest;
using handhex::hexNorm;
using handhex::hexOf;
using Bytes = FakeDriver::Bytes;

namespace {

class SyncPort : public CLumSyncPort {
public:
    // Opened once built, so that its receive thread meets the whole object.
    SyncPort() : CLumSyncPort(0, false, "Sync") {
        if (openableAfterConstruction())
            OpenPort(LUM_PORT_KEEP, LUM_RECEIVE_BUFFER_SIZE, LUM_PORT_PARAMETER);
    }
    using CLumSyncPort::pendingRequests;
};

// A request to 10.1.2.3.1.1:300 with four data bytes.
Bytes request(SyncPort& port) {
    Bytes frame(36, 0xAA);
    port.FillHeader(reinterpret_cast<LumHeader*>(frame.data()), 0x102, 4, LumNetId{{10, 1, 2, 3, 1, 1}}, 300, 0, 0,
                    LUM_FLAG_RIX);
    return frame;
}

// The router's answer to a written request, with dataLength bytes 0, 1, 2...
Bytes responseTo(const Bytes& written, uint32_t dataLength, uint32_t invokeDelta = 0) {
    Bytes frame(32 + dataLength);
    LumHeader header;
    std::memcpy(&header, written.data(), 32);
    std::swap(header.target, header.source);
    header.stateFlags |= LUM_FLAG_RESPONSE;
    header.dataLength = dataLength;
    header.invokeId += invokeDelta;
    std::memcpy(frame.data(), &header, 32);
    for (uint32_t i = 0; i < dataLength; ++i)
        frame[32 + i] = uint8_t(i);
    return frame;
}

struct SyncPortTest : ::testing::Test {
    void SetUp() override { ASSERT_EQ(port.IsPortOpen(), 1u); }
    // Runs SendAndWait on another thread and answers the request it writes.
    uint32_t exchange(Bytes& frame, uint32_t responseSize, uint32_t dataLength, uint32_t invokeDelta = 0) {
        auto result = std::async(std::launch::async, [&] {
            return port.SendAndWait(reinterpret_cast<LumHeader*>(frame.data()), 5000, responseSize);
        });
        EXPECT_TRUE(driver.waitFor([](FakeDriver& d) { return !d.written.empty(); }));
        {
            auto hold = driver.lock();
            written = driver.written.front();
            driver.written.clear();
        }
        driver.script(responseTo(written, dataLength, invokeDelta));
        return result.get();
    }
    FakeDriver driver;
    SyncPort port;
    Bytes written;
};

} // namespace

TEST_F(SyncPortTest, ResponseOverwritesTheRequestUpToTheResponseSize) {
    Bytes frame = request(port);
    frame.resize(48, 0xAA); // room behind the 36-byte request
    EXPECT_EQ(exchange(frame, 40, 12), LUM_SYNC_OK);
    // The port's own address as source, invoke id 0 from an empty map.
    EXPECT_EQ(hexOf(written), hexNorm("0A 01 02 03 01 01 2C 01 | 0A 01 02 03 01 01 01 80 | 02 01 04 00 | 04 00 00 00 |"
                                      " 00 00 00 00 | 00 00 00 00 | AA AA AA AA"));
    // 44 bytes of response cut to 40.
    EXPECT_EQ(hexOf(frame),
              hexNorm("0A 01 02 03 01 01 01 80 | 0A 01 02 03 01 01 2C 01 | 02 01 05 00 | 0C 00 00 00 |"
                      " 00 00 00 00 | 00 00 00 00 | 00 01 02 03 04 05 06 07 | AA AA AA AA AA AA AA AA"));
    EXPECT_EQ(port.pendingRequests(), 0u);
}

TEST_F(SyncPortTest, ResponseSizeZeroMeansTheFramesOwnSize) {
    Bytes frame = request(port);
    frame.resize(64, 0xAA); // room the port must not write past its 36 bytes into
    EXPECT_EQ(exchange(frame, 0, 20), LUM_SYNC_OK);
    EXPECT_EQ(hexOf(frame.data() + 32, 8), hexNorm("00 01 02 03 AA AA AA AA"));
}

TEST_F(SyncPortTest, StrayResponseIsAnsweredWithError11AndTheWaitTimesOut) {
    Bytes frame = request(port);
    auto result = std::async(std::launch::async, [&] {
        return port.SendAndWait(reinterpret_cast<LumHeader*>(frame.data()), 100, 0);
    });
    ASSERT_TRUE(driver.waitFor([](FakeDriver& d) { return !d.written.empty(); }));
    {
        auto hold = driver.lock();
        written = driver.written.front();
    }
    driver.script(responseTo(written, 0, 5));
    EXPECT_EQ(result.get(), LUM_SYNC_TIMEOUT);
    EXPECT_EQ(port.pendingRequests(), 0u);
    ASSERT_TRUE(driver.waitFor([](FakeDriver& d) { return d.written.size() == 2; }));
    auto hold = driver.lock();
    EXPECT_EQ(hexOf(driver.written[1]),
              hexNorm("0A 01 02 03 01 01 2C 01 | 0A 01 02 03 01 01 01 80 | 02 01 05 00 | 00 00 00 00 |"
                      " 0B 00 00 00 | 05 00 00 00"));
}

TEST_F(SyncPortTest, ALateAnswerDoesNotFillTheNextRequest) {
    Bytes first = request(port);
    EXPECT_EQ(port.SendAndWait(reinterpret_cast<LumHeader*>(first.data()), 50, 0), LUM_SYNC_TIMEOUT);
    Bytes firstWritten;
    {
        auto hold = driver.lock();
        firstWritten = driver.written.front();
        driver.written.clear();
    }
    Bytes frame = request(port);
    auto result = std::async(std::launch::async, [&] {
        return port.SendAndWait(reinterpret_cast<LumHeader*>(frame.data()), 5000, 0);
    });
    ASSERT_TRUE(driver.waitFor([](FakeDriver& d) { return !d.written.empty(); }));
    {
        auto hold = driver.lock();
        written = driver.written.front();
    }
    EXPECT_EQ(reinterpret_cast<const LumHeader*>(written.data())->invokeId, 1u);
    driver.script(responseTo(firstWritten, 4)); // the late answer to invoke id 0
    driver.script(responseTo(written, 2));
    EXPECT_EQ(result.get(), LUM_SYNC_OK);
    EXPECT_EQ(hexOf(frame.data() + 32, 4), hexNorm("00 01 AA AA"));
}

TEST_F(SyncPortTest, UnsentRequestAnswers22) {
    Bytes frame = request(port);
    ASSERT_EQ(port.ClosePort(), 1u);
    EXPECT_EQ(port.SendAndWait(reinterpret_cast<LumHeader*>(frame.data()), 100, 0), LUM_SYNC_NOT_SENT);
    EXPECT_EQ(port.pendingRequests(), 0u);
}

namespace {

class WndPort : public CLumWndPort {
public:
    WndPort() : CLumWndPort(851, false, "Wnd", 0) { OpenPort(851, LUM_RECEIVE_BUFFER_SIZE, LUM_PORT_PARAMETER); }
    void OnWndFrame(LumHeader* frame) override {
        commands.push_back(frame->commandId);
        CLumWndPort::OnWndFrame(frame);
    }
    std::vector<uint16_t> commands; // read after the port closed
};

} // namespace

TEST(WndPortTest, EveryFramePassesTheHookThenHandleFrame) {
    FakeDriver driver;
    WndPort port;
    ASSERT_EQ(port.IsPortOpen(), 1u);
    EXPECT_EQ(port.GetPort(), 851);
    EXPECT_EQ(port.GetPortFlags(), 0x6u);
    driver.scriptStatus(lumReadRouterStopped);
    ASSERT_TRUE(driver.waitDrained());
    EXPECT_EQ(port.IsRouterRunning(), 0u);
    ASSERT_EQ(port.ClosePort(), 1u);
    EXPECT_EQ(port.commands, std::vector<uint16_t>{LUM_CMD_SYS_ROUTER_STOPPED});
}
