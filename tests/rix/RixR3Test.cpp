// The Rix server endpoint without a router: frames it would send are
// captured from its port, received frames are handed to its frame entry.
#include "UmRouterScope.h"
#include "platform/OsTime.h"
#include "support/ProcessRun.h"
#include "WatchTestServer.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

// Drives the Rix server endpoint in process: a request frame is built in memory, handed to the
// receive entry, and the answer is compared as raw bytes. The double replaces the port's send, so
// outgoing frames collect in one list in sending order, while frames the endpoint passes on to
// general handling collect in a second. Clock and device name are fixed in the double, which makes
// the stamped fields of a log record predictable. gtest builds a new fixture for each test, so
// both lists start empty and the endpoint starts in its initial state.
class CaptureR3 : public CRixR3 {
public:
    CaptureR3() : CRixR3(801, "Capture", 0) { SetAddr(ownAddr()); }

    uint32_t SendFrame(LumHeader* frame) override {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(frame);
        // The tests read the record after this call has returned, so header and payload are copied
        // and no pointer to the frame is kept.
        sent.emplace_back(bytes, bytes + LumFrameSize(frame));
        return 1;
    }
    void HandleFrame(LumHeader* frame) override {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(frame);
        handled.emplace_back(bytes, bytes + LumFrameSize(frame));
    }
    uint64_t GetFileTime64() override { return 0x01D0000000000000ULL; }
    const char* GetDeviceName() override { return "R3Dev"; }

    void receive(const Bytes& bytes) {
        // OnReceiveFrame takes a non-const header, so it gets a copy; the caller's frame stays as
        // built and can be compared afterwards.
        Bytes copy = bytes;
        OnReceiveFrame(reinterpret_cast<LumHeader*>(copy.data()));
    }

    std::vector<Bytes> sent;
    std::vector<Bytes> handled;
};

class RixR3Endpoint : public ::testing::Test {
protected:
    TempDir dir_;
    // Must stay below dir_, since members are initialised in declaration order and this one asks
    // dir_ for a path.
    UmRouterScope scope_{dir_.file("missing/")};
    CaptureR3 server_;
};

// A request frame from the peer to the server with the given command and payload.
Bytes r3RequestFrame(uint16_t command, const std::string& payloadHex, uint16_t flags = LUM_FLAG_RIX) {
    Bytes frame(32);
    const Bytes payload = hex(payloadHex);
    // Filled while the vector holds just the 32 header bytes. The insert below may move the
    // buffer, so no header pointer may be kept across it.
    FillHeaderFull(reinterpret_cast<LumHeader*>(frame.data()), command, uint32_t(payload.size()), ownAddr(),
                   peerAddr(), 0x1234, 0, flags);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

} // namespace

TEST_F(RixR3Endpoint, ReadStateOfAFreshEndpointAndAfterWriteControl) {
    server_.receive(r3RequestFrame(RixCmdReadState, ""));
    ASSERT_EQ(server_.sent.size(), 1u);
    EXPECT_EQ(hexOf(server_.sent[0].data(), server_.sent[0].size()),
              std::string(peerHex) + " " + ownHex + " 04 00 05 00 08 00 00 00 00 00 00 00 34 12 00 00 "
                                                    "00 00 00 00 00 00 00 00");
    server_.receive(r3RequestFrame(RixCmdWriteControl, "06 00 00 00 00 00 00 00"));
    server_.receive(r3RequestFrame(RixCmdReadState, ""));
    // Two reads and the write control give three answers, which puts the second read at index 2.
    // Its payload is a 4-byte result, then state 6 and device state 0 in two bytes each.
    ASSERT_EQ(server_.sent.size(), 3u);
    EXPECT_EQ(hexOf(server_.sent[2].data() + 32, 8), "00 00 00 00 06 00 00 00");
}

TEST_F(RixR3Endpoint, FrameWithoutRixFlagReachesFrameHandlingUnchanged) {
    const Bytes frame = r3RequestFrame(0x102, "01 02 03", 0);
    server_.receive(frame);
    ASSERT_EQ(server_.handled.size(), 1u);
    EXPECT_EQ(server_.handled[0], frame);
    EXPECT_TRUE(server_.sent.empty());
}

TEST_F(RixR3Endpoint, ReadWriteToTheThreeRefusedGroupsAnswers1793) {
    for (const char* group : {"81 F0 00 00", "82 F0 00 00", "84 F0 00 00"}) {
        server_.sent.clear();
        // Numbers are little-endian: 81 F0 00 00 is group 0xF081. Offset 0, read length 4 and
        // write length 8 follow, then the 8 bytes to write.
        server_.receive(r3RequestFrame(RixCmdReadWrite, std::string(group) + " 00 00 00 00 04 00 00 00 08 00 00 00 "
                                                                             "00 00 00 00 00 00 00 00"));
        ASSERT_EQ(server_.sent.size(), 1u) << group;
        // 01 07 00 00 is 0x0701, which is 1793; the other four bytes are a read length of 0.
        EXPECT_EQ(hexOf(server_.sent[0].data() + 32, 8), "01 07 00 00 00 00 00 00") << group;
    }
}

TEST_F(RixR3Endpoint, LogRecordGoesToPort100OfTheOwnNetIdWithInvokeId0) {
    ASSERT_EQ(server_.LogPrintf(0x92, "%s", "hello"), 0u);
    ASSERT_EQ(server_.sent.size(), 1u);
    const Bytes& f = server_.sent[0];
    const LumHeader* h = reinterpret_cast<const LumHeader*>(f.data());
    EXPECT_EQ(hexOf(f.data(), 8), "05 0C 22 38 01 01 64 00");
    EXPECT_EQ(h->commandId, RixCmdDeviceNotification);
    EXPECT_EQ(h->stateFlags, LUM_FLAG_RIX);
    EXPECT_EQ(h->invokeId, 0u);
    const uint32_t size = RixGet32(f.data() + 32);
    // The 32 header bytes and the 4-byte length field precede the stream, hence 36; the length
    // counts neither.
    ASSERT_EQ(f.size(), 36u + size);
    // Time stamp and device name stamped by the endpoint.
    EXPECT_EQ(RixGet64(f.data() + 36 + RixLogRecord::OFFSET_TIME), 0x01D0000000000000ULL);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data() + 36 + RixLogRecord::OFFSET_NAME)), "R3Dev");
}

TEST_F(RixR3Endpoint, TimeStampCountsWholeMillisecondsSince1601) {
    // time() drops the fraction of a second, so this is a lower bound; the upper bound adds a
    // whole second for the same reason.
    const uint64_t before = uint64_t(time(nullptr)) * 10000000 + OS_FILETIME_1970;
    // The qualified name calls the endpoint's own clock; a plain call would reach the fixed value
    // of the double.
    const uint64_t stamp = server_.CRixR3::GetFileTime64();
    const uint64_t after = uint64_t(time(nullptr) + 1) * 10000000 + OS_FILETIME_1970;
    EXPECT_GE(stamp, before);
    EXPECT_LT(stamp, after);
    EXPECT_EQ(stamp % 10000, 0u);
}
