// The Rix endpoint on the wire: every request and response frame byte for
// byte (expected bytes written out by hand), the default answers, the
// dispatch of received requests and responses, refusals of frames and
// payloads that do not add up, and the notification stream.
#include "RixFixture.h"

#include "rix/RixReqMap.h"

#include <cstdio>
#include <functional>
#include <thread>

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

// Runs the CRix endpoint without a network: CaptureEndpoint keeps outgoing frames in sent, and
// receive() feeds it an incoming frame and tells how it was routed. The RixWire tests call the
// request and response methods and compare the captured frame with one built by frame(). The
// RixEndpoint tests go the other way, passing frames to receive() and checking the answers in sent
// and the callbacks that RecordingEndpoint writes to its log. Most loops build a new endpoint per
// case, so that one captured frame or log line belongs to that case alone.
constexpr const char* invokeHex = "78 56 34 12"; // 0x12345678
// Four different bytes make a swapped or shortened id visible. invokeHex is the same number in
// little-endian order, so the two have to change together.
constexpr uint32_t invoke = 0x12345678;

// A frame from its hand-written parts: target, source, command id + flags +
// data length, error, invoke id, payload.
Bytes frame(const char* to, const char* from, const char* commandFlagsLength, const char* payload,
            const char* error = "00 00 00 00", const char* invokeId = invokeHex) {
    // The parameters error and invokeId come last only to have defaults; on the wire they stand
    // before the payload. The data length is part of commandFlagsLength and is not computed, which
    // lets a test declare a length that disagrees with the payload.
    return hex(std::string(to) + from + commandFlagsLength + error + invokeId + payload);
}

// Null data gives "-", while a non-null pointer with length 0 gives an empty text. The log can
// therefore tell a missing block from an empty one.
std::string dataText(uint32_t length, const uint8_t* data) {
    return data == nullptr ? "-" : hexOf(Bytes(data, data + length));
}

// The values pass through C varargs, so strings have to arrive as const char*. The temporaries
// behind the c_str() calls live until the full expression ends, which covers the snprintf. Texts
// longer than 255 characters are cut.
std::string line(const char* format, auto... values) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, values...);
    return buffer;
}

// Logs every indication and confirmation it receives; indications then get
// the default answer.
class RecordingEndpoint : public CaptureEndpoint {
public:
    // Callbacks append in the order they run, so comparing the whole vector also catches an extra
    // or a repeated callback.
    std::vector<std::string> log;

    void RixWriteIndication(const LumAddr* source, uint32_t id, uint32_t group, uint32_t offset, uint32_t length,
                            const uint8_t* data) override {
        // Group and offset are logged in hexadecimal and lengths in decimal: group 0x4020 at
        // offset 0x10 with two bytes gives "write 4020 10 2 AA BB".
        log.push_back(line("write %X %X %u %s", group, offset, length, dataText(length, data).c_str()));
        CaptureEndpoint::RixWriteIndication(source, id, group, offset, length, data);
    }
    void RixReadWriteIndication(const LumAddr* source, uint32_t id, uint32_t group, uint32_t offset,
                                uint32_t readLength, uint32_t writeLength, const uint8_t* data) override {
        // The data block has writeLength bytes. readLength only says how many bytes the requester
        // wants back, so using it here would run past the data whenever it is the larger, as with
        // 64 against 3.
        log.push_back(line("readwrite %X %X %u %u %s", group, offset, readLength, writeLength,
                           dataText(writeLength, data).c_str()));
        CaptureEndpoint::RixReadWriteIndication(source, id, group, offset, readLength, writeLength, data);
    }
    void RixAddDeviceNotificationIndication(const LumAddr* source, uint32_t id, uint32_t group, uint32_t offset,
                                            RixNotificationAttrib attrib) override {
        // reserved[15] is the last byte of the 40-byte payload. Logging it shows that the
        // structure was read through to its end.
        log.push_back(line("add %X %X %u %u %u %u %u", group, offset, attrib.length, attrib.transMode,
                           attrib.maxDelay, attrib.cycleTime, attrib.reserved[15]));
        CaptureEndpoint::RixAddDeviceNotificationIndication(source, id, group, offset, attrib);
    }
    void RixDeviceNotificationIndication(const LumAddr*, uint32_t, uint32_t length, const uint8_t* stream) override {
        // The walk calls the lambda once per sample, and its result is logged afterwards, so
        // "stream" is the last line. This override does not pass the call on to the base class.
        const uint32_t result = RixNotificationStreamWalk(stream, length, [&](const RixNotificationSample& s) {
            // uint64_t is unsigned long on some platforms, so the cast is needed to match %llX.
            log.push_back(line("sample %016llX %u %s", (unsigned long long)s.timeStamp, s.handle,
                               dataText(s.size, s.data).c_str()));
        });
        log.push_back(line("stream %u", result));
    }

    void RixReadDeviceInfoConfirmation(const LumAddr*, uint32_t, uint32_t result, const char* name,
                                       uint32_t version) override {
        // The name field is 16 bytes and may lack a terminating zero, so strnlen bounds the read.
        // With an error result the name arrives as null and is logged as "-".
        log.push_back(line("info %u %s %X", result, name ? std::string(name, strnlen(name, 16)).c_str() : "-",
                           version));
    }
    void RixWriteControlConfirmation(const LumAddr*, uint32_t, uint32_t result) override {
        log.push_back(line("control %u", result));
    }
    void RixReadStateConfirmation(const LumAddr*, uint32_t, uint32_t result, uint16_t state,
                                  uint16_t device) override {
        log.push_back(line("state %u %u %u", result, state, device));
    }
    void RixWriteConfirmation(const LumAddr*, uint32_t, uint32_t result) override {
        log.push_back(line("write %u", result));
    }
    void RixReadConfirmation(const LumAddr* source, uint32_t id, uint32_t result, uint32_t length,
                             const uint8_t* data) override {
        // "peer" appears only if both the source address and the invoke id arrive unchanged. The
        // other confirmations do not log these two values, so the read cases carry this check.
        log.push_back(line("read %u %u %s %s", result, length, dataText(length, data).c_str(),
                           LumAddrEqual(*source, peerAddr()) && id == invoke ? "peer" : "?"));
    }
    void RixReadWriteConfirmation(const LumAddr*, uint32_t, uint32_t result, uint32_t length,
                                  const uint8_t* data) override {
        log.push_back(line("readwrite %u %u %s", result, length, dataText(length, data).c_str()));
    }
    void RixAddDeviceNotificationConfirmation(const LumAddr*, uint32_t, uint32_t result, uint32_t handle) override {
        log.push_back(line("add %u %u", result, handle));
    }
    void RixDelDeviceNotificationConfirmation(const LumAddr*, uint32_t, uint32_t result) override {
        log.push_back(line("del %u", result));
    }
    void RixDeviceNotificationConfirmation(const LumAddr*, uint32_t, uint32_t result) override {
        log.push_back(line("notify %u", result));
    }
};

// Only the address is used, as a distinct non-null pointer for the request map. The test reads no
// record through it.
int recordTag;

// On the wire 10000 is 10 27 00 00 and 100000 is A0 86 01 00. The numbered reserved bytes show any
// shift. With group and offset in front the payload is 8 + 16 + 16 = 40 bytes, hex 28.
const RixNotificationAttrib attrib = {4, 4, 10000, 100000, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};

struct SendCase {
    const char* what;
    // The call takes the base class CRix, so a case names only the method under test. Lambdas that
    // capture by reference use locals of the test, which outlive expectSends.
    std::function<uint32_t(CRix&, const LumAddr*)> call;
    Bytes expected;
};

void expectSends(const std::vector<SendCase>& cases) {
    for (const SendCase& c : cases) {
        CaptureEndpoint endpoint;
        const LumAddr peer = peerAddr();
        EXPECT_EQ(c.call(endpoint, &peer), 0u) << c.what;
        // Has to be an ASSERT, because the next line indexes sent[0]. On failure it leaves the
        // helper and skips the remaining cases.
        ASSERT_EQ(endpoint.sent.size(), 1u) << c.what;
        EXPECT_EQ(hexOf(endpoint.sent[0]), hexOf(c.expected)) << c.what;
    }
}

} // namespace

TEST(RixWire, RequestFrames) {
    const uint8_t abc[] = {'a', 'b', 'c'}, aabb[] = {0xAA, 0xBB}, xyz[] = {'x', 'y', 'z'};
    const char* hello = "hello";
    // Command id and flags take two bytes each, then comes a four-byte data length. Flags 04 00
    // mark a request. The length counts the fixed fields plus the data: Write has 12 + 2 = 0E,
    // ReadWrite 16 + 3 = 13, and the notification 4 + 5 = 09, as the zero that ends "hello" is not
    // sent.
    expectSends({
        {"ReadDeviceInfo", [](CRix& r, const LumAddr* t) { return r.RixReadDeviceInfoRequest(t, invoke); },
         frame(peerHex, ownHex, "01 00 04 00 00 00 00 00", "")},
        {"WriteControl",
         [&](CRix& r, const LumAddr* t) { return r.RixWriteControlRequest(t, invoke, 5, 0x0102, 3, abc); },
         frame(peerHex, ownHex, "05 00 04 00 0B 00 00 00", "05 00 02 01 03 00 00 00 61 62 63")},
        {"ReadState", [](CRix& r, const LumAddr* t) { return r.RixReadStateRequest(t, invoke); },
         frame(peerHex, ownHex, "04 00 04 00 00 00 00 00", "")},
        {"Write", [&](CRix& r, const LumAddr* t) { return r.RixWriteRequest(t, invoke, 0x4020, 0x10, 2, aabb); },
         frame(peerHex, ownHex, "03 00 04 00 0E 00 00 00", "20 40 00 00 10 00 00 00 02 00 00 00 AA BB")},
        {"Read", [](CRix& r, const LumAddr* t) { return r.RixReadRequest(t, invoke, 0xF003, 0, 0x100); },
         frame(peerHex, ownHex, "02 00 04 00 0C 00 00 00", "03 F0 00 00 00 00 00 00 00 01 00 00")},
        {"ReadWrite",
         [&](CRix& r, const LumAddr* t) { return r.RixReadWriteRequest(t, invoke, 0xF005, 7, 0x40, 3, xyz); },
         frame(peerHex, ownHex, "09 00 04 00 13 00 00 00",
               "05 F0 00 00 07 00 00 00 40 00 00 00 03 00 00 00 78 79 7A")},
        {"AddDeviceNotification",
         [](CRix& r, const LumAddr* t) { return r.RixAddDeviceNotificationRequest(t, invoke, 0x4020, 8, attrib); },
         frame(peerHex, ownHex, "06 00 04 00 28 00 00 00",
               "20 40 00 00 08 00 00 00 04 00 00 00 04 00 00 00 10 27 00 00 A0 86 01 00 "
               "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F")},
        {"DelDeviceNotification",
         [](CRix& r, const LumAddr* t) { return r.RixDelDeviceNotificationRequest(t, invoke, 7); },
         frame(peerHex, ownHex, "07 00 04 00 04 00 00 00", "07 00 00 00")},
        {"DeviceNotification",
         [&](CRix& r, const LumAddr* t) { return r.RixDeviceNotificationRequest(t, invoke, 5, hello); },
         frame(peerHex, ownHex, "08 00 04 00 09 00 00 00", "05 00 00 00 68 65 6C 6C 6F")},
        // Empty variable parts: exactly the fixed bytes, data may be null.
        {"Write length 0", [](CRix& r, const LumAddr* t) { return r.RixWriteRequest(t, invoke, 1, 2, 0, nullptr); },
         frame(peerHex, ownHex, "03 00 04 00 0C 00 00 00", "01 00 00 00 02 00 00 00 00 00 00 00")},
        {"ReadWrite write length 0",
         [](CRix& r, const LumAddr* t) { return r.RixReadWriteRequest(t, invoke, 1, 2, 4, 0, nullptr); },
         frame(peerHex, ownHex, "09 00 04 00 10 00 00 00", "01 00 00 00 02 00 00 00 04 00 00 00 00 00 00 00")},
    });
}

TEST(RixWire, RequestsWithAnExplicitSource) {
    // Differs from the endpoint's own address, so the frames show that the Ex calls put the given
    // source into the header. The six net id bytes go out as they stand, and port 0x1234 becomes
    // 34 12.
    const LumAddr other{{{10, 1, 2, 3, 4, 5}}, 0x1234};
    const char* otherHex = "0A 01 02 03 04 05 34 12";
    const char* hello = "hello";
    expectSends({
        {"WriteEx",
         [&](CRix& r, const LumAddr* t) { return r.RixWriteRequestEx(&other, t, invoke, 0x4020, 0x10, 1, "Z"); },
         frame(peerHex, otherHex, "03 00 04 00 0D 00 00 00", "20 40 00 00 10 00 00 00 01 00 00 00 5A")},
        {"DeviceNotificationEx",
         [&](CRix& r, const LumAddr* t) { return r.RixDeviceNotificationRequestEx(&other, t, invoke, 5, hello); },
         frame(peerHex, otherHex, "08 00 04 00 09 00 00 00", "05 00 00 00 68 65 6C 6C 6F")},
        {"ReadStateEx", [&](CRix& r, const LumAddr* t) { return r.RixReadStateRequestEx(&other, t, invoke); },
         frame(peerHex, otherHex, "04 00 04 00 00 00 00 00", "")},
        {"DelDeviceNotificationEx",
         [&](CRix& r, const LumAddr* t) { return r.RixDelDeviceNotificationRequestEx(&other, t, invoke, 9); },
         frame(peerHex, otherHex, "07 00 04 00 04 00 00 00", "09 00 00 00")},
    });
}

TEST(RixWire, ResponseFrames) {
    const uint8_t abc[] = {'a', 'b', 'c'}, twoBytes[] = {1, 2};
    // Responses carry flags 05 00, and their payload starts with the four-byte result while the
    // error field in the header stays 0. A device info answer has 4 + 4 + 16 = 24 bytes, hex 18,
    // whatever the length of the name.
    expectSends({
        {"ReadDeviceInfo",
         [](CRix& r, const LumAddr* t) { return r.RixReadDeviceInfoResponse(t, invoke, 0, "Kernel", 0x00030102); },
         frame(peerHex, ownHex, "01 00 05 00 18 00 00 00",
               "00 00 00 00 02 01 03 00 4B 65 72 6E 65 6C 00 00 00 00 00 00 00 00 00 00")},
        {"ReadDeviceInfo long name",
         [](CRix& r, const LumAddr* t) {
             // Twenty letters meet a field of 16 bytes. Fifteen are kept, A to O, and the last
             // byte stays zero as the terminator.
             return r.RixReadDeviceInfoResponse(t, invoke, 0, "ABCDEFGHIJKLMNOPQRST", 1);
         },
         frame(peerHex, ownHex, "01 00 05 00 18 00 00 00",
               "00 00 00 00 01 00 00 00 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 00")},
        {"ReadDeviceInfo without a name",
         [](CRix& r, const LumAddr* t) { return r.RixReadDeviceInfoResponse(t, invoke, 0, nullptr, 1); },
         frame(peerHex, ownHex, "01 00 05 00 18 00 00 00",
               "00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")},
        {"WriteControl", [](CRix& r, const LumAddr* t) { return r.RixWriteControlResponse(t, invoke, 0x701); },
         frame(peerHex, ownHex, "05 00 05 00 04 00 00 00", "01 07 00 00")},
        {"ReadState", [](CRix& r, const LumAddr* t) { return r.RixReadStateResponse(t, invoke, 0, 5, 0x0102); },
         frame(peerHex, ownHex, "04 00 05 00 08 00 00 00", "00 00 00 00 05 00 02 01")},
        {"Write", [](CRix& r, const LumAddr* t) { return r.RixWriteResponse(t, invoke, 0); },
         frame(peerHex, ownHex, "03 00 05 00 04 00 00 00", "00 00 00 00")},
        {"Read", [&](CRix& r, const LumAddr* t) { return r.RixReadResponse(t, invoke, 0, 3, abc); },
         frame(peerHex, ownHex, "02 00 05 00 0B 00 00 00", "00 00 00 00 03 00 00 00 61 62 63")},
        {"ReadWrite", [&](CRix& r, const LumAddr* t) { return r.RixReadWriteResponse(t, invoke, 0, 2, twoBytes); },
         frame(peerHex, ownHex, "09 00 05 00 0A 00 00 00", "00 00 00 00 02 00 00 00 01 02")},
        {"AddDeviceNotification",
         [](CRix& r, const LumAddr* t) { return r.RixAddDeviceNotificationResponse(t, invoke, 0, 0x2A); },
         frame(peerHex, ownHex, "06 00 05 00 08 00 00 00", "00 00 00 00 2A 00 00 00")},
        {"DelDeviceNotification",
         [](CRix& r, const LumAddr* t) { return r.RixDelDeviceNotificationResponse(t, invoke, 0x714); },
         frame(peerHex, ownHex, "07 00 05 00 04 00 00 00", "14 07 00 00")},
    });
}

TEST(RixWire, DataWithoutItsBytesSendsNothing) {
    // Each call gives a nonzero length with a null pointer, for responses as well as requests.
    // Null is accepted only together with length 0, as the last request cases above show.
    const std::vector<std::function<uint32_t(CRix&, const LumAddr*)>> calls = {
        [](CRix& r, const LumAddr* t) { return r.RixWriteRequest(t, 1, 1, 2, 3, nullptr); },
        [](CRix& r, const LumAddr* t) { return r.RixWriteControlRequest(t, 1, 5, 0, 1, nullptr); },
        [](CRix& r, const LumAddr* t) { return r.RixReadWriteRequest(t, 1, 1, 2, 8, 1, nullptr); },
        [](CRix& r, const LumAddr* t) { return r.RixDeviceNotificationRequest(t, 1, 4, nullptr); },
        [](CRix& r, const LumAddr* t) { return r.RixDeviceNotificationRequestEx(t, t, 1, 4, nullptr); },
        [](CRix& r, const LumAddr* t) { return r.RixReadResponse(t, 1, 0, 2, nullptr); },
        [](CRix& r, const LumAddr* t) { return r.RixReadWriteResponse(t, 1, 0, 2, nullptr); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        CaptureEndpoint endpoint;
        const LumAddr peer = peerAddr();
        EXPECT_EQ(calls[i](endpoint, &peer), uint32_t(RIXERR_MISSINGDATA)) << i;
        EXPECT_TRUE(endpoint.sent.empty()) << i;
    }
}

TEST(RixWire, WithoutMemoryReadAnswersCarry1802) {
    const uint8_t abc[] = {'a', 'b', 'c'};
    const LumAddr peer = peerAddr();
    CaptureEndpoint endpoint;
    // Affects payloads of variable length. The write request fails without sending, but the two
    // read responses still send a short answer with result 0x70A, which is 1802, and length 0, so
    // the requester need not wait for its timeout.
    endpoint.failBuffer = true;
    EXPECT_EQ(endpoint.RixWriteRequest(&peer, invoke, 1, 2, 3, abc), uint32_t(RIXERR_NOMEMORY));
    EXPECT_EQ(endpoint.RixWriteControlResponse(&peer, invoke, 0), 0u); // fixed payloads need no buffer
    EXPECT_EQ(endpoint.RixReadResponse(&peer, invoke, 0, 3, abc), uint32_t(RIXERR_NOMEMORY));
    EXPECT_EQ(endpoint.RixReadWriteResponse(&peer, invoke, 0, 3, abc), uint32_t(RIXERR_NOMEMORY));
    // The frames are in call order: the control answer, the short read answer and the short
    // read-write answer. The refused write request left none.
    ASSERT_EQ(endpoint.sent.size(), 3u);
    EXPECT_EQ(hexOf(endpoint.sent[1]),
              hexOf(frame(peerHex, ownHex, "02 00 05 00 08 00 00 00", "0A 07 00 00 00 00 00 00")));
    EXPECT_EQ(hexOf(endpoint.sent[2]),
              hexOf(frame(peerHex, ownHex, "09 00 05 00 08 00 00 00", "0A 07 00 00 00 00 00 00")));

    // The port reports 1802 for the full answer: the short one goes instead.
    CaptureEndpoint full;
    // The full answer is 32 + 8 + 3 = 43 bytes and the short one 40. The limit of 41 lies between
    // them, so only the full one fails.
    full.setSendError(RIXERR_NOMEMORY, 41);
    // The call still returns the error although the short answer went out, so the caller learns
    // that its data did not.
    EXPECT_EQ(full.RixReadResponse(&peer, invoke, 0, 3, abc), uint32_t(RIXERR_NOMEMORY));
    ASSERT_EQ(full.sent.size(), 1u);
    EXPECT_EQ(hexOf(full.sent[0]), hexOf(frame(peerHex, ownHex, "02 00 05 00 08 00 00 00", "0A 07 00 00 00 00 00 00")));

    // No frame from the port; a payload whose frame would pass 4 GiB.
    CaptureEndpoint noFrame;
    noFrame.failAlloc = true;
    EXPECT_EQ(noFrame.RixReadStateRequest(&peer, invoke), uint32_t(RIXERR_NOMEMORY));
    CaptureEndpoint huge;
    // UINT32_MAX - 40 plus the 12 fixed bytes still fits 32 bits, but the 32 header bytes take the
    // sum to 4294967299, which would wrap to 3. The refusal has to come before any copying, as abc
    // has only three bytes.
    EXPECT_EQ(huge.RixWriteRequest(&peer, invoke, 1, 2, UINT32_MAX - 40, abc), uint32_t(RIXERR_NOMEMORY));
    EXPECT_TRUE(noFrame.sent.empty() && huge.sent.empty());
}

TEST(RixWire, SendFailuresComeBackAsThePortsError) {
    const LumAddr peer = peerAddr();
    CaptureEndpoint endpoint;
    endpoint.setSendError(1234);
    EXPECT_EQ(endpoint.RixReadStateRequest(&peer, invoke), 1234u);
    // A port that fails without a last error still reports a failure.
    struct Bare : CaptureEndpoint {
        // A return of 0 means that the frame was not sent. No last error is set here, and passing
        // that 0 on would look like success, so the request has to report RIXERR_GENERIC.
        uint32_t SendFrame(LumHeader*) override { return 0; }
    } bare;
    EXPECT_EQ(bare.RixReadStateRequest(&peer, invoke), uint32_t(RIXERR_GENERIC));
}

TEST(RixEndpoint, DefaultAnswers) {
    // Both texts leave out addresses, error and invoke id, which the loop adds. The result 01 07
    // 00 00 is 0x701, or 1793. Refused reads still carry a length field, set to 0, so their
    // answers keep the 8-byte fixed part.
    struct Case {
        const char* request[2];  // command/flags/length, payload
        const char* response[2]; // none when null
    } cases[] = {
        {{"01 00 04 00 00 00 00 00", ""},
         {"01 00 05 00 18 00 00 00", "01 07 00 00 00 00 00 00 4E 4F 5F 4E 41 4D 45 5F 44 45 56 49 43 45 00 00"}},
        {{"03 00 04 00 0C 00 00 00", "20 40 00 00 00 00 00 00 00 00 00 00"},
         {"03 00 05 00 04 00 00 00", "01 07 00 00"}},
        {{"02 00 04 00 0C 00 00 00", "20 40 00 00 00 00 00 00 04 00 00 00"},
         {"02 00 05 00 08 00 00 00", "01 07 00 00 00 00 00 00"}},
        {{"09 00 04 00 10 00 00 00", "20 40 00 00 00 00 00 00 04 00 00 00 00 00 00 00"},
         {"09 00 05 00 08 00 00 00", "01 07 00 00 00 00 00 00"}},
        {{"06 00 04 00 28 00 00 00", "20 40 00 00 08 00 00 00 04 00 00 00 04 00 00 00 10 27 00 00 A0 86 01 00 "
                                     "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"},
         {"06 00 05 00 08 00 00 00", "01 07 00 00 00 00 00 00"}},
        {{"07 00 04 00 04 00 00 00", "07 00 00 00"}, {"07 00 05 00 04 00 00 00", "01 07 00 00"}},
        {{"08 00 04 00 04 00 00 00", "00 00 00 00"}, {nullptr, nullptr}},
        {{"0A 00 04 00 00 00 00 00", ""}, {nullptr, nullptr}}, // unknown command: dropped
        {{"00 00 04 00 00 00 00 00", ""}, {nullptr, nullptr}},
    };
    for (const Case& c : cases) {
        CaptureEndpoint endpoint;
        // Routing follows the flags and not the command id, so unknown commands count as
        // indications too even though nothing is sent. The invoke id 2A differs from the usual one
        // and has to come back in the answer.
        EXPECT_EQ(endpoint.receive(frame(ownHex, peerHex, c.request[0], c.request[1], "00 00 00 00", "2A 00 00 00")),
                  CRix::Routed::Indication);
        if (c.response[0] == nullptr) {
            EXPECT_TRUE(endpoint.sent.empty()) << c.request[0];
            continue;
        }
        ASSERT_EQ(endpoint.sent.size(), 1u) << c.request[0];
        EXPECT_EQ(hexOf(endpoint.sent[0]),
                  hexOf(frame(peerHex, ownHex, c.response[0], c.response[1], "00 00 00 00", "2A 00 00 00")))
            << c.request[0];
    }
}

TEST(RixEndpoint, WriteControlKeepsRunStopAndConfig) {
    CaptureEndpoint endpoint;
    auto ask = [&](const char* commandFlagsLength, const char* payload) {
        endpoint.sent.clear();
        endpoint.receive(frame(ownHex, peerHex, commandFlagsLength, payload));
        return endpoint.sent.size() == 1 ? hexOf(Bytes(endpoint.sent[0].begin() + 32, endpoint.sent[0].end()))
                                         : std::string("<none>");
    };
    const char* readState = "04 00 04 00 00 00 00 00";
    // A new endpoint reports state 0 and device state 0. The payload is a four-byte result
    // followed by two 16-bit states.
    EXPECT_EQ(ask(readState, ""), "00 00 00 00 00 00 00 00");
    struct Step {
        const char* control;
        const char* result;
        const char* state;
    } steps[] = {
        {"05 00 00 00 00 00 00 00", "00 00 00 00", "00 00 00 00 05 00 00 00"},
        {"04 00 00 00 00 00 00 00", "01 07 00 00", "00 00 00 00 05 00 00 00"}, // START: refused, state kept
        {"06 00 07 00 00 00 00 00", "00 00 00 00", "00 00 00 00 06 00 00 00"}, // device state ignored
        {"0F 00 00 00 00 00 00 00", "00 00 00 00", "00 00 00 00 0F 00 00 00"},
        {"10 00 00 00 00 00 00 00", "01 07 00 00", "00 00 00 00 0F 00 00 00"},
    };
    // All steps run on one endpoint and depend on their order: a refused control must leave the
    // state of the step before it. After 0F is accepted, the refused 10 still reads back as 0F.
    for (const Step& s : steps) {
        EXPECT_EQ(ask("05 00 04 00 08 00 00 00", s.control), s.result) << s.control;
        EXPECT_EQ(ask(readState, ""), s.state) << s.control;
    }
    // Data after the fixed part is accepted and ignored.
    EXPECT_EQ(ask("05 00 04 00 0A 00 00 00", "05 00 00 00 02 00 00 00 AA BB"), "00 00 00 00");
    // The loop ended in state 0F, so RUN here shows that the control with the extra data really
    // took effect.
    EXPECT_EQ(endpoint.GetRixState(), RIXSTATE_RUN);
}

TEST(RixEndpoint, IndicationsReadEveryField) {
    // The three payloads are the same bytes that RequestFrames expects from the sending side, so
    // the two tests together hold sender and receiver to one layout. The frames go to one endpoint
    // and the log keeps their order.
    RecordingEndpoint endpoint;
    endpoint.receive(frame(ownHex, peerHex, "03 00 04 00 0E 00 00 00", "20 40 00 00 10 00 00 00 02 00 00 00 AA BB"));
    endpoint.receive(frame(ownHex, peerHex, "09 00 04 00 13 00 00 00",
                           "05 F0 00 00 07 00 00 00 40 00 00 00 03 00 00 00 78 79 7A"));
    endpoint.receive(frame(ownHex, peerHex, "06 00 04 00 28 00 00 00",
                           "20 40 00 00 08 00 00 00 04 00 00 00 04 00 00 00 10 27 00 00 A0 86 01 00 "
                           "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"));
    EXPECT_EQ(endpoint.log, (std::vector<std::string>{"write 4020 10 2 AA BB", "readwrite F005 7 64 3 78 79 7A",
                                                       "add 4020 8 4 4 10000 100000 15"}));
}

TEST(RixEndpoint, ShortRequestsAreAnswered1797AndNotRead) {
    // 1797 is 0x705, written 05 07 00 00. In the wrapping case the write length is 0xFFFFFFF0, and
    // adding the 16 fixed bytes gives 0 in 32 bits, which would pass a plain check of the sum. The
    // notification request has one byte less than its 40. Notifications get no answer even when
    // they are malformed.
    struct Case {
        const char* request[2];
        const char* response[2];
    } cases[] = {
        // Write declaring 100 data bytes with 2 received.
        {{"03 00 04 00 0E 00 00 00", "20 40 00 00 00 00 00 00 64 00 00 00 AA BB"},
         {"03 00 05 00 04 00 00 00", "05 07 00 00"}},
        {{"02 00 04 00 08 00 00 00", "20 40 00 00 00 00 00 00"}, {"02 00 05 00 08 00 00 00", "05 07 00 00 00 00 00 00"}},
        {{"05 00 04 00 08 00 00 00", "05 00 00 00 FF FF FF FF"}, {"05 00 05 00 04 00 00 00", "05 07 00 00"}},
        {{"05 00 04 00 04 00 00 00", "05 00 00 00"}, {"05 00 05 00 04 00 00 00", "05 07 00 00"}},
        // A write length that wraps a 32-bit sum to the bytes received.
        {{"09 00 04 00 10 00 00 00", "05 F0 00 00 00 00 00 00 00 00 00 00 F0 FF FF FF"},
         {"09 00 05 00 08 00 00 00", "05 07 00 00 00 00 00 00"}},
        {{"06 00 04 00 27 00 00 00", "20 40 00 00 08 00 00 00 04 00 00 00 04 00 00 00 10 27 00 00 A0 86 01 00 "
                                     "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E"},
         {"06 00 05 00 08 00 00 00", "05 07 00 00 00 00 00 00"}},
        {{"07 00 04 00 00 00 00 00", ""}, {"07 00 05 00 04 00 00 00", "05 07 00 00"}},
        {{"08 00 04 00 04 00 00 00", "0A 00 00 00"}, {nullptr, nullptr}},
        {{"08 00 04 00 02 00 00 00", "00 00"}, {nullptr, nullptr}},
    };
    for (const Case& c : cases) {
        RecordingEndpoint endpoint;
        endpoint.receive(frame(ownHex, peerHex, c.request[0], c.request[1]));
        // An empty log shows that the length check comes before the virtual indication is called,
        // so an override does not see a payload shorter than it claims.
        EXPECT_TRUE(endpoint.log.empty()) << c.request[0];
        if (c.response[0] == nullptr) {
            EXPECT_TRUE(endpoint.sent.empty()) << c.request[0];
            continue;
        }
        ASSERT_EQ(endpoint.sent.size(), 1u) << c.request[0];
        EXPECT_EQ(hexOf(endpoint.sent[0]), hexOf(frame(peerHex, ownHex, c.response[0], c.response[1])))
            << c.request[0];
    }
}

TEST(RixEndpoint, Confirmations) {
    // Three sources decide the result. A nonzero header error wins: the state case has result 0 in
    // its payload but reports 0x701, or 1793, from the header. Without one, a payload that is too
    // short or declares more data than it holds gives 1797. Otherwise the payload's own result is
    // used.
    struct Case {
        const char* response[3]; // command/flags/length, payload, header error
        const char* logged;      // null: nothing
    } cases[] = {
        {{"01 00 05 00 18 00 00 00", "00 00 00 00 02 01 03 00 4B 65 72 6E 65 6C 00 00 00 00 00 00 00 00 00 00"},
         "info 0 Kernel 30102"},
        {{"02 00 05 00 0B 00 00 00", "00 00 00 00 03 00 00 00 61 62 63"}, "read 0 3 61 62 63 peer"},
        {{"03 00 05 00 04 00 00 00", "01 07 00 00"}, "write 1793"},
        {{"04 00 05 00 08 00 00 00", "00 00 00 00 05 00 02 01"}, "state 0 5 258"},
        {{"05 00 05 00 04 00 00 00", "00 00 00 00"}, "control 0"},
        {{"06 00 05 00 08 00 00 00", "00 00 00 00 2A 00 00 00"}, "add 0 42"},
        {{"07 00 05 00 04 00 00 00", "14 07 00 00"}, "del 1812"},
        {{"08 00 05 00 04 00 00 00", "00 00 00 00"}, "notify 0"},
        {{"09 00 05 00 0A 00 00 00", "00 00 00 00 02 00 00 00 01 02"}, "readwrite 0 2 01 02"},
        // A header error is the result; the payload is not read.
        {{"09 00 05 00 00 00 00 00", "", "45 07 00 00"}, "readwrite 1861 0 -"},
        {{"02 00 05 00 00 00 00 00", "", "0E 00 00 00"}, "read 14 0 - peer"},
        {{"04 00 05 00 04 00 00 00", "00 00 00 00", "01 07 00 00"}, "state 1793 0 0"},
        // Payloads that do not add up reach the requester as 1797.
        {{"02 00 05 00 0B 00 00 00", "00 00 00 00 0A 00 00 00 61 62 63"}, "read 1797 0 - peer"},
        {{"09 00 05 00 08 00 00 00", "00 00 00 00 F8 FF FF FF"}, "readwrite 1797 0 -"},
        {{"04 00 05 00 04 00 00 00", "00 00 00 00"}, "state 1797 0 0"},
        {{"01 00 05 00 17 00 00 00", "00 00 00 00 02 01 03 00 4B 65 72 6E 65 6C 00 00 00 00 00 00 00 00 00"},
         "info 1797 - 0"},
        {{"03 00 05 00 00 00 00 00", ""}, "write 1797"},
        {{"0A 00 05 00 04 00 00 00", "00 00 00 00"}, nullptr},
    };
    for (const Case& c : cases) {
        RecordingEndpoint endpoint;
        // The last case has an unknown command. It is routed as a confirmation by its flags, yet
        // calls no handler.
        EXPECT_EQ(endpoint.receive(frame(ownHex, peerHex, c.response[0], c.response[1],
                                         c.response[2] ? c.response[2] : "00 00 00 00")),
                  CRix::Routed::Confirmation);
        // A response must not be answered, not even a malformed one, or two endpoints could keep
        // replying to each other.
        EXPECT_TRUE(endpoint.sent.empty());
        EXPECT_EQ(endpoint.log, c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{})
            << c.response[0];
    }
}

TEST(RixEndpoint, FramesThatDoNotAddUpAreRefusedUnread) {
    const Bytes whole = frame(ownHex, peerHex, "03 00 04 00 0E 00 00 00", "20 40 00 00 10 00 00 00 02 00 00 00 AA BB");
    // The whole frame is 32 + 14 = 46 bytes. Cuts below 32 lack part of the header; later ones
    // have a complete header whose data length no longer matches the bytes received.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        RecordingEndpoint endpoint;
        EXPECT_EQ(endpoint.receive(Bytes(whole.begin(), whole.begin() + cut)), CRix::Routed::Refused) << cut;
        EXPECT_TRUE(endpoint.sent.empty() && endpoint.log.empty()) << cut;
    }
    Bytes longer = whole;
    // One byte too many is refused as well, so the declared length has to match exactly and not
    // just fit.
    longer.push_back(0);
    RecordingEndpoint endpoint;
    EXPECT_EQ(endpoint.receive(longer), CRix::Routed::Refused);

    // Without the Rix flag the port's own handling answers with error 11.
    EXPECT_EQ(endpoint.receive(frame(ownHex, peerHex, "03 00 00 00 02 00 00 00", "AA BB")), CRix::Routed::NotRix);
    // The same endpoint took the refused frame before, so a count of one also confirms that the
    // refusal sent nothing. The answer has the response flag, no data and the invoke id of the
    // request.
    ASSERT_EQ(endpoint.sent.size(), 1u);
    EXPECT_EQ(hexOf(endpoint.sent[0]), hexOf(frame(peerHex, ownHex, "03 00 01 00 00 00 00 00", "", "0B 00 00 00")));
    EXPECT_TRUE(endpoint.log.empty());
}

TEST(RixNotificationStream, LayoutOfStampsAndSamples) {
    // Two stamps: the first without samples, the second with a 2-byte and an empty sample.
    const char* stream = "02 00 00 00 "
                         "01 00 00 00 00 00 D0 01 00 00 00 00 "
                         "02 00 00 00 00 00 D0 01 02 00 00 00 "
                         "07 00 00 00 02 00 00 00 41 42 "
                         "09 00 00 00 00 00 00 00";
    RecordingEndpoint endpoint;
    // The stream has 4 bytes for the stamp count, 12 for each of two stamp heads, 10 for the first
    // sample and 8 for the empty one: 46, hex 2E. With its own length field the payload is 50
    // bytes, hex 32.
    endpoint.receive(frame(ownHex, peerHex, "08 00 04 00 32 00 00 00", (std::string("2E 00 00 00 ") + stream).c_str()));
    // The first stamp has no samples and leaves no line. The empty sample ends in a space because
    // its data is non-null with length 0.
    EXPECT_EQ(endpoint.log, (std::vector<std::string>{"sample 01D0000000000002 7 41 42", "sample 01D0000000000002 9 ",
                                                       "stream 0"}));
    EXPECT_TRUE(endpoint.sent.empty()); // never answered

    // Every cut of the stream is refused before any sample is delivered.
    const Bytes bytes = hex(stream);
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        // The walk gets a copy holding just the first cut bytes, not a pointer into the full
        // stream.
        ExactBuffer part(Bytes(bytes.begin(), bytes.begin() + cut));
        size_t visited = 0;
        EXPECT_EQ(RixNotificationStreamWalk(part.data.get(), uint32_t(cut), [&](const RixNotificationSample&) {
                      ++visited;
                  }),
                  uint32_t(RIXERR_INVALIDSIZE))
            << cut;
        // The whole stream has to be checked before the first callback. With only the last byte
        // cut off, the sample with handle 7 is still complete and would otherwise be delivered
        // from a stream that is then refused.
        EXPECT_EQ(visited, 0u) << cut;
    }
    // Counts far beyond the bytes end the walk at once.
    ExactBuffer many(hex("FF FF FF FF 00 00 00 00 00 00 00 00 FF FF FF FF"));
    EXPECT_EQ(RixNotificationStreamWalk(many.data.get(), 16, [](const RixNotificationSample&) {}),
              uint32_t(RIXERR_INVALIDSIZE));
}

TEST(RixCommands, StateAndTransmissionModeNames) {
    EXPECT_STREQ(RixStateName(0), "INVALID");
    EXPECT_STREQ(RixStateName(9), "POWERFAILURE");
    EXPECT_STREQ(RixStateName(15), "CONFIG");
    EXPECT_STREQ(RixStateName(16), "RECONFIG");
    // Numbers past the end of a table give null, which a caller has to check before printing. A
    // gap inside the table, such as mode 7 below, gives an empty string instead.
    EXPECT_EQ(RixStateName(17), nullptr);
    EXPECT_STREQ(RixTransModeName(0), "NOTRANS");
    EXPECT_STREQ(RixTransModeName(4), "SERVERONCHANGE");
    EXPECT_STREQ(RixTransModeName(7), "");
    EXPECT_STREQ(RixTransModeName(10), "CLIENT1REQ");
    EXPECT_EQ(RixTransModeName(11), nullptr);
}

TEST(RixReqMap, InvokeIdsSkipZero) {
    auto* record = reinterpret_cast<RixPendingRecord*>(&recordTag);
    // The constructor argument is the first id to be handed out. Starting two below the wrap
    // reaches it with the third Add.
    CRixReqMap map(0xFFFFFFFE);
    EXPECT_EQ(map.Add(record), 0xFFFFFFFEu);
    EXPECT_EQ(map.Add(record), 0xFFFFFFFFu);
    EXPECT_EQ(map.Add(record), 1u); // 0 is never handed out
    EXPECT_EQ(map.Find(1), record);
    EXPECT_EQ(map.Find(0), nullptr);
    map.Remove(0xFFFFFFFE);
    EXPECT_EQ(map.Find(0xFFFFFFFE), nullptr);
    // Three were added and one removed. The same pointer under several ids counts as separate
    // entries.
    EXPECT_EQ(map.Count(), 2u);
    // The freed id is not reused; numbering goes on after 1. A late answer to the removed request
    // therefore does not meet this new one.
    EXPECT_EQ(map.Add(record), 2u);

    CRixReqMap fromZero(0);
    EXPECT_EQ(fromZero.Add(record), 1u);
}

TEST(RixEndpoint, RequestsFromTwoThreads) {
    CaptureEndpoint endpoint;
    const LumAddr peer = peerAddr();
    constexpr int perThread = 200;
    // Both threads use the invoke ids 1 to 200, and the group tells their requests apart. Each
    // passes the address of its own local value as the four data bytes.
    auto sendMany = [&](uint32_t group) {
        for (int i = 0; i < perThread; ++i) {
            const uint32_t value = uint32_t(i);
            EXPECT_EQ(endpoint.RixWriteRequest(&peer, uint32_t(i + 1), group, 0, 4, &value), 0u);
        }
    };
    std::thread a(sendMany, 1), b(sendMany, 2);
    a.join();
    b.join();
    ASSERT_EQ(endpoint.sentCount(), size_t(2 * perThread));
    // The threads interleave freely, so no order is expected. Each captured frame only has to be
    // consistent in itself, which it would not be if two sends shared a buffer. Reading sent
    // directly is fine here because both threads have been joined.
    for (const Bytes& sent : endpoint.sent)
        EXPECT_EQ(LumFrameCheck(sent.data(), sent.size()), 0u);
}
