// Router ports of the library talking through the router process: a
// synchronous request answered by another port, the router stopped and
// started, and the router going away under open ports.
#include "RouterPeer.h"
#include "rix/UmRouterScope.h"

#include "rix/lum/LumR3Port.h"
#include "rix/lum/LumSyncPort.h"
#include "rix/lum/UmRouter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

// Answers every request with its own data and counts router states.
class EchoPort : public CLumR3Port {
public:
    EchoPort() : CLumR3Port(0, false, "Echo", 0) {
        if (openableAfterConstruction())
            OpenPort(0, LUM_RECEIVE_BUFFER_SIZE, LUM_PORT_PARAMETER);
    }
    ~EchoPort() override { ClosePort(); }

    void OnReceiveFrame(LumHeader* frame) override {
        if ((frame->stateFlags & (LUM_FLAG_RESPONSE | LUM_FLAG_SYSTEM)) == 0 && frame->commandId == 0x102) {
            MakeResponse(frame);
            SendFrame(frame);
            return;
        }
        CLumR3Port::OnReceiveFrame(frame);
    }
    void OnRouterState(uint32_t running) override {
        std::lock_guard<std::mutex> hold(mutex_);
        states_.push_back(running);
    }
    std::vector<uint32_t> states() {
        std::lock_guard<std::mutex> hold(mutex_);
        return states_;
    }

private:
    std::mutex mutex_;
    std::vector<uint32_t> states_;
};

// A port that keeps the frames it did not answer.
class CollectPort : public CLumR3Port {
public:
    explicit CollectPort(uint16_t port) : CLumR3Port(port, false, "Collect", 0) {
        if (openableAfterConstruction())
            OpenPort(port, LUM_RECEIVE_BUFFER_SIZE, LUM_PORT_PARAMETER);
    }
    ~CollectPort() override { ClosePort(); }

    void OnReceiveFrame(LumHeader* frame) override {
        if ((frame->stateFlags & LUM_FLAG_SYSTEM) == 0) {
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(frame);
            std::lock_guard<std::mutex> hold(mutex_);
            frames_.emplace_back(bytes, bytes + LUM_HEADER_SIZE + frame->dataLength);
            return;
        }
        CLumR3Port::OnReceiveFrame(frame);
    }
    std::vector<std::vector<uint8_t>> frames() {
        std::lock_guard<std::mutex> hold(mutex_);
        return frames_;
    }

private:
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> frames_;
};

// Keeps the frames it receives; the first one holds the port's receive
// thread until release(), so that the frames behind it wait in the
// connection meanwhile.
class HoldingPort : public CLumR3Port {
public:
    HoldingPort() : CLumR3Port(0, false, "Holding", 0) {
        if (openableAfterConstruction())
            OpenPort(0, LUM_RECEIVE_BUFFER_SIZE, LUM_PORT_PARAMETER);
    }
    ~HoldingPort() override {
        release();
        ClosePort();
    }

    void OnReceiveFrame(LumHeader* frame) override {
        if ((frame->stateFlags & LUM_FLAG_SYSTEM) != 0) {
            CLumR3Port::OnReceiveFrame(frame);
            return;
        }
        std::unique_lock<std::mutex> hold(mutex_);
        invokeIds_.push_back(frame->invokeId);
        changed_.notify_all();
        changed_.wait(hold, [this] { return released_; });
    }
    bool holding() {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::seconds(5), [this] { return !invokeIds_.empty(); });
    }
    void release() {
        std::lock_guard<std::mutex> hold(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<uint32_t> invokeIds() {
        std::lock_guard<std::mutex> hold(mutex_);
        return invokeIds_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    std::vector<uint32_t> invokeIds_;
};

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class LumRouterEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(router_.ready()) << router_.readyLine();
        UmRouterScope::useSocket(router_.socketPath());
    }

    // A request with four data bytes to the port.
    static std::vector<uint8_t> request(CLumPort& from, CLumPort& to) {
        std::vector<uint8_t> frame(36);
        from.FillHeader(reinterpret_cast<LumHeader*>(frame.data()), 0x102, 4, to.GetNetId(), to.GetPort(), 0, 0,
                        LUM_FLAG_RIX);
        std::memcpy(frame.data() + 32, "\x01\x02\x03\x04", 4);
        return frame;
    }

    RouterProcess router_;
    UmRouterScope scope_{router_.file("missing/")};
};

} // namespace

TEST_F(LumRouterEndToEnd, SynchronousRequestIsAnsweredByAnotherPort) {
    EchoPort echo;
    CLumSyncPort client(0, true, "Client");
    ASSERT_EQ(echo.IsPortOpen(), 1u);
    ASSERT_EQ(client.IsPortOpen(), 1u);
    EXPECT_NE(echo.GetPort(), client.GetPort());
    EXPECT_TRUE(LumNetIdEqual(echo.GetNetId(), LumNetId{{127, 0, 0, 1, 1, 1}}));

    std::vector<uint8_t> frame = request(client, echo);
    ASSERT_EQ(client.SendAndWait(reinterpret_cast<LumHeader*>(frame.data()), 5000, 0), LUM_SYNC_OK);
    const LumHeader* answer = reinterpret_cast<const LumHeader*>(frame.data());
    EXPECT_EQ(answer->stateFlags, LUM_FLAG_RIX | LUM_FLAG_RESPONSE);
    EXPECT_TRUE(LumAddrEqual(answer->source, echo.GetAddr()));
    EXPECT_TRUE(LumAddrEqual(answer->target, client.GetAddr()));
    EXPECT_EQ(std::memcmp(frame.data() + 32, "\x01\x02\x03\x04", 4), 0);

    // A request to a port nobody opened comes back with an error.
    frame = request(client, echo);
    reinterpret_cast<LumHeader*>(frame.data())->target.port = 29999;
    ASSERT_EQ(client.SendAndWait(reinterpret_cast<LumHeader*>(frame.data()), 5000, 0), LUM_SYNC_OK);
    EXPECT_NE(reinterpret_cast<const LumHeader*>(frame.data())->errorCode, 0u);
}

TEST_F(LumRouterEndToEnd, RouterStoppedAndStartedReachesThePorts) {
    EchoPort echo;
    ASSERT_EQ(echo.IsPortOpen(), 1u);
    ASSERT_TRUE(eventually([&] { return echo.IsRouterRunning() == 1; }));
    ASSERT_EQ(router_.command("stop"), "OK stop");
    ASSERT_TRUE(eventually([&] { return echo.IsRouterRunning() == 0; }));
    std::vector<uint8_t> frame = request(echo, echo);
    EXPECT_EQ(echo.SendFrame(reinterpret_cast<LumHeader*>(frame.data())), 0u);
    EXPECT_EQ(echo.GetLastPortError(), LUM_PORT_ERR_ROUTER_STOPPED);
    ASSERT_EQ(router_.command("start"), "OK start");
    ASSERT_TRUE(eventually([&] { return echo.IsRouterRunning() == 1; }));
    EXPECT_EQ(echo.states().back(), 1u);
}

TEST_F(LumRouterEndToEnd, RouterGoingAwayLeavesPortsThatCloseAtOnce) {
    EchoPort echo;
    ASSERT_EQ(echo.IsPortOpen(), 1u);
    ASSERT_TRUE(eventually([&] { return echo.IsRouterRunning() == 1; }));
    EXPECT_EQ(router_.terminate(), 0);
    // Learnt once, then the receive thread waits for the close.
    ASSERT_TRUE(eventually([&] { return echo.IsRouterRunning() == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<uint32_t> states = echo.states();
    EXPECT_EQ(std::count(states.begin(), states.end(), 0u), 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(echo.ClosePort(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(LumRouterEndToEnd, PortsGetTheRoutersChoiceOrTheirFixedNumberOnce) {
    // The router's node id and its choice of number (its counter starts at 30000).
    CollectPort chosen(0);
    ASSERT_EQ(chosen.IsPortOpen(), 1u);
    EXPECT_GE(chosen.GetPort(), 30000);
    EXPECT_TRUE(LumAddrEqual(chosen.GetAddr(), LumAddr{{{127, 0, 0, 1, 1, 1}}, chosen.GetPort()}));

    CollectPort fixed(851);
    ASSERT_EQ(fixed.IsPortOpen(), 1u);
    EXPECT_EQ(fixed.GetPort(), 851);
    // The number is taken: a second port asking for it is refused at once.
    const auto start = std::chrono::steady_clock::now();
    CollectPort second(851);
    EXPECT_EQ(second.IsPortOpen(), 0u);
    EXPECT_NE(second.GetLastPortError(), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // Closed, the number is free again; reopening with 0xFFFF keeps it.
    EXPECT_EQ(fixed.ClosePort(), 1u);
    EXPECT_EQ(fixed.OpenPort(0xFFFF, LUM_RECEIVE_BUFFER_SIZE, LUM_PORT_PARAMETER), 1u);
    EXPECT_EQ(fixed.GetPort(), 851);
}

TEST_F(LumRouterEndToEnd, FrameWrittenInPiecesArrivesWholeAtAPort) {
    CollectPort port(0);
    ASSERT_EQ(port.IsPortOpen(), 1u);
    RawClient raw;
    const int rawPort = raw.connectPort(router_.socketPath(), 0x1234);
    ASSERT_EQ(rawPort, 0x1234);

    // A request with 5 data bytes to the port, its source left zero (the
    // router fills in the sender's address), written in three pieces.
    std::vector<uint8_t> message = {0, 0, 37, 0, 0, 0};
    std::vector<uint8_t> frame(37, 0);
    LumHeader* header = reinterpret_cast<LumHeader*>(frame.data());
    header->target = port.GetAddr();
    header->commandId = 0x102;
    header->stateFlags = LUM_FLAG_RIX;
    header->dataLength = 5;
    header->invokeId = 7;
    std::memcpy(frame.data() + 32, "abcde", 5);
    message.insert(message.end(), frame.begin(), frame.end());
    raw.send(message, {4, 20});

    ASSERT_TRUE(eventually([&] { return !port.frames().empty(); }));
    const std::vector<uint8_t> got = port.frames().front();
    ASSERT_EQ(got.size(), 37u);
    const LumHeader* arrived = reinterpret_cast<const LumHeader*>(got.data());
    EXPECT_TRUE(LumAddrEqual(arrived->source, LumAddr{{{127, 0, 0, 1, 1, 1}}, 0x1234}));
    EXPECT_EQ(arrived->invokeId, 7u);
    EXPECT_EQ(std::memcmp(got.data() + 32, "abcde", 5), 0);
}

// The router sends a port frames and closes its connection while the port
// is still busy with the first: the port receives every one of them, then
// learns that the router closed the connection.
TEST_F(LumRouterEndToEnd, FramesReceivedBeforeTheRouterClosesThePortAreDelivered) {
    HoldingPort port;
    ASSERT_EQ(port.IsPortOpen(), 1u);
    ASSERT_TRUE(eventually([&] { return port.IsRouterRunning() == 1; }));
    RawClient raw;
    ASSERT_EQ(raw.connectPort(router_.socketPath(), 0x1234), 0x1234);
    std::vector<uint8_t> frames;
    std::vector<uint32_t> sent;
    for (uint32_t i = 1; i <= 20; ++i) {
        // The header after the 6-byte length prefix is not aligned: built
        // aside and copied in.
        LumHeader header{};
        header.target = port.GetAddr();
        header.commandId = 0x42;
        header.invokeId = i;
        const uint8_t prefix[6] = {0, 0, 32, 0, 0, 0};
        frames.insert(frames.end(), prefix, prefix + 6);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
        frames.insert(frames.end(), bytes, bytes + sizeof header);
        sent.push_back(i);
    }
    raw.send(frames);
    ASSERT_TRUE(port.holding());
    // A request for a port nobody holds is answered after the frames before
    // it were routed.
    raw.sendHex("00 00 20 00 00 00 | 7F 00 00 01 01 01 44 44 | 00 00 00 00 00 00 00 00 |"
                " 02 00 04 00 | 00 00 00 00 | 00 00 00 00 | 09 00 00 00");
    ASSERT_EQ(raw.receive(38).size(), 38u);
    ASSERT_EQ(router_.command("close " + std::to_string(port.GetPort())).rfind("OK", 0), 0u);
    // The connection has read the close once it takes nothing more to send.
    std::vector<uint8_t> reply(32);
    port.FillHeaderTo(reinterpret_cast<LumHeader*>(reply.data()), 0x42, 0, LumAddr{{{127, 0, 0, 1, 1, 1}}, 0x1234},
                      0, 0, 0);
    ASSERT_TRUE(eventually([&] { return port.SendFrame(reinterpret_cast<LumHeader*>(reply.data())) == 0; }));
    port.release();
    EXPECT_TRUE(eventually([&] { return port.IsRouterConnectionLost(); }));
    EXPECT_EQ(port.invokeIds(), sent);
}

TEST_F(LumRouterEndToEnd, ConnectionClosedByTheRouterDoesNotSpin) {
    EchoPort echo;
    ASSERT_EQ(echo.IsPortOpen(), 1u);
    ASSERT_TRUE(eventually([&] { return echo.IsRouterRunning() == 1; }));
    ASSERT_EQ(router_.command("close " + std::to_string(echo.GetPort())).rfind("OK", 0), 0u);
    ASSERT_TRUE(eventually([&] { return echo.IsRouterRunning() == 0; }));

    // The port's threads wait for the close: the process uses next to no CPU
    // time while this thread sleeps (a spinning receive thread would use all of it).
    const double before = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LT(processCpuSeconds() - before, 0.1);
    std::vector<uint32_t> states = echo.states();
    EXPECT_EQ(std::count(states.begin(), states.end(), 0u), 1);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(echo.ClosePort(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
