// A kernel channel against a kernel stand-in on port 500 of a real router
// process: the batches its flush sends and the back-pressure on the machine,
// the state mirror, program load, stop and reset, the axis query, and the
// function and sync records.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "base/ExceptionKesto.h"
#include "base/Log.h"
#include "nclink/TraceCapture.h"
#include "motion/GProcessorNc2.h"
#include "nclink/ChannelNc2.h"
#include "nclink/KernelInterfaceNc2.h"
#include "peers/RouterPeer.h"
#include "rix/HexBytes.h"
#include "rix/RixR3.h"
#include "rix/UmRouterScope.h"
#include "vm/Controller.h"
#include "vm/Stackmachine.h"

using namespace KwKesto;
using namespace KwKestoTest;
using KwKesto::handhex::hexOf;

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t u32At(const Bytes& bytes, size_t offset) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

// Little-endian u32 words.
Bytes words(std::initializer_list<uint32_t> values) {
    Bytes b(values.size() * 4);
    std::memcpy(b.data(), std::data(values), b.size());
    return b;
}

// The kernel's side of port 500: records every write and read-write and
// answers record batches as the test says (by default: all taken).
class KernelStandIn final : public CRixR3 {
public:
    struct Request {
        uint32_t group;
        uint32_t offset;
        Bytes data;
    };
    struct Answer {
        uint32_t result;
        uint32_t consumed;
    };
    // Records in a batch to the answer.
    using Policy = std::function<Answer(uint32_t records)>;

    KernelStandIn() : CRixR3(kernelPort, "Kernel", 0) {
        if (openableAfterConstruction())
            OpenPort(kernelPort, LUM_RECEIVE_BUFFER_SIZE, LUM_PORT_PARAMETER);
    }
    ~KernelStandIn() override { ClosePort(); }

    void RixWriteIndication(const LumAddr* source, uint32_t invokeId, uint32_t indexGroup, uint32_t indexOffset,
                            uint32_t length, const uint8_t* data) override {
        uint32_t result = 0;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            writes_.push_back({indexGroup, indexOffset, Bytes(data, data + length)});
            if (indexGroup == failGroup_ && indexOffset == failOffset_)
                result = failCode_;
        }
        RixWriteResponse(source, invokeId, result);
    }
    void RixReadWriteIndication(const LumAddr* source, uint32_t invokeId, uint32_t indexGroup,
                                uint32_t indexOffset, uint32_t, uint32_t writeLength, const uint8_t* data) override {
        Answer answer{0, 0};
        {
            std::lock_guard<std::mutex> hold(mutex_);
            batches_.push_back({indexGroup, indexOffset, Bytes(data, data + writeLength)});
            const uint32_t records = writeLength / (indexOffset == nc2TagBezier ? nc2BezierRecordSize : nc2RecordSize);
            answer = policy_ ? policy_(records) : Answer{0, records};
        }
        const uint32_t reply[2] = {answer.consumed, 0};
        RixReadWriteResponse(source, invokeId, answer.result, sizeof reply, reinterpret_cast<const uint8_t*>(reply));
    }

    void policySet(Policy policy) {
        std::lock_guard<std::mutex> hold(mutex_);
        policy_ = std::move(policy);
    }
    void failWrite(uint32_t group, uint32_t offset, uint32_t code) {
        std::lock_guard<std::mutex> hold(mutex_);
        failGroup_ = group;
        failOffset_ = offset;
        failCode_ = code;
    }
    std::vector<Request> writes() {
        std::lock_guard<std::mutex> hold(mutex_);
        return writes_;
    }
    std::vector<Request> batches() {
        std::lock_guard<std::mutex> hold(mutex_);
        return batches_;
    }
    void forget() {
        std::lock_guard<std::mutex> hold(mutex_);
        writes_.clear();
        batches_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<Request> writes_;
    std::vector<Request> batches_;
    Policy policy_;
    uint32_t failGroup_ = 0;
    uint32_t failOffset_ = 0;
    uint32_t failCode_ = 0;
};

constexpr uint32_t channelId = 3;
constexpr uint32_t groupId = 7;
constexpr uint32_t stateGroup = 0x2100 + channelId;

class ChannelNc2Kernel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(router_.ready()) << router_.readyLine();
        UmRouterScope::useSocket(router_.socketPath());
        kernel_ = std::make_unique<KernelStandIn>();
        ASSERT_EQ(kernel_->IsPortOpen(), 1u);
        link_ = std::make_unique<KernelInterfaceNc2>(&controller_, dir_.file("w"));
        if (!link_->client.IsPortOpen())
            link_->client.OpenPort(0, LUM_RECEIVE_BUFFER_SIZE, LUM_PORT_PARAMETER);
        ASSERT_EQ(link_->client.IsPortOpen(), 1u);
        link_->kernelAddr = LumAddr{link_->client.GetNetId(), kernelPort};
        channel_ = std::make_unique<ChannelNc2>(link_.get(), channelId, "Channel 3", 65536, 0);
        channel_->groupAdd(new GroupNc2(groupId, 0, "Group 7", 0));
    }
    void TearDown() override {
        channel_.reset();
        link_.reset();
    }

    // A function record whose payload starts with the marker.
    void queueFunc(uint8_t marker) {
        Nc2FuncBytes payload{};
        payload[0] = marker;
        channel_->funcSend(payload, -1);
    }
    // A 208-byte record queued as the Bezier encoders queue theirs.
    void queueBezier(uint8_t marker) {
        ChannelNc2::Record r{std::make_unique<uint8_t[]>(nc2BezierRecordSize), nc2BezierRecordSize, nc2TagBezier};
        std::memset(r.bytes.get(), 0, nc2BezierRecordSize);
        r.bytes[24] = marker;
        channel_->pending.push_back(std::move(r));
        ++channel_->pendingCount;
    }
    // The markers of a batch's records.
    static std::vector<int> markers(const KernelStandIn::Request& batch) {
        const size_t size = batch.offset == nc2TagBezier ? nc2BezierRecordSize : nc2RecordSize;
        std::vector<int> out;
        for (size_t at = 0; at + size <= batch.data.size(); at += size)
            out.push_back(batch.data[at + 24]);
        return out;
    }

    StackmachineEntry& entry() { return *channel_->entry; }
    Stackmachine& machine() { return *channel_->machine(); }
    void loadAndStart() {
        fileWrite(dir_.file("a.zel"), "G1 X=10 F100\n");
        channel_->programLoad(dir_.file("a.zel"));
        entry().start();
        ASSERT_EQ(entry().state(), uint32_t(StackmachineEntry::stateRunning));
    }
    // The state codes written to offset 3 and the other writes to the
    // channel's state group, as "offset:hex".
    std::vector<std::string> stateWrites() {
        std::vector<std::string> out;
        for (const auto& w : kernel_->writes()) {
            if (w.group != stateGroup)
                continue;
            if (w.offset == 3 && w.data.size() == 4)
                out.push_back(std::to_string(u32At(w.data, 0)));
            else
                out.push_back(std::to_string(w.offset) + ":" + hexOf(w.data));
        }
        return out;
    }

    TempDir dir_;
    RouterProcess router_;
    UmRouterScope scope_{router_.file("missing/")};
    std::unique_ptr<KernelStandIn> kernel_;
    Controller controller_;
    std::unique_ptr<KernelInterfaceNc2> link_;
    std::unique_ptr<ChannelNc2> channel_;
};

// A running machine's records wait for a batch of 8 or 33 idle flushes;
// a machine that is not running has its records sent at once.
TEST_F(ChannelNc2Kernel, RunningMachineBatchesAndIdleFlushes) {
    loadAndStart();
    for (uint8_t i = 1; i <= 7; ++i)
        queueFunc(i);
    for (int i = 1; i <= 33; ++i) {
        channel_->flush();
        EXPECT_EQ(channel_->idleFlushes, uint32_t(i));
    }
    EXPECT_TRUE(kernel_->batches().empty());
    channel_->flush();
    ASSERT_EQ(kernel_->batches().size(), 1u);
    EXPECT_EQ(kernel_->batches()[0].group, 0x3200u + groupId);
    EXPECT_EQ(kernel_->batches()[0].offset, nc2TagRecord);
    EXPECT_EQ(markers(kernel_->batches()[0]), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(channel_->pendingCount, 0u);
    EXPECT_EQ(channel_->idleFlushes, 0u);

    // 20 records: two batches of 8 now, the last 4 stay.
    kernel_->forget();
    for (uint8_t i = 1; i <= 20; ++i)
        queueFunc(i);
    channel_->flush();
    ASSERT_EQ(kernel_->batches().size(), 2u);
    EXPECT_EQ(markers(kernel_->batches()[1]), (std::vector<int>{9, 10, 11, 12, 13, 14, 15, 16}));
    EXPECT_EQ(channel_->pendingCount, 4u);
    EXPECT_EQ(channel_->idleFlushes, 1u);

    // Blocked (waiting on a signal): forced.
    machine().wait(1);
    channel_->flush();
    EXPECT_EQ(kernel_->batches().size(), 3u);
    EXPECT_EQ(channel_->pendingCount, 0u);
}

// A run carries one tag only; the kernel may take part of a run, and the
// rest goes again at the front.
TEST_F(ChannelNc2Kernel, RunsByTagAndPartialConsumption) {
    queueFunc(1);
    queueFunc(2);
    for (uint8_t i = 3; i <= 9; ++i)
        queueBezier(i);
    channel_->flush();
    auto batches = kernel_->batches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].offset, nc2TagRecord);
    EXPECT_EQ(markers(batches[0]), (std::vector<int>{1, 2}));
    EXPECT_EQ(batches[1].offset, nc2TagBezier);
    EXPECT_EQ(batches[1].data.size(), 7u * nc2BezierRecordSize);
    EXPECT_EQ(markers(batches[1]), (std::vector<int>{3, 4, 5, 6, 7, 8, 9}));

    kernel_->forget();
    int call = 0;
    kernel_->policySet([&](uint32_t records) { return KernelStandIn::Answer{0, ++call == 1 ? 3 : records}; });
    for (uint8_t i = 1; i <= 8; ++i)
        queueFunc(i);
    channel_->flush();
    batches = kernel_->batches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(markers(batches[1]), (std::vector<int>{4, 5, 6, 7, 8}));
    EXPECT_EQ(channel_->pendingCount, 0u);
}

// A reply that claims more than was sent drops only what was sent; a kernel
// that takes nothing without an error ends the flush instead of looping.
TEST_F(ChannelNc2Kernel, ReplyOverclaimAndNoProgress) {
    int call = 0;
    kernel_->policySet([&](uint32_t records) { return KernelStandIn::Answer{0, ++call == 1 ? 100 : records}; });
    for (uint8_t i = 1; i <= 10; ++i)
        queueFunc(i);
    channel_->flush();
    auto batches = kernel_->batches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(markers(batches[1]), (std::vector<int>{9, 10}));
    EXPECT_EQ(channel_->pendingCount, 0u);
    EXPECT_EQ(channel_->pending.size(), 0u);

    kernel_->forget();
    kernel_->policySet([](uint32_t) { return KernelStandIn::Answer{0, 0}; });
    queueFunc(1);
    channel_->flush();
    EXPECT_EQ(kernel_->batches().size(), 1u);
    EXPECT_EQ(channel_->pendingCount, 1u);
    EXPECT_EQ(channel_->idleFlushes, 1u);
    EXPECT_EQ(entry().state(), uint32_t(StackmachineEntry::stateUndefined));
}

// A full kernel holds the machine on signal 3 only while more than 1024
// records wait; a flush that brings them down to 1024 lets it go.
TEST_F(ChannelNc2Kernel, CongestionHoldAndRelease) {
    for (const uint32_t waiting : {1024u, 1025u}) {
        channel_->pendingClear();
        kernel_->policySet([](uint32_t) { return KernelStandIn::Answer{nc2KernelFull, 0}; });
        for (uint32_t i = 0; i < waiting; ++i)
            queueFunc(1);
        channel_->flush();
        EXPECT_EQ(channel_->pendingCount, waiting);
        EXPECT_EQ(machine().signalCount(3), waiting > 1024 ? 0 : 1) << waiting;
        EXPECT_EQ(machine().isBlocked(), waiting > 1024) << waiting;
        EXPECT_EQ(entry().state(), uint32_t(StackmachineEntry::stateUndefined));
    }
    // Held again by a second full answer: the count stays 0, not -1.
    channel_->fullRetryAt = {};
    channel_->flush();
    EXPECT_EQ(machine().signalCount(3), 0);

    kernel_->policySet([](uint32_t) { return KernelStandIn::Answer{nc2KernelFull, 1}; });
    channel_->fullRetryAt = {};
    channel_->flush();
    EXPECT_EQ(channel_->pendingCount, 1024u);
    EXPECT_EQ(machine().signalCount(3), 1);
    EXPECT_FALSE(machine().isBlocked());
}

// A kernel that takes nothing, full or not, is asked again only after a
// delay that doubles up to its bound; records queued meanwhile still hold
// the machine above the congestion limit; records taken end the delays.
TEST_F(ChannelNc2Kernel, AKernelThatTakesNothingIsAskedAgainLater) {
    kernel_->policySet([](uint32_t) { return KernelStandIn::Answer{nc2KernelFull, 0}; });
    for (uint8_t i = 1; i <= 3; ++i)
        queueFunc(i);
    std::vector<uint32_t> delays;
    for (int i = 0; i < 8; ++i) {
        const auto before = std::chrono::steady_clock::now();
        channel_->flush();
        const auto after = std::chrono::steady_clock::now();
        EXPECT_EQ(kernel_->batches().size(), size_t(i + 1));
        const std::chrono::milliseconds delay(channel_->fullDelayMs);
        EXPECT_TRUE(channel_->fullRetryAt >= before + delay && channel_->fullRetryAt <= after + delay);
        delays.push_back(channel_->fullDelayMs);
        // Not yet due: nothing is sent.
        channel_->fullRetryAt = after + std::chrono::hours(1);
        channel_->flush();
        EXPECT_EQ(kernel_->batches().size(), size_t(i + 1));
        channel_->fullRetryAt = {};
    }
    EXPECT_EQ(delays, (std::vector<uint32_t>{10, 20, 40, 80, 160, 250, 250, 250}));
    EXPECT_EQ(channel_->pendingCount, 3u);

    // Records queued while the kernel is not due hold the machine all the same.
    channel_->fullRetryAt = std::chrono::steady_clock::now() + std::chrono::hours(1);
    for (int i = 0; i < 1023; ++i)
        queueFunc(1);
    channel_->flush();
    EXPECT_EQ(kernel_->batches().size(), 8u);
    EXPECT_EQ(machine().signalCount(3), 0);

    // Taken: the delay ends, the hold is lifted.
    kernel_->policySet([](uint32_t records) { return KernelStandIn::Answer{0, records}; });
    channel_->fullRetryAt = {};
    channel_->flush();
    EXPECT_EQ(channel_->pendingCount, 0u);
    EXPECT_EQ(channel_->fullDelayMs, 0u);
    EXPECT_EQ(machine().signalCount(3), 1);

    // A kernel that answers 0 and takes nothing is waited for the same way;
    // dropping the records forgets the delay.
    kernel_->policySet([](uint32_t) { return KernelStandIn::Answer{0, 0}; });
    queueFunc(1);
    channel_->flush();
    EXPECT_EQ(channel_->fullDelayMs, nc2FullDelayFirstMs);
    channel_->pendingClear();
    EXPECT_EQ(channel_->fullDelayMs, 0u);
}

// Any other kernel error drops the records and puts the machine into the
// error state, which the mirror reports with 11, 12 and the run-time code.
TEST_F(ChannelNc2Kernel, KernelErrorStopsTheMachine) {
    kernel_->policySet([](uint32_t) { return KernelStandIn::Answer{0x707, 0}; });
    machine().wait(3);
    for (uint8_t i = 1; i <= 3; ++i)
        queueFunc(i);
    channel_->flush();
    EXPECT_EQ(channel_->pendingCount, 0u);
    EXPECT_TRUE(channel_->pending.empty());
    ASSERT_EQ(entry().state(), uint32_t(StackmachineEntry::stateError));
    ASSERT_NE(dynamic_cast<const ExceptionRuntime*>(entry().error()), nullptr);
    EXPECT_EQ(entry().error()->message(), "Rix Error 0x00000707");
    EXPECT_EQ(machine().signalCount(3), 1);
    channel_->sendState();
    EXPECT_EQ(stateWrites(), (std::vector<std::string>{"11", "12", "1:" + hexOf(words({0x4112}))}));
}

// The mirror writes each state's codes once per change.
TEST_F(ChannelNc2Kernel, StateMirror) {
    channel_->sendState();
    EXPECT_TRUE(stateWrites().empty());

    fileWrite(dir_.file("a.zel"), "G1 X=10 F100\n");
    channel_->programLoad(dir_.file("a.zel"));
    channel_->sendState();
    channel_->sendState();
    const std::string path = dir_.file("a.zel");
    const std::string pathHex = hexOf(Bytes(path.c_str(), path.c_str() + path.size() + 1));
    EXPECT_EQ(stateWrites(), (std::vector<std::string>{"7:" + pathHex, "15", "2"}));

    const struct {
        std::function<void()> change;
        std::vector<std::string> codes;
    } cases[] = {
        {[&] { entry().start(); }, {"3", "4", "5"}},
        {[&] { entry().setError(ExceptionRuntime("division by zero")); },
         {"11", "12", "1:" + hexOf(words({0x4112}))}},
        {[&] { entry().reset(); }, {"1"}},
        {[&] { entry().setError(ExceptionSyntax("unexpected token")); }, {"11", "12"}},
    };
    for (const auto& c : cases) {
        kernel_->forget();
        c.change();
        channel_->sendState();
        EXPECT_EQ(stateWrites(), c.codes) << c.codes.front();
    }
    EXPECT_EQ(ChannelNc2::itpState(0), 1u);
    EXPECT_EQ(ChannelNc2::itpState(2), 5u);
    EXPECT_EQ(ChannelNc2::itpState(4), 12u);
    EXPECT_EQ(ChannelNc2::itpState(5), 13u);
}

// A program that does not compile leaves the error in the entry and reaches the caller.
TEST_F(ChannelNc2Kernel, ProgramLoadFailures) {
    EXPECT_THROW(channel_->programLoad(dir_.file("missing.zel")), ExceptionKesto);
    EXPECT_EQ(entry().state(), uint32_t(StackmachineEntry::stateError));
    fileWrite(dir_.file("bad.zel"), "IF THEN\n");
    EXPECT_THROW(channel_->programLoad(dir_.file("bad.zel")), ExceptionKesto);
    EXPECT_EQ(entry().state(), uint32_t(StackmachineEntry::stateError));
    EXPECT_TRUE(stateWrites().empty());
}

// Stop and reset: the group function, the program name cleared, the
// records dropped, a congestion hold lifted and the machine reset, even
// when the kernel refuses the channel reset.
TEST_F(ChannelNc2Kernel, StopAndReset) {
    const struct {
        const char* what;
        std::function<void()> act;
        uint32_t groupFunction;
        bool failReset;
    } cases[] = {
        {"stop", [&] { channel_->channelStop(); }, 2, false},
        {"reset", [&] { channel_->channelReset(); }, 1, false},
        {"failing reset", [&] { channel_->channelReset(); }, 1, true},
    };
    for (const auto& c : cases) {
        kernel_->forget();
        kernel_->failWrite(0x2200 + channelId, 15, c.failReset ? 0x707 : 0);
        loadAndStart();
        kernel_->forget();
        queueFunc(1);
        machine().wait(3);
        channel_->lastIpolRulesValid = 1;
        c.act();
        const auto writes = kernel_->writes();
        ASSERT_FALSE(writes.empty()) << c.what;
        EXPECT_EQ(writes[0].group, 0x3200u + groupId) << c.what;
        EXPECT_EQ(writes[0].offset, c.groupFunction) << c.what;
        EXPECT_TRUE(writes[0].data.empty()) << c.what;
        if (c.groupFunction == 1) {
            ASSERT_EQ(writes.size(), 3u) << c.what;
            EXPECT_EQ(writes[1].group, 0x2200u + channelId);
            EXPECT_EQ(writes[1].offset, 15u);
            EXPECT_EQ(writes[2].group, stateGroup);
            EXPECT_EQ(writes[2].offset, 7u);
            EXPECT_EQ(writes[2].data, Bytes{0});
            EXPECT_EQ(channel_->lastIpolRulesValid, c.failReset ? 1 : 0) << c.what;
        } else {
            EXPECT_EQ(writes.size(), 1u);
        }
        EXPECT_EQ(channel_->pendingCount, 0u) << c.what;
        EXPECT_EQ(machine().signalCount(3), 1) << c.what;
        EXPECT_EQ(entry().state(), uint32_t(StackmachineEntry::stateUndefined)) << c.what;
    }
}

// Without a group the records cannot go anywhere: the machine gets an
// error instead of a crash; stop and reset still clear the channel.
TEST_F(ChannelNc2Kernel, ChannelWithoutGroup) {
    channel_->groups.clear();
    EXPECT_EQ(channel_->groupGet(), nullptr);
    queueFunc(1);
    channel_->flush();
    ASSERT_EQ(entry().state(), uint32_t(StackmachineEntry::stateError));
    EXPECT_EQ(entry().error()->message(), "No kernel group for channel 3");
    EXPECT_EQ(channel_->pendingCount, 0u);

    for (const bool reset : {false, true}) {
        loadAndStart();
        kernel_->forget();
        queueFunc(1);
        reset ? channel_->channelReset() : channel_->channelStop();
        EXPECT_EQ(channel_->pendingCount, 0u);
        EXPECT_EQ(entry().state(), uint32_t(StackmachineEntry::stateUndefined));
        for (const auto& w : kernel_->writes())
            EXPECT_EQ(w.group, stateGroup) << reset;
    }
    EXPECT_TRUE(kernel_->batches().empty());
}

// What a flush and a refused reset write to the log.
TEST_F(ChannelNc2Kernel, LogLines) {
    queueFunc(1);
    queueFunc(2);
    kernel_->failWrite(0x2200 + channelId, 15, 0x707);
    auto capture = std::make_unique<TraceCapture>(
        std::initializer_list<uint32_t>{logError, logWarning, logDebugKiIO, logDebugPerf});
    channel_->flush();
    channel_->channelReset();
    kernel_->policySet([](uint32_t) { return KernelStandIn::Answer{0x707, 0}; });
    queueFunc(3);
    channel_->flush();
    const std::vector<std::string> lines = capture->lines;
    capture.reset();
    EXPECT_EQ(lines, (std::vector<std::string>{
                                 "[debugPerf] >CH flush size=2, delay=0 force=1",
                                 "[debugPerf] >CH send",
                                 "[debugPerf] <CH send",
                                 "[debugKiIO] ChannelNc2::flush cnt=2 cntConsumed=2 cntRemain=0 len=320 "
                                 "igroup=12807 ioffset=96  ",
                                 "[debugPerf] <CH flush size=0",
                                 "[debugKiIO] GroupNc2::groupFuncSend functionId=1",
                                 "[debugPerf] >CH groupFuncSend",
                                 "[debugPerf] <CH groupFuncSend",
                                 "[debugPerf] >CH resetSend",
                                 "[debugKiIO] ChannelNc2::channelResetSend",
                                 "[warning] Channel 3: ChannelReset failed: ?: Rix Error 0x00000707",
                                 "[debugPerf] >CH sendState",
                                 "[debugPerf] <CH sendState",
                                 "[debugKiIO] ChannelNc2::funcSend",
                                 "[debugKiIO] ChannelNc2::send 160 bytes",
                                 "[debugPerf] >CH flush size=1, delay=0 force=1",
                                 "[debugPerf] >CH send",
                                 "[debugPerf] <CH send",
                                 "[debugKiIO] ChannelNc2::flush cnt=1 cntConsumed=0 cntRemain=0 len=160 "
                                 "igroup=12807 ioffset=96  ",
                                 "[error] Channel 3: ?: Rix Error 0x00000707",
                                 "[debugPerf] <CH flush size=0",
                             }));
}

// The axis query goes out without waiting: {6, channel, 0} to 0x1408.
TEST_F(ChannelNc2Kernel, QueryAxes) {
    channel_->queryAxes();
    std::vector<KernelStandIn::Request> writes;
    for (int i = 0; i < 500 && writes.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        writes = kernel_->writes();
    }
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].group, 0x1408u);
    EXPECT_EQ(writes[0].offset, 0u);
    EXPECT_EQ(writes[0].data, words({6, channelId, 0}));

    // A query that can not be sent is the machine's error with its code.
    link_->client.ClosePort();
    try {
        channel_->queryAxes();
        ADD_FAILURE() << "no error";
    } catch (const ExceptionRuntime& e) {
        EXPECT_EQ(e.message(), "Rix Error 0x0000000d");
    }
}

// The sync record carries the frame the kernel sends back: command 0x4016,
// 88 data bytes, this node as target, the channel id at data offset 8.
TEST_F(ChannelNc2Kernel, FunctionAndSyncRecords) {
    channel_->recordTime = {0x100000005, 0.0};
    channel_->sourceSet(SourceRange(), 12.9);
    Nc2FuncBytes payload;
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i + 1);
    channel_->funcSend(payload, 9);
    channel_->syncSend(-1);
    ASSERT_EQ(channel_->pendingCount, 2u);
    const Bytes func(channel_->pending.front().bytes.get(), channel_->pending.front().bytes.get() + 160);
    const Bytes sync(channel_->pending.back().bytes.get(), channel_->pending.back().bytes.get() + 160);
    EXPECT_EQ(channel_->pending.front().tag, nc2TagRecord);
    EXPECT_EQ(Bytes(func.begin(), func.begin() + 24), words({4, 5, 0xFFFFFFFF, 12, 9, 0}));
    EXPECT_EQ(Bytes(func.begin() + 24, func.begin() + 120), Bytes(payload.begin(), payload.end()));
    EXPECT_EQ(Bytes(func.begin() + 120, func.end()), Bytes(40));

    EXPECT_EQ(u32At(sync, 0), 10u);
    EXPECT_EQ(u32At(sync, 16), 0u);
    LumHeader frame;
    std::memcpy(&frame, sync.data() + 24, sizeof frame);
    const LumNetId own = link_->client.GetNetId();
    EXPECT_EQ(std::memcmp(&frame.target.netId, &own, sizeof own), 0);
    EXPECT_EQ(frame.target.port, 0u);
    // The server's port is closed here: the client's address is the source.
    EXPECT_TRUE(LumAddrEqual(frame.source, link_->client.GetAddr()));
    EXPECT_EQ(frame.commandId, 0x4016u);
    EXPECT_EQ(frame.stateFlags, 0u);
    EXPECT_EQ(frame.dataLength, 88u);
    EXPECT_EQ(frame.errorCode, 0u);
    EXPECT_EQ(frame.invokeId, 0u);
    // Data: type 0, the channel id at 8, mask 0, the sync's token at 16,
    // which the channel awaits; zeros after it.
    Bytes data(sync.begin() + 56, sync.end());
    EXPECT_EQ(u32At(data, 8), channelId);
    uint64_t token = 0;
    std::memcpy(&token, data.data() + 16, sizeof token);
    EXPECT_EQ(channel_->syncsAwaited, std::deque<uint64_t>{token});
    EXPECT_NE(token, 0u);
    std::fill(data.begin() + 8, data.begin() + 24, 0);
    EXPECT_EQ(data, Bytes(160 - 56));
    // Each sync gets a token of its own; the oldest are forgotten beyond
    // the bound.
    for (size_t i = 0; i < nc2SyncsAwaitedMax; ++i)
        channel_->syncSend(-1);
    EXPECT_EQ(channel_->syncsAwaited.size(), nc2SyncsAwaitedMax);
    EXPECT_EQ(channel_->syncsAwaited.front(), token + 1);
    EXPECT_EQ(channel_->syncsAwaited.back(), token + nc2SyncsAwaitedMax);
    EXPECT_TRUE(channel_->syncAwaited(token + 5));
    EXPECT_FALSE(channel_->syncAwaited(token + 5));
    EXPECT_FALSE(channel_->syncAwaited(token));
    for (size_t i = 0; i < nc2SyncsAwaitedMax; ++i)
        channel_->pending.pop_back();
    channel_->pendingCount -= nc2SyncsAwaitedMax;

    // On the wire unchanged.
    channel_->flush();
    const auto batches = kernel_->batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(Bytes(batches[0].data.begin() + 160, batches[0].data.end()), sync);
}

// The kernel's retry code is retried a bounded number of times.
TEST(ChannelNc2, SendWhileFullIsBounded) {
    int calls = 0;
    EXPECT_EQ(ChannelNc2::sendWhileFull(
                  [&] {
                      ++calls;
                      return nc2KernelFull;
                  },
                  50, 0), nc2KernelFull);
    EXPECT_EQ(calls, 51);
    calls = 0;
    EXPECT_EQ(ChannelNc2::sendWhileFull([&] { return ++calls < 3 ? nc2KernelFull : 0u; }, 50, 0), 0u);
    EXPECT_EQ(calls, 3);
}

// Construction registers the machine and reads the tool data file "<id>.WZ"
// inside the working directory; destruction unregisters it.
TEST(ChannelNc2, ToolDataFileAndMachineRegistration) {
    TempDir dir;
    const std::string wd = dir.file("w");
    mkdir(wd.c_str(), 0700);
    ToolTable tools;
    tools.numberSet(1, 42);
    tools.save(wd + "/3.WZ");
    Controller controller;
    {
        KernelInterfaceNc2 link(&controller, wd);
        ChannelNc2 channel(&link, 3, "Channel 3", 65536, 0);
        EXPECT_EQ(channel.gProcessor->toolDataFileName, wd + "/3.WZ");
        EXPECT_EQ(channel.gProcessor->toolTable.number(1), 42);
        ASSERT_EQ(controller.entries().size(), 1u);
        EXPECT_EQ(controller.entries()[0].get(), channel.entry);
        EXPECT_EQ(channel.entry->name(), "Channel 3");
        EXPECT_EQ(channel.lastState, 0u);
        // A working directory given with its slash.
        KernelInterfaceNc2 slashed(&controller, wd + "/");
        ChannelNc2 again(&slashed, 3, "Channel 3", 65536, 0);
        EXPECT_EQ(again.gProcessor->toolDataFileName, wd + "/3.WZ");
    }
    EXPECT_TRUE(controller.entries().empty());

    // A broken tool file fails the construction, leaves no machine behind
    // and is not overwritten by the partly read table.
    fileWrite(wd + "/4.WZ", "x;\n");
    KernelInterfaceNc2 link(&controller, wd);
    EXPECT_THROW(ChannelNc2(&link, 4, "Channel 4", 65536, 0), ExceptionRuntime);
    EXPECT_TRUE(controller.entries().empty());
    EXPECT_EQ(fileRead(wd + "/4.WZ"), "x;\n");
}

// Descriptors and groups replace earlier ones of the same number or id;
// the first group is the one with the smallest id.
TEST(ChannelNc2, DescriptorsAndGroups) {
    TempDir dir;
    Controller controller;
    KernelInterfaceNc2 link(&controller, dir.file("w"));
    ChannelNc2 channel(&link, 0, "Channel 0", 65536, 0);
    uint8_t record[MFuncDesc::size] = {};
    record[0] = 8;
    record[4] = 1;
    channel.mFuncDescAdd(record);
    record[4] = 2;
    record[231] = 0xAB;
    channel.mFuncDescAdd(record);
    ASSERT_NE(channel.mFuncDesc(8), nullptr);
    EXPECT_EQ(channel.mFuncDesc(8)->hsk(), 2u);
    EXPECT_EQ(channel.mFuncDesc(8)->bytes[231], 0xAB);
    EXPECT_EQ(channel.mFuncDescs.size(), 1u);
    channel.mFuncDescClear();
    EXPECT_EQ(channel.mFuncDesc(8), nullptr);

    auto* g5 = new GroupNc2(5, 0, "Group 5", 0);
    channel.groupAdd(g5);
    channel.groupAdd(g5);
    channel.groupAdd(new GroupNc2(2, 1, "Group 2", 1));
    auto* g2 = new GroupNc2(2, 3, "Group 2b", 1);
    channel.groupAdd(g2);
    EXPECT_EQ(channel.groups.size(), 2u);
    EXPECT_EQ(channel.groupGet(), g2);
    EXPECT_EQ(g5->channel, &channel);
    EXPECT_EQ(g5->name, "Group 5");
}

} // namespace
