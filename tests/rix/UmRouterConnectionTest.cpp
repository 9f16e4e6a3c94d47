// The router client against a raw stand-in router on a private unix socket:
// availability and the local net id, opening and attaching a port, frames in
// both directions with their exact bytes, and the ends of a connection.
#include "RixFixture.h"
#include "UmRawPeer.h"
#include "UmRouterScope.h"
#include "support/ProcessRun.h"

#include "rix/lum/UmRouter.h"

#include <future>

using namespace KwKesto;
using namespace KwKestoTest;
using handhex::hexNorm;

namespace {

// A frame from port 0x1234 of 5.6.7.8.1.1 to port 0x8001 of the same node,
// command 2, flags 0x0004, data length 8, invoke id 0x11, and its data.
const std::string frameHex = "05 06 07 08 01 01 01 80 05 06 07 08 01 01 34 12 "
                             "02 00 04 00 08 00 00 00 00 00 00 00 11 00 00 00 "
                             "01 02 03 04 05 06 07 08";
const char* const portAnswerHex = "00 10 08 00 00 00 05 06 07 08 01 01 34 12";

struct Opened {
    uint32_t code = 0;
    LumPortAnswer answer = {0xFFFF, 0xFFFF};
    CLumTcpClientSocket* connection = nullptr;
};

LumPortRequest portRequest(uint16_t port, uint32_t extraFlags = 0) {
    LumPortRequest request = {};
    request.portGiven = port != 0 ? 1 : 0;
    request.port = port;
    request.portParameter = 80;
    request.portKind = 1;
    request.portFlags = 4 | extraFlags;
    std::strcpy(request.name, "test");
    return request;
}

Opened connectPort(const LumPortRequest& request) {
    Opened opened;
    opened.code = CUmRouter::Instance().ConnectPort(request, &opened.answer, &opened.connection);
    return opened;
}

Opened attachPort(uint16_t port) { return connectPort(portRequest(port, LUM_PORT_FLAG_ATTACH)); }

struct Read {
    uint32_t answer;
    uint32_t bytesOut;
    Bytes bytes;
};

Read readFrame(CLumTcpClientSocket* connection, uint32_t size) {
    Bytes buffer(size);
    Read read{0, 0xEEEE, {}};
    read.answer = connection->ReadFrame(buffer.data(), size, &read.bytesOut);
    read.bytes.assign(buffer.begin(), buffer.begin() + std::min<uint32_t>(read.bytesOut, size));
    return read;
}

class UmRouterConnection : public ::testing::Test {
protected:

    std::string socketPath() const { return dir_.file("router.sock"); }
    void useSocketPath() { UmRouterScope::useSocket(socketPath()); }

    // Opens port 0x1234 through the peer: the exact request, then the answer.
    CLumTcpClientSocket* openPort(UmRawPeer& peer) {
        auto opening = std::async(std::launch::async, [] { return connectPort(portRequest(0x1234)); });
        EXPECT_TRUE(peer.accept());
        EXPECT_EQ(peer.read(8), hexNorm("00 10 02 00 00 00 34 12"));
        peer.write(portAnswerHex);
        Opened opened = opening.get();
        EXPECT_EQ(opened.code, 0u);
        EXPECT_EQ(opened.answer.port, 0x1234);
        EXPECT_EQ(opened.answer.result, 0);
        return opened.connection;
    }

    TempDir dir_;
    UmRouterScope router_{dir_.file("missing/")};
};

} // namespace

TEST_F(UmRouterConnection, WithoutAnAddressNoRouterIsAskedFor) {
    // Even a socket in the lookup directory is not tried.
    UmRouterSocketDirectorySeam(dir_.path() + "/");
    UmRawPeer peer(dir_.file(UM_SOCKET_NAME));
    ASSERT_TRUE(peer.listening());
    EXPECT_FALSE(UmRouterIsAvailable());
    EXPECT_FALSE(peer.waiting(0));
}

TEST_F(UmRouterConnection, ProbesATcpAddressThroughTheSocketDirectory) {
    struct Case {
        const char* what;
        const char* answer; // null: the router closes without one
        bool available;
    };
    const Case cases[] = {
        {"ready", "03 10 04 00 00 00 01 00 00 00", true},
        {"not ready", "03 10 04 00 00 00 00 00 00 00", false},
        {"no answer", nullptr, false},
    };
    for (const Case& c : cases) {
        UmRouterResetForTests();
        UmRouterSocketDirectorySeam(dir_.path() + "/");
        UmRawPeer peer(dir_.file(UM_SOCKET_NAME));
        ASSERT_TRUE(peer.listening());
        // Nothing listens on loopback port 9 here; the socket directory wins.
        uint16_t number = 0;
        ASSERT_EQ(UmRouterSetAddress("127.0.0.1:9:1", &number), 0u);

        auto available = std::async(std::launch::async, [] { return UmRouterIsAvailable(); });
        ASSERT_TRUE(peer.accept()) << c.what;
        EXPECT_EQ(peer.read(6), hexNorm("03 10 00 00 00 00")) << c.what;
        if (c.answer != nullptr) {
            peer.write(c.answer);
            EXPECT_TRUE(peer.closedByClient()) << c.what; // the probe's connection is its own
        } else {
            peer.drop();
        }
        EXPECT_EQ(available.get(), c.available) << c.what;
        EXPECT_EQ(UmRouterGetAddress().socketPath, dir_.file(UM_SOCKET_NAME)) << c.what;

        // Known for the rest of the process: no second probe.
        EXPECT_EQ(UmRouterIsAvailable(), c.available) << c.what;
        EXPECT_FALSE(peer.waiting(0)) << c.what;
    }
}

TEST_F(UmRouterConnection, ProbesARouterOnLoopbackTcp) {
    UmRawPeer peer;
    ASSERT_TRUE(peer.listening());
    uint16_t number = 0;
    ASSERT_EQ(UmRouterSetAddress(("127.0.0.1:" + std::to_string(peer.port()) + ":3").c_str(), &number), 0u);
    EXPECT_EQ(number, 3);
    auto available = std::async(std::launch::async, [] { return UmRouterIsAvailable(); });
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(peer.read(6), hexNorm("03 10 00 00 00 00"));
    peer.write("03 10 04 00 00 00 01 00 00 00");
    EXPECT_TRUE(available.get());
    EXPECT_EQ(UmRouterGetAddress().socketPath, ""); // the lookup directory is missing
}

TEST_F(UmRouterConnection, AsksTheLocalNetIdOnceAndKeepsIt) {
    useSocketPath();
    UmRawPeer peer(socketPath());
    ASSERT_TRUE(peer.listening());
    // A socket path makes the router available without asking it.
    EXPECT_TRUE(UmRouterIsAvailable());
    EXPECT_FALSE(peer.waiting(0));

    auto asking = std::async(std::launch::async, [] {
        LumNetId id = {};
        bool known = UmRouterGetLocalNetId(&id);
        return std::make_pair(known, hexOf(id.b, 6));
    });
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(peer.read(10), hexNorm("02 10 04 00 00 00 00 00 00 00"));
    peer.write("02 10 06 00 00 00 05 06 07 08 01 01");
    EXPECT_TRUE(peer.closedByClient());
    auto [known, id] = asking.get();
    EXPECT_TRUE(known);
    EXPECT_EQ(id, hexNorm("05 06 07 08 01 01"));

    LumNetId again = {};
    EXPECT_TRUE(UmRouterGetLocalNetId(&again));
    EXPECT_EQ(hexOf(again.b, 6), hexNorm("05 06 07 08 01 01"));
    EXPECT_FALSE(peer.waiting(0));
}

TEST_F(UmRouterConnection, OpensAPortAndCarriesFramesBothWays) {
    useSocketPath();
    UmRawPeer peer(socketPath());
    CLumTcpClientSocket* connection = openPort(peer);
    ASSERT_NE(connection, nullptr);
    EXPECT_FALSE(connection->IsClosed());

    // The port's second handle attaches to the same connection, once.
    Opened attached = attachPort(0x1234);
    EXPECT_EQ(attached.code, 0u);
    EXPECT_EQ(attached.connection, connection);
    EXPECT_EQ(attached.answer.port, 0x1234);
    EXPECT_EQ(attached.answer.result, 0);
    EXPECT_EQ(attachPort(0x1234).code, 0x9811070Cu);

    // Outgoing: the prefix, then the frame as it stands.
    Bytes frame = hex(frameHex);
    const auto* header = reinterpret_cast<const LumHeader*>(frame.data());
    EXPECT_EQ(connection->SendLumFrame(header, 39), 1797u);
    EXPECT_EQ(connection->SendLumFrame(header, 40), 0u);
    EXPECT_EQ(peer.read(46), hexNorm("00 00 28 00 00 00 " + frameHex));

    // Incoming: a frame cut into three chunks, the prefix after 4 bytes.
    std::string body = frameHex.substr(0, frameHex.size() - 12); // all but the last 4 data bytes
    ASSERT_TRUE(peer.writeApart({"00 00 28 00", "00 00 " + body, "05 06 07 08"}));
    Read read = readFrame(connection, 4096);
    EXPECT_EQ(read.answer, 0u);
    EXPECT_EQ(read.bytesOut, 40u);
    EXPECT_EQ(hexOf(read.bytes), hexNorm(frameHex));

    // A 5000-byte frame for a 4096-byte buffer: status 4 with the size
    // needed; the next read takes it whole.
    Bytes large = hex("00 00 88 13 00 00");
    Bytes largeFrame = hex(frameHex.substr(0, 96)); // the header
    const uint32_t dataLength = 5000 - 32;
    std::memcpy(largeFrame.data() + 20, &dataLength, 4);
    for (uint32_t i = 0; i < dataLength; ++i)
        largeFrame.push_back(uint8_t(i));
    large.insert(large.end(), largeFrame.begin(), largeFrame.end());
    ASSERT_TRUE(peer.write(hexOf(large)));
    read = readFrame(connection, 4096);
    EXPECT_EQ(read.bytesOut, 4u);
    EXPECT_EQ(hexOf(read.bytes), hexNorm("88 13 00 00"));
    read = readFrame(connection, 5000);
    EXPECT_EQ(read.bytesOut, 5000u);
    EXPECT_EQ(read.bytes, largeFrame);

    // Router state: running 3, stopped 2, anything else 0.
    ASSERT_TRUE(peer.write("01 10 04 00 00 00 01 00 00 00 01 10 04 00 00 00 00 00 00 00 "
                           "01 10 04 00 00 00 07 00 00 00"));
    EXPECT_EQ(readFrame(connection, 4096).bytesOut, 3u);
    EXPECT_EQ(readFrame(connection, 4096).bytesOut, 2u);
    EXPECT_EQ(readFrame(connection, 4096).bytesOut, 0u);

    // The port closes: the router sees the end, sends are refused.
    connection->Disconnect();
    EXPECT_TRUE(peer.closedByClient());
    EXPECT_EQ(connection->SendLumFrame(header, 40), 13u);
    EXPECT_EQ(connection->ReleaseDriverRef(), 1u);
    EXPECT_EQ(connection->ReleaseDriverRef(), 0u);
}

// The connection's helpers on a port connection without a send thread:
// queued messages stay until taken, pushed items read as the router's
// answers would, and the prefix check follows the message table.
TEST_F(UmRouterConnection, HelpersQueuePushAndCheckAsTheConnectionDoes) {
    useSocketPath();
    UmRawPeer peer(socketPath());
    auto* connection = new CLumTcpClientSocket;
    EXPECT_EQ(connection->SendBytes("ab", 2), 13u); // closed until the router answers
    auto requesting = std::async(std::launch::async, [connection] { return connection->RequestPort(0x1234); });
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(peer.read(8), hexNorm("00 10 02 00 00 00 34 12"));
    peer.write(portAnswerHex);
    ASSERT_EQ(requesting.get(), 0u);

    // Sent at once, without the queue.
    EXPECT_TRUE(connection->SendPortConnect(0));
    EXPECT_EQ(peer.read(8), hexNorm("00 10 02 00 00 00 00 00"));
    // Queued with a frame prefix; nothing sends them.
    EXPECT_EQ(connection->SendBytes("\x01\x02\x03", 3), 0u);
    EXPECT_EQ(connection->SendBytes("\x04", 1), 0u);
    std::unique_ptr<uint8_t[]> message;
    size_t size = 0;
    ASSERT_TRUE(connection->PopSend(&message, &size));
    EXPECT_EQ(hexOf(message.get(), size), hexNorm("00 00 03 00 00 00 01 02 03"));
    connection->ClearSendQueue();
    EXPECT_FALSE(connection->PopSend(&message, &size));

    UmRxItem item{};
    EXPECT_FALSE(connection->PopReceivedNow(&item));
    connection->PushRouterState(1);
    EXPECT_EQ(readFrame(connection, 64).bytesOut, 3u);
    connection->PushProbe(1);
    connection->PushLocalNetId();
    ASSERT_TRUE(connection->PopReceivedNow(&item));
    EXPECT_EQ(item.kind, UM_KIND_PROBE);
    EXPECT_EQ(item.value, 1u);
    connection->PushRouterState(0);
    connection->ClearReceived();
    EXPECT_FALSE(connection->PopReceivedNow(&item));

    const struct {
        uint16_t kind;
        uint32_t bodyLength;
        bool valid;
    } prefixes[] = {
        {UM_KIND_FRAME, 32, true},        {UM_KIND_FRAME, 31, false},     {UM_KIND_FRAME, (16u << 20) + 32, true},
        {UM_KIND_FRAME, (16u << 20) + 33, false}, {UM_KIND_PORT_CONNECT, 8, true}, {UM_KIND_PORT_CONNECT, 2, false},
        {UM_KIND_ROUTER_STATE, 4, true},  {UM_KIND_ROUTER_STATE, 6, false}, {UM_KIND_LOCAL_NETID, 6, true},
        {UM_KIND_PROBE, 4, true},         {UM_KIND_PROBE, 0, false},       {0x1004, 4, false},
    };
    for (const auto& p : prefixes)
        EXPECT_EQ(CLumTcpClientSocket::PrefixValid(LumTcpHeader{p.kind, p.bodyLength}), p.valid)
            << std::hex << p.kind << " " << p.bodyLength;

    connection->Disconnect();
    EXPECT_TRUE(peer.closedByClient());
    delete connection;
}

TEST_F(UmRouterConnection, DisconnectLetsQueuedFramesGoFirst) {
    useSocketPath();
    UmRawPeer peer(socketPath());
    CLumTcpClientSocket* connection = openPort(peer);
    ASSERT_NE(connection, nullptr);
    Bytes frame = hex(frameHex);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(connection->SendLumFrame(reinterpret_cast<const LumHeader*>(frame.data()), 4096), 0u);
    connection->Disconnect();
    const std::string message = "00 00 28 00 00 00 " + frameHex + " ";
    EXPECT_EQ(peer.read(3 * 46), hexNorm(message + message + message));
    EXPECT_TRUE(peer.closedByClient());
    EXPECT_EQ(connection->ReleaseDriverRef(), 0u);
}

TEST_F(UmRouterConnection, DisconnectEndsWhenTheRouterStopsReading) {
    useSocketPath();
    UmRawPeer peer(socketPath());
    CLumTcpClientSocket* connection = openPort(peer);
    ASSERT_NE(connection, nullptr);
    // Far more than the socket buffers hold; the peer reads none of it.
    Bytes frame(1u << 20);
    std::memcpy(frame.data(), hex(frameHex).data(), 32);
    const uint32_t dataLength = (1u << 20) - 32;
    std::memcpy(frame.data() + 20, &dataLength, 4);
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(connection->SendLumFrame(reinterpret_cast<const LumHeader*>(frame.data()), 1u << 20), 0u);
    auto closing = std::async(std::launch::async, [connection] { connection->Disconnect(); });
    bool ended = closing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(ended);
    if (!ended)
        peer.drop(); // lets the blocked send fail, so that the test ends
    closing.wait();
    EXPECT_EQ(connection->ReleaseDriverRef(), 0u);
}

TEST_F(UmRouterConnection, AClosedConnectionReportsTheRouterStoppedOnceThenWaitsForTheClose) {
    struct Case {
        const char* what;
        const char* bytes; // null: the router closes the connection
    };
    const Case cases[] = {
        {"router state with body length 6", "01 10 06 00 00 00 01 00 00 00 00 00"},
        {"a kind not in the table", "07 00 04 00 00 00 01 00 00 00"},
        {"frame whose header says more data than the body holds",
         "00 00 28 00 00 00 05 06 07 08 01 01 01 80 05 06 07 08 01 01 34 12 02 00 04 00 "
         "09 00 00 00 00 00 00 00 11 00 00 00 01 02 03 04 05 06 07 08"},
        {"the router closes", nullptr},
    };
    for (const Case& c : cases) {
        useSocketPath();
        UmRawPeer peer(socketPath());
        CLumTcpClientSocket* connection = openPort(peer);
        ASSERT_NE(connection, nullptr) << c.what;
        if (c.bytes != nullptr) {
            ASSERT_TRUE(peer.write(c.bytes)) << c.what;
            EXPECT_TRUE(peer.closedByClient()) << c.what;
        } else {
            peer.drop();
        }

        Read read = readFrame(connection, 4096);
        EXPECT_EQ(read.answer, 0u) << c.what;
        EXPECT_EQ(read.bytesOut, 2u) << c.what;
        EXPECT_TRUE(connection->IsClosed()) << c.what;
        Bytes frame = hex(frameHex);
        EXPECT_EQ(connection->SendLumFrame(reinterpret_cast<const LumHeader*>(frame.data()), 4096), 13u) << c.what;

        // The next read neither answers at once nor stays blocked after the
        // port's close.
        auto reading = std::async(std::launch::async, [connection] { return readFrame(connection, 4096); });
        EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << c.what;
        connection->Disconnect();
        ASSERT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::ready) << c.what;
        EXPECT_EQ(reading.get().bytesOut, 0u) << c.what;
        EXPECT_EQ(readFrame(connection, 4096).bytesOut, 0u) << c.what;
        EXPECT_EQ(connection->ReleaseDriverRef(), 0u) << c.what;
        UmRouterResetForTests();
    }
}

// A send that fails ends sending, not receiving: the frames the router sent
// before are read, then the end, once the receive side has taken them (the
// router here still writes, but takes nothing more).
TEST_F(UmRouterConnection, AFailedSendLeavesWhatWasReceivedToRead) {
    useSocketPath();
    UmRawPeer peer(socketPath());
    CLumTcpClientSocket* connection = openPort(peer);
    ASSERT_NE(connection, nullptr);
    const std::string message = "00 00 28 00 00 00 " + frameHex + " ";
    ASSERT_TRUE(peer.write(message + message + message));
    peer.stopReading();
    Bytes frame = hex(frameHex);
    const auto* header = reinterpret_cast<const LumHeader*>(frame.data());
    uint32_t sent = 0;
    for (int i = 0; i < 500 && (sent = connection->SendLumFrame(header, 40)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(sent, 13u);

    // Three frames, then the end (2); a read that would wait for ever ends
    // with the port's close (0).
    auto reading = std::async(std::launch::async, [connection] {
        std::vector<Read> reads;
        for (int i = 0; i < 4; ++i)
            reads.push_back(readFrame(connection, 4096));
        return reads;
    });
    const bool ended = reading.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(ended);
    EXPECT_TRUE(connection->IsClosed());
    connection->Disconnect();
    const std::vector<Read> reads = reading.get();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reads[i].bytesOut, 40u) << i;
        EXPECT_EQ(hexOf(reads[i].bytes), hexNorm(frameHex)) << i;
    }
    EXPECT_EQ(reads[3].bytesOut, 2u);
    EXPECT_EQ(connection->ReleaseDriverRef(), 0u);
}

TEST_F(UmRouterConnection, AFailedOpenLeavesNoPortToAttachTo) {
    useSocketPath();
    // No router at all.
    EXPECT_EQ(connectPort(portRequest(0x1234)).code, 13u);

    // A router that closes instead of answering.
    UmRawPeer peer(socketPath());
    auto opening = std::async(std::launch::async, [] { return connectPort(portRequest(0)); });
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(peer.read(8), hexNorm("00 10 02 00 00 00 00 00"));
    peer.drop();
    EXPECT_EQ(opening.get().code, 13u);
    EXPECT_EQ(attachPort(0).code, 0x9811070Cu);
    EXPECT_EQ(attachPort(0x1234).code, 0x9811070Cu);
}

TEST_F(UmRouterConnection, ReleasingAnOpenedPortBeforeItsAttachForgetsIt) {
    useSocketPath();
    UmRawPeer peer(socketPath());
    CLumTcpClientSocket* connection = openPort(peer);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->ReleaseDriverRef(), 0u);
    EXPECT_TRUE(peer.closedByClient());
    EXPECT_EQ(attachPort(0x1234).code, 0x9811070Cu);
}
