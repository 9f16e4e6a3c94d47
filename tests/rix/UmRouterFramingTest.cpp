// The router connection's message parser: prefixes and bodies cut anywhere
// by the receive chunks, and the messages that give the connection up.
#include "RixFixture.h"

#include "rix/lum/UmMessage.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

// A frame to port 0x1234 of 5.6.7.8.1.1 from port 0x8001 of the same node,
// command 2, flags 0x0004, data length 8, invoke id 0x11.
const char* const frameHeaderHex = "05 06 07 08 01 01 34 12 05 06 07 08 01 01 01 80 "
                                   "02 00 04 00 08 00 00 00 00 00 00 00 11 00 00 00";

// Feeds the chunks, each in a heap block of its exact size, and lists what
// the parser answered: "frame 40", "0x1001 4", "bad", with "more" when a
// chunk ends inside a message.
std::vector<std::string> feed(CUmMessageParser& parser, const std::vector<std::string>& chunks) {
    std::vector<std::string> seen;
    for (const std::string& chunk : chunks) {
        ExactBuffer bytes(hex(chunk));
        const uint8_t* at = bytes.data.get();
        uint32_t left = static_cast<uint32_t>(bytes.size);
        for (;;) {
            UmParse step = parser.Next(&at, &left);
            if (step == UmParse::needMore) {
                seen.push_back("more");
                break;
            }
            if (step == UmParse::bad) {
                seen.push_back("bad");
                break;
            }
            char text[32];
            std::snprintf(text, sizeof text, parser.Kind() == 0 ? "frame %u" : "0x%X %u",
                          parser.Kind() == 0 ? parser.BodyLength() : parser.Kind(), parser.BodyLength());
            seen.push_back(text);
        }
    }
    return seen;
}

} // namespace

TEST(UmRouterFraming, CollectsMessagesAcrossChunks) {
    const std::string data = "01 02 03 04 05 06 07 08";
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        std::vector<std::string> seen;
    };
    const Case cases[] = {
        {"prefix cut after 4 bytes, frame over three chunks",
         {"00 00 28 00", std::string("00 00 ") + frameHeaderHex + " 01 02 03", "04 05 06 07 08"},
         {"more", "more", "frame 40", "more"}},
        {"two messages and the start of a third in one chunk",
         {std::string("01 10 04 00 00 00 01 00 00 00 00 00 28 00 00 00 ") + frameHeaderHex + data + " 03 10",
          "04 00 00 00 01 00 00 00"},
         {"0x1001 4", "frame 40", "more", "0x1003 4", "more"}},
        {"port connect answer and local net id answer",
         {"00 10 08 00 00 00 05 06 07 08 01 01 34 12 02 10 06 00 00 00 05 06 07 08 01 01"},
         {"0x1000 8", "0x1002 6", "more"}},
    };
    for (const Case& c : cases) {
        CUmMessageParser parser;
        EXPECT_EQ(feed(parser, c.chunks), c.seen) << c.what;
    }
}

TEST(UmRouterFraming, RefusesLengthsThatDoNotAddUp) {
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
        std::vector<std::string> seen;
    };
    const Case cases[] = {
        {"router state with body length 6", {"01 10 06 00 00 00 01 00 00 00 00 00"}, {"bad"}},
        {"port connect answer with body length 2", {"00 10 02 00 00 00 34 12"}, {"bad"}},
        {"a kind the router never sends", {"04 10 04 00 00 00 01 00 00 00"}, {"bad"}},
        {"frame body shorter than a header", {"00 00 1F 00 00 00 00"}, {"bad"}},
        {"empty frame body", {"00 00 00 00 00 00"}, {"bad"}},
        {"header data length one more than the body holds",
         {"00 00 28 00 00 00 05 06 07 08 01 01 34 12 05 06 07 08 01 01 01 80 02 00 04 00 09 00 00 00 "
          "00 00 00 00 11 00 00 00"},
         {"bad"}},
        {"header data length one less", {"00 00 28 00 00 00 05 06 07 08 01 01 34 12 05 06 07 08 01 01 01 80 02 00 "
                                         "04 00 07 00 00 00 00 00 00 00 11 00 00 00"},
         {"bad"}},
        {"body above 16 MiB + 32", {"00 00 21 00 00 01"}, {"bad"}},
        {"body of exactly 16 MiB + 32 is waited for", {"00 00 20 00 00 01"}, {"more"}},
    };
    for (const Case& c : cases) {
        CUmMessageParser parser;
        EXPECT_EQ(feed(parser, c.chunks), c.seen) << c.what;
    }

    // A wrong header is refused as soon as the header is whole, before the
    // rest of the body is waited for.
    CUmMessageParser parser;
    EXPECT_EQ(feed(parser, {"00 00 28 00 00 00 05 06 07 08 01 01 34 12 05 06 07 08 01 01 01 80 02 00 04 00 09 00 00 "
                            "00 00 00 00 00 11 00",
                            "00 00"}),
              (std::vector<std::string>{"more", "bad"}));
}

TEST(UmRouterFraming, StartsOverAfterARefusal) {
    CUmMessageParser parser;
    EXPECT_EQ(feed(parser, {"09 00 04 00 00 00", "01 10 04 00 00 00 00 00 00 00"}),
              (std::vector<std::string>{"bad", "0x1001 4", "more"}));
}

TEST(UmRouterFraming, CollectsABodyLargerThanTheFirstBuffer) {
    // 70000 data bytes pass the collector's first 65535 bytes.
    const uint32_t dataLength = 70000;
    Bytes message = hex("00 00 90 11 01 00");
    Bytes header = hex(frameHeaderHex);
    std::memcpy(header.data() + 20, &dataLength, 4);
    message.insert(message.end(), header.begin(), header.end());
    for (uint32_t i = 0; i < dataLength; ++i)
        message.push_back(uint8_t(i * 7));
    CUmMessageParser parser;
    const uint8_t* at = message.data();
    uint32_t left = static_cast<uint32_t>(message.size());
    ASSERT_EQ(parser.Next(&at, &left), UmParse::message);
    EXPECT_EQ(left, 0u);
    ASSERT_EQ(parser.BodyLength(), 70032u);
    EXPECT_EQ(Bytes(parser.Body(), parser.Body() + 70032), Bytes(message.begin() + 6, message.end()));
}
