// The watch server on a router port, asked through the router process: a
// synchronous client downloads and uploads the symbol table, reads and writes
// by handle and name, shares dynamic symbols and receives notification
// streams; a raw client sends hand-written frames for the answer codes, the
// streams byte for byte, the router's refusals of streams and malformed
// requests.
#include "peers/RouterPeer.h"
#include "rix/UmRouterScope.h"
#include "rix/WatchTestServer.h"

#include "rix/RixSync.h"
#include "rix/watch/RixWatchClients.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

// Descriptions below list their leading fields only.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace KwKesto;
using namespace KwKestoTest;
using KwKesto::handhex::hexBytes;
using KwKesto::handhex::hexNorm;
using KwKesto::handhex::le16;
using KwKesto::handhex::le32;

namespace {

// A watch server endpoint with client lists and a 256-byte memory (group
// TEST_MEMORY_GROUP). It opens its port in its constructor, so nothing
// derives from it. Every frame it receives is handled under one lock, and so
// are the checks the test runs and the test's changes of the memory: the
// server expects one thread at a time. Its clock is the test's.
class WatchR3 final : public CRixR3 {
public:
    WatchR3() : CRixR3(0, "WatchR3", 0), memory(256, 0) {
        InitClientLists(0, 1);
        if (openableAfterConstruction())
            OpenPort(0, LUM_RECEIVE_BUFFER_SIZE, LUM_PORT_PARAMETER);
    }
    ~WatchR3() override {
        ClosePort();
        FreeClientLists();
        ResetSymbolTable();
    }
    void OnRixFrame(LumHeader* frame) override {
        std::lock_guard<std::mutex> hold(lock);
        CRixR3::OnRixFrame(frame);
    }
    void GetFileTime(uint64_t* stamp) override { *stamp = now; }
    CRixLog* GetLogger() override { return this; } // to the router's logger
    void* GetDataAddress(uint32_t group, uint32_t offset, uint32_t* length) override {
        if (group != TEST_MEMORY_GROUP || offset >= memory.size())
            return nullptr;
        if (*length > memory.size() - offset)
            *length = uint32_t(memory.size() - offset);
        return memory.data() + offset;
    }
    uint32_t check(uint64_t at) {
        std::lock_guard<std::mutex> hold(lock);
        now = at;
        return CheckNotificationList(at, 0);
    }
    void put32(uint32_t offset, uint32_t value) {
        std::lock_guard<std::mutex> hold(lock);
        RixPut32(memory.data() + offset, value);
    }

    std::mutex lock;
    uint64_t now = 1000;
    Bytes memory;
};

// ST: {X: DWORD at 0, Y: INT at 4}, 8 bytes. A DWORD at 0, B INT at 4, S ST
// at 16, V DWORD at 32; sorted by name.
std::vector<SymbolDesc> sampleSymbols() {
    return {symbol("A", "DWORD", 0, 4), symbol("B", "INT", 4, 2), symbol("S", "ST", 16, 8),
            symbol("V", "DWORD", 32, 4)};
}
std::vector<TypeDesc> sampleTypes() {
    TypeDesc st{"ST", "", 8, 0, 65};
    st.members = {{"X", "DWORD", 4, 0, 19}, {"Y", "INT", 2, 4, 2}};
    return {st};
}
Bytes sampleDownload(uint32_t onlineChange = 0, std::vector<SymbolDesc> symbols = sampleSymbols()) {
    return buildDownload(symbols, sampleTypes(), 10, onlineChange);
}

std::string attribHex(uint32_t length, uint32_t mode, uint32_t maxDelay, uint32_t cycle) {
    return le32(length) + le32(mode) + le32(maxDelay) + le32(cycle) + hexOf(Bytes(16));
}

// Samples a synchronous client's callback received: "handle @time: bytes".
class Samples {
public:
    static void take(const LumAddr*, const RixNotificationHeader* header, uint64_t user) {
        auto* self = reinterpret_cast<Samples*>(user);
        std::lock_guard<std::mutex> hold(self->lock_);
        self->taken_.push_back(std::to_string(header->handle) + " @" + std::to_string(header->timeStamp) + ": " +
                               hexOf(header->Data(), header->sampleSize));
    }
    uint64_t user() { return reinterpret_cast<uint64_t>(this); }
    std::vector<std::string> drain() {
        std::lock_guard<std::mutex> hold(lock_);
        return std::exchange(taken_, {});
    }

private:
    std::mutex lock_;
    std::vector<std::string> taken_;
};

constexpr uint16_t RAW_PORT = 0x7530;

class WatchEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(router_.ready()) << router_.readyLine();
        UmRouterScope::useSocket(router_.socketPath());
        ASSERT_EQ(raw_.connectPort(router_.socketPath(), 0), RAW_PORT);
        server_ = std::make_unique<WatchR3>();
        client_ = std::make_unique<CRixSync>(0, 1, nullptr);
        ASSERT_EQ(server_->IsPortOpen(), 1u);
        ASSERT_EQ(client_->IsPortOpen(), 1u);
        target_ = server_->GetAddr();
    }

    // A Rix frame between the raw client's port and the server's port, as the router carries it.
    static Bytes frame(bool toServer, uint16_t serverPort, uint16_t command, uint16_t flags, const std::string& payload,
                       uint32_t invokeId, uint32_t error = 0, uint32_t more = 0) {
        // more: payload bytes that follow but are not given (for a frame's head)
        const Bytes data = hexBytes(payload);
        const uint32_t length = uint32_t(data.size()) + more;
        Bytes out;
        putU16(out, 0);
        putU32(out, 32 + length);
        for (uint16_t port : {toServer ? serverPort : RAW_PORT, toServer ? RAW_PORT : serverPort}) {
            out.insert(out.end(), {0x7F, 0, 0, 1, 1, 1});
            putU16(out, port);
        }
        putU16(out, command);
        putU16(out, flags);
        putU32(out, length);
        putU32(out, error);
        putU32(out, invokeId);
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }
    void request(uint16_t command, const std::string& payload) {
        raw_.send(frame(true, server_->GetPort(), command, LUM_FLAG_RIX, payload, 0x2A));
    }
    // The answer the raw client receives next, checked against the expected payload.
    void expectAnswer(uint16_t command, const std::string& payload) {
        const Bytes expected = frame(false, server_->GetPort(), command, LUM_FLAG_RIX | LUM_FLAG_RESPONSE, payload, 0x2A);
        EXPECT_EQ(raw_.receiveHex(expected.size()), hexOf(expected));
    }
    void expectStream(const std::string& payload) {
        const Bytes expected = frame(false, server_->GetPort(), RixCmdDeviceNotification, LUM_FLAG_RIX, payload, 0);
        EXPECT_EQ(raw_.receiveHex(expected.size()), hexOf(expected));
    }
    // Whether the server has a notification client at the raw client's
    // address (group 0xF090): asked by the raw client itself, so the answer
    // comes behind every frame it sent before, and the frame compare fails
    // when a stream arrives first. The synchronous client asks once the raw
    // client is gone.
    uint32_t rawClientKnown() {
        request(RixCmdReadWrite, "90 F0 00 00 00 00 00 00 04 00 00 00 08 00 00 00 7F 00 00 01 01 01 " + le16(RAW_PORT));
        const Bytes head = frame(false, server_->GetPort(), RixCmdReadWrite, LUM_FLAG_RIX | LUM_FLAG_RESPONSE,
                                 "00 00 00 00 04 00 00 00", 0x2A, 0, 4);
        const Bytes got = raw_.receive(head.size() + 4);
        EXPECT_EQ(hexOf(Bytes(got.begin(), got.begin() + std::min(got.size(), head.size()))), hexOf(head));
        return got.size() == head.size() + 4 ? getU32(got, head.size()) : 0xEEEEEEEE;
    }
    uint32_t rawClientKnownBy(CRixSync& client) {
        const Bytes address = hexBytes("7F 00 00 01 01 01 " + le16(RAW_PORT));
        uint32_t known = 0xEEEEEEEE;
        EXPECT_EQ(client.RixSyncReadWrite(&target_, RIXIGRP_CLIENT_QUERY, 0, 4, &known, 8, address.data()), 0u);
        return known;
    }

    // Handle by name through the synchronous client; {result, handle}.
    static std::pair<uint32_t, uint32_t> byName(CRixSync& client, const LumAddr& target, const std::string& name) {
        uint32_t handle = 0;
        const uint32_t result = client.RixSyncReadWrite(&target, RIXIGRP_SYM_HNDBYNAME, 0, 4, &handle,
                                                        uint32_t(name.size()), name.data());
        return {result, handle};
    }
    uint32_t download(const Bytes& data) {
        return client_->RixSyncWrite(&target_, RIXIGRP_SYM_DOWNLOAD2, 0, uint32_t(data.size()), data.data());
    }
    // A read through the synchronous client: {result, the bytes answered}.
    std::pair<uint32_t, Bytes> read(uint32_t group, uint32_t offset, uint32_t length) {
        Bytes data(length);
        uint32_t bytesRead = 0;
        const uint32_t result = client_->RixSyncReadEx(&target_, group, offset, length, data.data(), &bytesRead);
        data.resize(result == 0 ? bytesRead : 0);
        return {result, data};
    }
    uint32_t versionByte() {
        const auto [result, data] = read(RIXIGRP_SYM_VERSION, 0, 1);
        return result == 0 && data.size() == 1 ? data[0] : 0xFFFF;
    }

    RouterProcess router_;
    UmRouterScope scope_{router_.file("missing/")};
    RawClient raw_;
    // Opened once the router's socket is known.
    std::unique_ptr<WatchR3> server_;
    std::unique_ptr<CRixSync> client_;
    LumAddr target_{};
};

} // namespace

TEST_F(WatchEndToEnd, DownloadUploadAndVersions) {
    ASSERT_EQ(server_->IsPortOpen(), 1u);
    ASSERT_EQ(download(sampleDownload()), 0u);
    EXPECT_EQ(versionByte(), 1u);

    std::vector<Bytes> entries;
    Bytes area;
    for (const SymbolDesc& s : sampleSymbols()) {
        entries.push_back(symbolEntry(s));
        area.insert(area.end(), entries.back().begin(), entries.back().end());
    }
    const uint32_t oneAndTwo = uint32_t(entries[1].size() + entries[2].size());
    Bytes fromOne(entries[1]);
    fromOne.insert(fromOne.end(), entries[2].begin(), entries[2].end());
    struct Upload {
        uint32_t offset, length, result;
        Bytes data;
    };
    const Upload uploads[] = {
        {0, uint32_t(area.size()), 0, area},                        // the whole area
        {0, uint32_t(area.size()) - 1, RIXERR_INVALIDSIZE, {}},     // ... only in one piece
        {2, 1000, 0, entries[1]},                                   // entry 2, counted from 1
        {2, uint32_t(entries[1].size()) - 1, RIXERR_INVALIDSIZE, {}},
        {0x80000001, oneAndTwo, 0, fromOne},                        // from index 1 as far as they fit
        {0x80000001, oneAndTwo + uint32_t(entries[3].size()) - 1, 0, fromOne},
        {0x80000004, 1000, RIXERR_INVALIDSIZE, {}},                 // index equal to the count
        {0x80000005, 1000, 0, {}},                                  // beyond: nothing
        {5, 1000, 0, {}},
    };
    for (const Upload& u : uploads) {
        SCOPED_TRACE(u.offset);
        const auto [result, data] = read(RIXIGRP_SYM_UPLOAD, u.offset, u.length);
        EXPECT_EQ(result, u.result);
        EXPECT_EQ(data, u.data);
    }
    EXPECT_EQ(read(RIXIGRP_SYM_DT_UPLOAD, 1, 1000).second, typeEntry(sampleTypes()[0]));

    // Versions: a full download renumbers the handles; an online change keeps them.
    EXPECT_EQ(byName(*client_, target_, "V"), std::make_pair(0u, 0x01000003u));
    ASSERT_EQ(download(sampleDownload()), 0u);
    EXPECT_EQ(versionByte(), 2u);
    EXPECT_EQ(read(RIXIGRP_SYM_VALBYHND, 0x01000003, 4).first, uint32_t(RIXERR_SYMBOLVERSIONINVALID));
    std::vector<SymbolDesc> changed = sampleSymbols();
    changed.insert(changed.begin() + 3, symbol("U", "DWORD", 40, 4));
    ASSERT_EQ(download(sampleDownload(1, changed)), 0u);
    EXPECT_EQ(versionByte(), 2u);

    struct ByName {
        const char* name;
        uint32_t result, handle;
    };
    const ByName names[] = {
        {"V", 0, 0x02000003}, {"a", 0, 0x02000000}, {"U", 0, 0x02000004},
        {"NOPE", RIXERR_SYMBOLNOTFOUND, 0}, {"S.Z", RIXERR_SYMBOLNOTFOUND, 0},
    };
    for (const ByName& n : names)
        EXPECT_EQ(byName(*client_, target_, n.name), std::make_pair(n.result, n.handle)) << n.name;
}

TEST_F(WatchEndToEnd, ValuesByHandleAndNameAndSumUpReads) {
    ASSERT_EQ(download(sampleDownload()), 0u);
    server_->put32(0, 0x11223344);
    const uint32_t b = byName(*client_, target_, "B").second;
    const uint8_t value[2] = {0x34, 0x12};
    EXPECT_EQ(client_->RixSyncWrite(&target_, RIXIGRP_SYM_VALBYHND, b, 2, value), 0u);
    EXPECT_EQ(client_->RixSyncWrite(&target_, RIXIGRP_SYM_VALBYHND, b, 3, "\1\2\3"), uint32_t(RIXERR_INVALIDSIZE));
    EXPECT_EQ(hexOf(read(RIXIGRP_SYM_VALBYHND, b, 100).second), "34 12");
    uint8_t byName[4] = {};
    EXPECT_EQ(client_->RixSyncReadWrite(&target_, RIXIGRP_SYM_VALBYNAME, 0, 4, byName, 1, "A"), 0u);
    EXPECT_EQ(hexOf(byName, 4), "44 33 22 11");

    // Three reads in one: A, an unknown handle, the version byte.
    Bytes requests;
    for (uint32_t v : {uint32_t(RIXIGRP_SYM_VALBYHND), 0x01000000u, 4u, uint32_t(RIXIGRP_SYM_VALBYHND), 0x01000009u,
                       2u, uint32_t(RIXIGRP_SYM_VERSION), 0u, 1u})
        putU32(requests, v);
    Bytes answer(24 + 7);
    uint32_t bytesRead = 0;
    ASSERT_EQ(client_->RixSyncReadWriteEx(&target_, RIXIGRP_SUMUP_READ_LENGTHS, 3, uint32_t(answer.size()),
                                         answer.data(), uint32_t(requests.size()), requests.data(), &bytesRead),
              0u);
    EXPECT_EQ(bytesRead, answer.size());
    EXPECT_EQ(hexOf(answer), hexNorm("00 00 00 00 04 00 00 00 | 03 07 00 00 02 00 00 00 | 00 00 00 00 01 00 00 00 | "
                                     "44 33 22 11 | 00 00 | 01"));
    // Without the lengths; a read length short of the slots is refused.
    Bytes plain(12 + 7);
    EXPECT_EQ(client_->RixSyncReadWrite(&target_, RIXIGRP_SUMUP_READ, 3, uint32_t(plain.size()), plain.data(),
                                       uint32_t(requests.size()), requests.data()),
              0u);
    EXPECT_EQ(hexOf(plain), hexNorm("00 00 00 00 | 03 07 00 00 | 00 00 00 00 | 44 33 22 11 | 00 00 | 01"));
    EXPECT_EQ(client_->RixSyncReadWrite(&target_, RIXIGRP_SUMUP_READ, 3, uint32_t(plain.size()) - 1, plain.data(),
                                       uint32_t(requests.size()), requests.data()),
              uint32_t(RIXERR_INVALIDSIZE));
}

TEST_F(WatchEndToEnd, DynamicSymbolsAreSharedWithReferenceCounts) {
    ASSERT_EQ(download(sampleDownload()), 0u);
    CRixSync other(0, 1, nullptr);
    const auto [r1, mine] = byName(*client_, target_, "S.Y");
    const auto [r2, theirs] = byName(other, target_, "s.y");
    ASSERT_EQ(r1, 0u);
    ASSERT_EQ(r2, 0u);
    EXPECT_EQ(mine, theirs);
    EXPECT_EQ(mine & 0xFF800000, 0x01800000u);
    EXPECT_NE(byName(*client_, target_, "S.X").second, mine);
    server_->put32(20, 0xAAAA7788);
    EXPECT_EQ(hexOf(read(RIXIGRP_SYM_VALBYHND, mine, 8).second), "88 77");

    // The first release leaves the other holder's handle readable; the second ends it.
    uint8_t handle[4];
    RixPut32(handle, mine);
    EXPECT_EQ(client_->RixSyncWrite(&target_, RIXIGRP_SYM_RELEASEHND, 0, 4, handle), 0u);
    uint8_t value[2] = {};
    EXPECT_EQ(other.RixSyncRead(&target_, RIXIGRP_SYM_VALBYHND, theirs, 2, value), 0u);
    EXPECT_EQ(hexOf(value, 2), "88 77");
    EXPECT_EQ(other.RixSyncWrite(&target_, RIXIGRP_SYM_RELEASEHND, theirs, 0, nullptr), 0u);
    EXPECT_EQ(other.RixSyncRead(&target_, RIXIGRP_SYM_VALBYHND, theirs, 2, value), uint32_t(RIXERR_SYMBOLNOTFOUND));
    EXPECT_EQ(client_->RixSyncWrite(&target_, RIXIGRP_SYM_RELEASEHND, 0, 4, handle), uint32_t(RIXERR_INVALIDOFFSET));
    // A new name takes the freed place.
    EXPECT_EQ(byName(*client_, target_, "S.Y").first, 0u);

    // The first dynamic symbol of the 10-entry pool asked the router's memory
    // service for more; it refuses, and the symbols stay in the first pool.
    const std::string refused = "CRixWatchServerR3::RixIncreaseDynSymPool Con Failed! Result(1793), cbLength(0)";
    std::string log;
    for (int i = 0; i < 500 && log.find(refused) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log = fileRead(router_.file("stderr"));
    }
    EXPECT_NE(log.find(refused), std::string::npos) << log;
    const Bytes info = read(RIXIGRP_SYM_UPLOADINFO2, 0, 64).second;
    ASSERT_EQ(info.size(), 64u);
    EXPECT_EQ(getU32(info, 16), 10u); // dynamic symbols in all pools
    EXPECT_EQ(getU32(info, 20), 2u);  // in use: S.X and S.Y
}

// Streams by cycle and on change reach the synchronous client's callbacks.
// After each check a request to the server and its answer pass behind the
// streams the check sent, so the callbacks have run when it returns.
TEST_F(WatchEndToEnd, StreamsByCycleAndOnChangeReachTheClientsCallbacks) {
    ASSERT_EQ(download(sampleDownload()), 0u);
    server_->put32(0, 0x11223344);
    server_->put32(4, 1);
    const uint32_t a = byName(*client_, target_, "A").second;
    const uint32_t b = byName(*client_, target_, "B").second;
    Samples samples;
    uint32_t cyclic = 0, onChange = 0;
    ASSERT_EQ(client_->RixSyncAddDeviceNotification(&target_, RIXIGRP_SYM_VALBYHND, a, attrib(4, RIX_WATCH_CYCLIC, 0, 0),
                                                   &Samples::take, samples.user(), &cyclic),
              0u);
    ASSERT_EQ(client_->RixSyncAddDeviceNotification(&target_, RIXIGRP_SYM_VALBYHND, b,
                                                   attrib(2, RIX_WATCH_ONCHANGE, 0, 0), &Samples::take,
                                                   samples.user(), &onChange),
              0u);
    EXPECT_EQ(cyclic, 1u);
    EXPECT_EQ(onChange, 2u);
    auto checkAt = [&](uint64_t now) {
        EXPECT_EQ(server_->check(now), 0u);
        EXPECT_EQ(versionByte(), 1u);
        return samples.drain();
    };
    using Texts = std::vector<std::string>;
    EXPECT_EQ(checkAt(2000), (Texts{"1 @2000: 44 33 22 11", "2 @2000: 01 00"}));
    EXPECT_EQ(checkAt(2010), (Texts{"1 @2010: 44 33 22 11"}));
    server_->put32(4, 2);
    server_->put32(0, 0x55);
    EXPECT_EQ(checkAt(2020), (Texts{"1 @2020: 55 00 00 00", "2 @2020: 02 00"}));
    EXPECT_EQ(checkAt(2030), (Texts{"1 @2030: 55 00 00 00"}));

    EXPECT_EQ(client_->RixSyncDelDeviceNotification(&target_, cyclic), 0u);
    EXPECT_EQ(checkAt(2040), Texts{});
    // Alone, the on-change entry flushes its sample at the check after the change.
    server_->put32(4, 3);
    EXPECT_EQ(checkAt(2050), Texts{});
    EXPECT_EQ(checkAt(2060), (Texts{"2 @2050: 03 00"}));
    EXPECT_EQ(client_->RixSyncDelDeviceNotification(&target_, onChange), 0u);
    server_->put32(4, 4);
    EXPECT_EQ(checkAt(2070), Texts{});
    EXPECT_EQ(checkAt(2080), Texts{});
}

TEST_F(WatchEndToEnd, VersionByteStreamsByCycleAndOnChangeByteForByte) {
    ASSERT_EQ(server_->IsPortOpen(), 1u);
    // The symbol version byte (0 before any download): every check, and on change.
    request(RixCmdAddDeviceNotification, "08 F0 00 00 | 00 00 00 00 | " + attribHex(1, 3, 0, 0));
    expectAnswer(RixCmdAddDeviceNotification, "00 00 00 00 01 00 00 00");
    request(RixCmdAddDeviceNotification, "08 F0 00 00 | 00 00 00 00 | " + attribHex(1, 4, 10000, 0));
    expectAnswer(RixCmdAddDeviceNotification, "00 00 00 00 02 00 00 00");

    // First check: both samples in one stamp; the on-change one always sends its first value.
    ASSERT_EQ(server_->check(1000), 0u);
    expectStream("22 00 00 00 | 01 00 00 00 | E8 03 00 00 00 00 00 00 02 00 00 00 | "
                 "01 00 00 00 01 00 00 00 00 | 02 00 00 00 01 00 00 00 00");
    // Unchanged: only the cyclic one.
    ASSERT_EQ(server_->check(1010), 0u);
    expectStream("19 00 00 00 | 01 00 00 00 | F2 03 00 00 00 00 00 00 01 00 00 00 | 01 00 00 00 01 00 00 00 00");

    // Deleting both ends the client: the next check sends nothing.
    for (const char* handle : {"01 00 00 00", "02 00 00 00"}) {
        request(RixCmdDelDeviceNotification, handle);
        expectAnswer(RixCmdDelDeviceNotification, "00 00 00 00");
    }
    ASSERT_EQ(server_->check(1020), 0u);
    EXPECT_EQ(rawClientKnown(), 0u);
}

// The raw client sees the answer codes and a stream byte for byte.
TEST_F(WatchEndToEnd, NotificationRequestsAnswerTheirCodes) {
    struct Case {
        const char* what;
        uint16_t command;
        std::string payload, answer;
    };
    const Case cases[] = {
        {"version byte, cyclic", RixCmdAddDeviceNotification, "08 F0 00 00 00 00 00 00" + attribHex(1, 3, 0, 0),
         "00 00 00 00 01 00 00 00"},
        {"length 0 of a known client", RixCmdAddDeviceNotification, "08 F0 00 00 00 00 00 00" + attribHex(0, 3, 0, 0),
         "17 07 00 00 00 00 00 00"},
        {"length above 1 MiB", RixCmdAddDeviceNotification,
         "08 F0 00 00 00 00 00 00" + attribHex(0x100001, 3, 0, 0), "17 07 00 00 00 00 00 00"},
        {"every cycle of a list not there", RixCmdAddDeviceNotification,
         "08 F0 00 00 00 00 00 00" + attribHex(1, 5, 0, 1), "0B 07 00 00 00 00 00 00"},
        {"handle of no symbol", RixCmdAddDeviceNotification, "05 F0 00 00 09 00 00 01" + attribHex(4, 3, 0, 0),
         "03 07 00 00 00 00 00 00"},
        {"handle of another version", RixCmdAddDeviceNotification,
         "05 F0 00 00 00 00 00 05" + attribHex(4, 3, 0, 0), "11 07 00 00 00 00 00 00"},
        {"every cycle of list 1", RixCmdAddDeviceNotification, "08 F0 00 00 00 00 00 00" + attribHex(1, 5, 0, 0),
         "00 00 00 00 02 00 00 00"},
        {"delete an unknown handle", RixCmdDelDeviceNotification, "63 00 00 00", "14 07 00 00"},
        {"delete the cyclic one", RixCmdDelDeviceNotification, "01 00 00 00", "00 00 00 00"},
        {"delete it again", RixCmdDelDeviceNotification, "01 00 00 00", "14 07 00 00"},
    };
    ASSERT_EQ(download(sampleDownload()), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        request(c.command, c.payload);
        expectAnswer(c.command, c.answer);
    }
    // The every-cycle entry (list 1, cycle word 0) sends the version byte at each check of its list.
    ASSERT_EQ(server_->check(1500), 0u);
    expectStream("19 00 00 00 | 01 00 00 00 | DC 05 00 00 00 00 00 00 01 00 00 00 | 02 00 00 00 01 00 00 00 01");
    request(RixCmdDelDeviceNotification, "02 00 00 00");
    expectAnswer(RixCmdDelDeviceNotification, "00 00 00 00");
    ASSERT_EQ(server_->check(1600), 0u);
    EXPECT_EQ(rawClientKnown(), 0u);
}

// 1282 from the router raises the flush delay of the entry that flushed; the
// refusal that takes its factor past 1000 ends the client, and so does any
// other refusal, here the router's own for a port that is gone. The raw
// client returns its streams refused as the router does.
TEST_F(WatchEndToEnd, RouterRefusalsBackOffUntilTheClientIsDropped) {
    const std::string stream10 =
        "19 00 00 00 | 01 00 00 00 | 0A 00 00 00 00 00 00 00 01 00 00 00 | 01 00 00 00 01 00 00 00 00";
    const Bytes refusal =
        frame(true, server_->GetPort(), RixCmdDeviceNotification, LUM_FLAG_RIX | LUM_FLAG_RESPONSE, "", 0,
              RIX_ROUTER_TARGET_BUSY);
    server_->check(0); // the clock at 0 before the add
    request(RixCmdAddDeviceNotification, "08 F0 00 00 00 00 00 00" + attribHex(1, RIX_WATCH_CYCLIC, 10, 1));
    expectAnswer(RixCmdAddDeviceNotification, "00 00 00 00 01 00 00 00");
    ASSERT_EQ(server_->check(10), 0u);
    expectStream(stream10);

    // One refusal: the next flush comes after twice the delay.
    raw_.send(refusal);
    EXPECT_EQ(rawClientKnown(), 1u);
    ASSERT_EQ(server_->check(20), 0u); // a sample, no flush
    EXPECT_EQ(rawClientKnown(), 1u);
    ASSERT_EQ(server_->check(30), 0u);
    expectStream("2E 00 00 00 | 02 00 00 00 | 14 00 00 00 00 00 00 00 01 00 00 00 | 01 00 00 00 01 00 00 00 00 | "
                 "1E 00 00 00 00 00 00 00 01 00 00 00 | 01 00 00 00 01 00 00 00 00");

    // The factor started at 1: the 999th refusal leaves it at 1000, the 1000th drops the client.
    for (int i = 2; i < 1000; ++i)
        raw_.send(refusal);
    EXPECT_EQ(rawClientKnown(), 1u);
    raw_.send(refusal);
    EXPECT_EQ(rawClientKnown(), 0u);
    request(RixCmdDelDeviceNotification, "01 00 00 00");
    expectAnswer(RixCmdDelDeviceNotification, "14 07 00 00");

    // The port closed: the router refuses the next stream and the server drops the client.
    request(RixCmdAddDeviceNotification, "08 F0 00 00 00 00 00 00" + attribHex(1, RIX_WATCH_CYCLIC, 10, 1));
    expectAnswer(RixCmdAddDeviceNotification, "00 00 00 00 02 00 00 00");
    EXPECT_EQ(rawClientKnown(), 1u);
    ASSERT_EQ(router_.command("close " + std::to_string(RAW_PORT)), "OK close " + std::to_string(RAW_PORT));
    uint32_t known = 1;
    for (int i = 0; i < 500 && known != 0; ++i) { // the router's refusal arrives on its own time
        ASSERT_EQ(server_->check(100 + 10 * i), 0u);
        known = rawClientKnownBy(*client_);
        if (known != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(known, 0u);
}

TEST_F(WatchEndToEnd, MalformedDownloadsAndRequestsAreRefusedWithoutACrash) {
    ASSERT_EQ(download(sampleDownload()), 0u);
    const Bytes good = sampleDownload();
    const size_t symbols = RIX_DOWNLOAD_HEADER_SIZE;
    const size_t types = symbols + getU32(good, 4);
    struct Spoiled {
        const char* what;
        std::function<void(Bytes&)> spoil;
        uint32_t result;
    };
    const Spoiled downloads[] = {
        {"shorter than its header", [](Bytes& d) { d.resize(20); }, RIXERR_INVALIDDATA},
        {"areas past the data", [](Bytes& d) { d.pop_back(); }, RIXERR_INVALIDDATA},
        {"area sizes wrapping in 32 bits",
         [](Bytes& d) {
             RixPut32(d.data() + 4, 0xFFFFFFF0);
             RixPut32(d.data() + 12, 0x10 + getU32(d, 12));
         },
         RIXERR_INVALIDDATA},
        {"zero-length symbol entry", [&](Bytes& d) { RixPut32(d.data() + symbols, 0); }, RIXERR_NOMEMORY},
        {"symbol name without its NUL", [&](Bytes& d) { d[symbols + RIX_SYMENTRY_FIXED + 1] = 'X'; },
         RIXERR_NOMEMORY},
        {"symbol count beyond the area", [](Bytes& d) { RixPut32(d.data(), 0xFFFFFFFF); }, RIXERR_NOMEMORY},
        {"zero-length type entry", [&](Bytes& d) { RixPut32(d.data() + types, 0); }, RIXERR_NOMEMORY},
        {"member count beyond the entry", [&](Bytes& d) { RixPut16(d.data() + types + 40, 0xFFFF); },
         RIXERR_NOMEMORY},
    };
    for (const Spoiled& s : downloads) {
        SCOPED_TRACE(s.what);
        Bytes data = good;
        s.spoil(data);
        EXPECT_EQ(download(data), s.result);
    }

    // Requests whose payload does not hold what it announces are refused by size.
    struct Request {
        const char* what;
        uint16_t command;
        std::string payload, answer;
    };
    const Request requests[] = {
        {"read without its length", RixCmdRead, "05 F0 00 00 00 00 00 01", "05 07 00 00 00 00 00 00"},
        {"write announcing more data", RixCmdWrite, "0D F0 00 00 00 00 00 00 64 00 00 00 01 02", "05 07 00 00"},
        {"read-write announcing more data", RixCmdReadWrite, "03 F0 00 00 00 00 00 00 04 00 00 00 FF FF 00 00 41",
         "05 07 00 00 00 00 00 00"},
        {"notification without its attributes", RixCmdAddDeviceNotification, "08 F0 00 00 00 00 00 00 01 00",
         "05 07 00 00 00 00 00 00"},
        {"delete without a handle", RixCmdDelDeviceNotification, "01 00", "05 07 00 00"},
        {"name of 530 characters", RixCmdReadWrite,
         "03 F0 00 00 00 00 00 00 04 00 00 00 12 02 00 00 " + hexOf(Bytes(530, 'A')), "10 07 00 00 00 00 00 00"},
        {"type name of 500 characters", RixCmdReadWrite,
         "11 F0 00 00 00 00 00 00 00 10 00 00 F4 01 00 00 " + hexOf(Bytes(500, 'A')), "06 07 00 00 00 00 00 00"},
        {"sum-up lengths adding up past 32 bits", RixCmdReadWrite,
         "83 F0 00 00 02 00 00 00 10 00 00 00 18 00 00 00 | 08 F0 00 00 00 00 00 00 F0 FF FF FF | "
         "08 F0 00 00 00 00 00 00 14 00 00 00",
         "05 07 00 00 00 00 00 00"},
        {"address of a pointer target", RixCmdWrite, "14 F0 00 00 00 00 00 00 08 00 00 00 " + hexOf(Bytes(8, 0x41)),
         "04 07 00 00"},
    };
    for (const Request& r : requests) {
        SCOPED_TRACE(r.what);
        request(r.command, r.payload);
        expectAnswer(r.command, r.answer);
    }

    // The table of the first download still serves.
    EXPECT_EQ(versionByte(), 1u);
    EXPECT_EQ(byName(*client_, target_, "V"), std::make_pair(0u, 0x01000003u));
    EXPECT_EQ(read(RIXIGRP_SYM_UPLOAD, 0, 4096).first, 0u);
}
