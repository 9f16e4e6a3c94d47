// The synchronous client against responses delivered from another thread, as
// the receive thread delivers them: which response a request takes, what it
// copies, the notification table, the unregistering of finished requests,
// and the progress client's rounds.
#include "RixFixture.h"
#include "UmRouterScope.h"
#include "support/ProcessRun.h"

#include "rix/RixSync.h"
#include "rix/RixSyncProgress.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

using namespace KwKesto;
using namespace KwKestoTest;
using KwKesto::handhex::hexNorm;

namespace {

Bytes le32(uint32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const LumHeader& headerOf(const Bytes& frame) { return *reinterpret_cast<const LumHeader*>(frame.data()); }

// The response to a request frame: addresses swapped, the request's command
// and invoke id, flags 0x0005. Changes are applied to the header afterwards.
Bytes responseTo(const Bytes& request, const Bytes& payload, uint32_t headerError = 0,
                 const std::function<void(LumHeader&)>& change = {}) {
    Bytes frame(LUM_HEADER_SIZE);
    LumHeader h = headerOf(request);
    std::swap(h.target, h.source);
    h.stateFlags = RIX_FLAGS_RESPONSE;
    h.dataLength = uint32_t(payload.size());
    h.errorCode = headerError;
    if (change)
        change(h);
    std::memcpy(frame.data(), &h, sizeof h);
    return frame + payload;
}

// A client whose requests are recorded instead of sent; the responses that
// the test's responder gives for a request reach the client from a thread of
// their own, after the request has left its lock.
template <class Base> class ScriptedClient : public Base {
public:
    using Responder = std::function<std::vector<Bytes>(const Bytes& request)>;

    ScriptedClient() : Base(0, 0, nullptr) { this->SetAddr(ownAddr()); }
    ~ScriptedClient() override { joinAll(); }

    uint32_t RixSendRequest(const LumAddr* target, uint32_t invokeId, uint16_t commandId, uint32_t length,
                            const uint8_t* data) override {
        Bytes frame(LUM_HEADER_SIZE + length);
        auto* h = reinterpret_cast<LumHeader*>(frame.data());
        this->FillHeader(h, commandId, length, target->netId, target->port, invokeId, 0, RIX_FLAGS_REQUEST);
        if (length != 0)
            std::memcpy(frame.data() + LUM_HEADER_SIZE, data, length);
        {
            std::lock_guard<std::mutex> hold(mutex_);
            sent_.push_back(frame);
        }
        if (onSend)
            onSend(invokeId);
        if (responder) {
            std::vector<Bytes> responses = responder(frame);
            if (!responses.empty())
                deliverLater(std::move(responses));
        }
        return sendResult;
    }

    void deliver(const Bytes& bytes) {
        ExactBuffer buffer(bytes);
        this->OnRixFrame(const_cast<LumHeader*>(buffer.frame()));
    }
    void deliverLater(std::vector<Bytes> frames) {
        threads_.emplace_back([this, frames = std::move(frames)] {
            for (const Bytes& f : frames)
                deliver(f);
        });
    }
    void joinAll() {
        for (std::thread& t : threads_)
            t.join();
        threads_.clear();
    }
    uint32_t FinishWaitForTest(uint32_t invokeId, uint32_t waitResult) { return this->FinishWait(invokeId, waitResult); }
    std::vector<Bytes> sent() {
        std::lock_guard<std::mutex> hold(mutex_);
        return sent_;
    }

    Responder responder;
    std::function<void(uint32_t invokeId)> onSend; // on the requesting thread, under the port lock
    uint32_t sendResult = 0;

private:
    std::mutex mutex_;
    std::vector<Bytes> sent_;
    std::vector<std::thread> threads_;
};

using Client = ScriptedClient<CRixSync>;

// 40 bytes 0x40, 0x41, ...
Bytes pattern(uint32_t count) {
    Bytes b(count);
    for (uint32_t i = 0; i < count; ++i)
        b[i] = uint8_t(0x40 + i);
    return b;
}

class RixSyncTest : public ::testing::Test {
protected:
    TempDir dir_;
    UmRouterScope scope_{dir_.file("missing/")};
    LumAddr peer_ = peerAddr();
};

TEST_F(RixSyncTest, RequestsGoOutWithInvokeIds1To3AndTheirPayloads) {
    Client client;
    client.responder = [](const Bytes& request) {
        return std::vector<Bytes>{responseTo(request, le32(0) + le32(2) + Bytes{0xAA, 0xBB})};
    };
    uint8_t data[2] = {};
    EXPECT_EQ(client.RixSyncRead(&peer_, 0x4020, 8, 2, data), 0u);
    EXPECT_EQ(hexOf(Bytes(data, data + 2)), "AA BB");
    client.responder = [](const Bytes& request) { return std::vector<Bytes>{responseTo(request, le32(0))}; };
    EXPECT_EQ(client.RixSyncWrite(&peer_, 0x4020, 8, 3, "\x01\x02\x03"), 0u);
    client.responder = [](const Bytes& request) {
        return std::vector<Bytes>{responseTo(request, le32(0) + le32(1) + Bytes{0x7E})};
    };
    uint8_t back[4] = {};
    uint32_t bytesRead = 99;
    EXPECT_EQ(client.RixSyncReadWriteEx(&peer_, 200, 0, 4, back, 2, "\x05\x06", &bytesRead), 0u);
    EXPECT_EQ(bytesRead, 1u);
    EXPECT_EQ(back[0], 0x7E);

    const std::vector<Bytes> sent = client.sent();
    ASSERT_EQ(sent.size(), 3u);
    // target peer, source own, command, flags 4, length, error 0, invoke id, payload
    EXPECT_EQ(hexOf(sent[0]), hexNorm(std::string(peerHex) + ownHex +
                                      "02 00 04 00 0C 00 00 00 00 00 00 00 01 00 00 00 20 40 00 00 08 00 00 00 "
                                      "02 00 00 00"));
    EXPECT_EQ(hexOf(sent[1]), hexNorm(std::string(peerHex) + ownHex +
                                      "03 00 04 00 0F 00 00 00 00 00 00 00 02 00 00 00 20 40 00 00 08 00 00 00 "
                                      "03 00 00 00 01 02 03"));
    EXPECT_EQ(hexOf(sent[2]), hexNorm(std::string(peerHex) + ownHex +
                                      "09 00 04 00 12 00 00 00 00 00 00 00 03 00 00 00 C8 00 00 00 00 00 00 00 "
                                      "04 00 00 00 02 00 00 00 05 06"));
    EXPECT_EQ(client.PendingRequests(), 0u);
}

// Bytes read and the copy of RixSyncReadEx and RixSyncReadWriteEx: never more
// than received, never beyond the caller's buffer.
TEST_F(RixSyncTest, ReadExCopiesOnlyWhatArrivedAndReportsBytesRead) {
    struct Case {
        const char* name;
        uint16_t command;
        uint32_t result;
        uint32_t answered;
        uint32_t headerError;
        uint32_t expectResult;
        uint32_t expectBytes;
        uint32_t expectCopied;
    };
    const Case cases[] = {
        {"read 40 of 100", RixCmdRead, 0, 40, 0, 0, 40, 40},
        {"read answered 1808", RixCmdRead, RIXERR_SYMBOLNOTFOUND, 40, 0, RIXERR_SYMBOLNOTFOUND, 40, 0},
        {"read answered 200 bytes", RixCmdRead, 0, 200, 0, 0, 100, 100},
        {"read header error 14", RixCmdRead, 0, 0, LUM_ERR_BAD_LENGTH, LUM_ERR_BAD_LENGTH, 0, 0},
        {"readwrite 1808 still copies", RixCmdReadWrite, RIXERR_SYMBOLNOTFOUND, 40, 0, RIXERR_SYMBOLNOTFOUND, 40, 40},
        {"readwrite answered 200 bytes", RixCmdReadWrite, 0, 200, 0, 0, 100, 100},
    };
    for (const Case& c : cases) {
        // Without a buffer nothing is copied, and bytes read are counted the same.
        for (const bool withBuffer : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (withBuffer ? "" : ", no buffer"));
            Client client;
            client.responder = [&](const Bytes& request) {
                if (c.headerError != 0)
                    return std::vector<Bytes>{responseTo(request, {}, c.headerError)};
                return std::vector<Bytes>{
                    responseTo(request, le32(c.result) + le32(c.answered) + pattern(c.answered))};
            };
            // The caller's 100 bytes sit inside a larger block, so that a copy beyond them shows.
            Bytes block(120, 0xEE);
            uint8_t* data = withBuffer ? block.data() : nullptr;
            uint32_t bytesRead = 12345;
            const uint32_t result =
                c.command == RixCmdRead ? client.RixSyncReadEx(&peer_, 1, 2, 100, data, &bytesRead)
                                        : client.RixSyncReadWriteEx(&peer_, 1, 2, 100, data, 0, nullptr, &bytesRead);
            EXPECT_EQ(result, c.expectResult);
            EXPECT_EQ(bytesRead, c.expectBytes);
            const uint32_t copied = withBuffer ? c.expectCopied : 0;
            const Bytes expected = pattern(copied) + Bytes(120 - copied, 0xEE);
            EXPECT_EQ(hexOf(block), hexOf(expected));
        }
    }
}

// Responses that do not answer the request are passed over: another sender,
// another invoke id, another command, a request frame. The response from the
// target that comes after them is taken; one more after it changes nothing.
TEST_F(RixSyncTest, OnlyTheTargetsResponseWithTheRequestsIdAndCommandIsTaken) {
    Client client;
    client.responder = [](const Bytes& request) {
        auto answer = [&](uint8_t fill, const std::function<void(LumHeader&)>& change = {}) {
            return responseTo(request, le32(0) + le32(4) + Bytes(4, fill), 0, change);
        };
        return std::vector<Bytes>{
            answer(0x01, [](LumHeader& h) { h.source.port = 501; }),
            answer(0x02, [](LumHeader& h) { h.source.netId.b[3] = 9; }),
            answer(0x03, [](LumHeader& h) { ++h.invokeId; }),
            answer(0x04, [](LumHeader& h) { h.commandId = RixCmdReadWrite; }),
            answer(0x05, [](LumHeader& h) { h.stateFlags = RIX_FLAGS_REQUEST; }),
            answer(0x06),
            answer(0x07),
        };
    };
    uint8_t data[4] = {};
    EXPECT_EQ(client.RixSyncRead(&peer_, 1, 2, 4, data), 0u);
    client.joinAll();
    EXPECT_EQ(hexOf(Bytes(data, data + 4)), "06 06 06 06");
}

// The router stamps its own net id into the source of every frame it routes
// from a port, so an answer to the local alias 127.0.0.1.1.1 comes from the
// own net id; the service answers keep the alias.
TEST_F(RixSyncTest, TheLocalAliasAndTheOwnNetIdNameTheSameNode) {
    Client client;
    for (const LumAddr from : {LumAddr{ownAddr().netId, 500}, peerAddr()}) {
        client.responder = [from](const Bytes& request) {
            return std::vector<Bytes>{responseTo(request, le32(0), 0, [&](LumHeader& h) { h.source = from; })};
        };
        EXPECT_EQ(client.RixSyncWrite(&peer_, 1, 2, 0, nullptr), 0u);
    }
}

TEST_F(RixSyncTest, DeviceInfoStateAndControlOutputsOnSuccessOnly) {
    Client client;
    client.responder = [](const Bytes& request) {
        switch (headerOf(request).commandId) {
        case RixCmdReadDeviceInfo:
            return std::vector<Bytes>{
                responseTo(request, le32(0) + le32(0x01020304) + hex("4B 45 52 4E 45 4C 00 00 00 00 00 00 00 00 00 00"))};
        case RixCmdReadState:
            return std::vector<Bytes>{responseTo(request, le32(0) + hex("05 00 07 00"))};
        default:
            return std::vector<Bytes>{responseTo(request, le32(RIXERR_SRVNOTSUPP))};
        }
    };
    char name[16] = {};
    uint32_t version = 0;
    EXPECT_EQ(client.RixSyncReadDeviceInfo(&peer_, name, &version), 0u);
    EXPECT_STREQ(name, "KERNEL");
    EXPECT_EQ(version, 0x01020304u);
    uint16_t rixState = 0;
    uint16_t deviceState = 0;
    EXPECT_EQ(client.RixSyncReadState(&peer_, &rixState, &deviceState), 0u);
    EXPECT_EQ(rixState, 5);
    EXPECT_EQ(deviceState, 7);
    EXPECT_EQ(client.RixSyncWriteControl(&peer_, 6, 0, 2, "\x01\x02"), RIXERR_SRVNOTSUPP);
    EXPECT_EQ(hexOf(client.sent().back()), hexNorm(std::string(peerHex) + ownHex +
                                                   "05 00 04 00 0A 00 00 00 00 00 00 00 03 00 00 00 "
                                                   "06 00 00 00 02 00 00 00 01 02"));
    client.responder = [](const Bytes& request) {
        return std::vector<Bytes>{responseTo(request, le32(RIXERR_NOTREADY) + hex("09 00 09 00"))};
    };
    EXPECT_EQ(client.RixSyncReadState(&peer_, &rixState, &deviceState), RIXERR_NOTREADY);
    EXPECT_EQ(rixState, 5);
}

TEST_F(RixSyncTest, SendErrorsComeBackAndLeaveNothingRegistered) {
    Client client;
    client.sendResult = LUM_PORT_ERR_NOT_OPEN;
    EXPECT_EQ(client.RixSyncWrite(&peer_, 1, 2, 0, nullptr), LUM_PORT_ERR_NOT_OPEN);
    EXPECT_EQ(client.PendingRequests(), 0u);
    // The client's own send on a port that is not open.
    CRixSync closed(0, 0, nullptr);
    uint32_t bytesRead = 7;
    uint8_t data[4] = {};
    EXPECT_EQ(closed.RixSyncReadEx(&peer_, 1, 2, 4, data, &bytesRead), LUM_PORT_ERR_NOT_OPEN);
    EXPECT_EQ(bytesRead, 4u); // past the lock: the requested length
    EXPECT_EQ(closed.RixSyncWrite(&peer_, 1, 2, 3, nullptr), RIXERR_MISSINGDATA);
    EXPECT_EQ(closed.PendingRequests(), 0u);
}

// When the end of a wait cannot take the port lock it answers 20, and the
// request is unregistered all the same: a response that comes afterwards
// writes nothing into the finished call. (The port lock is not recursive,
// so the wait's end called from inside the send, where the request holds
// the lock, meets a lock it cannot take.)
TEST_F(RixSyncTest, AWaitThatCannotTakeThePortLockStillUnregisters) {
    Client client;
    uint32_t finished = 0;
    uint32_t invoke = 0;
    client.onSend = [&](uint32_t invokeId) {
        invoke = invokeId;
        finished = client.FinishWaitForTest(invokeId, OS_WAIT_TIMEOUT);
    };
    client.sendResult = RIXERR_GENERIC; // the request then ends at once
    Bytes block(8, 0xEE);
    EXPECT_EQ(client.RixSyncRead(&peer_, 1, 2, 8, block.data()), RIXERR_GENERIC);
    EXPECT_EQ(finished, RIXERR_LOCKTIMEOUT);
    EXPECT_EQ(client.PendingRequests(), 0u);
    client.deliverLater({responseTo(client.sent().back(), le32(0) + le32(8) + pattern(8))});
    client.joinAll();
    EXPECT_EQ(hexOf(block), hexOf(Bytes(8, 0xEE)));
    EXPECT_EQ(invoke, 1u);
}

// A stream of two stamps for three notifications, one of them deleted; every
// callback kind; the table's limit and the unknown delete send nothing.
class SinkRecorder : public IRixNotificationSink {
public:
    void OnRixNotification(const LumAddr* source, const RixNotificationHeader* header, uint64_t user) override {
        seen.push_back(line(source, header, user));
    }
    static std::string line(const LumAddr* source, const RixNotificationHeader* header, uint64_t user) {
        return std::to_string(source->port) + " h" + std::to_string(header->handle) + " t" +
               std::to_string(header->timeStamp) + " " + hexOf(header->Data(), header->sampleSize) + " u" +
               std::to_string(user);
    }
    std::vector<std::string> seen;
};

std::vector<std::string> functionSeen;
void recordU32(const LumAddr* source, const RixNotificationHeader* header, uint32_t user) {
    functionSeen.push_back("f " + SinkRecorder::line(source, header, user));
}
void recordU64(const LumAddr* source, const RixNotificationHeader* header, uint64_t user) {
    functionSeen.push_back("fx " + SinkRecorder::line(source, header, user));
}

Bytes notificationFrame(const LumAddr& from, const Bytes& stream) {
    Bytes frame(LUM_HEADER_SIZE);
    LumHeader h{};
    h.target = ownAddr();
    h.source = from;
    h.commandId = RixCmdDeviceNotification;
    h.stateFlags = RIX_FLAGS_REQUEST;
    h.dataLength = uint32_t(4 + stream.size());
    std::memcpy(frame.data(), &h, sizeof h);
    return frame + le32(uint32_t(stream.size())) + stream;
}

TEST_F(RixSyncTest, NotificationsReachTheirCallbacksUntilDeleted) {
    functionSeen.clear();
    Client client;
    uint32_t nextHandle = 70;
    client.responder = [&](const Bytes& request) {
        return std::vector<Bytes>{headerOf(request).commandId == RixCmdAddDeviceNotification
                                      ? responseTo(request, le32(0) + le32(nextHandle++))
                                      : responseTo(request, le32(0))};
    };
    SinkRecorder sink;
    RixNotificationAttrib attrib{4, RIXTRANS_SERVERONCHANGE, 0, 10000, {}};
    uint32_t handles[4] = {};
    EXPECT_EQ(client.RixSyncAddDeviceNotification(&peer_, 1, 0, attrib, &recordU32, uint32_t(11), &handles[0]), 0u);
    EXPECT_EQ(client.RixSyncAddDeviceNotification(&peer_, 1, 4, attrib, &sink, uint32_t(12), &handles[1]), 0u);
    EXPECT_EQ(client.RixSyncAddDeviceNotification(&peer_, 1, 8, attrib, &recordU64, uint64_t(1) << 40, &handles[2]),
              0u);
    EXPECT_EQ(client.RixSyncAddDeviceNotification(&peer_, 1, 12, attrib, &sink, uint64_t(14), &handles[3]), 0u);
    EXPECT_EQ(client.NotificationCount(), 4u);
    EXPECT_EQ(handles[3], 73u);
    // The request carried the attribute block as given.
    const Bytes firstAdd = client.sent()[0];
    EXPECT_EQ(hexOf(Bytes(firstAdd.begin() + 32, firstAdd.end())),
              hexNorm("01 00 00 00 00 00 00 00 | 04 00 00 00 04 00 00 00 00 00 00 00 10 27 00 00 | "
                      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(client.RixSyncDelDeviceNotification(&peer_, 71), 0u);
    EXPECT_EQ(client.NotificationCount(), 3u);

    // Stamp 1: handles 70, 71 (deleted), 99 (unknown); stamp 2: no samples; stamp 3: 72, 73.
    const Bytes stream = le32(3) + le32(1000) + le32(0) + le32(3) + le32(70) + le32(1) + Bytes{0xA1} + le32(71) +
                         le32(1) + Bytes{0xB1} + le32(99) + le32(0) + le32(2000) + le32(0) + le32(0) + le32(3000) +
                         le32(0) + le32(2) + le32(72) + le32(2) + Bytes{0xC1, 0xC2} + le32(73) + le32(0);
    client.deliver(notificationFrame(peer_, stream));
    // The same stream from another port of the node matches nothing.
    client.deliver(notificationFrame(LumAddr{peer_.netId, 501}, stream));
    EXPECT_EQ(functionSeen, (std::vector<std::string>{"f 500 h70 t1000 A1 u11", "fx 500 h72 t3000 C1 C2 u1099511627776"}));
    EXPECT_EQ(sink.seen, (std::vector<std::string>{"500 h73 t3000  u14"}));

    // Unknown handle or sender: 1874 without a frame.
    const size_t sentBefore = client.sent().size();
    EXPECT_EQ(client.RixSyncDelDeviceNotification(&peer_, 71), RIXERR_NOTIFYUNKNOWN);
    const LumAddr otherPort{peer_.netId, 501};
    EXPECT_EQ(client.RixSyncDelDeviceNotification(&otherPort, 70), RIXERR_NOTIFYUNKNOWN);
    EXPECT_EQ(client.sent().size(), sentBefore);
}

TEST_F(RixSyncTest, The1025thNotificationIsRefusedWithoutSending) {
    Client client;
    uint32_t nextHandle = 1;
    client.responder = [&](const Bytes& request) {
        return std::vector<Bytes>{responseTo(request, le32(0) + le32(nextHandle++))};
    };
    RixNotificationAttrib attrib{};
    uint32_t handle = 0;
    for (uint32_t i = 0; i < RIX_SYNC_MAX_NOTIFICATIONS; ++i)
        ASSERT_EQ(client.RixSyncAddDeviceNotification(&peer_, 1, i, attrib, &recordU32, i, &handle), 0u) << i;
    EXPECT_EQ(client.NotificationCount(), 1024u);
    EXPECT_EQ(client.sent().size(), 1024u);
    EXPECT_EQ(client.RixSyncAddDeviceNotification(&peer_, 1, 0, attrib, &recordU32, uint32_t(0), &handle),
              RIXERR_NOINVOKEID);
    EXPECT_EQ(client.sent().size(), 1024u);
    // A freed entry is taken again.
    client.responder = [](const Bytes& request) {
        return std::vector<Bytes>{headerOf(request).commandId == RixCmdDelDeviceNotification
                                      ? responseTo(request, le32(0))
                                      : responseTo(request, le32(0) + le32(5000))};
    };
    EXPECT_EQ(client.RixSyncDelDeviceNotification(&peer_, 512), 0u);
    EXPECT_EQ(client.RixSyncAddDeviceNotification(&peer_, 1, 0, attrib, &recordU32, uint32_t(0), &handle), 0u);
    EXPECT_EQ(client.NotificationCount(), 1024u);
}

// The progress client against a target that never answers.
uint32_t recordProgress(uint64_t context, uint32_t elapsedMs) {
    auto* calls = reinterpret_cast<std::vector<uint32_t>*>(context);
    calls->push_back(elapsedMs);
    return 0;
}

uint32_t stopAtSecondRound(uint64_t context, uint32_t elapsedMs) {
    recordProgress(context, elapsedMs);
    return elapsedMs != 0 ? 1 : 0;
}

TEST_F(RixSyncTest, ProgressCallbackRoundsUntilTheTimeOut) {
    ScriptedClient<CRixSyncProgress> client;
    std::vector<uint32_t> calls;
    client.SetProgressInterval(1000);
    client.SetProgressCallback(&recordProgress, reinterpret_cast<uint64_t>(&calls));
    EXPECT_EQ(client.GetProgressInterval(), 1000u);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.RixSyncWrite(&peer_, 1, 2, 0, nullptr), RIXERR_CLIENTTIMEOUT);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(calls, (std::vector<uint32_t>{0, 1000, 2000, 3000, 4000}));
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    EXPECT_EQ(client.PendingRequests(), 0u);
}

TEST_F(RixSyncTest, ProgressCallbackStopsTheWaitOrAnAnswerEndsIt) {
    ScriptedClient<CRixSyncProgress> client;
    std::vector<uint32_t> calls;
    client.SetProgressInterval(50);
    client.SetProgressCallback(&stopAtSecondRound, reinterpret_cast<uint64_t>(&calls));
    EXPECT_EQ(client.RixSyncWrite(&peer_, 1, 2, 0, nullptr), RIXERR_CLIENTTIMEOUT);
    EXPECT_EQ(calls, (std::vector<uint32_t>{0, 50}));
    EXPECT_EQ(client.PendingRequests(), 0u);

    calls.clear();
    client.responder = [](const Bytes& request) { return std::vector<Bytes>{responseTo(request, le32(0))}; };
    EXPECT_EQ(client.RixSyncWrite(&peer_, 1, 2, 0, nullptr), 0u);
    EXPECT_LE(calls.size(), 1u);
}

} // namespace
