// The kernel peer driven as the interpreter drives it: the synchronous Rix
// client reads its tables and sends record batches and writes; a raw port
// 11600 stands for the interpreter's server and sees the frames the kernel
// sends back; the control lines inject answers and send requests.
#include "peers/NcKernelPeer.h"
#include "peers/RouterPeer.h"
#include "rix/HexBytes.h"
#include "rix/UmRouterScope.h"

#include "rix/RixSync.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <thread>

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t FULL = 0x423F;

void putKernel32(Bytes& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = uint8_t(value >> (8 * i));
}

void putF64(Bytes& bytes, size_t at, double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, 8);
    putKernel32(bytes, at, uint32_t(bits));
    putKernel32(bytes, at + 4, uint32_t(bits >> 32));
}

uint32_t get32(const Bytes& bytes, size_t at) {
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (uint32_t(bytes[at + 3]) << 24);
}

double getF64(const Bytes& bytes, size_t at) {
    const uint64_t bits = get32(bytes, at) | (uint64_t(get32(bytes, at + 4)) << 32);
    double value = 0;
    std::memcpy(&value, &bits, 8);
    return value;
}

// A record with its header: type, serial 5, no source, N 10, snr 7.
Bytes record(uint32_t type, size_t size = 160) {
    Bytes bytes(size, 0);
    putKernel32(bytes, 0, type);
    putKernel32(bytes, 4, 5);
    putKernel32(bytes, 8, 0xFFFFFFFF);
    putKernel32(bytes, 12, 10);
    putKernel32(bytes, 16, 7);
    return bytes;
}

Bytes lineRecord(double x, double y, double z) {
    Bytes bytes = record(2);
    putKernel32(bytes, 24, 1);
    putF64(bytes, 32, x);
    putF64(bytes, 40, y);
    putF64(bytes, 48, z);
    putF64(bytes, 56, 50);
    for (int i = 0; i < 5; ++i)
        putF64(bytes, 120 + 8 * i, i + 1);
    return bytes;
}

// A sync record whose frame is the interpreter's: command 0x4016, 88 data
// bytes, event 0 for the channel, and a marker in the bytes no one reads.
Bytes syncRecord(uint32_t channel) {
    Bytes bytes = record(10);
    const size_t frame = 24;
    for (size_t i = 0; i < 6; ++i)
        bytes[frame + i] = i < 4 ? Bytes{127, 0, 0, 1}[i] : 1;
    bytes[frame + 16] = 0x16;
    bytes[frame + 17] = 0x40;
    putKernel32(bytes, frame + 20, 88);
    putKernel32(bytes, frame + 32 + 8, channel);
    putKernel32(bytes, frame + 32 + 20, 0xC0FFEE);
    return bytes;
}

Bytes join(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

class NcKernelPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(router_.ready()) << router_.readyLine();
        UmRouterScope::useSocket(router_.socketPath());
    }

    void start(const std::vector<std::string>& args = {}) {
        kernel_ = std::make_unique<NcKernelProcess>(router_.socketPath(), args);
        ASSERT_TRUE(kernel_->ready()) << kernel_->errorText();
        client_ = std::make_unique<CRixSync>(0, 1, nullptr);
        ASSERT_EQ(client_->IsPortOpen(), 1u);
    }

    uint32_t read32(uint32_t group, uint32_t offset) {
        uint8_t data[4] = {};
        EXPECT_EQ(client_->RixSyncRead(&kernelAddr_, group, offset, 4, data), 0u) << group << " " << offset;
        return data[0] | (data[1] << 8) | (data[2] << 16) | (uint32_t(data[3]) << 24);
    }

    // A batch as the channel's flush sends it; the answer's two words.
    uint32_t batch(uint32_t group, uint32_t tag, const Bytes& records, uint32_t& consumed, uint32_t& remain) {
        uint8_t reply[8] = {};
        const uint32_t result = client_->RixSyncReadWrite(&kernelAddr_, 0x3200 + group, tag, 8, reply,
                                                          uint32_t(records.size()), records.data());
        consumed = get32(Bytes(reply, reply + 8), 0);
        remain = get32(Bytes(reply, reply + 8), 4);
        return result;
    }

    uint32_t write(uint32_t group, uint32_t offset, const Bytes& data) {
        return client_->RixSyncWrite(&kernelAddr_, group, offset, uint32_t(data.size()), data.data());
    }

    RouterProcess router_{{"--no-logger"}};
    UmRouterScope scope_{router_.file("missing/")};
    std::unique_ptr<NcKernelProcess> kernel_;
    std::unique_ptr<CRixSync> client_;
    const LumAddr kernelAddr_{{{127, 0, 0, 1, 1, 1}}, 500};
};

TEST_F(NcKernelPeerTest, DiscoveryTablesComeFromTheChannelOptions) {
    start({"--capacity", "300", "--channel", "1:Mill:3:Spindle", "--channel", "2:Lathe:-:x:7", "--group",
           "4:9:Orphan:1"});
    EXPECT_EQ(read32(0x1100, 1), 2u);
    EXPECT_EQ(read32(0x1100, 2), 2u);
    uint8_t ids[8] = {};
    ASSERT_EQ(client_->RixSyncRead(&kernelAddr_, 0x1100, 0x31, 8, ids), 0u);
    EXPECT_EQ(handhex::hexOf(ids, 8), handhex::hexNorm("01 00 00 00 02 00 00 00"));
    ASSERT_EQ(client_->RixSyncRead(&kernelAddr_, 0x1100, 0x32, 8, ids), 0u);
    EXPECT_EQ(handhex::hexOf(ids, 8), handhex::hexNorm("03 00 00 00 04 00 00 00"));

    char name[100];
    std::memset(name, 0x55, sizeof name);
    uint32_t bytesRead = 0;
    ASSERT_EQ(client_->RixSyncReadEx(&kernelAddr_, 0x2001, 2, 100, name, &bytesRead), 0u);
    EXPECT_EQ(bytesRead, 100u);
    EXPECT_STREQ(name, "Mill");
    EXPECT_EQ(name[99], 0);
    EXPECT_EQ(read32(0x2001, 5), 300u); // buffer size: the capacity
    EXPECT_EQ(read32(0x2001, 4), 1u);
    EXPECT_EQ(read32(0x2002, 4), 7u);

    ASSERT_EQ(client_->RixSyncRead(&kernelAddr_, 0x3003, 2, 100, name), 0u);
    EXPECT_STREQ(name, "Spindle");
    EXPECT_EQ(read32(0x3003, 0x23), 2u);
    EXPECT_EQ(read32(0x3003, 3), 1u);
    EXPECT_EQ(read32(0x3003, 0x21), 1u);
    EXPECT_EQ(read32(0x3003, 0x24), 1u);
    EXPECT_EQ(read32(0x3004, 0x23), 1u);
    EXPECT_EQ(read32(0x3004, 0x21), 9u);

    uint8_t data[4];
    EXPECT_EQ(client_->RixSyncRead(&kernelAddr_, 0x2005, 2, 4, data), 1794u);
    EXPECT_EQ(client_->RixSyncRead(&kernelAddr_, 0x3003, 99, 4, data), 1795u);
    EXPECT_EQ(client_->RixSyncRead(&kernelAddr_, 0x1100, 7, 4, data), 1795u);
    EXPECT_EQ(kernel_->waitLine("^READ group=0x1100 offset=49 length=8 result=0 data=0100000002000000$"),
              "READ group=0x1100 offset=49 length=8 result=0 data=0100000002000000");
}

// Every record taken is journaled with its fields and its raw bytes, in
// order, after the batch line; the answer is {consumed, free places}.
TEST_F(NcKernelPeerTest, BatchIsJournaledRecordByRecordWithRawBytes) {
    start({"--capacity", "100", "--channel", "1:Mill:3"});
    Bytes mfunc = record(5);
    putKernel32(mfunc, 24, 1);
    putKernel32(mfunc, 28, 3);
    putKernel32(mfunc, 32, 8);
    for (size_t at = 36; at < 60; at += 4)
        putKernel32(mfunc, at, 0xFFFFFFFF);
    Bytes message = record(4);
    putKernel32(message, 24, 26);
    putKernel32(message, 32, 145);
    std::memcpy(message.data() + 36, "tool \"3\"", 8);
    const Bytes line = lineRecord(10, 20, 30);
    uint32_t consumed = 0, remain = 0;
    ASSERT_EQ(batch(3, 0x60, join({mfunc, message, line}), consumed, remain), 0u);
    EXPECT_EQ(consumed, 3u);
    EXPECT_EQ(remain, 97u);

    Bytes bezier = record(2, 208);
    putKernel32(bezier, 24, 10);
    putF64(bezier, 64, 2.5);  // second control point first
    putF64(bezier, 88, -1.25); // then the first
    ASSERT_EQ(batch(3, 0x61, bezier, consumed, remain), 0u);
    EXPECT_EQ(consumed, 1u);

    EXPECT_EQ(kernel_->waitLine("^BATCH group=3 tag=0x61"),
              "BATCH group=3 tag=0x61 count=1 bytes=208 consumed=1 remain=" + std::to_string(remain) + " result=0");
    const std::vector<std::string> batches = kernel_->journalLines("BATCH ");
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0], "BATCH group=3 tag=0x60 count=3 bytes=480 consumed=3 remain=97 result=0");
    const std::vector<std::string> records = kernel_->journalLines("REC ");
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0], "REC group=3 type=5 serial=5 src=4294967295 n=10 snr=7 kind=1 m=3,8 raw=" + kernelHex(mfunc));
    EXPECT_EQ(records[1], "REC group=3 type=4 serial=5 src=4294967295 n=10 snr=7 func=26 msgcode=145 "
                          "text=\"tool \\x223\\x22\" raw=" + kernelHex(message));
    EXPECT_EQ(records[2], "REC group=3 type=2 serial=5 src=4294967295 n=10 snr=7 sub=1 x=10 y=20 z=30 speed=50 "
                          "q1=1 q2=2 q3=3 q4=4 q5=5 raw=" + kernelHex(line));
    EXPECT_EQ(journalField(records[3], "cp1x"), "-1.25");
    EXPECT_EQ(journalField(records[3], "cp2x"), "2.5");
    EXPECT_EQ(journalField(records[3], "cp3x"), ""); // only the quintic curve has more
    EXPECT_EQ(journalField(records[3], "raw"), kernelHex(bezier));
}

// A paused kernel fills up: records are taken from the front while there
// is room, none taken answers 0x423F; "full" forces that answer; resumed,
// the buffer drains and batches are taken again.
TEST_F(NcKernelPeerTest, FullBufferAnswers423FAndDrainsWhenResumed) {
    start({"--capacity", "3", "--channel", "0:Mill:1"});
    ASSERT_EQ(kernel_->command("pause"), "OK pause");
    const Bytes one = lineRecord(1, 2, 3);
    uint32_t consumed = 9, remain = 9;
    EXPECT_EQ(batch(1, 0x60, join({one, one}), consumed, remain), 0u);
    EXPECT_EQ(consumed, 2u);
    EXPECT_EQ(remain, 1u);
    EXPECT_EQ(batch(1, 0x60, join({one, one}), consumed, remain), 0u);
    EXPECT_EQ(consumed, 1u);
    EXPECT_EQ(remain, 0u);
    EXPECT_EQ(batch(1, 0x60, one, consumed, remain), FULL);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(kernel_->command("buffered 0"), "OK 3");

    ASSERT_EQ(kernel_->command("resume"), "OK resume");
    EXPECT_EQ(kernel_->command("wait ^NOSUCH 300"), "ERR timeout");
    EXPECT_EQ(kernel_->command("buffered 0"), "OK 0");
    ASSERT_EQ(kernel_->command("full 1"), "OK full 1");
    EXPECT_EQ(batch(1, 0x60, one, consumed, remain), FULL);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(remain, 3u);
    EXPECT_EQ(batch(1, 0x60, one, consumed, remain), 0u);
    EXPECT_EQ(consumed, 1u);

    // A batch that is not whole records, and one for a group not served.
    EXPECT_EQ(batch(1, 0x60, Bytes(150, 0), consumed, remain), 1797u);
    EXPECT_EQ(batch(7, 0x60, one, consumed, remain), 1794u);
    EXPECT_EQ(kernel_->journalLines("REC ").size(), 4u);
}

// The sync record's frame reaches port 11600 as the record holds it (the
// target port set to 11600, the source stamped by the router) once executed.
TEST_F(NcKernelPeerTest, SyncRecordSendsItsFrameToTheInterpreterPort) {
    start({"--channel", "2:Mill:4"});
    RawClient interpreter;
    ASSERT_EQ(interpreter.connectPort(router_.socketPath(), 11600), 11600);
    const Bytes sync = syncRecord(2);
    uint32_t consumed = 0, remain = 0;
    ASSERT_EQ(batch(4, 0x60, join({lineRecord(1, 1, 1), sync}), consumed, remain), 0u);
    EXPECT_EQ(consumed, 2u);

    const Bytes message = interpreter.receive(6 + 120);
    ASSERT_EQ(message.size(), 126u);
    EXPECT_EQ(handhex::hexOf(message.data(), 6), handhex::hexNorm("00 00 78 00 00 00"));
    Bytes expected(sync.begin() + 24, sync.begin() + 144);
    expected[6] = 0x50; // 11600
    expected[7] = 0x2D;
    std::memcpy(expected.data() + 8, "\x7f\x00\x00\x01\x01\x01\xf4\x01", 8); // from port 500
    EXPECT_EQ(handhex::hexOf(Bytes(message.begin() + 6, message.end())), handhex::hexOf(expected));
    EXPECT_EQ(kernel_->waitLine("^SYNC "), "SYNC channel=2");
}

// The query is answered at once; event 3 follows with the end point and
// q values of the last geometry record executed.
TEST_F(NcKernelPeerTest, AxisQueryIsAnsweredByEvent3WithThePositions) {
    start({"--channel", "1:Mill:3"});
    RawClient interpreter;
    ASSERT_EQ(interpreter.connectPort(router_.socketPath(), 11600), 11600);
    uint32_t consumed = 0, remain = 0;
    ASSERT_EQ(batch(3, 0x60, join({lineRecord(1, 2, 3), lineRecord(10, 20, 30)}), consumed, remain), 0u);
    Bytes query(12, 0);
    putKernel32(query, 0, 6);
    putKernel32(query, 4, 1);
    EXPECT_EQ(write(0x1408, 0, query), 0u);

    const Bytes message = interpreter.receive(6 + 32 + 88);
    ASSERT_EQ(message.size(), 126u);
    const Bytes frame(message.begin() + 6, message.end());
    EXPECT_EQ(frame[16] | (frame[17] << 8), 0x4016);
    EXPECT_EQ(get32(frame, 20), 88u);
    EXPECT_EQ(get32(frame, 32), 3u); // event 3
    EXPECT_EQ(get32(frame, 40), 1u); // channel
    const double expected[8] = {10, 20, 30, 1, 2, 3, 4, 5};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(getF64(frame, 48 + 8 * i), expected[i]) << i;
    EXPECT_EQ(kernel_->waitLine("^AXES "), "AXES channel=1 x=10 y=20 z=30 q1=1 q2=2 q3=3 q4=4 q5=5");
    EXPECT_EQ(kernel_->waitLine("^QUERYAXES "), "QUERYAXES channel=1");

    // "axes" gives the next answer its positions, any real as written; the
    // answer after it has the executed ones again.
    EXPECT_EQ(kernel_->command("axes 1 nan inf -inf 1e308 -0 0 0 1.7976931348623157e308"), "OK axes");
    for (const char* bad : {"axes 2 0 0 0 0 0 0 0 0", "axes 1 0 0 0 0 0 0 0", "axes 1 0 0 0 0 0 0 0 x"})
        EXPECT_EQ(kernel_->command(bad), "ERR usage: axes CH X Y Z Q1 Q2 Q3 Q4 Q5") << bad;
    const char* const answers[] = {
        "AXES channel=1 x=nan y=inf z=-inf q1=1e+308 q2=-0 q3=0 q4=0 q5=1.7976931348623157e+308",
        "AXES channel=1 x=10 y=20 z=30 q1=1 q2=2 q3=3 q4=4 q5=5"};
    for (const char* answer : answers) {
        EXPECT_EQ(write(0x1408, 0, query), 0u);
        const Bytes next = interpreter.receive(6 + 32 + 88);
        ASSERT_EQ(next.size(), 126u);
        EXPECT_EQ(kernel_->waitLine("^AXES "), answer);
        if (answer == answers[0]) {
            EXPECT_TRUE(std::isnan(getF64(next, 6 + 48)));
            EXPECT_EQ(getF64(next, 6 + 56), std::numeric_limits<double>::infinity());
            EXPECT_TRUE(std::signbit(getF64(next, 6 + 80)));
        }
    }

    EXPECT_EQ(write(0x1408, 0, Bytes(8, 0)), 1797u);
    putKernel32(query, 0, 5);
    EXPECT_EQ(write(0x1408, 0, query), 1798u);
}

// State, group-function and channel-reset writes are answered 0 and
// journaled; a reset drops what the channel still holds.
TEST_F(NcKernelPeerTest, StateGroupFunctionAndResetWritesAreJournaled) {
    start({"--channel", "1:Mill:3"});
    EXPECT_EQ(write(0x2101, 3, {5, 0, 0, 0}), 0u);
    EXPECT_EQ(write(0x2101, 7, {'/', 'p', 0}), 0u);
    EXPECT_EQ(write(0x3203, 2, {}), 0u);
    ASSERT_EQ(kernel_->command("pause"), "OK pause");
    uint32_t consumed = 0, remain = 0;
    ASSERT_EQ(batch(3, 0x60, lineRecord(1, 2, 3), consumed, remain), 0u);
    EXPECT_EQ(write(0x2201, 15, {}), 0u);
    EXPECT_EQ(write(0x2201, 16, {}), 1795u);

    EXPECT_EQ(kernel_->waitLine("^STATE "), "STATE channel=1 offset=3 data=05000000");
    EXPECT_EQ(kernel_->waitLine("^STATE "), "STATE channel=1 offset=7 data=2f7000");
    EXPECT_EQ(kernel_->waitLine("^GFUNC "), "GFUNC group=3 func=2");
    EXPECT_EQ(kernel_->waitLine("^RESET "), "RESET channel=1");
    EXPECT_EQ(kernel_->waitLine("^DROP "), "DROP channel=1 count=1");
    EXPECT_EQ(kernel_->command("buffered 1"), "OK 0");
}

TEST_F(NcKernelPeerTest, FailAnswersTheNextRequestToItsPlaceOnce) {
    start({"--channel", "1:Mill:3"});
    ASSERT_EQ(kernel_->command("fail 0x2101 3 1798"), "OK fail");
    ASSERT_EQ(kernel_->command("fail 0x3203 0x60 0x4010"), "OK fail");
    ASSERT_EQ(kernel_->command("fail 0x1100 1 0x4000"), "OK fail");
    EXPECT_EQ(write(0x2101, 1, {1, 0, 0, 0}), 0u); // another offset
    EXPECT_EQ(write(0x2101, 3, {1, 0, 0, 0}), 1798u);
    EXPECT_EQ(write(0x2101, 3, {1, 0, 0, 0}), 0u);
    uint32_t consumed = 9, remain = 0;
    EXPECT_EQ(batch(3, 0x60, lineRecord(1, 2, 3), consumed, remain), 0x4010u);
    EXPECT_EQ(consumed, 0u);
    uint8_t data[4];
    EXPECT_EQ(client_->RixSyncRead(&kernelAddr_, 0x1100, 1, 4, data), 0x4000u);
    EXPECT_EQ(read32(0x1100, 1), 1u);
    EXPECT_EQ(kernel_->journalLines("FAIL ").size(), 3u);
    EXPECT_TRUE(kernel_->journalLines("REC ").empty());
}

TEST_F(NcKernelPeerTest, LogRecordsOnPort100AreJournaledWithTheLogger) {
    start({"--logger"});
    EXPECT_EQ(client_->LogPrintf(0x94, "%s", "Mill: Division by zero"), 0u);
    EXPECT_EQ(client_->LogPrintf(0x92, "%d parts at %.2f mm, 100%% %s", 3, 1.5, "done\n"), 0u);
    EXPECT_EQ(kernel_->waitLine("^LOG "), "LOG flags=0x94 text=Mill: Division by zero");
    EXPECT_EQ(kernel_->waitLine("^LOG "), "LOG flags=0x92 text=3 parts at 1.50 mm, 100% done\\x0a");
}

// Requests and raw frames to port 11600 from the control lines.
TEST_F(NcKernelPeerTest, ControlLinesSendRequestsAndFramesToTheInterpreterPort) {
    start({"--timeout", "500"});
    RawClient interpreter;
    ASSERT_EQ(interpreter.connectPort(router_.socketPath(), 11600), 11600);
    ASSERT_TRUE(kernel_->send("read 0x2001 3 4"));
    const Bytes request = interpreter.receive(6 + 32 + 12);
    ASSERT_EQ(request.size(), 50u);
    EXPECT_EQ(handhex::hexOf(Bytes(request.begin() + 6 + 16, request.begin() + 6 + 20)),
              handhex::hexNorm("02 00 04 00"));
    EXPECT_EQ(handhex::hexOf(Bytes(request.begin() + 38, request.end())),
              handhex::hexNorm("01 20 00 00 03 00 00 00 04 00 00 00"));
    // The response by hand: to port 500, the request's invoke id, {0, 4, 5 0 0 0}.
    Bytes response(request.begin() + 6, request.begin() + 38);
    std::swap_ranges(response.begin(), response.begin() + 8, response.begin() + 8);
    response[18] = 0x05;
    putKernel32(response, 20, 12);
    const Bytes payload = handhex::hexBytes("00 00 00 00 04 00 00 00 05 00 00 00");
    response.insert(response.end(), payload.begin(), payload.end());
    Bytes message = handhex::hexBytes("00 00 2C 00 00 00");
    message.insert(message.end(), response.begin(), response.end());
    interpreter.send(message);
    EXPECT_EQ(kernel_->answerLine(), "OK result=0 data=05000000");

    EXPECT_EQ(kernel_->command("write 0x2001 3 01000000"), "ERR timeout");
    EXPECT_EQ(interpreter.receive(6 + 32 + 16).size(), 54u); // the write nobody answered

    // Rediscovery: the frame arrives; its answer (header error 0) is journaled.
    ASSERT_TRUE(kernel_->send("discover"));
    const Bytes discover = interpreter.receive(6 + 32);
    ASSERT_EQ(discover.size(), 38u);
    EXPECT_EQ(discover[6 + 16] | (discover[6 + 17] << 8), 0x401E);
    EXPECT_EQ(kernel_->answerLine(), "OK");
    const std::string invoke = std::to_string(get32(discover, 6 + 28));
    EXPECT_EQ(kernel_->waitLine("^SENT "), "SENT cmd=0x401e invoke=" + invoke + " data=");
    Bytes answer(discover.begin(), discover.end());
    std::swap_ranges(answer.begin() + 6, answer.begin() + 14, answer.begin() + 14);
    answer[6 + 18] = 0x01;
    interpreter.send(answer);
    EXPECT_EQ(kernel_->waitLine("^ANSWER "), "ANSWER cmd=0x401e invoke=" + invoke + " error=0");

    // An event frame: type, channel, mask and the event's data from byte 16.
    EXPECT_EQ(kernel_->command("event 4 1 0 2a000000"), "OK");
    const Bytes event = interpreter.receive(6 + 32 + 88);
    ASSERT_EQ(event.size(), 126u);
    EXPECT_EQ(event[6 + 16] | (event[6 + 17] << 8), 0x4016);
    EXPECT_EQ(handhex::hexOf(Bytes(event.begin() + 38, event.begin() + 38 + 20)),
              handhex::hexNorm("04 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 2A 00 00 00"));
    EXPECT_EQ(Bytes(event.begin() + 58, event.end()), Bytes(68, 0));
}

// Without an owner of port 11600 the router answers the frame with error 6;
// discover() sends it again until the interpreter's port answers.
TEST_F(NcKernelPeerTest, DiscoverRepeatsTheFrameUntilThePortAnswers) {
    start();
    std::thread late([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        RawClient interpreter;
        ASSERT_EQ(interpreter.connectPort(router_.socketPath(), 11600), 11600);
        Bytes frame = interpreter.receive(6 + 32);
        ASSERT_EQ(frame.size(), 38u);
        std::swap_ranges(frame.begin() + 6, frame.begin() + 14, frame.begin() + 14);
        frame[6 + 18] = 0x01;
        putKernel32(frame, 6 + 24, 0x4000); // discovery failed
        interpreter.send(frame);
        interpreter.closedByPeer(500);
    });
    EXPECT_EQ(kernel_->discover(), 0x4000);
    late.join();
    EXPECT_GE(kernel_->journalLines("ANSWER cmd=0x401e").size(), 2u);
}

// Frames that do not hold together are journaled and refused; the kernel
// goes on serving, and ignores control lines it does not know.
TEST_F(NcKernelPeerTest, MalformedFramesAndLinesAreRefusedWithoutHarm) {
    start();
    RawClient raw;
    ASSERT_GT(raw.connectPort(router_.socketPath(), 0), 0);
    const std::string to500 = "7F 00 00 01 01 01 F4 01 00 00 00 00 00 00 00 00 ";
    // A read of 4 payload bytes, a write whose length passes its payload,
    // a read-write without its lengths, an unknown command.
    const std::vector<std::string> bad = {
        "02 00 04 00 04 00 00 00 00 00 00 00 01 00 00 00 | 00 11 00 00",
        "03 00 04 00 10 00 00 00 00 00 00 00 02 00 00 00 | 00 21 00 00 03 00 00 00 FF 00 00 00 01 02 03 04",
        "09 00 04 00 08 00 00 00 00 00 00 00 03 00 00 00 | 01 32 00 00 60 00 00 00",
        "4D 00 04 00 00 00 00 00 00 00 00 00 04 00 00 00",
    };
    // Command to invoke id of each answer, then its payload.
    const std::vector<std::string> answers = {
        "02 00 05 00 08 00 00 00 00 00 00 00 01 00 00 00 | 05 07 00 00 00 00 00 00",
        "03 00 05 00 04 00 00 00 00 00 00 00 02 00 00 00 | 05 07 00 00",
        "09 00 05 00 08 00 00 00 00 00 00 00 03 00 00 00 | 05 07 00 00 00 00 00 00",
        "4D 00 05 00 04 00 00 00 00 00 00 00 04 00 00 00 | 01 07 00 00",
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        const Bytes frame = handhex::hexBytes(to500 + bad[i]);
        Bytes message = handhex::hexBytes("00 00 00 00 00 00");
        message[2] = uint8_t(frame.size());
        message.insert(message.end(), frame.begin(), frame.end());
        raw.send(message);
        const Bytes answer = handhex::hexBytes(answers[i]);
        const Bytes got = raw.receive(6 + 16 + answer.size());
        ASSERT_EQ(got.size(), 6 + 16 + answer.size()) << i;
        EXPECT_EQ(handhex::hexOf(Bytes(got.begin() + 22, got.end())), handhex::hexOf(answer)) << i;
    }
    // A frame above the kernel's bound (1 MiB) is passed over without being kept.
    Bytes big(6 + 16 + 16 + 1536 * 1024, 0);
    putKernel32(big, 2, uint32_t(big.size() - 6));
    const Bytes head = handhex::hexBytes(to500 + "03 00 04 00");
    std::copy(head.begin(), head.end(), big.begin() + 6);
    putKernel32(big, 6 + 20, uint32_t(big.size() - 6 - 32));
    raw.send(big);
    EXPECT_EQ(kernel_->waitLine("^BAD port=500 message"), "BAD port=500 message of 1572896 bytes passed over");

    EXPECT_EQ(kernel_->command("bogus"), "ERR unknown command: bogus");
    EXPECT_EQ(kernel_->command("read zz 1 4").rfind("ERR usage", 0), 0u);
    EXPECT_EQ(kernel_->command("wait [ 100"), "ERR bad regex");
    EXPECT_EQ(kernel_->journalLines("BAD ").size(), 4u);
    EXPECT_EQ(read32(0x1100, 1), 1u);
}

// Frames of random bytes to both ports, batches of records of every type
// with random fields, and log records with random formats and items: the
// kernel decodes or refuses each and goes on serving.
TEST_F(NcKernelPeerTest, RandomFramesRecordsAndLogRecordsLeaveTheKernelServing) {
    start({"--logger", "--channel", "1:Mill:3"});
    RawClient raw;
    ASSERT_GT(raw.connectPort(router_.socketPath(), 0), 0);
    std::mt19937 random(26);
    auto byte = [&] { return uint8_t(random()); };
    const uint32_t types[] = {2, 4, 5, 6, 7, 8, 10, 11, 13, 14, 16, 26, 99};
    for (int round = 0; round < 300; ++round) {
        Bytes data(random() % 120);
        for (uint8_t& b : data)
            b = byte();
        Bytes frame = handhex::hexBytes("7F 00 00 01 01 01 F4 01 00 00 00 00 00 00 00 00");
        frame[6] = round % 3 == 0 ? 100 : 0xF4; // the logger or the kernel
        frame[7] = round % 3 == 0 ? 0 : 1;
        const uint16_t commands[] = {2, 3, 8, 9, uint16_t(random())};
        const uint16_t command = commands[random() % 5];
        const uint16_t flags = uint16_t(random() % 2 == 0 ? 4 : random() % 16);
        frame.insert(frame.end(), {uint8_t(command), uint8_t(command >> 8), uint8_t(flags), uint8_t(flags >> 8)});
        Bytes tail(16, 0);
        putKernel32(tail, 0, uint32_t(data.size()));
        frame.insert(frame.end(), tail.begin(), tail.begin() + 12);
        frame.insert(frame.end(), data.begin(), data.end());
        Bytes message(6 + frame.size(), 0);
        putKernel32(message, 2, uint32_t(frame.size()));
        std::copy(frame.begin(), frame.end(), message.begin() + 6);
        raw.send(message);

        Bytes records;
        for (int i = 0; i < 3; ++i) {
            Bytes one(160);
            for (uint8_t& b : one)
                b = byte();
            putKernel32(one, 0, types[random() % std::size(types)]);
            putKernel32(one, 24, random() % 40); // geometry subtypes and function ids
            records.insert(records.end(), one.begin(), one.end());
        }
        uint32_t consumed = 0, remain = 0;
        batch(3, 0x60, records, consumed, remain);
    }
    raw.closedByPeer(200); // drops the answers
    EXPECT_EQ(read32(0x1100, 1), 1u);
    EXPECT_EQ(client_->LogPrintf(0x94, "%s", "still here"), 0u);
    EXPECT_EQ(kernel_->waitLine("still here"), "LOG flags=0x94 text=still here");
    EXPECT_TRUE(kernel_->running());
}

// The end of standard input does not end the kernel; SIGTERM does, cleanly.
TEST_F(NcKernelPeerTest, EndOfInputKeepsServingAndSigtermEndsCleanly) {
    start();
    kernel_->closeInput();
    EXPECT_EQ(read32(0x1100, 1), 1u);
    EXPECT_TRUE(kernel_->running());
    EXPECT_EQ(kernel_->terminate(), 0);
}

// Frames that reach the kernel together with the router's close (the kernel
// held while they arrive and the router closes its port) are handled before
// the kernel ends.
TEST_F(NcKernelPeerTest, FramesReceivedWithTheRoutersCloseAreHandled) {
    start();
    RawClient raw;
    ASSERT_GT(raw.connectPort(router_.socketPath(), 0), 0);
    const std::string to = "00 00 21 00 00 00 | 7F 00 00 01 01 01 F4 01 | 00 00 00 00 00 00 00 00 |";
    {
        ProcessHold hold(kernel_->pid());
        ASSERT_TRUE(hold.held());
        // Frames without the Rix flag, journaled as they are handled.
        for (const char* command : {"60", "61", "62"})
            raw.sendHex(to + command + " 00 00 00 | 01 00 00 00 | 00 00 00 00 | 00 00 00 00 | A5");
        // A request for a port nobody holds is answered after the frames
        // before it were routed.
        raw.sendHex("00 00 20 00 00 00 | 7F 00 00 01 01 01 44 44 | 00 00 00 00 00 00 00 00 |"
                    " 02 00 04 00 | 00 00 00 00 | 00 00 00 00 | 09 00 00 00");
        ASSERT_EQ(raw.receive(38).size(), 38u);
        ASSERT_EQ(router_.command("close 500"), "OK close 500");
    }
    EXPECT_TRUE(eventually([&] { return !kernel_->running(); }));
    EXPECT_EQ(kernel_->terminate(), 3);
    EXPECT_EQ(kernel_->journalLines("FRAME "),
              (std::vector<std::string>{"FRAME cmd=96 data=a5", "FRAME cmd=97 data=a5", "FRAME cmd=98 data=a5"}))
        << kernel_->journal();
}

// The router going away is not a normal end: the kernel says so and exits 3.
TEST_F(NcKernelPeerTest, RouterClosingEndsTheKernelWithThree) {
    kernel_ = std::make_unique<NcKernelProcess>(router_.socketPath(), std::vector<std::string>{"--logger"});
    ASSERT_TRUE(kernel_->ready()) << kernel_->errorText();
    EXPECT_EQ(router_.terminate(), 0);
    eventually([&] { return !kernel_->running(); });
    EXPECT_EQ(kernel_->terminate(), 3);
    EXPECT_NE(kernel_->errorText().find("nckernel: the router closed the connection\n"), std::string::npos)
        << kernel_->errorText();
}

} // namespace
