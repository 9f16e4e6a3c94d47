// The watch server's requests by index group, through the Rix dispatch:
// answers without a symbol table, sum-up reads, answers to the server itself,
// the download's length checks and the server's own confirmations.
#include "WatchTestServer.h"

#include <gtest/gtest.h>

#include <array>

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
    // A zero-length slot for the version byte is too short, not overwritten.
    a = s.readWrite(RIXIGRP_SUMUP_READ, 2, 9, sumUp({{RIXIGRP_SYM_VERSION, 0, 0}, {RIXIGRP_SYM_VERSION, 0, 1}}));
    EXPECT_EQ(hexOfBytes(a.data), "05 07 00 00 00 00 00 00 00");
}

TEST(WatchServerSumUp, LengthsAddUpIn64Bits) {
    WatchTestServer s;
    // 0xFFFFFFF0 + 0x14 wraps to 4 in 32 bits.
    const Bytes requests = sumUp({{RIXIGRP_SYM_VERSION, 0, 0xFFFFFFF0}, {RIXIGRP_SYM_VERSION, 0, 0x14}});
    const RixAnswer a = s.readWrite(RIXIGRP_SUMUP_READ, 0, 4, requests);
    EXPECT_EQ(a.result, 1797u);
    EXPECT_TRUE(a.data.empty());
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
