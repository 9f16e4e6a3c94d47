// The kernel link on a real router process: a raw client plays the kernel,
// sending hand-written requests and raw frames to the interpreter's server
// port and reading the answers byte for byte; the log listener's records
// are read from the router's logger.
#include "motion/GProcessorNc2.h"
#include "nclink/ChannelNc2.h"
#include "nclink/KernelInterfaceNc2.h"
#include "nclink/LogListenerNc2.h"
#include "nclink/TraceCapture.h"
#include "peers/RouterPeer.h"
#include "rix/RixCommands.h"
#include "rix/UmRouterScope.h"
#include "vm/Controller.h"
#include "vm/Stackmachine.h"

#include "base/Log.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <iterator>
#include <stdexcept>
#include <thread>

using namespace KwKesto;
using namespace KwKestoTest;
using KwKesto::handhex::hexBytes;
using KwKesto::handhex::hexNorm;
using KwKesto::handhex::hexOf;
using KwKesto::handhex::le16;
using KwKesto::handhex::le32;

namespace {

constexpr const char* node = "7F 00 00 01 01 01 ";
const std::string serverAddr = node + le16(kernelServerPort);

// Lines of the router's logger as the kernel link's server sends them.
std::string loggerLine(const char* type, const std::string& text) {
    return "127.0.0.1.1.1:" + std::to_string(kernelServerPort) + " type " + type + " id 0 [KwMcZel] " + text;
}

class KernelLink : public ::testing::Test {
protected:
    KernelLink() : router_({"--log-file", dir_.file("log.txt")}) {}

    void SetUp() override {
        ASSERT_TRUE(router_.ready()) << router_.readyLine();
        UmRouterScope::useSocket(router_.socketPath());
        // The client plays the kernel: only its port is served.
        const int port = client_.connectPort(router_.socketPath(), kernelPort);
        ASSERT_GT(port, 0);
        clientPort_ = uint16_t(port);
        savedCategories_ = Log::categories();
        for (uint32_t category : {logError, logWarning, logInfo})
            Log::categorySet(category, 1);
        link_ = std::make_unique<KernelInterfaceNc2>(&controller_, dir_.file("wd"));
    }

    void TearDown() override {
        link_.reset();
        for (uint32_t category = 0; category < logCategoryCount; ++category)
            Log::categorySet(category, int((savedCategories_ >> category) & 1));
    }

    std::string clientAddr() const { return node + le16(clientPort_); }

    // One frame from the client to the server port: message head, Lum header, data.
    std::string frameHex(uint16_t command, uint16_t flags, uint32_t invokeId, const std::string& data) const {
        const uint32_t length = uint32_t(hexBytes(data).size());
        return "00 00 " + le32(32 + length) + " | " + serverAddr + " | " + clientAddr() + " | " + le16(command) +
               " " + le16(flags) + " | " + le32(length) + " | 00 00 00 00 | " + le32(invokeId) + " | " + data;
    }
    void sendFrame(uint16_t command, uint16_t flags, uint32_t invokeId, const std::string& data) {
        client_.sendHex(frameHex(command, flags, invokeId, data));
    }
    void request(uint16_t command, uint32_t invokeId, const std::string& payload) {
        sendFrame(command, 0x0004, invokeId, payload);
    }

    // The next frame from the server: its header fields and data as one line.
    std::string nextFrame() {
        const std::vector<uint8_t> head = client_.receive(38);
        if (head.size() != 38)
            return "no answer";
        const uint32_t length = head[26] | head[27] << 8 | head[28] << 16 | head[29] << 24;
        EXPECT_EQ(hexOf(head.data() + 6, 16), hexNorm(clientAddr() + serverAddr));
        return hexOf(head.data() + 22, 16) + " | " + hexOf(client_.receive(length));
    }
    // The expected form of nextFrame.
    static std::string frame(uint16_t command, uint16_t flags, uint32_t error, uint32_t invokeId,
                             const std::string& data) {
        return hexNorm(le16(command) + le16(flags) + le32(uint32_t(hexBytes(data).size())) + le32(error) +
                       le32(invokeId)) +
               " | " + hexNorm(data);
    }

    // Controller turns until an answer is there to read (at most about 5 s).
    void serveUntilAnswered() {
        for (int turn = 0; turn < 500 && client_.silent(0); ++turn) {
            link_->execute();
            link_->wait();
        }
    }

    std::vector<std::string> loggerLines(size_t count) { return fileLinesWait(dir_.file("log.txt"), count); }

    TempDir dir_;
    RouterProcess router_;
    UmRouterScope scope_{router_.file("missing/")};
    RawClient client_;
    uint16_t clientPort_ = 0;
    uint64_t savedCategories_ = 0;
    Controller controller_;
    std::unique_ptr<KernelInterfaceNc2> link_;
};

TEST_F(KernelLink, DeviceInfoIsAnsweredWithoutAControllerTurn) {
    link_->start();
    request(RixCmdReadDeviceInfo, 0x2A, "");
    // No execute: the receive thread answers by itself.
    EXPECT_EQ(nextFrame(), frame(RixCmdReadDeviceInfo, 0x0005, 0, 0x2A,
                                 "00 00 00 00 | 00 01 01 00 | 4B 77 4D 63 5A 65 6C 00 00 00 00 00 00 00 00 00"));
}

TEST_F(KernelLink, RequestsWaitForTheControllerAndAreAnsweredOnceInArrivalOrder) {
    link_->start();
    struct Case {
        uint16_t command;
        std::string payload;
        std::string answer;
    };
    // Without channels reads and writes answer 1794 (no channel) whatever
    // their range, a read-write of the function range 1796; a read-write of
    // any other range is no range of the server (1795).
    const std::vector<Case> cases = {
        {RixCmdWrite, "05 21 00 00 | 01 00 00 00 | 04 00 00 00 | 01 02 03 04", "02 07 00 00"},
        {RixCmdWrite, "00 40 00 00 | 00 00 00 00 | 04 00 00 00 | 01 02 03 04", "02 07 00 00"},
        {RixCmdWrite, "FF 23 00 00 | 00 00 00 00 | 00 00 00 00", "02 07 00 00"},
        {RixCmdRead, "00 20 00 00 | 54 00 00 00 | 04 00 00 00", "02 07 00 00 | 00 00 00 00"},
        {RixCmdRead, "FF 1F 00 00 | 00 00 00 00 | 04 00 00 00", "02 07 00 00 | 00 00 00 00"},
        {RixCmdReadWrite, "03 22 00 00 | 02 00 00 00 | 04 00 00 00 | 04 00 00 00 | 00 00 00 00",
         "04 07 00 00 | 00 00 00 00"},
        {RixCmdReadWrite, "01 24 00 00 | 11 00 00 00 | 04 00 00 00 | 00 00 00 00", "03 07 00 00 | 00 00 00 00"},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        request(cases[i].command, uint32_t(i + 1), cases[i].payload);
    EXPECT_TRUE(client_.silent(200)) << "answered before the controller served";
    for (size_t i = 0; i < cases.size(); ++i) {
        serveUntilAnswered();
        EXPECT_EQ(nextFrame(), frame(cases[i].command, 0x0005, 0, uint32_t(i + 1), cases[i].answer)) << i;
    }
    link_->execute();
    EXPECT_TRUE(client_.silent(100)) << "a request answered twice";
    // The refusals are reported as errors, which reach the logger.
    const std::vector<std::string> lines = loggerLines(7);
    const std::vector<std::string> expected = {
        loggerLine("0x94", "[error] RixError: no channel with that id (1794)"),
        loggerLine("0x94", "[error] RixError: no channel with that id (1794)"),
        loggerLine("0x94", "[error] RixError: no channel with that id (1794)"),
        loggerLine("0x94", "[error] KernelInterfaceNc2executeEventRead: RixError: no channel with that id (1794)"),
        loggerLine("0x94", "[error] KernelInterfaceNc2executeEventRead: RixError: no channel with that id (1794)"),
        loggerLine("0x94", "[error] KernelInterfaceNc2::executeEventReadwrite: RixError: channel functions are written only (1796)"),
        loggerLine("0x94", "[error] KernelInterfaceNc2::executeEventReadwrite: unhandeled groupRange=9216"),
    };
    EXPECT_EQ(lines, expected);
}

// Every Rix request of another port is answered 1796 by the receive
// thread, without data and without effect (a device notification is never
// answered); its raw frames are dropped unanswered by the controller thread.
TEST_F(KernelLink, RequestsAndFramesFromAnotherPortAreRefused) {
    link_->start();
    RawClient other;
    const int port = other.connectPort(router_.socketPath(), 0);
    ASSERT_GT(port, 0);
    const std::string otherAddr = node + le16(uint16_t(port));
    auto send = [&](uint16_t command, uint16_t flags, uint32_t invokeId, const std::string& data) {
        const uint32_t length = uint32_t(hexBytes(data).size());
        other.sendHex("00 00 " + le32(32 + length) + " | " + serverAddr + " | " + otherAddr + " | " + le16(command) +
                      " " + le16(flags) + " | " + le32(length) + " | 00 00 00 00 | " + le32(invokeId) + " | " + data);
    };
    TraceCapture errors({logError});
    send(RixCmdRead, 0x0004, 1, "01 21 00 00 | 03 00 00 00 | 04 00 00 00");
    send(RixCmdWrite, 0x0004, 2, "01 22 00 00 | 0F 00 00 00 | 00 00 00 00");
    send(RixCmdReadWrite, 0x0004, 3, "01 23 00 00 | 02 00 00 00 | 08 00 00 00 | 00 00 00 00");
    send(RixCmdWriteControl, 0x0004, 4, "06 00 00 00 | 00 00 00 00");
    send(RixCmdReadState, 0x0004, 5, "");
    send(RixCmdReadDeviceInfo, 0x0004, 6, "");
    send(RixCmdAddDeviceNotification, 0x0004, 7, "01 F0 00 00 | 00 00 00 00 | " + hexOf(std::vector<uint8_t>(32)));
    send(RixCmdDelDeviceNotification, 0x0004, 8, "01 00 00 00");
    send(RixCmdDeviceNotification, 0x0004, 9, "00 00 00 00");
    // A request too short for its command is refused as well, unread.
    send(RixCmdRead, 0x0004, 10, "01 21");
    // Each request is answered 1796 without a controller turn.
    const std::vector<std::string> answers = {
        frame(RixCmdRead, 0x0005, 0, 1, "04 07 00 00 | 00 00 00 00"),
        frame(RixCmdWrite, 0x0005, 0, 2, "04 07 00 00"),
        frame(RixCmdReadWrite, 0x0005, 0, 3, "04 07 00 00 | 00 00 00 00"),
        frame(RixCmdWriteControl, 0x0005, 0, 4, "04 07 00 00"),
        frame(RixCmdReadState, 0x0005, 0, 5, "04 07 00 00 | 00 00 00 00"),
        frame(RixCmdReadDeviceInfo, 0x0005, 0, 6, "04 07 00 00 | 00 00 00 00 | " + hexOf(std::vector<uint8_t>(16))),
        frame(RixCmdAddDeviceNotification, 0x0005, 0, 7, "04 07 00 00 | 00 00 00 00"),
        frame(RixCmdDelDeviceNotification, 0x0005, 0, 8, "04 07 00 00"),
        frame(RixCmdRead, 0x0005, 0, 10, "04 07 00 00 | 00 00 00 00"),
    };
    for (const std::string& answer : answers) {
        const std::vector<uint8_t> head = other.receive(38);
        ASSERT_EQ(head.size(), 38u);
        EXPECT_EQ(hexOf(head.data() + 6, 16), hexNorm(otherAddr + serverAddr));
        const uint32_t length = head[26] | head[27] << 8 | head[28] << 16 | head[29] << 24;
        EXPECT_EQ(hexOf(head.data() + 22, 16) + " | " + hexOf(other.receive(length)), answer);
    }
    EXPECT_EQ(link_->server->GetRixState(), 0u) << "a stranger's state change was taken";
    // Nothing but the port's own state frames is queued.
    while (std::unique_ptr<RixServerBuffered::Event> event = link_->server->takeEvent())
        EXPECT_EQ(event->kind, RixServerBuffered::Event::kindCmd) << "a refused request was queued";

    // Discovery and an NC command event: dropped.
    send(0x401E, 0, 11, "");
    send(0x4016, 0, 12, "04 00 00 00 | 00 00 00 00 | 05 00 00 00 | 00 00 00 00 | 01 00 00 00");
    for (int turn = 0; turn < 500 && errors.lines.size() < 12; ++turn) {
        link_->execute();
        link_->wait();
    }
    EXPECT_TRUE(other.silent(200)) << "a dropped frame was answered";
    EXPECT_TRUE(link_->channels.empty());
    EXPECT_EQ(link_->sectionLimitWord(), nullptr);
    const std::string from = "127.0.0.1.1.1:" + std::to_string(port);
    auto refused = [&](int command) {
        return "[error] RixServerBuffered: request cmdId=" + std::to_string(command) + " from " + from +
               " refused, not the kernel";
    };
    auto dropped = [&](int command) {
        return "[error] KernelInterfaceNc2::executeEventCmd: frame cmdId=" + std::to_string(command) + " from " + from +
               " dropped, not the kernel";
    };
    EXPECT_EQ(errors.lines, (std::vector<std::string>{refused(2), refused(3), refused(9), refused(5), refused(4),
                                                       refused(1), refused(6), refused(7), refused(8), refused(2),
                                                       dropped(0x401E), dropped(0x4016)}));
}

TEST_F(KernelLink, StartStopAndStartAgain) {
    EXPECT_FALSE(link_->isReady());
    link_->execute(); // nothing to flush or serve
    link_->start();
    EXPECT_TRUE(link_->isReady());
    EXPECT_EQ(link_->client.IsPortOpen(), 1u);
    EXPECT_EQ(link_->server->port(), kernelServerPort);

    // A request still queued when the port closes is dropped unanswered.
    const LumAddr requester{{{127, 0, 0, 1, 1, 1}}, clientPort_};
    link_->server->RixWriteIndication(&requester, 7, 0x4000, 0, 0, nullptr);
    link_->stop();
    EXPECT_FALSE(link_->isReady());
    EXPECT_EQ(link_->client.IsPortOpen(), 0u);
    EXPECT_EQ(link_->server->takeEvent(), nullptr);
    link_->execute();
    EXPECT_TRUE(client_.silent(200));
    link_->stop(); // a second disconnect does nothing
    EXPECT_EQ(link_->server->state(), RixServerBuffered::stateDisconnected);

    // Both ports open again.
    link_->start();
    EXPECT_TRUE(link_->isReady());
    EXPECT_EQ(link_->client.IsPortOpen(), 1u);
    request(RixCmdWrite, 8, "00 40 00 00 | 00 00 00 00 | 00 00 00 00");
    serveUntilAnswered();
    EXPECT_EQ(nextFrame(), frame(RixCmdWrite, 0x0005, 0, 8, "02 07 00 00"));
}

// The receive thread appends each request under the server's lock. Closing
// the port joins that thread, so the close must not hold the lock: with
// requests streaming in (none served, so the thread keeps appending), every
// stop returns and the link serves again afterwards.
TEST_F(KernelLink, StopReturnsWhileRequestsStreamIn) {
    // Reads and drops whatever came back (the router's answers for the
    // closed port).
    auto drain = [&] {
        while (!client_.silent(100)) {
            const std::vector<uint8_t> head = client_.receive(38);
            ASSERT_EQ(head.size(), 38u);
            client_.receive(head[26] | head[27] << 8 | head[28] << 16 | head[29] << 24);
        }
    };
    const std::vector<uint8_t> requestBytes =
        hexBytes(frameHex(RixCmdWrite, 0x0004, 1, "00 40 00 00 | 00 00 00 00 | 00 00 00 00"));
    for (int round = 0; round < 5; ++round) {
        link_->start();
        std::atomic<bool> stopping{false};
        std::thread flood([&] {
            for (int i = 0; i < 200000 && !stopping; ++i)
                client_.send(requestBytes);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::future<void> stopped = std::async(std::launch::async, [&] {
            link_->stop();
            stopping = true;
        });
        if (stopped.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // A close that waits for the thread waiting for its lock never
            // returns: end here rather than hang, stopping the router first
            // (no destructor runs after _Exit).
            std::fprintf(stderr, "stop did not return in round %d\n", round);
            ::kill(router_.pid(), SIGKILL);
            ::waitpid(router_.pid(), nullptr, 0);
            std::_Exit(1);
        }
        flood.join();
        stopped.get();
        EXPECT_EQ(link_->server->takeEvent(), nullptr);
        drain();
    }
    link_->start();
    request(RixCmdWrite, 8, "00 40 00 00 | 00 00 00 00 | 00 00 00 00");
    serveUntilAnswered();
    EXPECT_EQ(nextFrame(), frame(RixCmdWrite, 0x0005, 0, 8, "02 07 00 00"));
}

TEST_F(KernelLink, TheControllerLoopStartsTheLinkAndServesTheKernel) {
    controller_.kernel = link_.get();
    std::thread loop([&] { controller_.run(); });
    controller_.postStart();
    EXPECT_TRUE(controller_.waitReady(20000));
    request(RixCmdWrite, 4, "00 40 00 00 | 00 00 00 00 | 00 00 00 00");
    EXPECT_EQ(nextFrame(), frame(RixCmdWrite, 0x0005, 0, 4, "02 07 00 00"));
    controller_.postStop();
    controller_.postQuit();
    loop.join();
    EXPECT_FALSE(link_->isReady());
}

TEST_F(KernelLink, StartFailsWhenTheServerPortIsTaken) {
    RawClient owner;
    ASSERT_EQ(owner.connectPort(router_.socketPath(), kernelServerPort), int(kernelServerPort));
    try {
        link_->start();
        ADD_FAILURE() << "start did not fail";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Error connecting to LUM router");
    }
    EXPECT_FALSE(link_->isReady());
    EXPECT_EQ(link_->server->state(), RixServerBuffered::stateFailed);
    // Nothing was opened, so stop closes nothing and does not fail.
    link_->stop();
    EXPECT_EQ(link_->server->state(), RixServerBuffered::stateDisconnected);
}

TEST_F(KernelLink, WakesAreCountedAndEndAWait) {
    link_->wake();
    link_->wake();
    EXPECT_EQ(link_->server->wakeCount(), 2);
    link_->wait();
    EXPECT_EQ(link_->server->wakeCount(), 1);

    // A wait without limit ends on a wake from another thread.
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        link_->server->waitEvent(0);
        done = true;
    });
    for (int i = 0; i < 5000 && !done; ++i) {
        link_->wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    EXPECT_TRUE(done);
}

TEST_F(KernelLink, WaitDoesNotReturnEarlyForAnEventAlreadyQueued) {
    // Queued as the receive thread does; the port stays closed, so nothing
    // else arrives.
    const LumAddr requester{{{127, 0, 0, 1, 1, 1}}, 0x7531};
    const uint8_t data[3] = {1, 2, 3};
    link_->server->RixWriteIndication(&requester, 9, 0x2105, 17, 3, data);
    link_->server->waitEvent(10);

    std::unique_ptr<RixServerBuffered::Event> event = link_->server->takeEvent();
    ASSERT_NE(event, nullptr);
    ASSERT_EQ(event->kind, RixServerBuffered::Event::kindWrite);
    const auto& write = static_cast<const RixServerBuffered::Write&>(*event);
    EXPECT_TRUE(LumAddrEqual(write.requester, requester));
    EXPECT_EQ(write.invokeId, 9u);
    EXPECT_EQ(write.indexGroup, 0x2105u);
    EXPECT_EQ(write.indexOffset, 17u);
    EXPECT_EQ(write.data, std::vector<uint8_t>(data, data + 3));
    EXPECT_EQ(link_->server->takeEvent(), nullptr);
}

TEST_F(KernelLink, NcCommandEventsAreAnsweredAndShortFramesRefused) {
    link_->start();
    auto* channel = new ChannelNc2(link_.get(), 5, "Channel 5", 0, 0);
    link_->channelAdd(channel);
    EXPECT_EQ(link_->channelById(5), channel);
    channel->currentOffset = 77;

    struct Case {
        std::string data;
        uint32_t error;
    };
    const std::vector<Case> cases = {
        // Current block of channel 5: the offset from data byte 16.
        {"04 00 00 00 | 00 00 00 00 | 05 00 00 00 | 00 00 00 00 | D2 04 00 00", 0},
        // Too short for its event: refused, nothing changed.
        {"04 00 00 00 | 00 00 00 00 | 05 00 00 00 | 00 00 00 00 | 09 00", 1797},
        {"03 00 00 00 | 00 00 00 00 | 05 00 00 00 | 00 00 00 00 | " + hexOf(std::vector<uint8_t>(63)), 1797},
        {"00 00 00 00 | 00 00 00 00 | 05 00 00 00", 1797},
        // Query axes and disable mask for a channel that does not exist: answered.
        {"07 00 00 00 | 00 00 00 00 | 09 00 00 00 | 00 00 00 00", 0},
        {"01 00 00 00 | 00 00 00 00 | 09 00 00 00 | FF 00 00 00", 0},
        // Types without an action.
        {"02 00 00 00 | 00 00 00 00 | 05 00 00 00 | 00 00 00 00", 0},
        {"63 00 00 00 | 00 00 00 00 | 05 00 00 00 | 00 00 00 00", 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        sendFrame(0x4016, 0, uint32_t(100 + i), cases[i].data);
        serveUntilAnswered();
        // The frame comes back as the answer, with the error code.
        EXPECT_EQ(nextFrame(), frame(0x4016, 0x0001, cases[i].error, uint32_t(100 + i), cases[i].data)) << i;
        if (i == 0) {
            EXPECT_EQ(channel->currentOffset, 1234u);
        }
    }
    EXPECT_EQ(channel->currentOffset, 1234u);

    // Events for the channel's processor and machine, checked where the
    // channel has them.
    auto event = [&](uint32_t invokeId, const std::string& data) {
        sendFrame(0x4016, 0, invokeId, data);
        serveUntilAnswered();
        EXPECT_EQ(nextFrame(), frame(0x4016, 0x0001, 0, invokeId, data)) << invokeId;
    };
    GProcessorNc2* processor = channel->gProcessor.get();
    Stackmachine* machine = channel->machine();
    ASSERT_NE(processor, nullptr);
    ASSERT_NE(machine, nullptr);
    const int32_t synced = machine->signalCount(0);
    const int32_t axes = machine->signalCount(2);
    event(300, "01 00 00 00 | 00 00 00 00 | 05 00 00 00 | 01 00 00 80");
    EXPECT_EQ(processor->disableMask(), 0x80000001u); // zero-extended
    std::vector<uint8_t> positions(64);
    for (int i = 0; i < 8; ++i) {
        const double value = 1.5 * (i + 1);
        std::memcpy(positions.data() + 8 * i, &value, 8);
    }
    event(301, "03 00 00 00 | 00 00 00 00 | 05 00 00 00 | 00 00 00 00 | " + hexOf(positions));
    event(302, "00 00 00 00 | 00 00 00 00 | 05 00 00 00 | 00 00 00 00");
    EXPECT_EQ(machine->signalCount(0), synced + 1);
    EXPECT_EQ(machine->signalCount(2), axes + 1);
    // The kernel's x, y, z are the canvas position (no transformation).
    EXPECT_EQ(processor->canvas.position.x, 1.5);
    EXPECT_EQ(processor->canvas.position.y, 3.0);
    EXPECT_EQ(processor->canvas.position.z, 4.5);
    // The query is written to the kernel's port, which the client holds.
    sendFrame(0x4016, 0, 303, "07 00 00 00 | 00 00 00 00 | 05 00 00 00 | 00 00 00 00");
    serveUntilAnswered();
    // The query (from the link's client port) and the answer (from its
    // server port) take two ways through the router: either comes first.
    std::vector<std::string> frames;
    for (int i = 0; i < 2; ++i) {
        const std::vector<uint8_t> head = client_.receive(38);
        ASSERT_EQ(head.size(), 38u);
        const uint32_t length = head[26] | head[27] << 8 | head[28] << 16 | head[29] << 24;
        frames.push_back(hexOf(head.data() + 22, 16) + " | " + hexOf(client_.receive(length)));
    }
    std::sort(frames.begin(), frames.end());
    EXPECT_EQ(frames[0].substr(0, 5), hexNorm(le16(RixCmdWrite)));
    EXPECT_EQ(frames[0].substr(frames[0].find(" | ") + 3, 11), hexNorm("08 14 00 00"));
    EXPECT_EQ(frames[1], frame(0x4016, 0x0001, 0, 303, "07 00 00 00 | 00 00 00 00 | 05 00 00 00 | 00 00 00 00"));
    EXPECT_EQ(machine->signalCount(2), axes);
    // A query that cannot be sent fails the channel's machine; the frame is
    // still answered and the link goes on.
    link_->client.ClosePort();
    event(304, "07 00 00 00 | 00 00 00 00 | 05 00 00 00 | 00 00 00 00");
    EXPECT_EQ(channel->entry->state(), StackmachineEntry::stateError);

    // A frame marked as an answer is dropped; another command goes to the
    // port's own handling, which answers "not handled" without data.
    sendFrame(0x4016, 0x0001, 200, "04 00 00 00 | 00 00 00 00 | 05 00 00 00 | 00 00 00 00 | 01 00 00 00");
    sendFrame(0x4020, 0, 201, "01 02 03 04");
    serveUntilAnswered();
    EXPECT_EQ(nextFrame(), frame(0x4020, 0x0001, 11, 201, ""));
    EXPECT_EQ(channel->currentOffset, 1234u);

    link_->stop();
    EXPECT_EQ(link_->channelById(5), nullptr);
}

// A router that leaves sources as they are brings a sync frame of ours back
// with our own address: it releases the machine's sync once, and only while
// the machine waits for it; a frame of another shape or with a token that no
// sync awaits is dropped. The kernel's own sync event consumes the token too.
TEST_F(KernelLink, OurOwnSyncFrameReleasesTheSyncItWasSentFor) {
    link_->start();
    auto* channel = new ChannelNc2(link_.get(), 5, "Channel 5", 0, 0);
    link_->channelAdd(channel);
    Stackmachine& machine = *channel->machine();
    channel->syncSend(-1);
    channel->syncSend(-1);
    ASSERT_EQ(channel->syncsAwaited.size(), 2u);
    // The frames as the kernel sends them back: only the target port set.
    auto returned = [&](size_t which, const std::function<void(std::vector<uint8_t>&)>& edit) {
        auto it = channel->pending.begin();
        std::advance(it, which);
        RixServerBuffered::Cmd event;
        event.rawFrame.assign(it->bytes.get() + 24, it->bytes.get() + 24 + nc2SyncFrameSize);
        event.rawFrame[6] = uint8_t(kernelServerPort & 0xFF);
        event.rawFrame[7] = uint8_t(kernelServerPort >> 8);
        edit(event.rawFrame);
        return event;
    };
    auto unchanged = [](std::vector<uint8_t>&) {};
    TraceCapture errors({logError});
    const size_t drops = errors.lines.size();

    // Not waiting: dropped, the token still awaited.
    RixServerBuffered::Cmd first = returned(0, unchanged);
    link_->executeEventCmd(first);
    EXPECT_EQ(machine.signalCount(0), 1);
    machine.wait(0);
    // Another shape or another token: dropped.
    const std::vector<std::function<void(std::vector<uint8_t>&)>> edits = {
        [](std::vector<uint8_t>& f) { f[32] = 4; },        // another event type
        [](std::vector<uint8_t>& f) { f[32 + 30] = 1; },   // a byte after the token
        [](std::vector<uint8_t>& f) { f[32 + 16] ^= 0xFF; }, // a token no sync has
        [](std::vector<uint8_t>& f) { f[18] = 4; },        // marked as Rix
        [](std::vector<uint8_t>& f) { f[14] = 0x34; },     // another source port
    };
    for (const auto& edit : edits) {
        RixServerBuffered::Cmd forged = returned(0, edit);
        link_->executeEventCmd(forged);
    }
    EXPECT_EQ(machine.signalCount(0), 0);
    EXPECT_EQ(errors.lines.size(), drops + 1 + edits.size());
    // The first sync's frame: released once.
    RixServerBuffered::Cmd again = returned(0, unchanged);
    link_->executeEventCmd(again);
    EXPECT_EQ(machine.signalCount(0), 1);
    EXPECT_EQ(channel->syncsAwaited.size(), 1u);
    machine.wait(0);
    RixServerBuffered::Cmd once = returned(0, unchanged);
    link_->executeEventCmd(once);
    EXPECT_EQ(machine.signalCount(0), 0);
    EXPECT_EQ(errors.lines.size(), drops + 2 + edits.size());

    // The second, from the kernel (a router that stamps sources): answered,
    // its token taken.
    const RixServerBuffered::Cmd second = returned(1, unchanged);
    sendFrame(0x4016, 0, 77, hexOf(std::vector<uint8_t>(second.rawFrame.begin() + 32, second.rawFrame.end())));
    serveUntilAnswered();
    EXPECT_EQ(nextFrame().substr(0, 11), hexNorm("16 40 01 00"));
    EXPECT_EQ(machine.signalCount(0), 1);
    EXPECT_TRUE(channel->syncsAwaited.empty());
    link_->stop();
}

TEST_F(KernelLink, ErrorAndWarningLinesReachTheLogger) {
    link_->start();
    LogListenerNc2& listener = *link_->logListener;
    const std::string kept(250, 'w');
    const std::string cut = std::string(246, 'e') + " ...";
    listener.log(logWarning, kept);
    listener.log(logError, std::string(251, 'e'));
    listener.log(logInfo, "not forwarded");
    listener.log(logDebugKiIO, "not forwarded");
    // Through the log, where the link registered the listener.
    Log::print(logInfo, "info %d", 1);
    Log::print(logError, "error %d", 2);
    Log::print(logWarning, "warning %d", 3);
    const std::vector<std::string> lines = loggerLines(4);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], loggerLine("0x92", kept));
    EXPECT_EQ(lines[1], loggerLine("0x94", cut));
    EXPECT_EQ(lines[2], loggerLine("0x94", "[error] error 2"));
    EXPECT_EQ(lines[3], loggerLine("0x92", "[warning] warning 3"));

    // Destroying the link takes the listener out of the log: a line after
    // it reaches no deleted listener.
    link_.reset();
    Log::print(logError, "after the link");
}

} // namespace
