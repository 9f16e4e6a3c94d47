// The router port on a stand-in kernel driver: opening and closing on the
// router, the statuses and frames its receive thread reads, sending, and
// the failures that must leave no port open.
#include "FakeDriver.h"

#include "platform/KwRegistry.h"
#include "platform/OsErrno.h"
#include "rix/lum/LumR3Port.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace KwKesto;
using namespace KwKestoTest;
using handhex::hexBytes;
using handhex::hexNorm;
using handhex::hexOf;
using Bytes = FakeDriver::Bytes;

namespace {

// Records what the receive thread hands up.
class RecordingPort : public CLumR3Port {
public:
    // The base is told not to open. A thread started from the base constructor could call a
    // virtual function before the overrides and the members below exist.
    RecordingPort(uint16_t port, const char* name = "Test", uint32_t flags = LUM_PORT_FLAG_RIX, bool openNow = false)
        : CLumR3Port(port, false, name, flags) {
        // Opened once built, so that its receive thread meets the whole object.
        if (openNow && openableAfterConstruction())
            OpenPort(LUM_PORT_KEEP, LUM_RECEIVE_BUFFER_SIZE, LUM_PORT_PARAMETER);
    }
    // Closes here and not in the base destructor, because the receive thread calls the overrides
    // below and uses members that are destroyed right after this body. Closing a closed port only
    // returns 0.
    ~RecordingPort() override { ClosePort(); }

    void OnReceiveFrame(LumHeader* frame) override {
        {
            // The lock covers the copy alone and is let go before the base handler runs, so the
            // handler never works under the test's mutex.
            std::lock_guard<std::mutex> hold(mutex);
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(frame);
            received.emplace_back(bytes, bytes + LumFrameSize(frame));
        }
        // The base handler still runs, since it is what answers unhandled requests with error 11.
        CLumR3Port::OnReceiveFrame(frame);
    }
    void OnRouterState(uint32_t running) override {
        std::lock_guard<std::mutex> hold(mutex);
        states.push_back(running);
    }
    void OnPortShutdown(LumHeader*) override {
        std::lock_guard<std::mutex> hold(mutex);
        ++shutdowns;
    }

    // The receive thread writes the records below while the test reads them, so a test with an
    // open port takes this mutex first.
    std::mutex mutex;
    std::vector<Bytes> received;
    std::vector<uint32_t> states;
    int shutdowns = 0;
};

// Each byte brings its own leading space, so the result can be appended directly to hex text.
std::string r3Zeros(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += " 00";
    return text;
}

// A frame from 10.1.2.3.1.1:300 to our port 0x8001, command, flags, data.
Bytes frameFrom(uint16_t command, uint16_t flags, uint32_t dataLength, uint32_t error = 0, uint32_t count = 0) {
    // count is the true frame size, header included, for frames that lie about their length; 0
    // means that the size agrees with dataLength. With dataLength 100 and count 40 the vector has
    // 32 + 8 bytes while the header claims 100. A count other than 0 must be at least 32.
    Bytes frame(32 + (count != 0 ? count - 32 : dataLength));
    LumHeader header{};
    header.target = LumAddr{{{10, 1, 2, 3, 1, 1}}, 0x8001};
    header.source = LumAddr{{{10, 1, 2, 3, 1, 1}}, 300};
    header.commandId = command;
    header.stateFlags = flags;
    header.dataLength = dataLength;
    header.errorCode = error;
    header.invokeId = 9;
    std::memcpy(frame.data(), &header, 32);
    // Each data byte holds the low 8 bits of its own offset, starting with 0x20 at offset 32.
    for (size_t i = 32; i < frame.size(); ++i)
        frame[i] = uint8_t(i);
    return frame;
}

// The driver is a fixture member, so it exists before a test body builds its port and is still
// there when that port is destroyed.
struct R3Port : ::testing::Test {
    FakeDriver driver;

    // Open requests (not attach, not close) the driver saw, in order.
    std::vector<LumPortRequest> openRequests() {
        // The requests are copied, so the caller can look at them after the driver's lock is
        // released.
        std::vector<LumPortRequest> out;
        auto hold = driver.lock();
        for (const auto& c : driver.controls)
            if (c.code() == DRV_CTL_PORT_REQUEST && c.portRequest().close == 0 &&
                (c.portRequest().portFlags & LUM_PORT_FLAG_ATTACH) == 0)
                out.push_back(c.portRequest());
        return out;
    }
};

} // namespace

TEST_F(R3Port, OpenAndCloseTalkToTheRouterOnTwoHandles) {
    // Port 0 leaves the number to the router. The fake gives 0x8001, which the tests below rely
    // on.
    RecordingPort port(0);
    ASSERT_EQ(port.OpenPort(0, 4096, 80), 1u);
    EXPECT_EQ(port.IsPortOpen(), 1u);
    EXPECT_EQ(port.IsRouterRunning(), 1u);
    EXPECT_EQ(port.GetPort(), 0x8001);
    EXPECT_TRUE(LumNetIdEqual(port.GetNetId(), driver.netId));
    // The receive thread makes its first read in its own time, so the test waits before it looks
    // at the reads.
    ASSERT_TRUE(driver.waitDrained());
    {
        auto hold = driver.lock();
        EXPECT_EQ(driver.opened, (std::vector<std::string>{"/dev/rurozeva rw", "/dev/rurozeva rw"}));
        // Net id on the write handle (101), open on the read handle (100),
        // attach on the write handle; every request in the inline form.
        ASSERT_EQ(driver.controls.size(), 3u);
        EXPECT_EQ(driver.controls[0].fd, 101);
        EXPECT_EQ(driver.controls[0].code(), DRV_CTL_LOCAL_NETID);
        EXPECT_EQ(driver.controls[1].fd, 100);
        // The request starts 64 bytes into the block: no number given, port 0, the parameter 80 as
        // 50 00, the flags, the name padded with zeros to 31 bytes, and a close flag of 0 at the
        // end.
        EXPECT_EQ(hexOf(driver.controls[1].block.data() + 64, 52),
                  hexNorm("00 00 00 00 | 00 00 | 50 00 | 01 00 00 00 | 05 00 00 00 | 54 65 73 74" + r3Zeros(27) +
                          " | 00 | 00 00 00 00"));
        EXPECT_EQ(driver.controls[2].fd, 101);
        // The attach repeats the request with the number the router gave, 0x8001, marked as given.
        // The attach flag is set as well, which turns 05 00 00 00 into 05 00 00 80.
        EXPECT_EQ(hexOf(driver.controls[2].block.data() + 64, 52),
                  hexNorm("01 00 00 00 | 01 80 | 50 00 | 01 00 00 00 | 05 00 00 80 | 54 65 73 74" + r3Zeros(27) +
                          " | 00 | 00 00 00 00"));
        // The receive thread reads the read handle at the port number.
        ASSERT_FALSE(driver.reads.empty());
        EXPECT_EQ(driver.reads[0].fd, 100);
        // The port number travels as the file offset of the read.
        EXPECT_EQ(driver.reads[0].offset, 0x8001);
        EXPECT_EQ(driver.reads[0].size, 4096u);
    }

    // A second open fails and leaves the port open.
    EXPECT_EQ(port.OpenPort(0, 4096, 80), 0u);
    EXPECT_EQ(port.GetLastPortError(), LUM_PORT_ERR_ALREADY_OPEN);
    EXPECT_EQ(port.IsPortOpen(), 1u);

    EXPECT_EQ(port.ClosePort(), 1u);
    EXPECT_EQ(port.IsPortOpen(), 0u);
    auto hold = driver.lock();
    // The close is the last request the driver saw. It goes out on the read handle and carries
    // only the number 0x8001 and the close flag; name, flags and parameter are zero.
    const FakeDriver::Control& close = driver.controls.back();
    EXPECT_EQ(close.fd, 100);
    EXPECT_EQ(hexOf(close.block.data() + 64, 52),
              hexNorm("00 00 00 00 | 01 80 | 00 00 | 00 00 00 00 | 00 00 00 00" + r3Zeros(31) + " | 00 | 01 00 00 00"));
    EXPECT_TRUE(driver.openFds().empty());
    // Gives the driver back before the port is called again, as that call may need it.
    hold.unlock();
    EXPECT_EQ(port.ClosePort(), 0u);
}

TEST_F(R3Port, ReopeningKeepsTheChoiceOfNumber) {
    {
        RecordingPort port(0);
        for (int i = 0; i < 2; ++i) {
            // The number received in the first round must not turn into a chosen one, so the
            // second open has to ask with 0 again.
            ASSERT_EQ(port.OpenPort(LUM_PORT_KEEP, 4096, 80), 1u);
            ASSERT_EQ(port.ClosePort(), 1u);
        }
    }
    {
        RecordingPort port(851);
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(port.OpenPort(LUM_PORT_KEEP, 4096, 80), 1u);
            EXPECT_EQ(port.GetPort(), 851);
            ASSERT_EQ(port.ClosePort(), 1u);
        }
    }
    // The driver outlives both ports, so the requests stand in order: two from the port without a
    // number, then two from port 851.
    const std::vector<LumPortRequest> requests = openRequests();
    ASSERT_EQ(requests.size(), 4u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(requests[i].portGiven, 0u);
        EXPECT_EQ(requests[i].port, 0);
        EXPECT_EQ(requests[2 + i].portGiven, 1u);
        EXPECT_EQ(requests[2 + i].port, 851);
    }
}

TEST_F(R3Port, RouterNotRunningRefusesSendsUntilItStarts) {
    // This result does not fail the open: the port is open with its router down. Another code,
    // such as 1804 in a later test, refuses the open.
    driver.openResult = LUM_PORT_RESULT_ROUTER_STOPPED;
    RecordingPort port(0);
    ASSERT_EQ(port.OpenPort(0, 4096, 80), 1u);
    EXPECT_EQ(port.IsRouterRunning(), 0u);
    Bytes frame = frameFrom(0x102, 4, 4);
    EXPECT_EQ(port.SendFrame(reinterpret_cast<LumHeader*>(frame.data())), 0u);
    EXPECT_EQ(port.GetLastPortError(), LUM_PORT_ERR_ROUTER_STOPPED);

    // The receive thread picks up this status, and sending works from then on without a new open.
    driver.scriptStatus(lumReadRouterStarted);
    ASSERT_TRUE(driver.waitDrained());
    EXPECT_EQ(port.IsRouterRunning(), 1u);
    EXPECT_EQ(port.SendFrame(reinterpret_cast<LumHeader*>(frame.data())), 1u);
    auto hold = driver.lock();
    // One write in all shows that the refused send never reached the driver.
    ASSERT_EQ(driver.written.size(), 1u);
    EXPECT_EQ(driver.written[0], frame);
    hold.unlock();
    std::lock_guard<std::mutex> seen(port.mutex);
    ASSERT_EQ(port.received.size(), 1u);
    // A status brings no frame, so the port builds one for its handler: from an empty source
    // address to itself, with command 3, flags 8 and eight zero bytes of data.
    EXPECT_EQ(hexOf(port.received[0]),
              hexNorm("0A 01 02 03 01 01 01 80 | 00 00 00 00 00 00 00 00 | 03 00 08 00 | 08 00 00 00 | 00 00 00 00 |"
                      " 00 00 00 00" + r3Zeros(8)));
}

TEST_F(R3Port, RouterFramesSetTheRunningState) {
    RecordingPort port(0);
    // Both the system commands with their flag and the plain ones count. The rows alternate
    // between stopped and started, so each of them changes the state and must be reported.
    const struct {
        uint16_t command;
        uint16_t flags;
        uint32_t running;
    } cases[] = {{LUM_CMD_SYS_ROUTER_STOPPED, LUM_FLAG_SYSTEM, 0}, {LUM_CMD_ROUTER_STARTED, 0, 1},
                 {LUM_CMD_ROUTER_STOPPED, 0, 0},                   {LUM_CMD_SYS_ROUTER_STARTED, LUM_FLAG_SYSTEM, 1}};
    for (const auto& c : cases) {
        Bytes frame = frameFrom(c.command, c.flags, 0);
        // The frames are handed in directly. The port was never opened, so no receive thread runs
        // and the states can be read without the mutex.
        port.HandleFrame(reinterpret_cast<LumHeader*>(frame.data()));
        EXPECT_EQ(port.IsRouterRunning(), c.running) << c.command;
    }
    EXPECT_EQ(port.states, (std::vector<uint32_t>{0, 1, 0, 1}));
}

TEST_F(R3Port, ReceiveThreadHandlesEveryStatus) {
    RecordingPort port(0);
    ASSERT_EQ(port.OpenPort(0, 4096, 80), 1u);
    driver.scriptStatus(lumReadNothing);
    // The router stops: learnt once however often the driver says so.
    driver.scriptStatus(lumReadRouterStopped);
    driver.scriptStatus(lumReadRouterStopped);
    driver.scriptStatus(lumReadRouterStopped);
    driver.scriptStatus(lumReadRouterStarted);
    // Too small: grown to 9000 for one read only.
    driver.scriptStatus(lumReadBufferTooSmall, 9000);
    // This frame is 9000 bytes with its header and fills the grown buffer exactly.
    driver.script(frameFrom(0x102, 5, 9000 - 32));
    // 40 bytes claiming 100: delivered with data length 0 and error 14.
    driver.script(frameFrom(0x102, 5, 100, 0, 40));
    ASSERT_TRUE(driver.waitDrained());
    {
        auto hold = driver.lock();
        // Seven reads take the scripted statuses and frames before the last one: nothing, three
        // times stopped, started, too small, and the 9000-byte frame. The eighth returns the
        // 40-byte frame and the ninth is the one now waiting.
        ASSERT_EQ(driver.reads.size(), 9u);
        EXPECT_EQ(driver.reads[5].size, 4096u);
        EXPECT_EQ(driver.reads[6].size, 9000u);
        EXPECT_EQ(driver.reads[7].size, 4096u);
    }
    {
        std::lock_guard<std::mutex> hold(port.mutex);
        EXPECT_EQ(port.states, (std::vector<uint32_t>{0, 1}));
        // The first two are the frames built for the stop and the start. Repeated stops add none,
        // so the two scripted frames follow at 2 and 3.
        ASSERT_EQ(port.received.size(), 4u);
        EXPECT_EQ(port.received[2], frameFrom(0x102, 5, 9000 - 32));
        // The 8 data bytes that did arrive are dropped, so a handler never sees a length larger
        // than what was received.
        EXPECT_EQ(hexOf(port.received[3]),
                  hexNorm("0A 01 02 03 01 01 01 80 | 0A 01 02 03 01 01 2C 01 | 02 01 05 00 | 00 00 00 00 |"
                          " 0E 00 00 00 | 09 00 00 00"));
    }

    // Shut down by the router: the port closes itself, handles and all.
    driver.scriptStatus(lumReadPortShutdown);
    // The close happens on the receive thread, so the test waits until both handles are gone. Its
    // own close then finds nothing to do and returns 0.
    ASSERT_TRUE(driver.waitFor([](FakeDriver& d) { return d.openFds().empty(); }));
    EXPECT_EQ(port.IsPortOpen(), 0u);
    EXPECT_EQ(port.IsRouterRunning(), 0u);
    EXPECT_EQ(port.ClosePort(), 0u);
    std::lock_guard<std::mutex> hold(port.mutex);
    EXPECT_EQ(port.shutdowns, 1);
}

TEST_F(R3Port, StopStatusEndsTheThreadButLeavesThePortOpen) {
    RecordingPort port(0);
    ASSERT_EQ(port.OpenPort(0, 4096, 80), 1u);
    driver.scriptStatus(lumReadStop);
    ASSERT_TRUE(driver.waitFor([](FakeDriver& d) { return d.reads.size() == 1; }));
    // The thread ends without another driver call: poll for its last error.
    for (int i = 0; i < 500 && port.GetLastPortError() != LUM_PORT_ERR_STOPPED; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(port.GetLastPortError(), LUM_PORT_ERR_STOPPED);
    // The end of the thread does not release the port. The handles stay until ClosePort, which
    // still has to succeed with no thread running.
    EXPECT_EQ(port.IsPortOpen(), 1u);
    EXPECT_EQ(port.ClosePort(), 1u);
    auto hold = driver.lock();
    EXPECT_EQ(driver.reads.size(), 1u);
    EXPECT_TRUE(driver.openFds().empty());
}

TEST_F(R3Port, UnhandledRequestsAreAnsweredWithError11) {
    RecordingPort port(0);
    ASSERT_EQ(port.OpenPort(0, 4096, 80), 1u);
    driver.script(frameFrom(77, LUM_FLAG_RIX, 16));
    // The same request already carrying error 11 must stay unanswered, so only one write is
    // expected below.
    driver.script(frameFrom(77, LUM_FLAG_RIX, 16, LUM_ERR_NOT_HANDLED));
    ASSERT_TRUE(driver.waitDrained());
    auto hold = driver.lock();
    ASSERT_EQ(driver.written.size(), 1u);
    // The answer goes back to port 300 (2C 01) from 0x8001 (01 80), with command 77 as 4D 00. The
    // 16 data bytes are not returned.
    EXPECT_EQ(hexOf(driver.written[0]),
              hexNorm("0A 01 02 03 01 01 2C 01 | 0A 01 02 03 01 01 01 80 | 4D 00 05 00 | 00 00 00 00 |"
                      " 0B 00 00 00 | 09 00 00 00"));
}

TEST_F(R3Port, FailingReadsAreLoggedWithoutSpinning) {
    RecordingPort port(0);
    ASSERT_EQ(port.OpenPort(0, 4096, 80), 1u);
    driver.scriptError(EIO);
    // A stop frame is used because it leaves a trace in the recorded states, which proves that the
    // thread read on after the error.
    driver.script(frameFrom(LUM_CMD_ROUTER_STOPPED, 0, 0));
    ASSERT_TRUE(driver.waitDrained());
    {
        // Reading went on after the error.
        std::lock_guard<std::mutex> hold(port.mutex);
        EXPECT_EQ(port.states, std::vector<uint32_t>{0});
    }
    // A read failing for good is retried at a bounded pace: in half a
    // second a handful of reads, not thousands.
    driver.failReads();
    // The limit of 20 below counts all reads since the open, so the retries have to be some 25 ms
    // or more apart on average.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    size_t reads = 0;
    {
        auto hold = driver.lock();
        reads = driver.reads.size();
    }
    EXPECT_LT(reads, 20u);
    // Closing has to work as well while reads keep failing.
    EXPECT_EQ(port.ClosePort(), 1u);
}

namespace {
std::mutex logMutex;
std::vector<std::string> logLines;
// The log hook is a plain function without a context argument, so it can only collect lines in
// variables outside the test.
void captureLog(int, const char* text) {
    std::lock_guard<std::mutex> hold(logMutex);
    logLines.push_back(text);
}
} // namespace

// A receive thread stuck in a read past the close's cut-off: the close
// returns and logs it, the port goes, and the read control and events stay
// with the thread until its read returns.
TEST_F(R3Port, ThreadPastTheCutOffKeepsWhatItReadsWith) {
    // The wait is cut to 50 ms so that the close gives up quickly. This setter and the next return
    // the former setting, which is put back at the end because it holds beyond this one port.
    const uint32_t wait = LumR3PortSetReceiveWait(50);
    const LumSysLogFunction log = LumR3PortSetSysLog(captureLog);
    {
        RecordingPort port(0);
        ASSERT_EQ(port.OpenPort(0, 4096, 80), 1u);
        ASSERT_TRUE(driver.waitDrained());
        // From here a waiting read does not return, not even when the port is closed.
        driver.holdReads(true);
        // The close reports success although the thread is still in its read.
        EXPECT_EQ(port.ClosePort(), 1u);
        EXPECT_EQ(port.IsPortOpen(), 0u);
        // Declared after the port, so the lock is released before the port's destructor runs.
        auto hold = driver.lock();
        // Write handle closed; the read handle (100) stays while its read runs.
        EXPECT_EQ(driver.openFds(), std::vector<int>{100});
        EXPECT_EQ(driver.readersWaiting(), 1);
    }
    // The read returns a frame: the port is gone, nothing is delivered, and
    // the thread closes the read handle as it ends.
    driver.script(frameFrom(77, LUM_FLAG_RIX, 16));
    // The frame is scripted before the reads are let go, so the stuck read returns with a frame
    // and not empty-handed.
    driver.holdReads(false);
    EXPECT_TRUE(driver.waitFor([](FakeDriver& d) { return d.openFds().empty(); }));
    // The former log and wait come back only after the thread has closed its handle and is done
    // with its work.
    LumR3PortSetSysLog(log);
    LumR3PortSetReceiveWait(wait);
    std::lock_guard<std::mutex> hold(logMutex);
    // Port 32769 is 0x8001. Exactly one line is expected, although the port's destructor closes a
    // second time.
    EXPECT_EQ(logLines, std::vector<std::string>{"LumR3PortThread; receive thread of port 32769 did not end within "
                                                 "50 ms\n"});
    {
        auto driverHold = driver.lock();
        EXPECT_TRUE(driver.written.empty()); // no answer to the frame
    }
}

// A frame handler that closes its own port, or deletes it, on the receive
// thread: the close neither waits for the thread nor leaves it stuck, and
// the thread frees what it reads with as it ends.
TEST_F(R3Port, HandlerOnTheReceiveThreadClosesOrDeletesItsPort) {
    class ClosingPort : public RecordingPort {
    public:
        using RecordingPort::RecordingPort;
        void OnReceiveFrame(LumHeader* frame) override {
            // Recording and the default answer come first, because they need a port that still
            // exists.
            RecordingPort::OnReceiveFrame(frame);
            if (deleteItself) {
                // No member may be touched after this, hence the return at once. It also means
                // that the port must come from new.
                delete this;
                return;
            }
            closed = ClosePort();
            stillOpen = IsPortOpen();
        }
        // Set before the port is opened, so before its receive thread starts, and therefore not
        // atomic.
        bool deleteItself = false;
        // Written on the receive thread and read by the test. The start value 2 is neither of the
        // results expected from the calls, so it would show that the handler never got this far.
        std::atomic<uint32_t> closed{2};
        std::atomic<uint32_t> stillOpen{2};
    };
    // With a 50 ms limit, a close that waited for its own thread would soon time out and log a
    // line, which the end of the test would find.
    const uint32_t wait = LumR3PortSetReceiveWait(50);
    const LumSysLogFunction log = LumR3PortSetSysLog(captureLog);
    // Drops the line that the test before this one leaves behind.
    logLines.clear();
    for (bool deleteItself : {false, true}) {
        SCOPED_TRACE(deleteItself);
        auto* port = new ClosingPort(0);
        port->deleteItself = deleteItself;
        ASSERT_EQ(port->OpenPort(0, 4096, 80), 1u);
        driver.script(frameFrom(77, LUM_FLAG_RIX, 16));
        // Handles closing is the one sign that serves both rounds, as in the second the port is
        // gone and must not be asked.
        EXPECT_TRUE(driver.waitFor([](FakeDriver& d) { return d.openFds().empty(); }));
        if (!deleteItself) {
            // The thread closes its read handle as it ends, after the handler has returned, so
            // both values are set by now.
            EXPECT_EQ(port->closed, 1u);
            EXPECT_EQ(port->stillOpen, 0u);
            delete port;
        }
    }
    LumR3PortSetSysLog(log);
    LumR3PortSetReceiveWait(wait);
    std::lock_guard<std::mutex> hold(logMutex);
    EXPECT_TRUE(logLines.empty()); // no join of the thread by itself timed out
}

TEST_F(R3Port, FailedOpensLeaveNothingOpen) {
    const struct {
        const char* what;
        // Opens are counted from 0: 0 fails from the read handle on, 1 from the write handle on,
        // and -1 fails none.
        int failOpenFrom;
        uint32_t failControl;
        uint16_t openResult;
        uint32_t lastError;
    } cases[] = {
        {"read handle", 0, 0, 0, LUM_PORT_ERR_DRIVER},
        {"write handle", 1, 0, 0, LUM_PORT_ERR_DRIVER},
        {"net id unknown", -1, DRV_CTL_LOCAL_NETID, 0, LUM_PORT_ERR_NETID},
        {"open request fails", -1, DRV_CTL_PORT_REQUEST, 0, BSD_EIO},
        {"router refuses", -1, 0, 1804, 1804},
    };
    for (const auto& c : cases) {
        // A new fake for each row keeps handles and requests of one failure out of the next. It is
        // built before the port and so outlives it.
        FakeDriver fake;
        fake.failOpenFrom = c.failOpenFrom;
        fake.failControl = c.failControl;
        fake.openResult = c.openResult;
        RecordingPort port(0);
        EXPECT_EQ(port.OpenPort(0, 4096, 80), 0u) << c.what;
        // An error of the open request and a refusal by the router are passed on as they are,
        // BSD_EIO and 1804, while a failed device open gets the port's own code.
        EXPECT_EQ(port.GetLastPortError(), c.lastError) << c.what;
        EXPECT_EQ(port.IsPortOpen(), 0u) << c.what;
        auto hold = fake.lock();
        EXPECT_TRUE(fake.openFds().empty()) << c.what;
        // No read at all means that the receive thread did not get to work in a failed open.
        EXPECT_TRUE(fake.reads.empty()) << c.what;
    }
}

TEST_F(R3Port, WithoutItsReceiveThreadThePortClosesOnTheRouter) {
    // Stands in for thread creation and fails with an error that must come out unchanged as the
    // port's last error.
    LumR3PortSetThreadCreator([](OsThreadEntry, void*, OS_USER_THREAD_HANDLE*) { return uint32_t(BSD_EAGAIN); });
    RecordingPort port(0);
    EXPECT_EQ(port.OpenPort(0, 4096, 80), 0u);
    // Withdrawn right after the open, before an ASSERT can leave the test and hand the failing
    // creator to later tests.
    LumR3PortSetThreadCreator(nullptr);
    EXPECT_EQ(port.GetLastPortError(), uint32_t(BSD_EAGAIN));
    EXPECT_EQ(port.IsPortOpen(), 0u);
    auto hold = driver.lock();
    EXPECT_TRUE(driver.openFds().empty());
    ASSERT_FALSE(driver.controls.empty());
    // The router had already given out 0x8001 when the thread failed. The last request must
    // therefore close that number, or the router would keep a port that nobody serves.
    EXPECT_EQ(driver.controls.back().portRequest().close, 1u);
    EXPECT_EQ(driver.controls.back().portRequest().port, 0x8001);
}

TEST_F(R3Port, SendFrameReportsWhatTheWriteDid) {
    RecordingPort port(0);
    Bytes frame = frameFrom(0x102, 4, 8);
    LumHeader* header = reinterpret_cast<LumHeader*>(frame.data());
    // Before the open the send fails with its own error and writes nothing, so it does not count
    // among the writes below.
    EXPECT_EQ(port.SendFrame(header), 0u);
    EXPECT_EQ(port.GetLastPortError(), LUM_PORT_ERR_NOT_OPEN);
    ASSERT_EQ(port.OpenPort(0, 4096, 80), 1u);
    // The frame has 32 + 8 = 40 bytes, so 20 written is a failure, and so is 0, with an error of
    // its own. A count of -1 without an errno lets the fake write the whole frame. That send
    // succeeds but does not clear the last error, so the code of the row before is still there.
    const struct {
        int error;
        ssize_t count;
        uint32_t sent;
        uint32_t lastError;
    } cases[] = {{EIO, -1, 0, LUM_PORT_ERR_DRIVER},
                 {0, 0, 0, LUM_PORT_ERR_NOTHING_WRITTEN},
                 {0, 20, 0, LUM_PORT_ERR_DRIVER},
                 {0, -1, 1, LUM_PORT_ERR_DRIVER}};
    for (const auto& c : cases) {
        {
            // The lock ends with this block, because the send that follows has to reach the
            // driver.
            auto hold = driver.lock();
            driver.writeErrno = c.error;
            driver.writeCount = c.count;
        }
        EXPECT_EQ(port.SendFrame(header), c.sent) << c.count;
        EXPECT_EQ(port.GetLastPortError(), c.lastError) << c.count;
    }
    // A frame whose header and data pass 4 GiB is not written at all: its
    // size does not fit the driver's 32-bit count (only the header is read).
    {
        auto hold = driver.lock();
        driver.writeErrno = 0;
        driver.writeCount = -1;
    }
    LumHeader huge = *header;
    // 4294967295 + 32 is 2^32 + 31, which 32 bits would cut to 31. No data follows this header in
    // memory, so the size must be refused before anything behind it is read.
    huge.dataLength = UINT32_MAX;
    EXPECT_EQ(port.SendFrame(&huge), 0u);
    EXPECT_EQ(port.GetLastPortError(), LUM_PORT_ERR_DRIVER);
    auto hold = driver.lock();
    // One write for each row above, the failed ones included, and none for the oversized frame.
    ASSERT_EQ(driver.written.size(), 4u);
    EXPECT_EQ(driver.written[3], frame);
}

TEST_F(R3Port, RegistryNetIdPortUsesTheKernelDriver) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/lumr3portXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    KwRegSetBaseDir(dir);
    // No registry file: the port stays closed and touches no device.
    {
        RecordingPort port(0, "Reg", LUM_PORT_FLAG_REGISTRY_NETID, true);
        EXPECT_EQ(port.IsPortOpen(), 0u);
    }
    EXPECT_TRUE(driver.opened.empty());
    {
        // The block closes the file, so its text is on disk before the port reads it.
        std::ofstream file(std::string(dir) + "/KwRegistry.xml");
        file << "<KwRegistry><Key Name=\"Lum\"><Value Name=\"LumNetId\" Type=\"REG_SZ\">0a0B0C0D0102FFEE</Value>"
                "</Key></KwRegistry>";
    }
    // These are the first six of the eight bytes in the registry text, 0a0B0C0D0102 in mixed case.
    // The last two, FFEE, are not part of the net id.
    driver.netId = LumNetId{{10, 11, 12, 13, 1, 2}};
    {
        RecordingPort port(0, "Reg", LUM_PORT_FLAG_REGISTRY_NETID, true);
        EXPECT_EQ(port.IsPortOpen(), 1u);
        EXPECT_TRUE(LumNetIdEqual(port.GetNetId(), driver.netId));
        // The caller passed only the registry flag; LUM_PORT_FLAG_R3 is added by the port. Calling
        // at(0) throws if no open request was made, instead of reading past the end.
        EXPECT_EQ(openRequests().at(0).portFlags, LUM_PORT_FLAG_REGISTRY_NETID | LUM_PORT_FLAG_R3);
    }
    // The base directory is reset before it is deleted, so later tests do not look for a registry
    // there.
    KwRegSetBaseDir(nullptr);
    std::filesystem::remove_all(dir);
}

// Uses no fixture and so no fake driver: the open goes to the real device path.
TEST(R3PortDevice, WithoutTheDeviceTheOpenFailsWithError12) {
    if (std::FILE* device = std::fopen("/dev/rurozeva", "r")) {
        std::fclose(device);
        GTEST_SKIP() << "the driver device exists here";
    }
    // Opening in the constructor is fine here, because the class is used as it is, without
    // overrides that would not exist yet. The failure must leave a usable closed port, on which
    // OpenPort can be tried again.
    CLumR3Port port(0, true, "NoDevice", 0);
    EXPECT_EQ(port.IsPortOpen(), 0u);
    EXPECT_EQ(port.OpenPort(0, 4096, 80), 0u);
    EXPECT_EQ(port.GetLastPortError(), LUM_PORT_ERR_DRIVER);
}
