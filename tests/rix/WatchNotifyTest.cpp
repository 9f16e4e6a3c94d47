// Device notifications of the watch server: adding and deleting them, the
// streams the clients send (bytes of the DeviceNotification requests), the
// per-list check and the back-off on undelivered streams. Times are given
// explicitly; nothing sleeps.
#include "WatchTestServer.h"
#include "rix/watch/RixWatchClients.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

using namespace KwKesto;

namespace KwKestoTest {
namespace {

// Values for notifications: group TEST_MEMORY_GROUP reads the test memory at
// the byte offset; offsets in unreadable answer 1798.
class NotifyServer : public WatchTestServer {
public:
    uint32_t ReadForWatch(uint32_t group, uint32_t offset, uint32_t* length, void* buffer) override {
        if (group != TEST_MEMORY_GROUP)
            return CRixWatchServerR3::ReadForWatch(group, offset, length, buffer);
        if (unreadable.count(offset) != 0 || offset >= memory.size())
            return RIXERR_INVALIDDATA;
        *length = std::min<uint32_t>(*length, uint32_t(memory.size() - offset));
        std::memcpy(buffer, memory.data() + offset, *length);
        return 0;
    }
    void setNextHandle(uint32_t handle) { nextNotificationHandle_ = handle; }
    void setDownloadBusy(bool busy) { downloadBusy_ = busy ? 1 : 0; }
    std::set<uint32_t> unreadable;
};

struct Sample {
    uint64_t time;
    uint32_t handle;
    Bytes data;
};
struct Stream {
    uint32_t invokeId;
    uint32_t stamps;
    uint32_t length; // bytes of the stream body
    std::vector<Sample> samples;
};

constexpr uint32_t PEER_ADDRESS_PORT = 500;

class WatchNotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.memory.assign(16384, 0);
        for (size_t i = 0; i < server.memory.size(); ++i)
            server.memory[i] = uint8_t(i);
        ASSERT_EQ(server.InitClientLists(0, 3), 0u);
    }
    void TearDown() override { server.FreeClientLists(); }

    // Adds a notification at now for the peer; the handle, or 0 with the error in lastError.
    uint32_t add(uint64_t now, uint32_t offset, const RixNotificationAttrib& a, const LumAddr& from = peerAddr()) {
        server.now = now;
        uint32_t handle = 0xDEAD;
        lastError = server.RixAddNotification(&from, 1, TEST_MEMORY_GROUP, offset, &handle, a, 0, 0);
        return handle;
    }

    // The streams sent since the last call, read from the captured requests.
    std::vector<Stream> streams() {
        std::vector<Stream> out;
        for (; seen < server.sent.size(); ++seen) {
            const SentRix& s = server.sent[seen];
            if (s.response || s.commandId != RixCmdDeviceNotification)
                continue;
            EXPECT_EQ(s.target.port, PEER_ADDRESS_PORT);
            Stream stream{s.invokeId, 0, 0, {}};
            EXPECT_GE(s.payload.size(), 8u);
            stream.length = getU32(s.payload, 0);
            EXPECT_EQ(stream.length + 4, s.payload.size());
            stream.stamps = getU32(s.payload, 4);
            const uint32_t walked = RixNotificationStreamWalk(
                s.payload.data() + 4, stream.length, [&](const RixNotificationSample& sample) {
                    stream.samples.push_back({sample.timeStamp, sample.handle,
                                              Bytes(sample.data, sample.data + sample.size)});
                });
            EXPECT_EQ(walked, 0u);
            out.push_back(std::move(stream));
        }
        return out;
    }

    Bytes memoryAt(uint32_t offset, uint32_t length) const {
        return Bytes(server.memory.begin() + offset, server.memory.begin() + offset + length);
    }

    NotifyServer server;
    const LumAddr peer = peerAddr();
    uint32_t lastError = 0;
    size_t seen = 0;
};

TEST_F(WatchNotifyTest, OnChangeEntrySendsItsValueWithAFlushAtTheFirstCheckThenOnlyChanges) {
    for (uint32_t mode : {RIX_WATCH_ONCHANGE, RIX_WATCH_LISTONCHANGE}) {
        SCOPED_TRACE(mode);
        const uint32_t list = mode == RIX_WATCH_ONCHANGE ? 0 : 1; // mode 6: cycle word 1 is list 2
        const uint32_t h = add(1000, 8, attrib(4, mode, 100, mode == RIX_WATCH_ONCHANGE ? 0 : 1));
        ASSERT_EQ(lastError, 0u);
        ASSERT_EQ(server.CheckNotificationList(1000, list), 0u);
        std::vector<Stream> sent = streams();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].invokeId, 0u);
        EXPECT_EQ(sent[0].stamps, 1u);
        EXPECT_EQ(sent[0].length, 4u + 12 + 8 + 4);
        ASSERT_EQ(sent[0].samples.size(), 1u);
        EXPECT_EQ(sent[0].samples[0].time, 1000u);
        EXPECT_EQ(sent[0].samples[0].handle, h);
        EXPECT_EQ(sent[0].samples[0].data, memoryAt(8, 4));

        // Unchanged: nothing; changed: collected until the maximum delay has passed.
        server.CheckNotificationList(1010, list);
        server.memory[9] = 0xEE;
        server.CheckNotificationList(1020, list);
        server.CheckNotificationList(1099, list);
        EXPECT_TRUE(streams().empty());
        server.CheckNotificationList(1100, list);
        sent = streams();
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(sent[0].samples.size(), 1u);
        EXPECT_EQ(sent[0].samples[0].time, 1020u);
        EXPECT_EQ(sent[0].samples[0].data, memoryAt(8, 4));
        // Nothing changed since the flush: the delay passing again sends nothing.
        server.CheckNotificationList(1300, list);
        EXPECT_TRUE(streams().empty());
        EXPECT_EQ(server.RixDelNotification(&peer, h), 0u);
        server.memory[9] = 9;
    }
}

TEST_F(WatchNotifyTest, CyclicEntriesWithEqualDelayFlushInTheSamePass) {
    const uint32_t a = add(0, 0, attrib(2, RIX_WATCH_CYCLIC, 50, 1));
    const uint32_t b = add(7, 4, attrib(2, RIX_WATCH_CYCLIC, 50, 1)); // takes a's flush time 0
    const uint32_t c = add(7, 6, attrib(2, RIX_WATCH_CYCLIC, 30, 1)); // its own: 7
    server.CheckNotificationList(20, 0);
    server.CheckNotificationList(37, 0); // c's delay: the buffer with every sample so far
    std::vector<Stream> sent = streams();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].stamps, 2u);
    ASSERT_EQ(sent[0].samples.size(), 6u);
    server.CheckNotificationList(50, 0); // a and b together
    server.CheckNotificationList(57, 0); // b would flush here with its own time
    server.CheckNotificationList(66, 0);
    sent = streams();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].samples.size(), 3u);
    EXPECT_EQ(sent[0].samples[0].time, 50u);
    EXPECT_EQ(sent[0].samples[0].handle, a);
    EXPECT_EQ(sent[0].samples[1].handle, b);
    EXPECT_EQ(sent[0].samples[2].handle, c);
    EXPECT_EQ(sent[0].samples[1].data, memoryAt(4, 2));
}

TEST_F(WatchNotifyTest, LongerNotificationGrowsTheBufferAndKeepsTheCollectedSamples) {
    const uint32_t small = add(0, 0, attrib(4, RIX_WATCH_CYCLIC, 10, 1));
    server.CheckNotificationList(1, 0);
    const uint32_t large = add(1, 100, attrib(6000, RIX_WATCH_CYCLIC, 10, 1));
    ASSERT_EQ(lastError, 0u);
    // The grown buffer holds the large sample alone: what was collected goes first.
    server.CheckNotificationList(10, 0);
    const std::vector<Stream> sent = streams();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].invokeId, 0u);
    EXPECT_EQ(sent[0].stamps, 2u);
    EXPECT_EQ(sent[0].length, 4u + 2 * (12 + 8 + 4));
    ASSERT_EQ(sent[0].samples.size(), 2u);
    EXPECT_EQ(sent[0].samples[0].time, 1u);
    EXPECT_EQ(sent[0].samples[1].time, 10u);
    EXPECT_EQ(sent[0].samples[0].handle, small);
    EXPECT_EQ(sent[0].samples[0].data, memoryAt(0, 4));
    EXPECT_EQ(sent[1].invokeId, 1u);
    EXPECT_EQ(sent[1].length, 4u + 12 + 8 + 6000);
    ASSERT_EQ(sent[1].samples.size(), 1u);
    EXPECT_EQ(sent[1].samples[0].handle, large);
    EXPECT_EQ(sent[1].samples[0].data, memoryAt(100, 6000));
}

TEST_F(WatchNotifyTest, FullBufferSendsStampsWithInvokeIdsCountedPerCheck) {
    // B = 4096 holds one 3000-byte sample: each further one sends the buffer first.
    uint32_t h[3];
    for (uint32_t i = 0; i < 3; ++i)
        h[i] = add(0, i * 3000, attrib(3000, RIX_WATCH_CYCLIC, 1000, 1));
    server.CheckNotificationList(5, 0);
    std::vector<Stream> sent = streams();
    ASSERT_EQ(sent.size(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(sent[i].invokeId, i);
        EXPECT_EQ(sent[i].stamps, 1u);
        ASSERT_EQ(sent[i].samples.size(), 1u);
        EXPECT_EQ(sent[i].samples[0].handle, h[i]);
        EXPECT_EQ(sent[i].samples[0].time, 5u);
        EXPECT_EQ(sent[i].samples[0].data, memoryAt(i * 3000, 3000));
    }
    // The third sample waited in the buffer; the next check counts from 0 again.
    server.CheckNotificationList(6, 0);
    sent = streams();
    ASSERT_EQ(sent.size(), 3u);
    const uint32_t order[] = {h[2], h[0], h[1]};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i].invokeId, i);
        ASSERT_EQ(sent[i].samples.size(), 1u);
        EXPECT_EQ(sent[i].samples[0].handle, order[i]);
        EXPECT_EQ(sent[i].samples[0].time, i == 0 ? 5u : 6u);
    }
}

TEST_F(WatchNotifyTest, EveryCycleEntriesLiveInTheListOfTheirCycleWord) {
    // Four lists (InitClientLists with 3): words 0..2 name lists 1..3.
    const uint32_t h = add(0, 12, attrib(2, RIX_WATCH_EVERYCYCLE, 0, 2));
    ASSERT_EQ(lastError, 0u);
    EXPECT_EQ(server.CheckNotificationList(9, 0), 0u);
    EXPECT_EQ(server.CheckNotificationList(9, 1), 0u);
    EXPECT_TRUE(streams().empty());
    EXPECT_EQ(server.CheckNotificationList(9, 2), 0u);
    const std::vector<Stream> sent = streams();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].samples[0].handle, h);
    EXPECT_EQ(server.CheckNotificationList(9, 3), uint32_t(RIXERR_INVALIDPARM));
    server.setDownloadBusy(true);
    EXPECT_EQ(server.CheckNotificationList(9, 2), uint32_t(RIXERR_BUSY));
    server.setDownloadBusy(false);
}

TEST_F(WatchNotifyTest, RefusedNotificationsAnswerTheirCodesAndGetNoHandle) {
    struct Case {
        const char* what;
        RixNotificationAttrib attrib;
        uint32_t error;
    } cases[] = {
        {"mode 5, word = lists - 1", attrib(4, RIX_WATCH_EVERYCYCLE, 0, 3), RIXERR_INVALIDPARM},
        {"mode 6, word = lists - 1", attrib(4, RIX_WATCH_LISTONCHANGE, 0, 3), RIXERR_INVALIDPARM},
        {"mode 5, largest word", attrib(4, RIX_WATCH_EVERYCYCLE, 0, 0xFFFFFFFF), RIXERR_INVALIDPARM},
        {"length above 1 MiB", attrib((1u << 20) + 1, RIX_WATCH_CYCLIC, 0, 0), RIXERR_INVALIDWATCHSIZE},
        {"largest length", attrib(0xFFFFFFFF, RIX_WATCH_CYCLIC, 0, 0), RIXERR_INVALIDWATCHSIZE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(add(0, 0, c.attrib), 0u);
        EXPECT_EQ(lastError, c.error);
    }
    EXPECT_FALSE(server.HasNotificationClient(peerAddr()));

    // A known client refuses length 0; a new one reads the value's length.
    EXPECT_NE(add(0, 0, attrib(0, RIX_WATCH_CYCLIC, 0, 0)), 0u);
    EXPECT_EQ(lastError, 0u);
    EXPECT_EQ(add(0, 0, attrib(0, RIX_WATCH_CYCLIC, 0, 0)), 0u);
    EXPECT_EQ(lastError, uint32_t(RIXERR_INVALIDWATCHSIZE));

    // Handles used up: refused, and a client made for it is gone again.
    const LumAddr other{{{10, 0, 0, 9, 1, 1}}, PEER_ADDRESS_PORT};
    for (uint32_t next : {0u, 0x80000000u}) {
        server.setNextHandle(next);
        EXPECT_EQ(add(0, 0, attrib(4, RIX_WATCH_CYCLIC, 0, 0), other), 0u);
        EXPECT_EQ(lastError, uint32_t(RIXERR_NOMOREHDLS));
        EXPECT_FALSE(server.HasNotificationClient(other));
    }

    // Deleting: an unknown handle, or a handle of another address.
    server.setNextHandle(40);
    const uint32_t h = add(0, 0, attrib(4, RIX_WATCH_CYCLIC, 0, 0));
    EXPECT_EQ(h, 40u);
    EXPECT_EQ(server.RixDelNotification(&peer, 41), uint32_t(RIXERR_NOTIFYHNDINVALID));
    EXPECT_EQ(server.RixDelNotification(&other, h), uint32_t(RIXERR_NOTIFYHNDINVALID));
    EXPECT_EQ(server.RixDelNotification(&peer, h), 0u);
    EXPECT_EQ(server.RixDelNotification(&peer, h), uint32_t(RIXERR_NOTIFYHNDINVALID));
}

TEST_F(WatchNotifyTest, WithoutClientListsEverythingAnswersNotInitialised) {
    NotifyServer bare;
    uint32_t handle = 5;
    const RixNotificationAttrib a = attrib(4, RIX_WATCH_CYCLIC, 0, 0);
    EXPECT_EQ(bare.RixAddNotification(&peer, 1, TEST_MEMORY_GROUP, 0, &handle, a, 0, 0),
              uint32_t(RIXERR_NOTINIT));
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(bare.RixDelNotification(&peer, 1), uint32_t(RIXERR_NOTINIT));
    EXPECT_FALSE(bare.HasNotificationClient(peerAddr()));
    // Only list 0: modes 3 and 4 have no list.
    ASSERT_EQ(bare.InitClientLists(0, 0), 0u);
    EXPECT_EQ(bare.RixAddNotification(&peer, 1, TEST_MEMORY_GROUP, 0, &handle, a, 0, 0),
              uint32_t(RIXERR_NOTINIT));
    EXPECT_EQ(bare.CheckNotificationList(1, 0), uint32_t(RIXERR_INVALIDPARM));
    // Growing adds the lists behind.
    ASSERT_EQ(bare.GrowClientLists(1), 0u);
    bare.now = 3;
    EXPECT_EQ(bare.RixAddNotification(&peer, 1, TEST_MEMORY_GROUP, 0, &handle, a, 0, 0), 0u);
    EXPECT_EQ(handle, 1u);
    EXPECT_EQ(bare.FreeClientLists(), 0u);
    EXPECT_FALSE(bare.HasNotificationClient(peerAddr()));
    EXPECT_EQ(bare.CheckNotificationList(1, 0), uint32_t(RIXERR_INVALIDPARM));
}

TEST_F(WatchNotifyTest, DeletingTheLastNotificationDeletesTheClient) {
    const uint32_t a = add(0, 0, attrib(4, RIX_WATCH_CYCLIC, 100, 1));
    const uint32_t b = add(0, 4, attrib(4, RIX_WATCH_CYCLIC, 100, 1));
    server.CheckNotificationList(5, 0); // collected, not yet sent
    EXPECT_EQ(server.RixDelNotification(&peer, a), 0u);
    EXPECT_TRUE(server.HasNotificationClient(peerAddr()));
    EXPECT_EQ(server.RixDelNotification(&peer, b), 0u);
    EXPECT_FALSE(server.HasNotificationClient(peerAddr()));

    // A new client: its buffer does not hold the old samples.
    const uint32_t c = add(10, 8, attrib(4, RIX_WATCH_CYCLIC, 0, 1));
    EXPECT_EQ(c, 3u);
    server.CheckNotificationList(11, 0);
    const std::vector<Stream> sent = streams();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].stamps, 1u);
    ASSERT_EQ(sent[0].samples.size(), 1u);
    EXPECT_EQ(sent[0].samples[0].handle, c);
}

TEST_F(WatchNotifyTest, UnreadableValueEndsItsNotificationWithAnEmptySample) {
    const uint32_t a = add(0, 0, attrib(4, RIX_WATCH_CYCLIC, 1000, 1));
    const uint32_t b = add(0, 4, attrib(4, RIX_WATCH_CYCLIC, 1000, 1));
    server.unreadable.insert(0);
    server.CheckNotificationList(5, 0);
    std::vector<Stream> sent = streams();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].samples.size(), 1u); // b moved into a's place and waits for the next pass
    EXPECT_EQ(sent[0].samples[0].handle, a);
    EXPECT_TRUE(sent[0].samples[0].data.empty());
    EXPECT_EQ(server.RixDelNotification(&peer, a), uint32_t(RIXERR_NOTIFYHNDINVALID));
    server.CheckNotificationList(6, 0);
    server.CheckNotificationList(1006, 0);
    sent = streams();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].samples.size(), 2u);
    EXPECT_EQ(sent[0].samples[0].handle, b);

    // Unreadable already when added on change: its first check ends it the same way.
    const uint32_t c = add(1006, 0, attrib(4, RIX_WATCH_ONCHANGE, 1000, 0));
    ASSERT_EQ(lastError, 0u);
    server.CheckNotificationList(1007, 0);
    sent = streams();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].samples.size(), 2u);
    EXPECT_EQ(sent[0].samples[1].handle, c);
    EXPECT_TRUE(sent[0].samples[1].data.empty());
    EXPECT_EQ(server.RixDelNotification(&peer, c), uint32_t(RIXERR_NOTIFYHNDINVALID));
}

// Times are compared as differences modulo 2^64 read as signed: a clock
// that steps back is "not yet", and a clock passing 2^64 goes on counting.
TEST_F(WatchNotifyTest, AClockSteppingBackIsNotYetAndTimesWrapAround) {
    auto samplesAt = [&](uint64_t now) {
        server.CheckNotificationList(now, 0);
        size_t count = 0;
        for (const Stream& stream : streams())
            count += stream.samples.size();
        return count;
    };
    const uint64_t start = UINT64_MAX - 4; // 2^64 - 5
    const uint32_t h = add(start, 0, attrib(4, RIX_WATCH_CYCLIC, 0, 10));
    ASSERT_EQ(lastError, 0u);
    EXPECT_EQ(samplesAt(start), 0u);
    EXPECT_EQ(samplesAt(start - 100), 0u);
    EXPECT_EQ(samplesAt(4), 0u); // 2^64 + 4: 9 after the start
    EXPECT_EQ(samplesAt(5), 1u);
    EXPECT_EQ(samplesAt(start), 0u); // back across 2^64
    EXPECT_EQ(samplesAt(14), 0u);
    EXPECT_EQ(samplesAt(15), 1u);
    EXPECT_EQ(server.RixDelNotification(&peer, h), 0u);
}

// A client whose entry can not fit even an empty send buffer skips that
// entry and still sends the others.
TEST_F(WatchNotifyTest, AnEntryLongerThanAnEmptyBufferIsSkipped) {
    CRixWatchClient client(&server, peer);
    ASSERT_TRUE(client.CreateSendBuffer(16));
    ASSERT_EQ(client.AddEntry(7, 0, TEST_MEMORY_GROUP, 0, 0, attrib(100, RIX_WATCH_CYCLIC, 0, 0), 0), 0);
    ASSERT_EQ(client.AddEntry(8, 0, TEST_MEMORY_GROUP, 200, 0, attrib(4, RIX_WATCH_CYCLIC, 0, 0), 0), 1);
    client.CheckAndSend(50);
    const std::vector<Stream> sent = streams();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].samples.size(), 1u);
    EXPECT_EQ(sent[0].samples[0].handle, 8u);
    EXPECT_EQ(sent[0].samples[0].data, memoryAt(200, 4));
}

TEST_F(WatchNotifyTest, RouterRefusalsRaiseTheDelayUntilTheClientIsDropped) {
    const uint32_t h = add(0, 0, attrib(4, RIX_WATCH_CYCLIC, 10, 1));
    // Before any flush there is no entry to blame: the client stays.
    server.RixDeviceNotificationConfirmation(&peer, 0, RIX_ROUTER_TARGET_BUSY);
    server.CheckNotificationList(10, 0);
    ASSERT_EQ(streams().size(), 1u);

    // One refusal doubles the flush interval of the entry that flushed.
    server.RixDeviceNotificationConfirmation(&peer, 0, RIX_ROUTER_TARGET_BUSY);
    server.CheckNotificationList(20, 0);
    EXPECT_TRUE(streams().empty());
    server.CheckNotificationList(30, 0);
    ASSERT_EQ(streams().size(), 1u);

    // The delay factor started at 1: the refusal that takes it past 1000 drops the client.
    for (int i = 2; i < 1000; ++i)
        server.RixDeviceNotificationConfirmation(&peer, 0, RIX_ROUTER_TARGET_BUSY);
    EXPECT_TRUE(server.HasNotificationClient(peer));
    server.RixDeviceNotificationConfirmation(&peer, 0, RIX_ROUTER_TARGET_BUSY);
    EXPECT_FALSE(server.HasNotificationClient(peer));
    EXPECT_EQ(server.RixDelNotification(&peer, h), uint32_t(RIXERR_NOTIFYHNDINVALID));

    // Any other refusal drops the client at once; other addresses are left alone.
    const LumAddr other{{{10, 0, 0, 9, 1, 1}}, PEER_ADDRESS_PORT};
    add(40, 0, attrib(4, RIX_WATCH_CYCLIC, 10, 1));
    add(40, 0, attrib(4, RIX_WATCH_CYCLIC, 10, 1), other);
    server.RixDeviceNotificationConfirmation(&peer, 0, 1793);
    EXPECT_FALSE(server.HasNotificationClient(peer));
    EXPECT_TRUE(server.HasNotificationClient(other));
}

TEST_F(WatchNotifyTest, ManyEntriesKeepTheirOrderAndValuesOverGrowthAndDeletes) {
    std::vector<uint32_t> handles;
    for (uint32_t i = 0; i < 40; ++i)
        handles.push_back(add(0, 2 * i, attrib(2, RIX_WATCH_ONCHANGE, 0, 0)));
    for (uint32_t i : {0u, 17u, 39u})
        EXPECT_EQ(server.RixDelNotification(&peer, handles[i]), 0u);
    server.CheckNotificationList(1, 0);
    const std::vector<Stream> sent = streams();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].samples.size(), 37u);
    size_t at = 0;
    for (uint32_t i = 0; i < 40; ++i) {
        if (i == 0 || i == 17 || i == 39)
            continue;
        EXPECT_EQ(sent[0].samples[at].handle, handles[i]);
        EXPECT_EQ(sent[0].samples[at].data, memoryAt(2 * i, 2));
        ++at;
    }
}

// Through the requests: a notification on a symbol's handle and one on the
// symbol version, the stream on the wire, the deletes and the client query.
TEST(WatchNotifyRequests, StreamOfAHandleAndTheVersionByTheirRequests) {
    WatchTestServer s;
    ASSERT_EQ(s.InitClientLists(0, 1), 0u);
    ASSERT_EQ(s.write(RIXIGRP_SYM_DOWNLOAD2, 0, buildDownload({symbol("A", "DWORD", 0, 4)})).result, 0u);
    RixPut32(s.memory.data(), 0x11223344);
    const uint32_t symbolHandle = s.handleOf("A");
    ASSERT_NE(symbolHandle, 0u);

    s.now = 1000;
    const RixAnswer onChange = s.addNotification(RIXIGRP_SYM_VALBYHND, symbolHandle, attrib(4, 4, 100, 0));
    const RixAnswer version = s.addNotification(RIXIGRP_SYM_VERSION, 0, attrib(1, 3, 100, 0));
    ASSERT_EQ(onChange.result, 0u);
    ASSERT_EQ(version.result, 0u);
    EXPECT_EQ(hexOf(onChange.data.data(), 4), "01 00 00 00");
    EXPECT_EQ(hexOf(version.data.data(), 4), "02 00 00 00");
    // A known client asking for length 0.
    EXPECT_EQ(s.addNotification(RIXIGRP_SYM_VERSION, 0, attrib(0, 3, 100, 0)).result,
              uint32_t(RIXERR_INVALIDWATCHSIZE));

    s.sent.clear();
    ASSERT_EQ(s.CheckNotificationList(1000, 0), 0u);
    ASSERT_EQ(s.sent.size(), 1u);
    const SentRix& stream = s.sent[0];
    EXPECT_FALSE(stream.response);
    EXPECT_EQ(stream.commandId, RixCmdDeviceNotification);
    EXPECT_EQ(stream.invokeId, 0u);
    EXPECT_EQ(hexOf(reinterpret_cast<const uint8_t*>(&stream.target), 8), peerHex);
    EXPECT_EQ(hexOf(stream.payload.data(), stream.payload.size()),
              "25 00 00 00 01 00 00 00 E8 03 00 00 00 00 00 00 02 00 00 00 "
              "01 00 00 00 04 00 00 00 44 33 22 11 02 00 00 00 01 00 00 00 01");

    EXPECT_EQ(s.delNotification(1).result, 0u);
    EXPECT_EQ(hexOf(s.readWrite(RIXIGRP_CLIENT_QUERY, 0, 4, hex(peerHex)).data.data(), 4), "01 00 00 00");
    EXPECT_EQ(s.delNotification(2).result, 0u);
    EXPECT_EQ(hexOf(s.readWrite(RIXIGRP_CLIENT_QUERY, 0, 4, hex(peerHex)).data.data(), 4), "00 00 00 00");
    EXPECT_EQ(s.delNotification(2).result, uint32_t(RIXERR_NOTIFYHNDINVALID));
    EXPECT_EQ(s.FreeClientLists(), 0u);
    EXPECT_EQ(s.table(), nullptr);
}

// A version notification asking for length 0 samples the one version byte.
TEST(WatchNotifyRequests, VersionNotificationOfLengthZeroSendsTheVersionByte) {
    for (uint32_t mode : {RIX_WATCH_CYCLIC, RIX_WATCH_ONCHANGE, RIX_WATCH_EVERYCYCLE}) {
        SCOPED_TRACE(mode);
        WatchTestServer s;
        ASSERT_EQ(s.InitClientLists(0, 1), 0u);
        ASSERT_EQ(s.write(RIXIGRP_SYM_DOWNLOAD2, 0, buildDownload({symbol("A", "DWORD", 0, 4)})).result, 0u);
        s.now = 1000;
        const RixAnswer added = s.addNotification(RIXIGRP_SYM_VERSION, 0, attrib(0, mode, 0, 0));
        ASSERT_EQ(added.result, 0u);
        EXPECT_EQ(hexOf(added.data.data(), 4), "01 00 00 00");
        s.sent.clear();
        ASSERT_EQ(s.CheckNotificationList(1000, 0), 0u);
        ASSERT_EQ(s.sent.size(), 1u);
        EXPECT_EQ(hexOf(s.sent[0].payload.data(), s.sent[0].payload.size()),
                  "19 00 00 00 01 00 00 00 E8 03 00 00 00 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 01");
    }
}

// An array notification in turn: each check samples one element; a server
// with a sub-cycle base samples every element in passes of their own stamps.
class SubCycleServer : public WatchTestServer {
public:
    uint32_t GetSubCycleBase() override { return subCycleBase; }
    uint32_t subCycleBase = 0;
};

TEST(WatchNotifyElements, ElementsInTurnAreSampledOnePerSubCycle) {
    for (uint32_t base : {0u, 40u}) {
        SCOPED_TRACE(base);
        SubCycleServer s;
        s.subCycleBase = base;
        ASSERT_EQ(s.InitClientLists(0, 1), 0u);
        TypeDesc array;
        array.name = "ARR4";
        array.typeName = "DWORD";
        array.size = 16;
        array.dimensions = {{0, 4}};
        ASSERT_EQ(s.write(RIXIGRP_SYM_DOWNLOAD2, 0, buildDownload({symbol("V", "ARR4", 16, 16)}, {array}, 10)).result,
                  0u);
        for (uint32_t i = 0; i < 4; ++i)
            RixPut32(s.memory.data() + 16 + 4 * i, 0xA0 + i);
        const uint32_t handle = s.handleOf("V[t]");
        ASSERT_NE(handle & RIX_DYN_HANDLE_BIT, 0u);
        // A read by the handle caches the address of its first element only.
        EXPECT_EQ(s.read(RIXIGRP_SYM_VALBYHND, handle, 4).result, 0u);

        s.now = 1000;
        const RixAnswer added = s.addNotification(RIXIGRP_SYM_VALBYHND, handle, attrib(4, RIX_WATCH_CYCLIC, 0, 4));
        ASSERT_EQ(added.result, 0u);
        s.sent.clear();
        ASSERT_EQ(s.CheckNotificationList(1001, 0), 0u); // a quarter of the cycle later
        const uint32_t passes = base == 0 ? 1 : 4;
        ASSERT_EQ(s.sent.size(), passes);
        for (uint32_t k = 0; k < passes; ++k) {
            const SentRix& stream = s.sent[k];
            EXPECT_EQ(stream.invokeId, 0u);
            uint8_t stamp[8];
            const uint64_t time = 1001 + 10 * k;
            std::memcpy(stamp, &time, 8);
            EXPECT_EQ(hexOf(stream.payload.data(), stream.payload.size()),
                      "1C 00 00 00 01 00 00 00 " + hexOf(stamp, 8) + " 01 00 00 00 " +
                          hexOf(added.data.data(), 4) + " 04 00 00 00 " + hexOf(s.memory.data() + 16 + 4 * k, 4));
        }
        s.FreeClientLists();
    }
}

// Elements in turn of an array of pointers, each dereferenced: the pointers
// (and whatever follows them) are never sent as the elements' values.
TEST(WatchNotifyElements, ElementsBehindPointersAreNotSampledFromThePointers) {
    WatchTestServer s;
    ASSERT_EQ(s.InitClientLists(0, 1), 0u);
    TypeDesc array;
    array.name = "PARR4";
    array.typeName = "POINTER TO DWORD";
    array.size = 32;
    array.dimensions = {{0, 4}};
    ASSERT_EQ(s.write(RIXIGRP_SYM_DOWNLOAD2, 0, buildDownload({symbol("A", "PARR4", 16, 32)}, {array}, 10)).result,
              0u);
    // Each pointer leads to a 4-byte object of its own.
    s.objects = {{200, 4}, {208, 4}, {216, 4}, {224, 4}};
    for (uint32_t i = 0; i < 4; ++i) {
        uint8_t* object = s.memory.data() + 200 + 8 * i;
        std::memcpy(s.memory.data() + 16 + 8 * i, &object, sizeof object);
        RixPut32(object, 0xA0 + i);
    }
    const uint32_t handle = s.handleOf("A[t]^");
    ASSERT_NE(handle & RIX_DYN_HANDLE_BIT, 0u);
    EXPECT_EQ(hexOf(s.read(RIXIGRP_SYM_VALBYHND, handle, 4).data.data(), 4), "A0 00 00 00");

    s.now = 1000;
    ASSERT_EQ(s.addNotification(RIXIGRP_SYM_VALBYHND, handle, attrib(4, RIX_WATCH_CYCLIC, 0, 4)).result, 0u);
    s.sent.clear();
    for (uint64_t now = 1001; now <= 1008; ++now)
        ASSERT_EQ(s.CheckNotificationList(now, 0), 0u);
    for (const SentRix& stream : s.sent)
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(std::search(stream.payload.begin(), stream.payload.end(), s.memory.begin() + 16 + 8 * i,
                                  s.memory.begin() + 20 + 8 * i),
                      stream.payload.end())
                << "pointer " << i << " sampled as a value";
    s.FreeClientLists();
}

} // namespace
} // namespace KwKestoTest
