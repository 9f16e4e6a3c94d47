// The router process on the wire: control messages, port connects, routing,
// the control commands and the connections it refuses.
#include "peers/RouterPeer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace KwKestoTest;
using KwKesto::handhex::hexBytes;
using KwKesto::handhex::hexNorm;

namespace {

// Answers on the wire (prefix, body).
const char* STATE_RUNNING = "01 10 04 00 00 00 | 01 00 00 00";
const char* STATE_STOPPED = "01 10 04 00 00 00 | 00 00 00 00";

// A frame (command 0x42, no Rix flag, data AA BB CC) from port 0x7530 to port
// 0x7531 of the router's node, with a source address the router must replace.
const char* FRAME_A_TO_B = "00 00 23 00 00 00 | 7F 00 00 01 01 01 31 75 | 01 02 03 04 05 06 0F 27 |"
                           " 42 00 00 00 | 03 00 00 00 | 00 00 00 00 | 44 33 22 11 | AA BB CC";
const char* FRAME_A_TO_B_STAMPED = "00 00 23 00 00 00 | 7F 00 00 01 01 01 31 75 | 7F 00 00 01 01 01 30 75 |"
                                   " 42 00 00 00 | 03 00 00 00 | 00 00 00 00 | 44 33 22 11 | AA BB CC";

class LumRouterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(router.ready()) << router.readyLine(); }

    // Ports A (0x7530) and B (0x7531), B over TCP.
    void connectPair() {
        ASSERT_EQ(a.connectPort(router.socketPath(), 0), 0x7530);
        ASSERT_TRUE(b.connectTcp(router.tcpPort()));
        b.sendHex("00 10 02 00 00 00 | 00 00");
        ASSERT_EQ(b.receiveHex(24), hexNorm("00 10 08 00 00 00 | 7F 00 00 01 01 01 31 75") + " " + hexNorm(STATE_RUNNING));
    }

    RouterProcess router;
    RawClient a, b;
};

TEST_F(LumRouterTest, ProbeAndLocalNetIdOnTemporaryConnections) {
    for (bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "tcp" : "unix");
        RawClient probe, netId;
        ASSERT_TRUE(tcp ? probe.connectTcp(router.tcpPort()) : probe.connectUnix(router.socketPath()));
        probe.sendHex("03 10 00 00 00 00");
        EXPECT_EQ(probe.receiveHex(10), hexNorm("03 10 04 00 00 00 | 01 00 00 00"));
        ASSERT_TRUE(tcp ? netId.connectTcp(router.tcpPort()) : netId.connectUnix(router.socketPath()));
        netId.sendHex("02 10 04 00 00 00 | 00 00 00 00");
        EXPECT_EQ(netId.receiveHex(12), hexNorm("02 10 06 00 00 00 | 7F 00 00 01 01 01"));
    }
}

TEST(LumRouterNetIdTest, NetIdOptionNamesTheNode) {
    RouterProcess router({"--netid", "5.12.34.56.1.1"});
    ASSERT_TRUE(router.ready()) << router.readyLine();
    RawClient netId, port;
    ASSERT_TRUE(netId.connectUnix(router.socketPath()));
    netId.sendHex("02 10 04 00 00 00 | 00 00 00 00");
    EXPECT_EQ(netId.receiveHex(12), hexNorm("02 10 06 00 00 00 | 05 0C 22 38 01 01"));
    ASSERT_TRUE(port.connectUnix(router.socketPath()));
    port.sendHex("00 10 02 00 00 00 | 34 12");
    EXPECT_EQ(port.receiveHex(24), hexNorm("00 10 08 00 00 00 | 05 0C 22 38 01 01 34 12") + " " + hexNorm(STATE_RUNNING));
}

TEST_F(LumRouterTest, PortConnectChoosesOrGrantsOnce) {
    RawClient second, fixed, taken, service, twice;
    EXPECT_EQ(a.connectPort(router.socketPath(), 0), 0x7530);
    EXPECT_EQ(second.connectPort(router.socketPath(), 0), 0x7531);
    EXPECT_EQ(fixed.connectPort(router.socketPath(), 0x1234), 0x1234);

    // An owned port, a service port: the connection is closed at once.
    ASSERT_TRUE(taken.connectUnix(router.socketPath()));
    taken.sendHex("00 10 02 00 00 00 | 34 12");
    EXPECT_TRUE(taken.closedByPeer());
    ASSERT_TRUE(service.connectUnix(router.socketPath()));
    service.sendHex("00 10 02 00 00 00 | 10 27");
    EXPECT_TRUE(service.closedByPeer());

    // A second connect on a connection that has a port closes it and frees the port.
    EXPECT_EQ(twice.connectPort(router.socketPath(), 0x2000), 0x2000);
    twice.sendHex("00 10 02 00 00 00 | 01 20");
    EXPECT_TRUE(twice.closedByPeer());
    RawClient again;
    EXPECT_EQ(again.connectPort(router.socketPath(), 0x2000), 0x2000);
}

TEST_F(LumRouterTest, FrameIsRoutedWithTheSendersAddress) {
    connectPair();
    a.sendHex(FRAME_A_TO_B);
    EXPECT_EQ(b.receiveHex(41), hexNorm(FRAME_A_TO_B_STAMPED));

    // Split over three writes, the prefix cut after 4 bytes: arrives whole.
    a.send(hexBytes(FRAME_A_TO_B), {4, 10});
    EXPECT_EQ(b.receiveHex(41), hexNorm(FRAME_A_TO_B_STAMPED));
}

TEST_F(LumRouterTest, RequestToUnknownPortIsAnsweredAtOnce) {
    connectPair();
    // To port 0x4444 of the node and to port 0x7531 of another node: error 6.
    for (const char* target : {"7F 00 00 01 01 01 44 44", "0A 00 00 01 01 01 31 75"}) {
        SCOPED_TRACE(target);
        a.sendHex(std::string("00 00 20 00 00 00 |") + target +
                  "| 00 00 00 00 00 00 00 00 | 42 00 04 00 | 00 00 00 00 | 00 00 00 00 | 55 00 00 00");
        EXPECT_EQ(a.receiveHex(38, 2000), hexNorm(std::string("00 00 20 00 00 00 | 7F 00 00 01 01 01 30 75 |") + target +
                                                  "| 42 00 05 00 | 00 00 00 00 | 06 00 00 00 | 55 00 00 00"));
    }
    // A response to nobody is dropped without an answer.
    a.sendHex("00 00 20 00 00 00 | 7F 00 00 01 01 01 44 44 | 00 00 00 00 00 00 00 00 |"
              " 02 00 05 00 | 00 00 00 00 | 00 00 00 00 | 56 00 00 00");
    EXPECT_TRUE(a.silent(300));
    EXPECT_TRUE(b.silent(0));
}

TEST_F(LumRouterTest, SystemAndRouterStateFramesFromPeersAreDropped) {
    connectPair();
    // Flag 0x8 (command 2), then command 251 and 252: none reaches B.
    a.sendHex("00 00 20 00 00 00 | 7F 00 00 01 01 01 31 75 | 00 00 00 00 00 00 00 00 |"
              " 02 00 08 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00");
    a.sendHex("00 00 20 00 00 00 | 7F 00 00 01 01 01 31 75 | 00 00 00 00 00 00 00 00 |"
              " FB 00 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00");
    a.sendHex("00 00 20 00 00 00 | 7F 00 00 01 01 01 31 75 | 00 00 00 00 00 00 00 00 |"
              " FC 00 04 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00");
    a.sendHex(FRAME_A_TO_B);
    EXPECT_EQ(b.receiveHex(41), hexNorm(FRAME_A_TO_B_STAMPED));
    EXPECT_TRUE(a.silent(100));
}

TEST_F(LumRouterTest, StopAndStartReachEveryPort) {
    connectPair();
    ASSERT_EQ(router.command("stop"), "OK stop");
    EXPECT_EQ(a.receiveHex(10), hexNorm(STATE_STOPPED));
    EXPECT_EQ(b.receiveHex(10), hexNorm(STATE_STOPPED));

    // While stopped a request is answered with 0x707 and not delivered.
    a.sendHex(FRAME_A_TO_B);
    EXPECT_EQ(a.receiveHex(38), hexNorm("00 00 20 00 00 00 | 7F 00 00 01 01 01 30 75 | 7F 00 00 01 01 01 31 75 |"
                                        " 42 00 01 00 | 00 00 00 00 | 07 07 00 00 | 44 33 22 11"));
    EXPECT_TRUE(b.silent(100));
    // A port connected now learns the state at once.
    RawClient late;
    ASSERT_TRUE(late.connectUnix(router.socketPath()));
    late.sendHex("00 10 02 00 00 00 | 00 00");
    EXPECT_EQ(late.receiveHex(24), hexNorm("00 10 08 00 00 00 | 7F 00 00 01 01 01 32 75") + " " + hexNorm(STATE_STOPPED));

    ASSERT_EQ(router.command("start"), "OK start");
    EXPECT_EQ(a.receiveHex(10), hexNorm(STATE_RUNNING));
    EXPECT_EQ(b.receiveHex(10), hexNorm(STATE_RUNNING));
    a.sendHex(FRAME_A_TO_B);
    EXPECT_EQ(b.receiveHex(41), hexNorm(FRAME_A_TO_B_STAMPED));
}

TEST_F(LumRouterTest, DropLosesTheNextFrames) {
    connectPair();
    ASSERT_EQ(router.command("drop 2"), "OK drop 2");
    for (const char* invoke : {"01", "02", "03"})
        a.sendHex(std::string("00 00 20 00 00 00 | 7F 00 00 01 01 01 31 75 | 00 00 00 00 00 00 00 00 |"
                              " 42 00 00 00 | 00 00 00 00 | 00 00 00 00 | ") + invoke + " 00 00 00");
    EXPECT_EQ(b.receiveHex(38), hexNorm("00 00 20 00 00 00 | 7F 00 00 01 01 01 31 75 | 7F 00 00 01 01 01 30 75 |"
                                        " 42 00 00 00 | 00 00 00 00 | 00 00 00 00 | 03 00 00 00"));
    EXPECT_TRUE(a.silent(100));
}

TEST_F(LumRouterTest, ClosePortEndsItsConnection) {
    connectPair();
    ASSERT_EQ(router.command("close 30000"), "OK close 30000");
    EXPECT_TRUE(a.closedByPeer());
    EXPECT_EQ(router.command("close 30000"), "ERR no port 30000");
    RawClient again;
    EXPECT_EQ(again.connectPort(router.socketPath(), 30000), 30000);
    EXPECT_EQ(router.command("bogus"), "ERR unknown command: bogus");
}

// A frame message from a raw client to a port of the router's node:
// command 0x42 with the flags given, dataSize data bytes, the invoke id; its
// source is left for the router to fill in.
std::vector<uint8_t> frameTo(uint16_t port, uint16_t flags, uint32_t invokeId, size_t dataSize) {
    std::vector<uint8_t> m = hexBytes("00 00 00 00 00 00 | 7F 00 00 01 01 01 00 00 | 00 00 00 00 00 00 00 00 |"
                                      " 42 00 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00");
    const auto put = [&m](size_t at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            m[at + i] = uint8_t(value >> (8 * i));
    };
    put(2, uint32_t(32 + dataSize), 4);
    put(6 + 6, port, 2);
    put(6 + 18, flags, 2);
    put(6 + 20, uint32_t(dataSize), 4);
    put(6 + 28, invokeId, 4);
    for (size_t i = 0; i < dataSize; ++i)
        m.push_back(uint8_t(invokeId + i));
    return m;
}

// The frame as the router delivers it from the given port.
std::vector<uint8_t> stampedFrom(std::vector<uint8_t> message, uint16_t port) {
    const uint8_t source[8] = {0x7F, 0, 0, 1, 1, 1, uint8_t(port), uint8_t(port >> 8)};
    std::copy(source, source + 8, message.begin() + 6 + 8);
    return message;
}

// A peer writes frames and closes while the router is held (SIGSTOP); once
// the router goes on, it has something to send to the peer that has gone
// (the answers to the peer's requests for a port nobody owns, or a frame
// that another port sends it), and still routes every frame the peer wrote,
// in order, with the peer's address, more than one receive's worth too.
// Then the peer's port is free again.
TEST_F(LumRouterTest, FramesWrittenJustBeforeACloseAreAllRouted) {
    ASSERT_EQ(a.connectPort(router.socketPath(), 0), 0x7530);
    const struct {
        const char* what;
        bool tcp;
        bool frameFromA; // else the answers to the writer's own requests
        int frames;
        size_t dataSize;
    } cases[] = {
        {"unix, answers to the writer", false, false, 100, 700},
        {"tcp, answers to the writer", true, false, 10, 3},
        {"unix, a frame to the writer", false, true, 10, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient writer;
        int port = -1;
        if (c.tcp) {
            ASSERT_TRUE(writer.connectTcp(router.tcpPort()));
            writer.sendHex("00 10 02 00 00 00 | 00 00");
            const std::vector<uint8_t> answer = writer.receive(24);
            ASSERT_EQ(answer.size(), 24u);
            port = answer[12] | answer[13] << 8;
        } else {
            port = writer.connectPort(router.socketPath(), 0);
        }
        ASSERT_GT(port, 0);
        std::vector<uint8_t> written, expected;
        for (int i = 0; i < c.frames; ++i) {
            if (!c.frameFromA) {
                const std::vector<uint8_t> toNobody = frameTo(0x4444, 0x0004, 1000 + i, 0);
                written.insert(written.end(), toNobody.begin(), toNobody.end());
            }
            const std::vector<uint8_t> toA = frameTo(0x7530, 0, i, c.dataSize);
            written.insert(written.end(), toA.begin(), toA.end());
            const std::vector<uint8_t> delivered = stampedFrom(toA, uint16_t(port));
            expected.insert(expected.end(), delivered.begin(), delivered.end());
        }
        {
            ProcessHold hold(router.pid());
            ASSERT_TRUE(hold.held());
            writer.send(written);
            writer.close();
            if (c.frameFromA)
                a.send(frameTo(uint16_t(port), 0, 77, 3));
        }
        const std::vector<uint8_t> got = a.receive(expected.size(), 10000);
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
        EXPECT_TRUE(a.silent(100));
        EXPECT_TRUE(eventually([&] {
            RawClient again;
            return again.connectPort(router.socketPath(), uint16_t(port)) == port;
        }));
    }
}

TEST_F(LumRouterTest, BadLengthsCloseTheConnection) {
    const struct {
        const char* what;
        const char* bytes;
    } cases[] = {
        {"body length beyond every bound", "00 00 FF FF FF FF"},
        {"body length just above the bound", "00 00 01 00 40 00"},
        {"frame body shorter than a header", "00 00 1F 00 00 00"},
        {"header data length disagrees with the body",
         "00 00 21 00 00 00 | 7F 00 00 01 01 01 31 75 | 00 00 00 00 00 00 00 00 | 42 00 00 00 | 00 00 00 00 |"
         " 00 00 00 00 | 00 00 00 00"},
        {"probe with a body", "03 10 04 00 00 00 | 00 00 00 00"},
        {"port connect with 3 bytes", "00 10 03 00 00 00 | 00 00 00"},
        {"router state from a peer", "01 10 04 00 00 00 | 01 00 00 00"},
        {"unknown kind", "00 20 00 00 00 00"},
        {"frame before a port connect",
         "00 00 20 00 00 00 | 7F 00 00 01 01 01 31 75 | 00 00 00 00 00 00 00 00 | 42 00 00 00 | 00 00 00 00 |"
         " 00 00 00 00 | 00 00 00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client;
        ASSERT_TRUE(client.connectUnix(router.socketPath()));
        client.sendHex(c.bytes);
        EXPECT_TRUE(client.closedByPeer());
    }
    RawClient probe;
    ASSERT_TRUE(probe.connectUnix(router.socketPath()));
    probe.sendHex("03 10 00 00 00 00");
    EXPECT_EQ(probe.receiveHex(10), hexNorm("03 10 04 00 00 00 | 01 00 00 00"));
}

TEST(LumRouterQueueTest, PeerThatDoesNotReadIsDisconnected) {
    RouterProcess router({"--max-queue", "65536"});
    ASSERT_TRUE(router.ready()) << router.readyLine();
    RawClient a, b;
    ASSERT_EQ(a.connectPort(router.socketPath(), 0), 0x7530);
    ASSERT_EQ(b.connectPort(router.socketPath(), 0), 0x7531);
    // 400 frames of 4 KiB to B, which reads nothing.
    std::vector<uint8_t> frame = hexBytes("00 00 20 10 00 00 | 7F 00 00 01 01 01 31 75 | 00 00 00 00 00 00 00 00 |"
                                          " 42 00 00 00 | 00 10 00 00 | 00 00 00 00 | 00 00 00 00");
    frame.resize(frame.size() + 4096, 0x5A);
    std::vector<uint8_t> all;
    for (int i = 0; i < 400; ++i)
        all.insert(all.end(), frame.begin(), frame.end());
    a.send(all);
    EXPECT_TRUE(b.closedByPeer());
    // Once B is gone, A's frames to it are answered with error 6.
    a.sendHex("00 00 20 00 00 00 | 7F 00 00 01 01 01 31 75 | 00 00 00 00 00 00 00 00 |"
              " 42 00 00 00 | 00 00 00 00 | 00 00 00 00 | 77 00 00 00");
    bool answered = false;
    for (std::vector<uint8_t> answer; !answered && (answer = a.receive(38)).size() == 38;)
        answered = answer[30] == 0x06 && answer[34] == 0x77;
    EXPECT_TRUE(answered);
}

TEST_F(LumRouterTest, EndOfInputDoesNotStopTheRouter) {
    router.closeInput();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(router.running());
    RawClient probe;
    ASSERT_TRUE(probe.connectUnix(router.socketPath()));
    probe.sendHex("03 10 00 00 00 00");
    EXPECT_EQ(probe.receiveHex(10), hexNorm("03 10 04 00 00 00 | 01 00 00 00"));
}

TEST_F(LumRouterTest, TerminateRemovesTheSocket) {
    struct stat info;
    ASSERT_EQ(lstat(router.socketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(router.terminate(), 0);
    EXPECT_NE(lstat(router.socketPath().c_str(), &info), 0);
}

TEST(LumRouterStartTest, RefusesUnsafeSettings) {
    TempDir dir;
    const std::string open = dir.file("open");
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    RouterProcess live;
    ASSERT_TRUE(live.ready());
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--unix", open + "/r.sock"}, "writable by no one else"},
        {{"--unix", dir.file("r.sock"), "--tcp", "10.1.2.3:0"}, "not a loopback address"},
        {{"--unix", dir.file("r.sock"), "--netid", "1.2.3.4.5"}, "bad net id"},
        {{"--unix", live.socketPath()}, "in use by another router"},
        {{"--tcp", "127.0.0.1:0"}, "--unix PATH is required"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const ProcessResult result = routerRunOnce(c.args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

} // namespace
