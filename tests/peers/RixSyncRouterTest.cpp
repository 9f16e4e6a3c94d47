// The synchronous client through the router process: round trips with a
// server port, the router's registry service, the bytes-read rules, a request
// the router drops (time-out, then a late answer that changes nothing), and
// a log record reaching the router's logger.
#include "RouterPeer.h"
#include "rix/UmRouterScope.h"

#include "rix/RixR3.h"
#include "rix/RixSync.h"
#include "rix/lum/LumR3Port.h"
#include "support/ProcessRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <cstring>
#include <mutex>
#include <thread>

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

using Bytes = std::vector<uint8_t>;

// A server endpoint: keeps written data per index offset, answers reads from
// it, answers read-writes with the written bytes reversed, and records the
// request headers it receives. The answer to a read can be replaced.
class TestServer : public CRixR3 {
public:
    // Opened in the constructor body, when the mutex and the containers below exist, since a frame
    // may arrive as soon as the port is open.
    TestServer() : CRixR3(0, "TestServer", 0) {
        if (openableAfterConstruction())
            OpenPort(0, LUM_RECEIVE_BUFFER_SIZE, LUM_PORT_PARAMETER);
    }
    // Closed here rather than left to the base class, while the overrides and the members they use
    // are still alive.
    ~TestServer() override { ClosePort(); }

    void OnRixFrame(LumHeader* frame) override {
        if ((frame->stateFlags & LUM_FLAG_RIX) != 0) {
            // The lock covers only the recording. The indication handlers take the same
            // non-recursive mutex, so holding it during the base call would deadlock once that
            // call reaches them.
            std::lock_guard<std::mutex> hold(mutex_);
            requests_.push_back(*frame);
        }
        CRixR3::OnRixFrame(frame);
    }

    void RixWriteIndication(const LumAddr* source, uint32_t invokeId, uint32_t, uint32_t indexOffset,
                            uint32_t length, const uint8_t* data) override {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            // Replaces what was stored at this offset. The index group is ignored, so data written
            // under one group can be read under another.
            store_[indexOffset].assign(data, data + length);
        }
        RixWriteResponse(source, invokeId, 0);
    }
    void RixReadIndication(const LumAddr* source, uint32_t invokeId, uint32_t, uint32_t indexOffset,
                           uint32_t length) override {
        std::lock_guard<std::mutex> hold(mutex_);
        // A set answer goes out whole, whatever offset or length was asked.
        if (readAnswer_) {
            RixReadResponse(source, invokeId, readAnswer_->first, uint32_t(readAnswer_->second.size()),
                            readAnswer_->second.data());
            return;
        }
        // An offset never written yields an empty entry, and so a successful answer of zero bytes.
        Bytes data = store_[indexOffset];
        // Cuts but never pads: 5 bytes stored and 8 asked give 5.
        data.resize(std::min<size_t>(data.size(), length));
        RixReadResponse(source, invokeId, 0, uint32_t(data.size()), data.data());
    }
    void RixReadWriteIndication(const LumAddr* source, uint32_t invokeId, uint32_t, uint32_t, uint32_t readLength,
                                uint32_t writeLength, const uint8_t* data) override {
        Bytes reversed(data, data + writeLength);
        std::reverse(reversed.begin(), reversed.end());
        // Cut after reversing, so the last bytes written survive: 01 02 03 04 with a read length
        // of 3 gives 04 03 02.
        reversed.resize(std::min<size_t>(reversed.size(), readLength));
        RixReadWriteResponse(source, invokeId, 0, uint32_t(reversed.size()), reversed.data());
    }

    // Holds for every later read until another call replaces it; nothing returns the server to its
    // stored data.
    void answerReadsWith(uint32_t result, Bytes data) {
        std::lock_guard<std::mutex> hold(mutex_);
        readAnswer_.emplace(result, std::move(data));
    }
    // Returns a copy, so a test can look through it while further frames are being recorded.
    std::vector<LumHeader> requests() {
        std::lock_guard<std::mutex> hold(mutex_);
        return requests_;
    }
    // A Read response sent on its own, as a server that answers too late would.
    uint32_t sendReadResponse(const LumAddr& to, uint32_t invokeId, const Bytes& data) {
        return RixReadResponse(&to, invokeId, 0, uint32_t(data.size()), data.data());
    }

private:
    // Guards the three members below, which the port's callbacks and the test's own thread both
    // use.
    std::mutex mutex_;
    std::map<uint32_t, Bytes> store_;
    std::optional<std::pair<uint32_t, Bytes>> readAnswer_;
    std::vector<LumHeader> requests_;
};

class RixSyncRouter : public ::testing::Test {
protected:
    // The socket must be chosen before a test body creates its server or client, as these open
    // their ports while being constructed. A failed assertion here keeps the body from running.
    void SetUp() override {
        ASSERT_TRUE(router_.ready()) << router_.readyLine();
        UmRouterScope::useSocket(router_.socketPath());
    }

    // The server as other devices name a port of the same node.
    LumAddr serverAlias(TestServer& server) { return LumAddr{{{127, 0, 0, 1, 1, 1}}, server.GetPort()}; }

    // The net id is the one the log test expects in its line, and the registry value is the one
    // the registry test reads. Declared before the scope, which takes a path from it.
    RouterProcess router_{{"--netid", "5.1.20.30.1.1", "--reg", "SOFTWARE\\Velmont\\Corvex3\\Zel|Depth=42"}};
    UmRouterScope scope_{router_.file("missing/")};
};

TEST_F(RixSyncRouter, WriteReadAndReadWriteRoundTripsWithInvokeIds1To3) {
    TestServer server;
    CRixSync client(0, 1, nullptr);
    ASSERT_EQ(server.IsPortOpen(), 1u);
    ASSERT_EQ(client.IsPortOpen(), 1u);
    EXPECT_STREQ(client.GetPortName(), "RixSync");
    const LumAddr target = serverAlias(server);

    // Five characters without the terminator; the zeroed buffer below supplies it when the text is
    // read back.
    EXPECT_EQ(client.RixSyncWrite(&target, 0x4020, 16, 5, "hello"), 0u);
    char text[8] = {};
    uint32_t bytesRead = 0;
    // Asks for 8 bytes and gets the 5 stored, so the count must come from the answer and not from
    // the request.
    EXPECT_EQ(client.RixSyncReadEx(&target, 0x4020, 16, sizeof text, text, &bytesRead), 0u);
    EXPECT_EQ(bytesRead, 5u);
    EXPECT_STREQ(text, "hello");
    uint8_t back[3] = {};
    EXPECT_EQ(client.RixSyncReadWriteEx(&target, 0x4021, 0, 3, back, 4, "\x01\x02\x03\x04", &bytesRead), 0u);
    EXPECT_EQ(bytesRead, 3u);
    EXPECT_EQ(handhex::hexOf(back, 3), "04 03 02");

    const std::vector<LumHeader> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        // The client numbers its requests from 1 in the order of the three calls above.
        EXPECT_EQ(requests[i].invokeId, i + 1);
        EXPECT_EQ(requests[i].stateFlags, RIX_FLAGS_REQUEST);
        // The target was named by the 127.0.0.1.1.1 alias, yet the source must be the client's own
        // address.
        EXPECT_TRUE(LumAddrEqual(requests[i].source, client.GetAddr()));
    }
    EXPECT_EQ(requests[0].commandId, RixCmdWrite);
    EXPECT_EQ(requests[1].commandId, RixCmdRead);
    EXPECT_EQ(requests[2].commandId, RixCmdReadWrite);
    EXPECT_EQ(client.PendingRequests(), 0u);
}

// 100 bytes asked, 40 answered; then the answer 1808 with 40 bytes.
TEST_F(RixSyncRouter, ReadExTakesOnlyTheBytesAnswered) {
    TestServer server;
    CRixSync client(0, 1, nullptr);
    const LumAddr target = server.GetAddr();
    Bytes answer(40);
    for (size_t i = 0; i < answer.size(); ++i)
        answer[i] = uint8_t(i + 1);

    server.answerReadsWith(0, answer);
    // The filler 0xEE lies outside the answer's values 1 to 40, so any byte written past the
    // answer would show.
    Bytes buffer(100, 0xEE);
    uint32_t bytesRead = 0;
    EXPECT_EQ(client.RixSyncReadEx(&target, 1, 0, 100, buffer.data(), &bytesRead), 0u);
    EXPECT_EQ(bytesRead, 40u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 40), answer);
    EXPECT_EQ(Bytes(buffer.begin() + 40, buffer.end()), Bytes(60, 0xEE));

    // The same 40 bytes with an error result: the count is still reported, but the caller's buffer
    // must not be written.
    server.answerReadsWith(RIXERR_SYMBOLNOTFOUND, answer);
    Bytes untouched(100, 0xEE);
    EXPECT_EQ(client.RixSyncReadEx(&target, 1, 0, 100, untouched.data(), &bytesRead), RIXERR_SYMBOLNOTFOUND);
    EXPECT_EQ(bytesRead, 40u);
    EXPECT_EQ(untouched, Bytes(100, 0xEE));
}

// The router's registry service on port 10000 of the own node.
TEST_F(RixSyncRouter, RegistryServiceAnswersReadWriteAndRefusesOtherCommands) {
    CRixSync client(0, 0, nullptr);
    ASSERT_EQ(client.OpenPort(LUM_PORT_KEEP, LUM_RECEIVE_BUFFER_SIZE, LUM_PORT_PARAMETER), 1u);
    const LumAddr registry{{{127, 0, 0, 1, 1, 1}}, 10000};
    // Key and value name are separated by the embedded zero. sizeof counts that one and the final
    // one, 35 bytes in all, where strlen would stop after the key.
    const char query[] = "SOFTWARE\\Velmont\\Corvex3\\Zel\0Depth";
    char value[16] = {};
    uint32_t bytesRead = 0;
    EXPECT_EQ(client.RixSyncReadWriteEx(&registry, 200, 0, sizeof value, value, sizeof query, query, &bytesRead), 0u);
    // Two digits and the terminator.
    EXPECT_EQ(bytesRead, 3u);
    EXPECT_STREQ(value, "42");
    uint8_t data[4] = {};
    EXPECT_EQ(client.RixSyncRead(&registry, 200, 0, 4, data), RIXERR_SRVNOTSUPP);
    EXPECT_EQ(client.RixSyncWrite(&registry, 200, 0, 4, data), RIXERR_SRVNOTSUPP);
    // The router's own net id names the same service.
    const LumAddr byNetId{client.GetNetId(), 10000};
    EXPECT_EQ(client.RixSyncReadWrite(&byNetId, 200, 0, sizeof value, value, sizeof query, query), 0u);
}

// The router drops the first request: 1861 after about 5000 ms, the invoke
// id is free again, and the answer that comes after the time-out changes
// nothing; the next request takes id 2 and its own answer.
TEST_F(RixSyncRouter, DroppedRequestTimesOutAndALateAnswerChangesNothing) {
    TestServer server;
    CRixSync client(0, 1, nullptr);
    const LumAddr target = server.GetAddr();
    // Sent once both ports are open, so that the read below is the request that gets lost.
    ASSERT_EQ(router_.command("drop 1"), "OK drop 1");

    Bytes first(4, 0xEE);
    uint32_t bytesRead = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.RixSyncReadEx(&target, 1, 0, 4, first.data(), &bytesRead), RIXERR_CLIENTTIMEOUT);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound leaves 100 ms of tolerance below the 5000 ms time-out; the upper one leaves
    // room for a slow machine.
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    EXPECT_LT(waited, std::chrono::milliseconds(9000));
    // No answer came, so this is the length asked for and not a count of bytes received.
    EXPECT_EQ(bytesRead, 4u);
    EXPECT_EQ(client.PendingRequests(), 0u);
    // Shows that the request never reached the server, so the only answer with id 1 is the one
    // sent by hand below.
    EXPECT_TRUE(server.requests().empty());

    // Carries the id of the request that timed out. Its four bytes differ from the next answer's,
    // so a mix-up would show in either buffer.
    ASSERT_EQ(server.sendReadResponse(client.GetAddr(), 1, Bytes{1, 2, 3, 4}), 0u);
    server.answerReadsWith(0, Bytes{9, 8});
    Bytes second(4, 0xEE);
    EXPECT_EQ(client.RixSyncReadEx(&target, 1, 0, 4, second.data(), &bytesRead), 0u);
    EXPECT_EQ(bytesRead, 2u);
    // Two bytes were answered, so the last two keep their filler.
    EXPECT_EQ(second, (Bytes{9, 8, 0xEE, 0xEE}));
    // The late answer did not write into the buffer of the call that had already returned.
    EXPECT_EQ(first, Bytes(4, 0xEE));
    ASSERT_EQ(server.requests().size(), 1u);
    // The single recorded request has id 2: the lost one used up id 1, even though it never
    // arrived.
    EXPECT_EQ(server.requests()[0].invokeId, 2u);
    EXPECT_EQ(client.PendingRequests(), 0u);
}

TEST_F(RixSyncRouter, LogRecordsReachTheRoutersLogger) {
    CRixSync client(0, 1, nullptr);
    ASSERT_EQ(client.LogPrintf(0x94, "%s", "line from the client"), 0u);
    const std::string expected = "type 0x94 id 0 [Unknown Device] line from the client";
    std::string log;
    // A result of 0 from LogPrintf does not mean the router has written the line yet, so this
    // looks up to 500 times, 10 ms apart, about 5 s in all.
    for (int i = 0; i < 500 && log.find(expected) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log = fileRead(router_.file("stderr"));
    }
    // The sender's address is checked here as well: the net id the router was started with, then
    // the client's port.
    EXPECT_NE(log.find("5.1.20.30.1.1:" + std::to_string(client.GetPort()) + " " + expected), std::string::npos)
        << log;
}

} // namespace
