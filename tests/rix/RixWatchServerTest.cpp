// The watch server's requests by index group, through the Rix dispatch:
// answers without a symbol table, sum-up reads, answers to the server itself,
// the download's length checks and the server's own confirmations.
#include "WatchTestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

Bytes sumUp(const std::vector<std::array<uint32_t, 3>>& requests) {
    Bytes out;
    for (const auto& r : requests)
        for (uint32_t v : r)
            putU32(out, v);
    return out;
}

std::string hexOfBytes(const Bytes& b) { return hexOf(b.data(), b.size()); }

const LumAddr internalAddr{{{255, 255, 0, 0, 0, 0}}, 30};

} // namespace

TEST(WatchServerNoTable, GroupsAnswerTheirRefusals) {
    WatchTestServer s;
    struct Case {
        const char* what;
        RixAnswer answer;
        uint32_t result;
    };
    const Case cases[] = {
        {"read by handle", s.read(RIXIGRP_SYM_VALBYHND, 0x00000000, 4), 1808},
        {"version", s.read(RIXIGRP_SYM_VERSION, 0, 1), 1808},
        {"symbol upload", s.read(RIXIGRP_SYM_UPLOAD, 0, 100), 1808},
        {"upload info", s.read(RIXIGRP_SYM_UPLOADINFO, 0, 8), 1808},
        {"type upload", s.read(RIXIGRP_SYM_DT_UPLOAD, 0, 100), 1808},
        {"upload info 2", s.read(RIXIGRP_SYM_UPLOADINFO2, 0, 64), 1808},
        {"address by handle", s.read(RIXIGRP_SYM_ADDRBYHND, 0, 8), 1808},
        {"read 0xF013", s.read(RIXIGRP_SYM_SET_13, 0, 8), 0},
        {"read 0xF015", s.read(RIXIGRP_SYM_SET_15, 0, 8), 0},
        {"read 0xF014", s.read(RIXIGRP_SYM_POINTER_TARGET, 0, 8), 1796},
        {"read 0xF016", s.read(RIXIGRP_SYM_REFERENCE_TARGET, 0, 8), 1796},
        {"read other group", s.read(0x4020, 0, 4), 1793},
        {"write by handle", s.write(RIXIGRP_SYM_VALBYHND, 0, hex("01 02")), 1808},
        {"write 0xF014", s.write(RIXIGRP_SYM_POINTER_TARGET, 0, hex("01")), 1796},
        {"write other group", s.write(0x4020, 0, hex("01")), 1793},
        {"release, length 2", s.write(RIXIGRP_SYM_RELEASEHND, 0, hex("01 00")), 1797},
        {"release, other version", s.write(RIXIGRP_SYM_RELEASEHND, 0, hex("00 00 00 03")), 1809},
        {"release static", s.write(RIXIGRP_SYM_RELEASEHND, 5, {}), 0},
        {"handle by name, read length 3", s.readWrite(RIXIGRP_SYM_HNDBYNAME, 0, 3, hex("41")), 1797},
        {"handle by name", s.readWrite(RIXIGRP_SYM_HNDBYNAME, 0, 4, hex("41")), 1808},
        {"value by name", s.readWrite(RIXIGRP_SYM_VALBYNAME, 0, 4, hex("41")), 1808},
        {"info by name", s.readWrite(RIXIGRP_SYM_INFOBYNAME, 0, 12, hex("41")), 1808},
        {"entry by name", s.readWrite(RIXIGRP_SYM_INFOBYNAMEEX, 0, 100, hex("41")), 1808},
        {"type by name", s.readWrite(RIXIGRP_DATATYPEINFOBYNAMEEX, 0, 100, hex("41")), 1808},
        {"type name of 500", s.readWrite(RIXIGRP_DATATYPEINFOBYNAMEEX, 0, 100, Bytes(500, 'a')), 1798},
        {"readwrite 0xF016", s.readWrite(RIXIGRP_SYM_REFERENCE_TARGET, 0, 4, {}), 1796},
        {"readwrite other group", s.readWrite(0xF081, 0, 4, {}), 1793},
        {"client query of 7 bytes", s.readWrite(RIXIGRP_CLIENT_QUERY, 0, 4, Bytes(7, 0)), 1797},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.answer.answered) << c.what;
        EXPECT_EQ(c.answer.result, c.result) << c.what;
        EXPECT_TRUE(c.answer.data.empty()) << c.what;
    }
    EXPECT_EQ(s.sent.size(), std::size(cases)); // exactly one answer each
}

TEST(WatchServerNoTable, ClientQueryWithoutListsFindsNobody) {
    WatchTestServer s;
    const RixAnswer a = s.readWrite(RIXIGRP_CLIENT_QUERY, 0, 4, hex(peerHex));
    EXPECT_EQ(a.result, 0u);
    EXPECT_EQ(hexOfBytes(a.data), "00 00 00 00");
}

TEST(WatchServerNoTable, NotificationIndicationsWithoutTableOrLists) {
    WatchTestServer s;
    const RixNotificationAttrib attrib{4, RIXTRANS_SERVERCYCLE, 0, 10000, {}};
    RixAnswer a = s.addNotification(RIXIGRP_SYM_VALBYHND, 0x01000000, attrib);
    EXPECT_EQ(a.result, 1808u);
    EXPECT_EQ(hexOfBytes(a.data), "00 00 00 00");
    a = s.addNotification(0x4020, 0, attrib);
    EXPECT_EQ(a.result, 1793u);
    EXPECT_EQ(s.sent.back().commandId, RixCmdAddDeviceNotification);
}

TEST(WatchServerDownload, TooShortDownloadsAreRefusedBeforeAnythingIsCopied) {
    WatchTestServer s;
    // Shorter than the header.
    EXPECT_EQ(s.write(RIXIGRP_SYM_DOWNLOAD2, 0, Bytes(23, 0)).result, 1798u);
    // The header announces more than was sent: one byte missing, and areas
    // whose sizes wrap in 32 bits.
    Bytes download = buildDownload({symbol("A", "DWORD", 0, 4)});
    download.pop_back();
    EXPECT_EQ(s.write(RIXIGRP_SYM_DOWNLOAD2, 0, download).result, 1798u);
    Bytes wrap(24 + 8, 0);
    RixPut32(wrap.data() + 4, 0xFFFFFFF0);
    RixPut32(wrap.data() + 12, 0x18);
    EXPECT_EQ(s.write(RIXIGRP_SYM_DOWNLOAD2, 0, wrap).result, 1798u);
    EXPECT_EQ(s.table(), nullptr);
}

TEST(WatchServerSumUp, AnswerLengthsAndOffsets) {
    WatchTestServer s;
    // The version byte reads without a symbol table.
    const Bytes three = sumUp({{RIXIGRP_SYM_VERSION, 0, 4}, {RIXIGRP_SYM_VERSION, 0, 2}, {RIXIGRP_SYM_VERSION, 0, 8}});
    EXPECT_EQ(s.readWrite(RIXIGRP_SUMUP_READ, 3, 25, three).result, 1797u);
    RixAnswer a = s.readWrite(RIXIGRP_SUMUP_READ, 3, 26, three);
    EXPECT_EQ(a.result, 0u);
    EXPECT_EQ(a.data.size(), 26u);
    EXPECT_EQ(s.readWrite(RIXIGRP_SUMUP_READ_LENGTHS, 3, 26, three).result, 1797u);
    a = s.readWrite(RIXIGRP_SUMUP_READ_LENGTHS, 3, 38, three);
    EXPECT_EQ(a.result, 0u);
    // Three {result, length read} pairs, then the slots of 4, 2 and 8 bytes.
    EXPECT_EQ(hexOfBytes(a.data), "00 00 00 00 01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 01 00 00 00 "
                                  "00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    // Without results: only the data.
    a = s.readWrite(RIXIGRP_SUMUP_READ, 0, 14, three);
    EXPECT_EQ(a.result, 0u);
    EXPECT_EQ(a.data.size(), 14u);

    struct Refusal {
        uint32_t group, offset, readLength;
        Bytes data;
        uint32_t result;
    };
    const Refusal refusals[] = {
        {RIXIGRP_SUMUP_READ, 3, 26, {}, 1797},                       // no sub-request
        {RIXIGRP_SUMUP_READ, 3, 26, Bytes(three.begin(), three.end() - 1), 1797},
        {RIXIGRP_SUMUP_READ, 2, 26, three, 1795},                    // offset neither 0 nor n
        {RIXIGRP_SUMUP_READ_LENGTHS, 0, 14, three, 1795},            // 0xF083 needs offset n
    };
    for (const Refusal& r : refusals) {
        a = s.readWrite(r.group, r.offset, r.readLength, r.data);
        EXPECT_EQ(a.result, r.result) << std::hex << r.group << " " << r.offset;
        EXPECT_TRUE(a.data.empty());
    }
}

TEST(WatchServerSumUp, FailingSubRequestEndsOrIsRecorded) {
    WatchTestServer s;
    const Bytes requests = sumUp({{RIXIGRP_SYM_VERSION, 0, 1}, {0x4020, 0, 2}, {RIXIGRP_SYM_VERSION, 0, 1}});
    RixAnswer a = s.readWrite(RIXIGRP_SUMUP_READ, 0, 4, requests);
    EXPECT_EQ(a.result, 1794u);
    EXPECT_TRUE(a.data.empty());
    a = s.readWrite(RIXIGRP_SUMUP_READ_LENGTHS, 3, 28, requests);
    EXPECT_EQ(a.result, 0u);
    EXPECT_EQ(hexOfBytes(a.data), "00 00 00 00 01 00 00 00 02 07 00 00 02 00 00 00 00 00 00 00 01 00 00 00 "
                                  "00 00 00 00");
    // The version byte asked for with length 0 reads, into no slot: nothing
    // is written behind the answer's last slot.
    s.write(RIXIGRP_SYM_DOWNLOAD2, 0, buildDownload({symbol("A", "DWORD", 0, 4)}));
    s.memory[0] = 0x77;
    a = s.readWrite(RIXIGRP_SUMUP_READ_LENGTHS, 2, 17,
                    sumUp({{RIXIGRP_SYM_VALBYHND, 0x01000000, 1}, {RIXIGRP_SYM_VERSION, 0, 0}}));
    EXPECT_EQ(a.result, 0u);
    EXPECT_EQ(hexOfBytes(a.data), "00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 77");
    s.ResetSymbolTable();
}

TEST(WatchServerSumUp, LengthsAddUpIn64Bits) {
    WatchTestServer s;
    // 0xFFFFFFF0 + 0x14 wraps to 4 in 32 bits.
    const Bytes requests = sumUp({{RIXIGRP_SYM_VERSION, 0, 0xFFFFFFF0}, {RIXIGRP_SYM_VERSION, 0, 0x14}});
    const RixAnswer a = s.readWrite(RIXIGRP_SUMUP_READ, 0, 4, requests);
    EXPECT_EQ(a.result, 1797u);
    EXPECT_TRUE(a.data.empty());
}

// The answer is refused before anything is allocated when one response
// frame could not carry it.
TEST(WatchServerSumUp, TotalsAboveOneResponseAreRefusedBeforeAllocating) {
    struct AllocRecorder : WatchTestServer {
        uint8_t* RixAllocBuffer(uint32_t size) override {
            largest = std::max(largest, size);
            return WatchTestServer::RixAllocBuffer(size);
        }
        uint32_t largest = 0;
    };
    AllocRecorder s;
    // 24 bytes of requests naming 256 MiB.
    const Bytes quarterGiB = sumUp({{RIXIGRP_SYM_VERSION, 0, 128u << 20}, {RIXIGRP_SYM_VERSION, 0, 128u << 20}});
    RixAnswer a = s.readWrite(RIXIGRP_SUMUP_READ, 0, 256u << 20, quarterGiB);
    EXPECT_EQ(a.result, 1797u);
    EXPECT_TRUE(a.data.empty());
    // One byte more than a response carries, and totals near 4 GiB.
    const uint32_t most = uint32_t(RIX_MAX_ANSWER_DATA);
    a = s.readWrite(RIXIGRP_SUMUP_READ, 0, most + 1, sumUp({{RIXIGRP_SYM_VERSION, 0, most - 3}, {RIXIGRP_SYM_VERSION, 0, 4}}));
    EXPECT_EQ(a.result, 1797u);
    a = s.readWrite(RIXIGRP_SUMUP_READ_LENGTHS, 2, 0xFFFFFFFF,
                    sumUp({{RIXIGRP_SYM_VERSION, 0, 0x7FFFFFF7}, {RIXIGRP_SYM_VERSION, 0, 0x7FFFFFF8}}));
    EXPECT_EQ(a.result, 1797u);
    EXPECT_LE(s.largest, 8u); // the refusals' own payloads, no answer buffer
    // A small one still reads.
    a = s.readWrite(RIXIGRP_SUMUP_READ, 0, 5, sumUp({{RIXIGRP_SYM_VERSION, 0, 1}, {RIXIGRP_SYM_VERSION, 0, 4}}));
    EXPECT_EQ(a.result, 0u);
    EXPECT_EQ(a.data.size(), 5u);
}

TEST(WatchServerResponses, AnswersToTheInternalAddressAreNotSent) {
    WatchTestServer s;
    s.dispatch(RixCmdRead, sumUp({{RIXIGRP_SYM_VERSION, 0, 1}}), internalAddr, 41);
    s.dispatch(RixCmdWrite, hex("20 40 00 00 00 00 00 00 00 00 00 00"), internalAddr, 42);
    s.dispatch(RixCmdReadWrite, hex("90 F0 00 00 00 00 00 00 04 00 00 00 08 00 00 00 " + std::string(peerHex)),
               internalAddr, 43);
    EXPECT_TRUE(s.sent.empty());
    ASSERT_EQ(s.internal.size(), 3u);
    EXPECT_EQ(s.internal[0].invokeId, 41u);
    EXPECT_EQ(s.internal[0].result, 1808u);
    EXPECT_EQ(s.internal[1].invokeId, 42u);
    EXPECT_EQ(s.internal[1].result, 1793u);
    EXPECT_TRUE(s.internal[1].data.empty());
    EXPECT_EQ(s.internal[2].result, 0u);
    EXPECT_EQ(hexOfBytes(s.internal[2].data), "00 00 00 00");

    // Any other net id goes on the wire.
    const LumAddr near{{{255, 255, 0, 0, 0, 1}}, 30};
    s.dispatch(RixCmdRead, sumUp({{RIXIGRP_SYM_VERSION, 0, 1}}), near, 44);
    ASSERT_EQ(s.sent.size(), 1u);
    EXPECT_EQ(s.sent[0].invokeId, 44u);
}

TEST(WatchServerResponses, DataLengthWithoutDataIsRefused) {
    WatchTestServer s;
    const LumAddr peer = peerAddr();
    EXPECT_EQ(s.RixReadResponse(&peer, 1, 0, 4, nullptr), 1857u);
    EXPECT_EQ(s.RixReadWriteResponse(&peer, 1, 0, 4, nullptr), 1857u);
    s.failBuffer = true;
    const uint8_t byte = 1;
    EXPECT_EQ(s.RixReadResponse(&peer, 1, 0, 1, &byte), 1802u);
    ASSERT_FALSE(s.sent.empty());
    EXPECT_EQ(hexOfBytes(s.sent.back().payload), "0A 07 00 00 00 00 00 00");
}

TEST(WatchServerHooks, DefaultsOfAFreshServer) {
    WatchTestServer s;
    EXPECT_EQ(s.RixReservedOperation1(), 1793u);
    EXPECT_EQ(s.RixReservedOperation2(), 1793u);
    EXPECT_EQ(s.GetServerCycle(), 0u);
    s.SetServerCycle(10000);
    EXPECT_EQ(s.GetServerCycle(), 10000u);
    EXPECT_EQ(s.GetSubCycleBase(), 0u);
    EXPECT_EQ(s.GetLogger(), nullptr);
    EXPECT_FALSE(s.HasSymbolTable());
    EXPECT_EQ(s.symbolVersion(), 0u);
    uint32_t length = 4;
    uint8_t buffer[4] = {9, 9, 9, 9};
    EXPECT_EQ(s.ReadForWatch(RIXIGRP_SYM_VERSION, 0, &length, buffer), 0u);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(buffer[0], 0u);
    EXPECT_EQ(s.ReadForWatch(0x4020, 0, &length, buffer), 1794u);
    EXPECT_EQ(s.WriteForWatch(RIXIGRP_SYM_VERSION, 0, 1, buffer), 1794u);
    EXPECT_EQ(s.WriteForWatch(RIXIGRP_SYM_VALBYHND, 0, 1, buffer), 1808u);
    // A confirmation with the server's own invoke id is its own business:
    // nothing is sent for it.
    const LumAddr peer = peerAddr();
    s.RixWriteConfirmation(&peer, RIX_WATCH_OWN_INVOKEID, 0);
    s.RixReadConfirmation(&peer, RIX_WATCH_OWN_INVOKEID, 1802, 0, nullptr);
    EXPECT_TRUE(s.sent.empty());
}

namespace {

// A server with a downloaded table over its test memory:
//   A DWORD at 0, B INT at 4, C BOOL bit 3 of byte 8, D 16 bytes at 16,
//   E read-only DWORD at 32, P POINTER TO DWORD at 40, S of type ST at 48.
class WatchServerTable : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(s.write(RIXIGRP_SYM_DOWNLOAD2, 0, download()).result, 0u);
        ASSERT_NE(s.table(), nullptr);
        ASSERT_EQ(s.symbolVersion(), 1u);
        s.sent.clear();
        RixPut32(s.memory.data(), 0x11223344);
        RixPut16(s.memory.data() + 4, 0xBEEF);
        for (int i = 0; i < 16; ++i)
            s.memory[16 + i] = uint8_t(i);
        uint8_t* target = s.memory.data() + 100;
        std::memcpy(s.memory.data() + 40, &target, sizeof target);
        RixPut32(s.memory.data() + 100, 0xCAFE0001);
    }

    static Bytes download() {
        TypeDesc dword;
        dword.name = "DWORD";
        dword.size = 4;
        dword.typeId = 19;
        TypeDesc x = dword, y = dword;
        x.name = "X";
        x.typeName = "DWORD";
        y.name = "Y";
        y.typeName = "INT";
        y.size = 2;
        y.offset = 4;
        TypeDesc st;
        st.name = "ST";
        st.size = 8;
        st.members = {x, y};
        return buildDownload({symbol("A", "DWORD", 0, 4), symbol("B", "INT", 4, 2),
                              symbol("C", "BOOL", 8 * 8 + 3, 1, RIX_SYMFLAG_BIT), symbol("D", "ARR", 16, 16),
                              symbol("E", "DWORD", 32, 4, RIX_SYMFLAG_READONLY),
                              symbol("P", "POINTER TO DWORD", 40, 8), symbol("S", "ST", 48, 8)},
                             {dword, st}, 10);
    }

    static uint32_t h(uint32_t index) { return 0x01000000 | index; }

    WatchTestServer s;
};

Bytes name(const std::string& text) { return Bytes(text.begin(), text.end()); }

} // namespace

TEST_F(WatchServerTable, ReadByHandle) {
    RixAnswer a = s.read(RIXIGRP_SYM_VALBYHND, h(0), 4);
    EXPECT_EQ(a.result, 0u);
    EXPECT_EQ(hexOfBytes(a.data), "44 33 22 11");
    EXPECT_FALSE(a.underLock);
    // A 2-byte symbol read with length 100 answers 2 bytes.
    EXPECT_EQ(hexOfBytes(s.read(RIXIGRP_SYM_VALBYHND, h(1), 100).data), "EF BE");
    // Longer values go out straight from symbol memory under the data lock.
    a = s.read(RIXIGRP_SYM_VALBYHND, h(3), 16);
    EXPECT_EQ(hexOfBytes(a.data), "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
    EXPECT_TRUE(a.underLock);
    EXPECT_EQ(s.lockDepth, 0);
    // One bit: one byte 0 or 1; length 0 refused.
    EXPECT_EQ(hexOfBytes(s.read(RIXIGRP_SYM_VALBYHND, h(2), 4).data), "00");
    s.memory[8] = 0x08;
    EXPECT_EQ(hexOfBytes(s.read(RIXIGRP_SYM_VALBYHND, h(2), 4).data), "01");
    EXPECT_EQ(s.read(RIXIGRP_SYM_VALBYHND, h(2), 0).result, 1797u);
    // The data address is looked up once per handle.
    const int lookups = s.addressLookups;
    s.read(RIXIGRP_SYM_VALBYHND, h(0), 4);
    EXPECT_EQ(s.addressLookups, lookups);

    struct Refusal {
        uint32_t handle;
        uint32_t result;
    };
    for (const Refusal& r : {Refusal{0x02000000, 1809}, // valid index, older version
                             Refusal{0x00000000, 1809}, Refusal{h(7), 1795}, Refusal{h(0x7FFFFF), 1795},
                             Refusal{h(RIX_DYN_HANDLE_BIT | 9), 1808}}) {
        const RixAnswer refused = s.read(RIXIGRP_SYM_VALBYHND, r.handle, 4);
        EXPECT_EQ(refused.result, r.result) << std::hex << r.handle;
        EXPECT_TRUE(refused.data.empty());
    }
}

TEST_F(WatchServerTable, WriteByHandle) {
    EXPECT_EQ(s.write(RIXIGRP_SYM_VALBYHND, h(1), hex("01 02 03")).result, 1797u);
    EXPECT_EQ(s.write(RIXIGRP_SYM_VALBYHND, h(1), hex("34 12")).result, 0u);
    EXPECT_EQ(RixGet16(s.memory.data() + 4), 0x1234);
    EXPECT_EQ(s.write(RIXIGRP_SYM_VALBYHND, h(2), hex("01 00")).result, 1797u);
    // The write request takes bit 0 of the byte, WriteForWatch any nonzero byte.
    s.memory[8] = 0xF0;
    EXPECT_EQ(s.write(RIXIGRP_SYM_VALBYHND, h(2), hex("03")).result, 0u);
    EXPECT_EQ(s.memory[8], 0xF8);
    EXPECT_EQ(s.write(RIXIGRP_SYM_VALBYHND, h(2), hex("02")).result, 0u);
    EXPECT_EQ(s.memory[8], 0xF0);
    EXPECT_EQ(s.WriteForWatch(RIXIGRP_SYM_VALBYHND, h(2), 1, hex("02").data()), 0u);
    EXPECT_EQ(s.memory[8], 0xF8);
    // Read-only symbol, shorter write of a longer value, other version.
    EXPECT_EQ(s.write(RIXIGRP_SYM_VALBYHND, h(4), hex("01 00 00 00")).result, 1827u);
    const int locks = s.lockCount;
    EXPECT_EQ(s.write(RIXIGRP_SYM_VALBYHND, h(3), hex("AA BB CC")).result, 0u);
    EXPECT_EQ(hexOf(s.memory.data() + 16, 4), "AA BB CC 03");
    EXPECT_EQ(s.lockCount, locks + 1);
    EXPECT_EQ(s.write(RIXIGRP_SYM_VALBYHND, 0x05000000, hex("01")).result, 1809u);
}

TEST_F(WatchServerTable, GroupsThatNeedTheTable) {
    EXPECT_EQ(hexOfBytes(s.read(RIXIGRP_SYM_VERSION, 0, 1).data), "01");
    EXPECT_EQ(s.read(RIXIGRP_SYM_UPLOADINFO, 0, 7).result, 1797u);
    const Bytes info = s.read(RIXIGRP_SYM_UPLOADINFO, 0, 8).data;
    ASSERT_EQ(info.size(), 8u);
    EXPECT_EQ(getU32(info, 0), 7u);
    EXPECT_EQ(s.read(RIXIGRP_SYM_UPLOADINFO2, 0, 23).result, 1797u);
    EXPECT_EQ(s.read(RIXIGRP_SYM_UPLOADINFO2, 0, 30).data.size(), 24u);
    const Bytes info2 = s.read(RIXIGRP_SYM_UPLOADINFO2, 0, 64).data;
    ASSERT_EQ(info2.size(), 64u);
    EXPECT_EQ(getU32(info2, 0), 7u);
    EXPECT_EQ(getU32(info2, 8), 2u);
    EXPECT_EQ(getU32(info2, 16), 10u);
    EXPECT_EQ(hexOf(info2.data() + 28, 36), hexOfBytes(Bytes(36, 0)));
    // The whole symbol area is uploaded with offset 0.
    EXPECT_EQ(s.read(RIXIGRP_SYM_UPLOAD, 0, getU32(info, 4)).data.size(), getU32(info, 4));
    // The address of a value.
    const Bytes address = s.read(RIXIGRP_SYM_ADDRBYHND, h(1), 8).data;
    ASSERT_EQ(address.size(), 8u);
    EXPECT_EQ(RixGet64(address.data()), uint64_t(reinterpret_cast<uintptr_t>(s.memory.data() + 4)));
}

TEST_F(WatchServerTable, AccessByName) {
    EXPECT_EQ(s.handleOf("b"), h(1));
    // Extended answer: the type found as a data type, or not.
    RixAnswer a = s.readWrite(RIXIGRP_SYM_HNDBYNAME, 0, 100, name("A"));
    EXPECT_EQ(hexOfBytes(a.data), "00 00 00 01 04 00 00 00 05 00 44 57 4F 52 44 00");
    a = s.readWrite(RIXIGRP_SYM_HNDBYNAME, 0, 100, name("B"));
    EXPECT_EQ(hexOfBytes(a.data), "01 00 00 01 02 00 00 00 00 00 00 00 03 00 49 4E 54 00");
    EXPECT_EQ(s.readWrite(RIXIGRP_SYM_HNDBYNAME, 0, 17, name("B")).result, 1797u);
    EXPECT_EQ(s.readWrite(RIXIGRP_SYM_HNDBYNAME, 0, 4, name("NOPE")).result, 1808u);
    // Value by name: every value but a bit under the data lock.
    a = s.readWrite(RIXIGRP_SYM_VALBYNAME, 0, 4, name("A"));
    EXPECT_EQ(hexOfBytes(a.data), "44 33 22 11");
    EXPECT_TRUE(a.underLock);
    // Information: group, offset, size.
    EXPECT_EQ(s.readWrite(RIXIGRP_SYM_INFOBYNAME, 0, 11, name("B")).result, 1797u);
    EXPECT_EQ(hexOfBytes(s.readWrite(RIXIGRP_SYM_INFOBYNAME, 0, 12, name("B")).data),
              "20 40 00 00 04 00 00 00 02 00 00 00");
    // The symbol entry itself, at most the read length.
    const Bytes entry = symbolEntry(symbol("B", "INT", 4, 2));
    EXPECT_EQ(s.readWrite(RIXIGRP_SYM_INFOBYNAMEEX, 0, 100, name("B")).data, entry);
    EXPECT_EQ(s.readWrite(RIXIGRP_SYM_INFOBYNAMEEX, 0, 10, name("B")).data, Bytes(entry.begin(), entry.begin() + 10));
    // A name of write length characters is not assumed to end with NUL.
    EXPECT_EQ(s.readWrite(RIXIGRP_SYM_VALBYNAME, 0, 2, name("BX")).result, 1808u);
}

TEST_F(WatchServerTable, DataTypeByName) {
    RixAnswer a = s.readWrite(RIXIGRP_DATATYPEINFOBYNAMEEX, 0, 1000, name("st"));
    ASSERT_EQ(a.result, 0u);
    ASSERT_GE(a.data.size(), 4u);
    const uint32_t length = getU32(a.data, 0);
    EXPECT_EQ(a.data.size(), length);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data.data() + RIX_TYPEENTRY_FIXED)), "ST");
    EXPECT_EQ(s.readWrite(RIXIGRP_DATATYPEINFOBYNAMEEX, 0, 4, name("St")).data.size(), 4u);
    EXPECT_EQ(s.readWrite(RIXIGRP_DATATYPEINFOBYNAMEEX, 0, length - 1, name("ST")).result, 1797u);
    EXPECT_EQ(s.readWrite(RIXIGRP_DATATYPEINFOBYNAMEEX, 0, 1000, name("STX")).result, 1808u);
    EXPECT_EQ(s.readWrite(RIXIGRP_DATATYPEINFOBYNAMEEX, 0, 1000, Bytes(499, 'a')).result, 1808u);
}

TEST_F(WatchServerTable, DynamicSymbols) {
    const uint32_t target = s.handleOf("P^");
    ASSERT_NE(target & RIX_DYN_HANDLE_BIT, 0u);
    EXPECT_EQ(hexOfBytes(s.read(RIXIGRP_SYM_VALBYHND, target, 4).data), "01 00 FE CA");
    EXPECT_EQ(s.write(RIXIGRP_SYM_VALBYHND, target, hex("02 00 FE CA")).result, 0u);
    EXPECT_EQ(RixGet32(s.memory.data() + 100), 0xCAFE0002u);
    // A null pointer on the way.
    std::memset(s.memory.data() + 40, 0, 8);
    EXPECT_EQ(s.read(RIXIGRP_SYM_VALBYHND, target, 4).result, 1796u);
    EXPECT_EQ(s.write(RIXIGRP_SYM_VALBYHND, target, hex("01")).result, 1796u);

    const uint32_t member = s.handleOf("S.Y");
    ASSERT_NE(member & RIX_DYN_HANDLE_BIT, 0u);
    RixPut16(s.memory.data() + 52, 0x7788);
    EXPECT_EQ(hexOfBytes(s.read(RIXIGRP_SYM_VALBYHND, member, 8).data), "88 77");
    EXPECT_EQ(hexOfBytes(s.readWrite(RIXIGRP_SYM_INFOBYNAME, 0, 12, name("S.Y")).data),
              "20 40 00 00 34 00 00 00 02 00 00 00");
    // Released: the handle no longer reads.
    EXPECT_EQ(s.write(RIXIGRP_SYM_RELEASEHND, member, {}).result, 0u);
    EXPECT_EQ(s.read(RIXIGRP_SYM_VALBYHND, member, 8).result, 1808u);
}

TEST_F(WatchServerTable, SumUpOfHandles) {
    const Bytes requests = sumUp({{RIXIGRP_SYM_VALBYHND, h(0), 4}, {RIXIGRP_SYM_VALBYHND, h(9), 2},
                                  {RIXIGRP_SYM_VALBYHND, h(1), 8}, {RIXIGRP_SYM_VERSION, 0, 1}});
    RixAnswer a = s.readWrite(RIXIGRP_SUMUP_READ_LENGTHS, 4, 32 + 15, requests);
    ASSERT_EQ(a.result, 0u);
    EXPECT_EQ(hexOfBytes(a.data), hexOfBytes(hex("00 00 00 00 04 00 00 00 | 03 07 00 00 02 00 00 00 | "
                                                  "00 00 00 00 02 00 00 00 | 00 00 00 00 01 00 00 00 | "
                                                  "44 33 22 11 | 00 00 | EF BE 00 00 00 00 00 00 | 01")));
    a = s.readWrite(RIXIGRP_SUMUP_READ, 0, 15, requests);
    EXPECT_EQ(a.result, 1795u);
}

TEST_F(WatchServerTable, TooShortDownloadKeepsTheTable) {
    Bytes download = WatchServerTable::download();
    download.resize(download.size() - 1);
    EXPECT_EQ(s.write(RIXIGRP_SYM_DOWNLOAD2, 0, download).result, 1798u);
    EXPECT_EQ(s.symbolVersion(), 1u);
    EXPECT_EQ(hexOfBytes(s.read(RIXIGRP_SYM_VALBYHND, h(0), 4).data), "44 33 22 11");
}

TEST_F(WatchServerTable, NotificationChecksBeforeTheClientLists) {
    const RixNotificationAttrib attrib{4, RIXTRANS_SERVERCYCLE, 0, 10000, {}};
    EXPECT_EQ(s.addNotification(RIXIGRP_SYM_VALBYHND, 0x02000000, attrib).result, 1809u);
    EXPECT_EQ(s.addNotification(RIXIGRP_SYM_VALBYHND, h(7), attrib).result, 1795u);
    EXPECT_EQ(s.addNotification(RIXIGRP_SYM_VALBYHND, h(RIX_DYN_HANDLE_BIT | 3), attrib).result, 1795u);
}

// Sizes come from the downloaded table: a value is read or written in place
// only when the server has all of its bytes behind the address.
TEST(WatchServerAccess, ValuesLongerThanTheMemoryBehindThemAreNotTouched) {
    WatchTestServer s;
    TypeDesc st;
    st.name = "ST";
    st.size = 8;
    TypeDesc memberX;
    memberX.name = "X";
    memberX.typeName = "DWORD";
    memberX.typeId = 19;
    TypeDesc memberY = memberX;
    memberY.name = "Y";
    memberY.offset = 4;
    st.members = {memberX, memberY};
    ASSERT_EQ(s.write(RIXIGRP_SYM_DOWNLOAD2, 0,
                      buildDownload({symbol("A", "DWORD", 4092, 4), symbol("B", "DWORD", 4094, 4),
                                     symbol("S", "ST", 4090, 8)},
                                    {st}, 10))
                  .result,
              0u);
    RixPut32(s.memory.data() + 4092, 0x11223344);
    EXPECT_EQ(hexOfBytes(s.read(RIXIGRP_SYM_VALBYHND, 0x01000000, 4).data), "44 33 22 11");
    // B: two of its four bytes lie in the memory.
    EXPECT_EQ(s.read(RIXIGRP_SYM_VALBYHND, 0x01000001, 4).result, 1798u);
    EXPECT_EQ(s.write(RIXIGRP_SYM_VALBYHND, 0x01000001, hex("01 02 03 04")).result, 1798u);
    EXPECT_EQ(s.read(RIXIGRP_SYM_ADDRBYHND, 0x01000001, 8).result, 1798u);
    EXPECT_EQ(hexOf(s.memory.data() + 4092, 4), "44 33 22 11");
    // S.X fits, S.Y does not: it goes to the watch operations, which refuse its group.
    const uint32_t x = s.handleOf("S.X");
    const uint32_t y = s.handleOf("S.Y");
    EXPECT_EQ(s.read(RIXIGRP_SYM_VALBYHND, x, 4).result, 0u);
    EXPECT_EQ(s.read(RIXIGRP_SYM_VALBYHND, y, 4).result, uint32_t(RIXERR_INVALIDGRP));
    EXPECT_EQ(s.write(RIXIGRP_SYM_VALBYHND, y, hex("01 02 03 04")).result, uint32_t(RIXERR_INVALIDGRP));
    EXPECT_EQ(hexOf(s.memory.data() + 4092, 4), "44 33 22 11");
    s.ResetSymbolTable();
}

// A pointer's target is served only for the bytes the server vouches for
// behind the place the pointer leads to, as a symbol is.
TEST(WatchServerAccess, PointerTargetsLongerThanTheObjectBehindThemAreNotTouched) {
    WatchTestServer s;
    TypeDesc big;
    big.name = "BIG";
    big.size = 64;
    ASSERT_EQ(s.write(RIXIGRP_SYM_DOWNLOAD2, 0,
                      buildDownload({symbol("P", "POINTER TO DWORD", 40, 8), symbol("Q", "POINTER TO BIG", 48, 8)},
                                    {big}, 10))
                  .result,
              0u);
    // Both point at a 4-byte object at 200; the bytes after it belong to something else.
    s.objects = {{200, 4}};
    uint8_t* object = s.memory.data() + 200;
    std::memcpy(s.memory.data() + 40, &object, sizeof object);
    std::memcpy(s.memory.data() + 48, &object, sizeof object);
    for (int i = 0; i < 64; ++i)
        s.memory[200 + i] = uint8_t(0xA0 + i);
    const Bytes before = s.memory;

    const uint32_t dword = s.handleOf("P^");
    const uint32_t whole = s.handleOf("Q^");
    ASSERT_NE(dword & RIX_DYN_HANDLE_BIT, 0u);
    ASSERT_NE(whole & RIX_DYN_HANDLE_BIT, 0u);
    EXPECT_EQ(hexOfBytes(s.read(RIXIGRP_SYM_VALBYHND, dword, 4).data), "A0 A1 A2 A3");
    // The 64-byte type over the 4-byte object: answered as a value without an address.
    EXPECT_EQ(s.read(RIXIGRP_SYM_VALBYHND, whole, 64).result, 1798u);
    EXPECT_EQ(s.write(RIXIGRP_SYM_VALBYHND, whole, Bytes(64, 0x55)).result, 1798u);
    EXPECT_EQ(s.read(RIXIGRP_SYM_ADDRBYHND, whole, 8).result, 1798u);
    EXPECT_EQ(s.readWrite(RIXIGRP_SYM_VALBYNAME, 0, 64, Bytes{'Q', '^'}).result, 1798u);
    uint32_t length = 64;
    uint8_t buffer[64];
    EXPECT_EQ(s.ReadForWatch(RIXIGRP_SYM_VALBYHND, whole, &length, buffer), 1798u);
    EXPECT_EQ(s.WriteForWatch(RIXIGRP_SYM_VALBYHND, whole, 64, buffer), 1798u);
    EXPECT_EQ(s.memory, before);
    // Once the object is 64 bytes long, the target is served.
    s.objects = {{200, 64}};
    EXPECT_EQ(s.read(RIXIGRP_SYM_VALBYHND, whole, 64).data, Bytes(before.begin() + 200, before.begin() + 264));
    // A place outside what the server knows, as a server without targets.
    uint8_t* outside = s.memory.data() + s.memory.size();
    std::memcpy(s.memory.data() + 40, &outside, sizeof outside);
    EXPECT_EQ(s.read(RIXIGRP_SYM_VALBYHND, dword, 4).result, 1798u);
    s.ResetSymbolTable();
}

TEST(WatchServerClients, ClientQueryFindsANotificationClient) {
    WatchTestServer s;
    ASSERT_EQ(s.InitClientLists(10000, 1), 0u);
    const RixNotificationAttrib attrib{1, RIXTRANS_SERVERONCHANGE, 0, 10000, {}};
    const RixAnswer added = s.addNotification(RIXIGRP_SYM_VERSION, 0, attrib);
    ASSERT_EQ(added.result, 0u);
    EXPECT_NE(getU32(added.data, 0), 0u);
    EXPECT_EQ(hexOfBytes(s.readWrite(RIXIGRP_CLIENT_QUERY, 0, 4, hex(peerHex)).data), "01 00 00 00");
    EXPECT_EQ(hexOfBytes(s.readWrite(RIXIGRP_CLIENT_QUERY, 0, 4, hex(ownHex)).data), "00 00 00 00");
    EXPECT_EQ(s.delNotification(getU32(added.data, 0)).result, 0u);
}

namespace {

// Serves group 0x5000 itself through ReadForWatch and WriteForWatch, with
// no data address: a dynamic symbol there is read and written through them.
// Reads shorter than 100 bytes are refused with 1797.
class ForwardingServer : public WatchTestServer {
public:
    uint32_t ReadForWatch(uint32_t group, uint32_t offset, uint32_t* length, void* buffer) override {
        if (group != 0x5000)
            return WatchTestServer::ReadForWatch(group, offset, length, buffer);
        reads.push_back(*length);
        if (*length < 100)
            return RIXERR_INVALIDSIZE;
        std::memset(buffer, 0x5A, *length);
        *length = 6;
        return 0;
    }
    uint32_t WriteForWatch(uint32_t group, uint32_t offset, uint32_t length, const void* data) override {
        if (group != 0x5000)
            return WatchTestServer::WriteForWatch(group, offset, length, data);
        written.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
        writtenOffset = offset;
        return 0;
    }
    std::vector<uint32_t> reads;
    Bytes written;
    uint32_t writtenOffset = 0;
};

} // namespace

TEST(WatchServerForwarding, DynamicSymbolWithoutAddressGoesThroughTheWatchOperations) {
    ForwardingServer s;
    TypeDesc x;
    x.name = "X";
    x.typeName = "DWORD";
    x.size = 4;
    x.offset = 4;
    TypeDesc st;
    st.name = "ST";
    st.size = 8;
    st.members = {x};
    SymbolDesc f = symbol("F", "ST", 0x10, 8);
    f.group = 0x5000;
    ASSERT_EQ(s.write(RIXIGRP_SYM_DOWNLOAD2, 0, buildDownload({f}, {st}, 4)).result, 0u);
    const uint32_t handle = s.handleOf("F.X");
    ASSERT_NE(handle & RIX_DYN_HANDLE_BIT, 0u);

    // First into the 64-byte buffer, then again with the wanted length.
    const RixAnswer a = s.read(RIXIGRP_SYM_VALBYHND, handle, 200);
    EXPECT_EQ(a.result, 0u);
    EXPECT_EQ(hexOfBytes(a.data), "5A 5A 5A 5A 5A 5A");
    EXPECT_EQ(s.reads, (std::vector<uint32_t>{64, 200}));
    // The watch form itself does not forward.
    uint32_t length = 4;
    uint8_t buffer[4];
    EXPECT_EQ(s.ReadForWatch(RIXIGRP_SYM_VALBYHND, handle, &length, buffer), 1798u);

    EXPECT_EQ(s.write(RIXIGRP_SYM_VALBYHND, handle, hex("01 02 03 04")).result, 0u);
    EXPECT_EQ(hexOfBytes(s.written), "01 02 03 04");
    EXPECT_EQ(s.writtenOffset, 0x14u);
    EXPECT_EQ(s.WriteForWatch(RIXIGRP_SYM_VALBYHND, handle, 4, buffer), 1798u);
}

TEST_F(WatchServerTable, EveryGroupAnswersOnceAndReadsOnlyTheReceivedBytes) {
    // Write data of every length up to 40 bytes in exact buffers (the address
    // sanitizer reports any read past them); one answer per request.
    const uint32_t groups[] = {RIXIGRP_SYM_HNDBYNAME, RIXIGRP_SYM_VALBYNAME, RIXIGRP_SYM_VALBYHND,
                               RIXIGRP_SYM_RELEASEHND, RIXIGRP_SYM_INFOBYNAME, RIXIGRP_SYM_VERSION,
                               RIXIGRP_SYM_INFOBYNAMEEX, RIXIGRP_SYM_UPLOAD, RIXIGRP_SYM_UPLOADINFO,
                               RIXIGRP_SYM_DOWNLOAD2, RIXIGRP_SYM_DT_UPLOAD, RIXIGRP_SYM_UPLOADINFO2,
                               RIXIGRP_DATATYPEINFOBYNAMEEX, RIXIGRP_SYM_ADDRBYHND, RIXIGRP_SUMUP_READ,
                               RIXIGRP_SUMUP_READ_LENGTHS, RIXIGRP_CLIENT_QUERY};
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245 + 12345; };
    for (uint32_t group : groups) {
        for (uint32_t length = 0; length <= 40; ++length) {
            Bytes data(length);
            for (uint8_t& b : data)
                b = uint8_t(next() >> 16);
            // Names and handles the table knows, now and then.
            if (length == 1)
                data[0] = 'A';
            const uint32_t offset = length % 3 == 0 ? h(length % 8) : length / 12;
            for (uint32_t readLength : {0u, 4u, 12u, 64u, 1000u})
                EXPECT_TRUE(s.readWrite(group, offset, readLength, data).answered) << std::hex << group;
            EXPECT_TRUE(s.read(group, offset, length).answered) << std::hex << group;
            // The table and the test memory stay as they are.
            if (group != RIXIGRP_SYM_DOWNLOAD2 && group != RIXIGRP_SYM_VALBYHND) {
                EXPECT_TRUE(s.write(group, offset, data).answered) << std::hex << group;
            }
        }
    }
    EXPECT_EQ(s.lockDepth, 0);
    EXPECT_EQ(s.symbolVersion(), 1u);
}
