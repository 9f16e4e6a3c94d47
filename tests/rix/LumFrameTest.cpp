// Lum net ids and addresses: the accepted and refused text forms, printing,
// local and host-relative ids, ordering, and the frame length check.
#include "RixFixture.h"

#include "rix/lum/LumFrame.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

// Reads the six bytes straight from the id, so the parsing tests do not lean on the printing
// function.
std::string bytesOf(const LumNetId& id) { return hexOf(Bytes(id.b, id.b + 6)); }

// The id is filled with 0xEE before the call. A parser that left a byte alone on refused text
// would then show EE instead of a chance zero.
LumNetId idOf(const char* text) {
    LumNetId id;
    std::memset(&id, 0xEE, sizeof id);
    LumNetIdFromString(id, text);
    return id;
}

// The longest dotted form is six three-digit numbers and five dots, 23 characters, so 32 bytes
// never cut the text.
std::string printed(const LumNetId& id) {
    char buffer[32];
    LumNetIdToString(id, buffer, sizeof buffer);
    return buffer;
}

} // namespace

TEST(LumNetId, ParsesTheDottedAndTheBracketedForm) {
    struct Case {
        const char* text;
        // Numbers outside a byte are cut, not refused: 300 is 0x12C and leaves 2C, -1 leaves FF,
        // -2 leaves FE, 258 is 0x102 and leaves 02, and 4294967297 is 2^32 + 1 and leaves 01.
        const char* bytes;
    } cases[] = {
        {"5.12.34.56.1.1", "05 0C 22 38 01 01"},
        {"1.2.3.4.300.6", "01 02 03 04 2C 06"},     // low 8 bits
        {"-1.0.0.0.1.1", "FF 00 00 00 01 01"},
        {" 1.\t2.+3.4.5.6", "01 02 03 04 05 06"},   // white space and sign before a number
        {"1.2.3.4.5.6 trailing", "01 02 03 04 05 06"},
        {"[10.0.0.1].1.1", "00 00 00 00 01 01"},   // host-relative: the host part is dropped
        {"[1.2.3.4].-2.258", "00 00 00 00 FE 02"},
        {"4294967297.0.0.0.0.0", "01 00 00 00 00 00"}, // wraps, low 8 bits kept
        // Refused: all zero.
        {"", "00 00 00 00 00 00"},
        {"1.2.3.4.5", "00 00 00 00 00 00"},
        {"1 .2.3.4.5.6", "00 00 00 00 00 00"},
        {"1.2.3.4.5.x", "00 00 00 00 00 00"},
        {"[1.2.3.4].5", "00 00 00 00 00 00"},
        {"[1.2.3.4.5.6", "00 00 00 00 00 00"},
        {"-.1.2.3.4.5", "00 00 00 00 00 00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bytesOf(idOf(c.text)), c.bytes) << c.text;
    // Null text counts as refused text. The 0xEE fill shows that the zeros come from the call.
    LumNetId id;
    std::memset(&id, 0xEE, sizeof id);
    LumNetIdFromString(id, nullptr);
    EXPECT_EQ(bytesOf(id), "00 00 00 00 00 00");
}

TEST(LumNetId, ParsesWideText) {
    LumNetId id;
    LumNetIdFromStringW(id, L"5.12.34.56.1.1");
    EXPECT_EQ(bytesOf(id), "05 0C 22 38 01 01");
    LumNetIdFromStringW(id, L"[10.0.0.1].3.4");
    EXPECT_EQ(bytesOf(id), "00 00 00 00 03 04");
    // The id still holds 3.4 in its last two bytes from the parse before, so refused text has to
    // overwrite the whole id with zeros.
    LumNetIdFromStringW(id, L"1.2.3");
    EXPECT_EQ(bytesOf(id), "00 00 00 00 00 00");
}

TEST(LumNetId, PrintsPlainAndHostRelative) {
    const uint8_t host[4] = {192, 168, 0, 7};
    char buffer[32];
    EXPECT_EQ(printed(idOf("5.12.34.56.1.1")), "5.12.34.56.1.1");
    EXPECT_EQ(printed(idOf("255.255.255.255.255.255")), "255.255.255.255.255.255");

    const LumNetId relative = idOf("[10.0.0.1].1.1");
    EXPECT_TRUE(LumNetIdIsRelative(relative));
    // The answer counts characters without the terminator: 13 for the bracketed host and 4 for
    // ".1.1" make 17.
    EXPECT_EQ(LumNetIdToStringEx(relative, buffer, sizeof buffer, host), 17);
    EXPECT_STREQ(buffer, "[192.168.0.7].1.1");
    EXPECT_EQ(printed(relative), "0.0.0.0.1.1");

    // Four zero host bytes alone do not make an id relative. Here the fifth byte is zero too, so
    // the host argument is ignored and the plain form comes out.
    const LumNetId notRelative = idOf("0.0.0.0.0.1");
    EXPECT_FALSE(LumNetIdIsRelative(notRelative));
    LumNetIdToStringEx(notRelative, buffer, sizeof buffer, host);
    EXPECT_STREQ(buffer, "0.0.0.0.0.1");

    // A short buffer gets the cut text; the answer is the whole length.
    char small[5];
    // Five bytes hold four characters and the terminator, so "5.12" remains of a 14-character
    // text. A caller detects the cut by comparing the answer with its buffer size.
    EXPECT_EQ(LumNetIdToString(idOf("5.12.34.56.1.1"), small, sizeof small), 14);
    EXPECT_STREQ(small, "5.12");
}

TEST(LumNetId, LocalIndexAndBase) {
    LumNetId id = idOf("127.254.0.7.1.1");
    EXPECT_TRUE(LumNetIdIsLocal(id));
    // The values fit an index in the low two bits of the fourth byte: 7 is 4 + 3, setting 2 gives
    // 4 + 2 = 6, and the base is 4.
    EXPECT_EQ(LumNetIdGetLocalIndex(id), 3);
    EXPECT_TRUE(LumNetIdSetLocalIndex(id, 2));
    EXPECT_EQ(printed(id), "127.254.0.6.1.1");
    // A refused index must leave the id as it was, which the next line checks.
    EXPECT_FALSE(LumNetIdSetLocalIndex(id, -1));
    EXPECT_EQ(printed(id), "127.254.0.6.1.1");
    EXPECT_EQ(printed(LumNetIdBase(id)), "127.254.0.4.1.1");

    // The second byte is 0 instead of 254, so the id is not local: its index is -1, setting one
    // fails, and its base is the id itself.
    LumNetId other = idOf("127.0.0.7.1.1");
    EXPECT_FALSE(LumNetIdIsLocal(other));
    EXPECT_EQ(LumNetIdGetLocalIndex(other), -1);
    EXPECT_FALSE(LumNetIdSetLocalIndex(other, 1));
    EXPECT_EQ(printed(other), "127.0.0.7.1.1");
    EXPECT_EQ(printed(LumNetIdBase(other)), "127.0.0.7.1.1");
}

TEST(LumNetId, HostPartOperations) {
    const uint8_t host[4] = {10, 0, 0, 9};
    const uint8_t otherHost[4] = {10, 0, 0, 8};
    LumNetId id = idOf("10.0.0.9.1.1");
    // The host part is cleared only if it equals the given host. Here 9 and 8 differ in the last
    // byte, so the id stays absolute.
    EXPECT_FALSE(LumNetIdMakeRelative(id, otherHost));
    EXPECT_EQ(printed(id), "10.0.0.9.1.1");
    EXPECT_TRUE(LumNetIdMakeRelative(id, host));
    EXPECT_EQ(printed(id), "0.0.0.0.1.1");
    // Resolving returns a completed copy and leaves its argument relative, while
    // LumNetIdMakeAbsolute below changes the id in place.
    EXPECT_EQ(printed(LumNetIdResolve(id, host)), "10.0.0.9.1.1");
    EXPECT_EQ(printed(id), "0.0.0.0.1.1");
    LumNetIdMakeAbsolute(id, host);
    EXPECT_EQ(printed(id), "10.0.0.9.1.1");

    LumNetId incomplete = idOf("0.0.0.0.0.1"); // not host-relative: left alone
    LumNetIdMakeAbsolute(incomplete, host);
    EXPECT_EQ(printed(incomplete), "0.0.0.0.0.1");
    EXPECT_FALSE(LumNetIdIsComplete(incomplete));
    EXPECT_TRUE(LumNetIdIsComplete(idOf("1.2.3.4.5.6")));

    LumNetIdClearHost(id);
    EXPECT_EQ(printed(id), "0.0.0.0.1.1");
    // The expected value is the third byte modulo the table size, 45 % 19 = 7. A size of 0 gives 0
    // instead of a division by zero.
    EXPECT_EQ(LumNetIdHash(idOf("1.2.45.4.5.6"), 19), 45u % 19);
    EXPECT_EQ(LumNetIdHash(idOf("1.2.45.4.5.6"), 0), 0u);
}

TEST(LumNetId, OrdersBytewiseFromTheFirstByte) {
    EXPECT_TRUE(LumNetIdLess(idOf("0.255.255.255.255.255"), idOf("1.0.0.0.0.0")));
    EXPECT_TRUE(LumNetIdGreater(idOf("1.2.3.4.5.7"), idOf("1.2.3.4.5.6")));
    // The fifth byte decides, 4 against 5, before the larger last byte 255 is looked at.
    EXPECT_TRUE(LumNetIdLess(idOf("1.2.3.4.4.255"), idOf("1.2.3.4.5.0")));
    EXPECT_FALSE(LumNetIdLess(idOf("1.2.3.4.5.6"), idOf("1.2.3.4.5.6")));
    EXPECT_TRUE(LumNetIdEqual(idOf("1.2.3.4.5.6"), idOf("1.2.3.4.5.6")));
    EXPECT_TRUE(LumNetIdNotEqual(idOf("1.2.3.4.5.6"), idOf("1.2.3.4.5.5")));
}

TEST(LumAddr, OrdersAsASignedLittleEndianWord) {
    LumAddr high, low;
    // The port fills the top two bytes of the 64-bit word, so 0x8000 sets bit 63 and makes the
    // whole word negative.
    LumAddrFromString(high, "0.0.0.0.0.1", 0x8000); // sign bit: below every port under 0x8000
    LumAddrFromString(low, "255.255.255.255.255.255", 1);
    EXPECT_TRUE(LumAddrLess(high, low));
    EXPECT_TRUE(LumAddrGreater(low, high));

    // Equal ports: b5 decides before b0.
    LumAddr a, b;
    // The byte next to the port weighs most, so 1 against 2 decides although 9 is above 0 in the
    // first byte. Net ids alone would order these two the other way round.
    LumAddrFromString(a, "9.0.0.0.0.1", 7);
    LumAddrFromString(b, "0.0.0.0.0.2", 7);
    EXPECT_TRUE(LumAddrLess(a, b));
    EXPECT_FALSE(LumAddrLess(b, a));

    LumAddr c;
    LumAddrSet(c, a.netId, 7);
    EXPECT_TRUE(LumAddrEqual(a, c));
    EXPECT_TRUE(LumAddrNotEqual(a, b));
    // Compares the raw memory: six id bytes, then port 7 in little-endian order, with no padding
    // between them.
    EXPECT_EQ(hexOf(Bytes(reinterpret_cast<uint8_t*>(&c), reinterpret_cast<uint8_t*>(&c) + 8)),
              "09 00 00 00 00 01 07 00");
    LumAddrClear(c);
    EXPECT_EQ(hexOf(Bytes(reinterpret_cast<uint8_t*>(&c), reinterpret_cast<uint8_t*>(&c) + 8)),
              "00 00 00 00 00 00 00 00");
}

TEST(LumFrame, LengthMustMatchTheBytesReceived) {
    // The header is 32 bytes: two addresses of 8, command, flags, data length 3, error and invoke
    // id. With three data bytes the whole frame has 35.
    const Bytes header = hex(std::string(peerHex) + ownHex + "02 00 04 00 03 00 00 00 00 00 00 00 01 00 00 00");
    Bytes whole = header;
    whole.insert(whole.end(), {1, 2, 3});
    EXPECT_EQ(LumFrameCheck(ExactBuffer(whole).data.get(), whole.size()), 0u);
    // Cuts below 32 bytes end inside the header. Cuts of 32 to 34 hold the whole header but not
    // the three data bytes it claims.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        const Bytes part(whole.begin(), whole.begin() + cut);
        ExactBuffer buffer(part);
        EXPECT_EQ(LumFrameCheck(buffer.data.get(), part.size()), LUM_ERR_BAD_LENGTH) << cut;
    }
    Bytes longer = whole;
    longer.push_back(0);
    EXPECT_EQ(LumFrameCheck(ExactBuffer(longer).data.get(), longer.size()), LUM_ERR_BAD_LENGTH);
    // A data length near 2^32 does not wrap the sum.
    Bytes huge = hex(std::string(peerHex) + ownHex + "02 00 04 00 E0 FF FF FF 00 00 00 00 01 00 00 00");
    // The data length is 0xFFFFFFE0. With the 32 header bytes that is exactly 2^32, which 32-bit
    // arithmetic would turn into 0.
    EXPECT_EQ(LumFrameCheck(ExactBuffer(huge).data.get(), huge.size()), LUM_ERR_BAD_LENGTH);
    // A null pointer is refused although the given size would cover a header.
    EXPECT_EQ(LumFrameCheck(nullptr, 32), LUM_ERR_BAD_LENGTH);
}
