// Rix server endpoints on the router process: a raw client asks them in
// hand-written frames and reads their answers byte for byte; their log
// records reach the router's logger on port 100.
#include "peers/RouterPeer.h"
#include "rix/UmRouterScope.h"
#include "rix/WatchTestServer.h"

#include "rix/RixWnd.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace KwKesto;
using namespace KwKestoTest;
using KwKesto::handhex::hexBytes;
using KwKesto::handhex::hexNorm;
using KwKesto::handhex::le16;
using KwKesto::handhex::le32;

namespace {

// Opens its port only once it is whole and closes it before it is taken
// apart: the receive thread calls its overrides.
class LoggingWnd : public CRixWnd {
public:
    LoggingWnd() : CRixWnd(0, false, "WndSrv") {
        if (openableAfterConstruction())
            OpenPort(0, LUM_RECEIVE_BUFFER_SIZE, LUM_PORT_PARAMETER);
    }
    ~LoggingWnd() override { ClosePort(); }
    void GetFileTime(uint64_t* now) override { *now = 0; }
    const char* GetDeviceName() override { return "WndSrv"; }
};

class RixServerEndToEnd : public ::testing::Test {
protected:
    RixServerEndToEnd() : router_({"--log-file", dir_.file("log.txt")}) {}

    void SetUp() override {
        ASSERT_TRUE(router_.ready()) << router_.readyLine();
        UmRouterScope::useSocket(router_.socketPath());
        ASSERT_EQ(client_.connectPort(router_.socketPath(), 0), 0x7530);
    }

    // A Rix request from the client's port 0x7530 to the server's port.
    void request(uint16_t serverPort, uint16_t command, const std::string& payload, uint32_t invokeId = 0x2A) {
        const std::vector<uint8_t> data = hexBytes(payload);
        client_.sendHex("00 00 " + le32(32 + uint32_t(data.size())) + " | 7F 00 00 01 01 01 " + le16(serverPort) +
                        " | 7F 00 00 01 01 01 30 75 | " + le16(command) + " 04 00 | " +
                        le32(uint32_t(data.size())) + " | 00 00 00 00 | " + le32(invokeId) + " | " + payload);
    }

    // The answer's payload after checking its message and frame header.
    std::string answer(uint16_t serverPort, uint16_t command, uint32_t payloadLength, uint32_t invokeId = 0x2A) {
        const std::vector<uint8_t> head = client_.receive(38);
        if (head.size() != 38)
            return "no answer";
        EXPECT_EQ(hexOf(head.data(), 38),
                  hexNorm("00 00 " + le32(32 + payloadLength) + " | 7F 00 00 01 01 01 30 75 | 7F 00 00 01 01 01 " +
                          le16(serverPort) + " | " + le16(command) + " 05 00 | " + le32(payloadLength) +
                          " | 00 00 00 00 | " + le32(invokeId)));
        return hexOf(client_.receive(payloadLength));
    }

    // Waits at most 5 s for the router's log to hold a line.
    std::string firstLogLine() {
        for (int i = 0; i < 500; ++i) {
            const std::string text = fileRead(dir_.file("log.txt"));
            if (const size_t end = text.find('\n'); end != std::string::npos)
                return text.substr(0, end);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "";
    }

    // The watch server's default answers that reach the wire.
    void expectDefaultAnswers(uint16_t serverPort) {
        const std::string attrib = "04 00 00 00 03 00 00 00 00 00 00 00 10 27 00 00 " + hexOf(std::vector<uint8_t>(16));
        request(serverPort, RixCmdAddDeviceNotification, "05 F0 00 00 | 00 00 00 01 | " + attrib);
        EXPECT_EQ(answer(serverPort, RixCmdAddDeviceNotification, 8), "10 07 00 00 00 00 00 00"); // 1808
        request(serverPort, RixCmdAddDeviceNotification, "08 F0 00 00 | 00 00 00 00 | " + attrib);
        EXPECT_EQ(answer(serverPort, RixCmdAddDeviceNotification, 8), "18 07 00 00 00 00 00 00"); // 1816
        request(serverPort, RixCmdDelDeviceNotification, "01 00 00 00");
        EXPECT_EQ(answer(serverPort, RixCmdDelDeviceNotification, 4), "18 07 00 00"); // 1816
        request(serverPort, RixCmdAddDeviceNotification, "20 40 00 00 | 00 00 00 00 | " + attrib);
        EXPECT_EQ(answer(serverPort, RixCmdAddDeviceNotification, 8), "01 07 00 00 00 00 00 00"); // 1793
        request(serverPort, RixCmdRead, "20 40 00 00 | 00 00 00 00 | 04 00 00 00");
        EXPECT_EQ(answer(serverPort, RixCmdRead, 8), "01 07 00 00 00 00 00 00");
        request(serverPort, RixCmdRead, "05 F0 00 00 | 00 00 00 00 | 04 00 00 00");
        EXPECT_EQ(answer(serverPort, RixCmdRead, 8), "10 07 00 00 00 00 00 00");
    }

    TempDir dir_;
    RouterProcess router_;
    UmRouterScope scope_{router_.file("missing/")};
    RawClient client_;
};

} // namespace

TEST_F(RixServerEndToEnd, ServerEndpointAnswersOnTheWire) {
    R3TestServer server(0, "R3Test", 0, "WatchSrv");
    ASSERT_EQ(server.IsPortOpen(), 1u);
    expectDefaultAnswers(server.GetPort());
    // The three groups the endpoint refuses itself, and one the watch server serves.
    for (const char* group : {"81 F0 00 00", "82 F0 00 00", "84 F0 00 00"}) {
        request(server.GetPort(), RixCmdReadWrite, std::string(group) + " 00 00 00 00 04 00 00 00 00 00 00 00");
        EXPECT_EQ(answer(server.GetPort(), RixCmdReadWrite, 8), "01 07 00 00 00 00 00 00") << group;
    }
    request(server.GetPort(), RixCmdReadWrite, "90 F0 00 00 00 00 00 00 04 00 00 00 08 00 00 00 "
                                               "7F 00 00 01 01 01 30 75");
    EXPECT_EQ(answer(server.GetPort(), RixCmdReadWrite, 12), "00 00 00 00 04 00 00 00 00 00 00 00");
    // ReadState of a fresh endpoint, then after WriteControl to 6.
    request(server.GetPort(), RixCmdReadState, "");
    EXPECT_EQ(answer(server.GetPort(), RixCmdReadState, 8), "00 00 00 00 00 00 00 00");
    request(server.GetPort(), RixCmdWriteControl, "06 00 00 00 00 00 00 00");
    EXPECT_EQ(answer(server.GetPort(), RixCmdWriteControl, 4), "00 00 00 00");
    request(server.GetPort(), RixCmdReadState, "");
    EXPECT_EQ(answer(server.GetPort(), RixCmdReadState, 8), "00 00 00 00 06 00 00 00");
}

TEST_F(RixServerEndToEnd, LogRecordReachesTheLoggerOfTheOwnNode) {
    R3TestServer server(0, "R3Test", 0, "WatchSrv");
    ASSERT_EQ(server.IsPortOpen(), 1u);
    ASSERT_EQ(server.LogPrintf(0x92, "axis %d: %s", 3, "late"), 0u);
    EXPECT_EQ(firstLogLine(),
              "127.0.0.1.1.1:" + std::to_string(server.GetPort()) + " type 0x92 id 0 [WatchSrv] axis 3: late");
}

TEST_F(RixServerEndToEnd, WindowMessageEndpointAnswersAndLogs) {
    LoggingWnd server;
    ASSERT_EQ(server.IsPortOpen(), 1u);
    expectDefaultAnswers(server.GetPort());
    // No group is refused by the endpoint itself: 0xF081 reaches the watch server.
    request(server.GetPort(), RixCmdReadWrite, "81 F0 00 00 00 00 00 00 04 00 00 00 00 00 00 00");
    EXPECT_EQ(answer(server.GetPort(), RixCmdReadWrite, 8), "01 07 00 00 00 00 00 00");
    ASSERT_EQ(server.LogPrintf(0x94, "%s", "stop"), 0u);
    EXPECT_EQ(firstLogLine(), "127.0.0.1.1.1:" + std::to_string(server.GetPort()) + " type 0x94 id 0 [WndSrv] stop");
}
