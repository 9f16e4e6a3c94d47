// The Lum port base: the default answer to unhandled frames, frame copies
// and answers, headers, and the port name.
#include "RixFixture.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

// A request from the peer to us: command 0x0102, flags 0x0004, invoke id 9.
Bytes requestFrame(uint32_t dataLength, const char* error = "00 00 00 00") {
    // Only the low two bytes of the length go into the header, so dataLength must stay below 65536
    // to agree with the data appended below.
    const uint8_t n[4] = {uint8_t(dataLength), uint8_t(dataLength >> 8), 0, 0};
    // The target address comes first, then the source. The error is spliced in as hex text, so it
    // must spell four bytes in little-endian order.
    Bytes frame = hex(std::string(ownHex) + peerHex + "02 01 04 00" + hexOf(Bytes(n, n + 4)) + error + "09 00 00 00");
    // The data counts up from 0, so a shifted or missing byte shows in a comparison.
    for (uint32_t i = 0; i < dataLength; ++i)
        frame.push_back(uint8_t(i));
    return frame;
}

// Returns the frame to the port it came from at the end of the scope, also when an ASSERT leaves
// the test early. The port is held by reference and must outlive this object.
struct OwnedFrame {
    OwnedFrame(CLumPort& port, LumHeader* frame) : port(port), frame(frame) {}
    ~OwnedFrame() {
        // An allocation that failed leaves null here, and there is nothing to give back.
        if (frame != nullptr)
            port.FreeFrame(frame);
    }
    // The caller names the size because the data length in the header may cover bytes that were
    // never filled. The size must not pass what was allocated.
    Bytes bytes(size_t size) const {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(frame);
        return Bytes(p, p + size);
    }
    CLumPort& port;
    LumHeader* frame;
};

} // namespace

TEST(LumPort, UnhandledFrameIsAnsweredWithError11) {
    CapturePort port;
    ExactBuffer request(requestFrame(100));
    port.OnReceiveFrame(const_cast<LumHeader*>(request.frame()));
    ASSERT_EQ(port.sent.size(), 1u);
    // The answer is a bare header. The addresses are swapped, the flags go from 4 to 5, the 100
    // data bytes are dropped with the length set to 0, and command and invoke id stay so that the
    // sender can match it.
    EXPECT_EQ(hexOf(port.sent[0]),
              hexOf(hex(std::string(peerHex) + ownHex + "02 01 05 00 00 00 00 00 0B 00 00 00 09 00 00 00")));

    // A frame that already carries 11 gets no answer, so two ports never ping-pong.
    ExactBuffer answered(requestFrame(0, "0B 00 00 00"));
    port.OnReceiveFrame(const_cast<LumHeader*>(answered.frame()));
    EXPECT_EQ(port.sent.size(), 1u);
}

TEST(LumPort, ReplyErrorAnswersInPlaceKeepingTheData) {
    CapturePort port;
    Bytes request = requestFrame(2);
    // The call rewrites the given frame, so the request must be writable. Unlike the default
    // answer it keeps length 2 and the data 00 01.
    port.ReplyError(reinterpret_cast<LumHeader*>(request.data()), 0x745);
    ASSERT_EQ(port.sent.size(), 1u);
    EXPECT_EQ(hexOf(port.sent[0]),
              hexOf(hex(std::string(peerHex) + ownHex + "02 01 05 00 02 00 00 00 45 07 00 00 09 00 00 00 00 01")));
}

TEST(LumPort, CopiesFramesToTheAskedSize) {
    CapturePort port;
    const Bytes source = requestFrame(8); // 40 bytes
    const LumHeader* src = reinterpret_cast<const LumHeader*>(source.data());

    // The data length follows the asked size and not the source: 36 - 32 = 4.
    OwnedFrame shorter(port, port.CopyFrame(src, 36));
    ASSERT_NE(shorter.frame, nullptr);
    EXPECT_EQ(shorter.frame->dataLength, 4u);
    Bytes expected(source.begin(), source.begin() + 36);
    // Byte 20 is the low byte of the data length, behind two 8-byte addresses, the command and the
    // flags.
    expected[20] = 4;
    EXPECT_EQ(shorter.bytes(36), expected);

    // Asking for more than the source has gives data length 64 - 32 = 32, though only 8 data bytes
    // can be copied.
    OwnedFrame longer(port, port.CopyFrame(src, 64));
    ASSERT_NE(longer.frame, nullptr);
    EXPECT_EQ(longer.frame->dataLength, 32u);
    expected.assign(source.begin(), source.end());
    expected[20] = 32;
    EXPECT_EQ(longer.bytes(40), expected); // the last 24 bytes are not filled

    // Takes no size: the length comes from the source's own header, 32 + 8 = 40 bytes.
    OwnedFrame duplicate(port, port.DuplicateFrame(src));
    ASSERT_NE(duplicate.frame, nullptr);
    EXPECT_EQ(duplicate.bytes(40), source);

    // Takes over the header with data length 48 - 32 = 16. Only the 32 header bytes are compared,
    // since no data is expected to be copied.
    OwnedFrame withHeader(port, port.AllocFrameWithHeader(src, 48));
    ASSERT_NE(withHeader.frame, nullptr);
    expected.assign(source.begin(), source.begin() + 32);
    expected[20] = 16;
    EXPECT_EQ(withHeader.bytes(32), expected);

    // CopyFrameTo is given no size for the target, so the caller must provide room for the whole
    // source frame, here 40 bytes.
    Bytes target(40);
    port.CopyFrameTo(reinterpret_cast<LumHeader*>(target.data()), src);
    EXPECT_EQ(target, source);

    // Below a header nothing is allocated.
    EXPECT_EQ(port.CopyFrame(src, 31), nullptr);
    EXPECT_EQ(port.AllocFrameWithHeader(src, 0), nullptr);

    // When the allocation fails, the null has to reach the caller.
    port.failAlloc = true;
    EXPECT_EQ(port.CopyFrame(src, 40), nullptr);
    EXPECT_EQ(port.AllocResponse(src), nullptr);
}

TEST(LumPort, BuildsHeadersAndAnswers) {
    CapturePort port(801);
    // FillHeader and FillHeaderTo are given no source address and take the port's own, so it must
    // be set before them.
    port.SetAddr(ownAddr());
    LumHeader header;
    // The invoke id comes before the error in the arguments but after it in the frame: 0x701 is
    // stored as 01 07 00 00, then 0x12345678 as 78 56 34 12.
    port.FillHeader(&header, 9, 0x10, peerAddr().netId, peerAddr().port, 0x12345678, 0x701, 0x0004);
    const Bytes filled = hex(std::string(peerHex) + ownHex + "09 00 04 00 10 00 00 00 01 07 00 00 78 56 34 12");
    auto bytes = [](const LumHeader& h) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&h);
        return Bytes(p, p + sizeof h);
    };
    EXPECT_EQ(bytes(header), filled);
    LumHeader to;
    port.FillHeaderTo(&to, 9, 0x10, peerAddr(), 0x12345678, 0x701, 0x0004);
    EXPECT_EQ(bytes(to), filled);
    LumHeader full;
    // This one is a free function and needs both addresses passed in.
    FillHeaderFull(&full, 9, 0x10, peerAddr(), ownAddr(), 0x12345678, 0x701, 0x0004);
    EXPECT_EQ(bytes(full), filled);

    EXPECT_EQ(port.IsResponse(&header), 0u);
    // The response copies command, error and invoke id, swaps the addresses, sets the lowest flag
    // bit (4 becomes 5) and claims no data.
    OwnedFrame answer(port, port.AllocResponse(&header));
    ASSERT_NE(answer.frame, nullptr);
    EXPECT_EQ(hexOf(answer.bytes(32)),
              hexOf(hex(std::string(ownHex) + peerHex + "09 00 05 00 00 00 00 00 01 07 00 00 78 56 34 12")));
    EXPECT_EQ(port.IsResponse(answer.frame), 1u);
    // The response took over error 0x701 from the request, so a successful answer has to clear it.
    port.SetFrameError(answer.frame, 0);
    EXPECT_EQ(answer.frame->errorCode, 0u);

    EXPECT_TRUE(LumAddrEqual(port.GetAddr(), ownAddr()));
    EXPECT_EQ(port.GetPort(), 801);
    EXPECT_TRUE(LumNetIdEqual(port.GetNetId(), ownAddr().netId));
    EXPECT_EQ(port.IsPortOpen(), 0u);
    EXPECT_EQ(port.GetLastPortError(), 0u);
    // The base port sends nothing.
    struct BarePort : CLumPort {
        // Only these three are overridden, so the sending, kind and name checked below are the
        // base class's own.
        void OnReceiveFrame(LumHeader*) override {}
        LumHeader* AllocFrame(uint32_t) override { return nullptr; }
        void FreeFrame(LumHeader*) override {}
    } bare;
    EXPECT_EQ(bare.SendFrame(&header), 0u);
    EXPECT_EQ(bare.GetPortKind(), 0xFFFFFFFFu);
    EXPECT_STREQ(bare.GetPortName(), "");
}

TEST(LumPort, NameKeepsThirtyCharacters) {
    const std::string forty(40, 'n');
    CapturePort port(0, forty.c_str());
    EXPECT_EQ(std::string(port.GetPortName()), forty.substr(0, 30));
    // Null is refused by returning null, and the name set before stays.
    EXPECT_EQ(port.SetPortName(nullptr), nullptr);
    EXPECT_EQ(std::string(port.GetPortName()), forty.substr(0, 30));

    // The dot counts towards the 30 characters. After 29 there is no room for a dot and a letter,
    // so nothing is added. After 28 the dot and one letter fit. An empty name takes no dot, and a
    // suffix of 35 is cut to 30.
    struct Case {
        std::string name;
        std::string suffix;
        std::string result;
    } cases[] = {
        {"Rix", "Log", "Rix.Log"},
        {"", "Log", "Log"},
        {std::string(29, 'a'), "Log", std::string(29, 'a')},
        {std::string(28, 'a'), "Log", std::string(28, 'a') + ".L"},
        {"", std::string(35, 'b'), std::string(30, 'b')},
    };
    for (const Case& c : cases) {
        // Appending changes the stored name, so each row sets it afresh.
        ASSERT_STREQ(port.SetPortName(c.name.c_str()), c.name.c_str());
        EXPECT_EQ(std::string(port.AppendPortName(c.suffix.c_str())), c.result) << c.name;
    }
    EXPECT_EQ(port.AppendPortName(nullptr), nullptr);
}
