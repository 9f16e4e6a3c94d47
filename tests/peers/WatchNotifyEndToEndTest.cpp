// Device notifications through the router process: a raw client adds a
// cyclic and an on-change notification on a Rix server endpoint and reads the
// DeviceNotification streams the server's checks send it, byte for byte.
#include "peers/RouterPeer.h"
#include "rix/UmRouterScope.h"
#include "rix/WatchTestServer.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace KwKesto;
using namespace KwKestoTest;
using KwKesto::handhex::hexBytes;

namespace {

// A server endpoint with client lists, opened once fully built. Requests
// arrive on its receive thread and the checks run on the test's: one lock
// keeps them apart, as the server expects of its owner. Its clock is the test's.
class NotifyingR3 : public CRixR3 {
public:
    NotifyingR3() : CRixR3(0, "Notify", 0) {
        InitClientLists(0, 1);
        if (openableAfterConstruction())
            OpenPort(0, LUM_RECEIVE_BUFFER_SIZE, LUM_PORT_PARAMETER);
    }
    ~NotifyingR3() override {
        ClosePort();
        FreeClientLists();
    }
    void GetFileTime(uint64_t* stamp) override { *stamp = now; }
    void RixAddDeviceNotificationIndication(const LumAddr* source, uint32_t invokeId, uint32_t group, uint32_t offset,
                                            RixNotificationAttrib attrib) override {
        std::lock_guard<std::mutex> hold(lock);
        CRixWatchServerR3::RixAddDeviceNotificationIndication(source, invokeId, group, offset, attrib);
    }
    void RixDelDeviceNotificationIndication(const LumAddr* source, uint32_t invokeId, uint32_t handle) override {
        std::lock_guard<std::mutex> hold(lock);
        CRixWatchServerR3::RixDelDeviceNotificationIndication(source, invokeId, handle);
    }
    uint32_t check(uint64_t at) {
        std::lock_guard<std::mutex> hold(lock);
        return CheckNotificationList(at, 0);
    }

    std::mutex lock;
    uint64_t now = 1000;
};

class WatchNotifyEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(router_.ready()) << router_.readyLine();
        UmRouterScope::useSocket(router_.socketPath());
        ASSERT_EQ(client_.connectPort(router_.socketPath(), 0), 0x7530);
    }

    // A Rix frame between the client's port 0x7530 and the server's port, as the router carries it.
    static Bytes frame(bool toServer, uint16_t serverPort, uint16_t command, uint16_t flags, const std::string& payload,
                       uint32_t invokeId) {
        const Bytes data = hexBytes(payload);
        Bytes out;
        putU16(out, 0);
        putU32(out, 32 + uint32_t(data.size()));
        for (uint16_t port : {toServer ? serverPort : uint16_t(0x7530), toServer ? uint16_t(0x7530) : serverPort}) {
            out.insert(out.end(), {0x7F, 0, 0, 1, 1, 1});
            putU16(out, port);
        }
        putU16(out, command);
        putU16(out, flags);
        putU32(out, uint32_t(data.size()));
        putU32(out, 0);
        putU32(out, invokeId);
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }
    void request(uint16_t port, uint16_t command, const std::string& payload) {
        client_.send(frame(true, port, command, LUM_FLAG_RIX, payload, 0x2A));
    }
    // What arrives next, as long as the frame expected.
    std::string next(const Bytes& expected) { return client_.receiveHex(expected.size()); }

    RouterProcess router_;
    UmRouterScope scope_{router_.file("missing/")};
    RawClient client_;
};

} // namespace

TEST_F(WatchNotifyEndToEnd, StreamsByCycleAndOnChangeReachTheClient) {
    NotifyingR3 server;
    ASSERT_EQ(server.IsPortOpen(), 1u);
    const uint16_t port = server.GetPort();
    const uint16_t answer = LUM_FLAG_RIX | LUM_FLAG_RESPONSE;
    const std::string reserved = " | " + hexOf(std::vector<uint8_t>(16));

    // The symbol version byte (0 before any download): every check, and on change.
    request(port, RixCmdAddDeviceNotification, "08 F0 00 00 | 00 00 00 00 | 01 00 00 00 03 00 00 00 "
                                               "00 00 00 00 00 00 00 00" + reserved);
    Bytes expected = frame(false, port, RixCmdAddDeviceNotification, answer, "00 00 00 00 01 00 00 00", 0x2A);
    EXPECT_EQ(next(expected), hexOf(expected));
    request(port, RixCmdAddDeviceNotification, "08 F0 00 00 | 00 00 00 00 | 01 00 00 00 04 00 00 00 "
                                               "10 27 00 00 00 00 00 00" + reserved);
    expected = frame(false, port, RixCmdAddDeviceNotification, answer, "00 00 00 00 02 00 00 00", 0x2A);
    EXPECT_EQ(next(expected), hexOf(expected));

    // First check: both samples in one stamp; the on-change one always sends its first value.
    ASSERT_EQ(server.check(1000), 0u);
    expected = frame(false, port, RixCmdDeviceNotification, LUM_FLAG_RIX,
                     "22 00 00 00 | 01 00 00 00 | E8 03 00 00 00 00 00 00 02 00 00 00 | "
                     "01 00 00 00 01 00 00 00 00 | 02 00 00 00 01 00 00 00 00",
                     0);
    EXPECT_EQ(next(expected), hexOf(expected));
    // Unchanged: only the cyclic one.
    ASSERT_EQ(server.check(1010), 0u);
    expected = frame(false, port, RixCmdDeviceNotification, LUM_FLAG_RIX,
                     "19 00 00 00 | 01 00 00 00 | F2 03 00 00 00 00 00 00 01 00 00 00 | 01 00 00 00 01 00 00 00 00",
                     0);
    EXPECT_EQ(next(expected), hexOf(expected));

    // Deleting both ends the client: the next check sends nothing.
    for (const char* handle : {"01 00 00 00", "02 00 00 00"}) {
        request(port, RixCmdDelDeviceNotification, handle);
        expected = frame(false, port, RixCmdDelDeviceNotification, answer, "00 00 00 00", 0x2A);
        EXPECT_EQ(next(expected), hexOf(expected));
    }
    ASSERT_EQ(server.check(1020), 0u);
    EXPECT_TRUE(client_.silent(200));
}
