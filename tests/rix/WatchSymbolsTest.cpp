// Watch server symbol table: downloads (checked entries, versions, online
// change), uploads, elementary types, names, dynamic symbols and their pools.
#include "WatchTestServer.h"

#include "rix/RixLog.h"
#include "rix/watch/RixWatchInternal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Descriptions below list their leading fields only.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

// One captured record. The text is the format string as the server handed it over, with no
// arguments filled in, so expectations below spell out "%d" and '%s' literally.
struct LogLine {
    uint32_t severity;
    std::string text;
};

// A logger that keeps its records in order of arrival. Each SymbolServer owns one, so a test with
// several servers sees only the lines of the server it asks.
class CaptureLog : public CRixLog {
public:
    uint32_t LogOutput(RixLogRecord& record) override {
        // The severity is read from the raw record at its type offset. The text is built as a C
        // string, so it ends at the first NUL and whatever the record holds behind that is not
        // kept.
        lines.push_back({RixGet32(record.Data() + RixLogRecord::OFFSET_TYPE),
                         std::string(reinterpret_cast<const char*>(record.DataArea()))});
        return 0;
    }
    // Both severity and text must match exactly; a message logged with another severity does not
    // count.
    bool has(uint32_t severity, const std::string& text) const {
        for (const LogLine& l : lines)
            if (l.severity == severity && l.text == text)
                return true;
        return false;
    }
    std::vector<LogLine> lines;
};

// The watch server under test with its counters opened up. Its destructor resets the table while
// the log member still exists, because a destructor's body runs before the members are destroyed;
// a reset may still send requests.
class SymbolServer : public WatchTestServer {
public:
    // The server leaves its table to its owner.
    ~SymbolServer() override { ResetSymbolTable(); }
    CRixLog* GetLogger() override { return &log; }
    using CRixWatchServerR3::BuildDynSymbolEntry;
    // Counts entries, not references: a name looked up twice still adds 1 here and 2 to its
    // entry's refCount.
    uint32_t usedDyn() const { return usedDynCount_; }
    // Puts the server into the state it would reach after many online changes, without running
    // them.
    void setStaticHandleCount(uint32_t count) { staticHandleCount_ = count; }
    // Dynamic symbols whose name an online change no longer resolves. They keep their entry and
    // handle until the client releases them.
    uint32_t inactiveDyn() const { return inactiveDynCount_; }
    // Notes the size asked for before passing the request on. Each download that gets as far as
    // allocating overwrites the note, so read it right after the download in question.
    uint8_t* AllocSymbolMemory(uint64_t bytes) override {
        lastTableBytes = bytes;
        return WatchTestServer::AllocSymbolMemory(bytes);
    }
    CaptureLog log;
    uint64_t lastTableBytes = 0;
};

// The index group whose offsets are plain positions in server.memory: offset 404 is memory[404].
constexpr uint32_t BYTES = TEST_MEMORY_GROUP;

// ST: {B: DWORD at 0, C: INT at 4, P: POINTER TO ST2 at 8}, 16 bytes.
// ST2: {X: WORD at 0, Y: DWORD at 4}, 8 bytes.
// ARR4: ARRAY [1..4] OF INT; ARR23: ARRAY [0..1, 1..3] OF DWORD; ARRST: ARRAY [0..2] OF ST.
std::vector<TypeDesc> sampleTypes() {
    // The fields are name, type name, size, offset and type id; for a member the offset counts
    // from the start of its parent.
    TypeDesc st{"ST", "", 16, 0, 65};
    st.members = {{"B", "DWORD", 4, 0, 19}, {"C", "INT", 2, 4, 2}, {"P", "POINTER TO ST2", 8, 8, 65}};
    TypeDesc st2{"ST2", "", 8, 0, 65};
    st2.members = {{"X", "WORD", 2, 0, 18}, {"Y", "DWORD", 4, 4, 19}};
    TypeDesc arr4{"ARR4", "INT", 8, 0, 2};
    // A dimension is a lower bound and a count, not two bounds: {1, 4} means indexes 1 to 4.
    arr4.dimensions = {{1, 4}};
    TypeDesc arr23{"ARR23", "DWORD", 24, 0, 19};
    // Rows 0 to 1 and columns 1 to 3, so 2 * 3 elements of 4 bytes make the 24 bytes above. The
    // last index runs fastest.
    arr23.dimensions = {{0, 2}, {1, 3}};
    TypeDesc arrst{"ARRST", "ST", 48, 0, 65};
    arrst.dimensions = {{0, 3}};
    TypeDesc pint{"POINTER TO INT", "", 8, 0, 65};
    // Sorted by name, and tests change entries by position: 1 is ARR4, 4 is ST, 5 is ST2. A new
    // type in between shifts these positions and the upload number of ST.
    return {arr23, arr4, arrst, pint, st, st2};
}

// Sorted by name.
std::vector<SymbolDesc> sampleSymbols() {
    // The position in this list becomes the handle number after a full download: A is 0 and V is
    // 6. The places do not overlap, so an offset belongs to one symbol at most.
    return {
        {"A", "ARR4", BYTES, 100, 8},  {"M", "ARR23", BYTES, 200, 24}, {"PI", "POINTER TO INT", BYTES, 300, 8},
        {"R", "REFERENCE TO ST2", BYTES, 320, 8, 65, RIX_SYMFLAG_REFERENCE},
        {"S", "ST", BYTES, 400, 16},   {"T", "ARRST", BYTES, 500, 48}, {"V", "DWORD", BYTES, 600, 4},
    };
}

// Each test starts with a server of its own that has no table until the first download.
class WatchSymbols : public ::testing::Test {
protected:
    // A download through the request dispatch (group 0xF00D); its result.
    uint32_t download(const Bytes& data) { return server.write(RIXIGRP_SYM_DOWNLOAD2, 0, data).result; }
    // dynamicWanted is the number of dynamic symbols pool 0 should hold. An onlineChange of 1
    // replaces the table while keeping its version and handles; 0 makes a full download, which
    // raises the version and drops the dynamic symbols.
    uint32_t loadSample(uint32_t dynamicWanted = 50, uint32_t onlineChange = 0) {
        return download(buildDownload(sampleSymbols(), sampleTypes(), dynamicWanted, onlineChange));
    }
    // Handle by name (group 0xF003): {result, handle}.
    std::pair<uint32_t, uint32_t> byName(const std::string& name) {
        // The name travels without a terminating NUL.
        const RixAnswer a = server.readWrite(RIXIGRP_SYM_HNDBYNAME, 0, 4, Bytes(name.begin(), name.end()));
        // An answer without exactly 4 bytes gives handle 0. That can't be mistaken for a real
        // handle: the top byte of a handle is the table version, which runs from 1 to 255.
        return {a.result, a.data.size() == 4 ? getU32(a.data, 0) : 0};
    }
    // Takes back one reference. Every successful lookup by name adds one, so a handle looked up
    // twice needs two releases before its entry is free.
    uint32_t release(uint32_t handle) {
        Bytes data;
        putU32(data, handle);
        return server.write(RIXIGRP_SYM_RELEASEHND, 0, data).result;
    }
    // Ask again after every download instead of keeping the pointer: pool 0 lies in the table's
    // block, and a download puts a new block in its place.
    RixDynSymbol* dyn(uint32_t handle) { return server.RixGetDynSymbolArrayEntry(handle); }
    // The router's memory service refuses the pending pool request.
    void refusePool() {
        // The answer is a result followed by a byte count. Here the result is an error and the
        // count 0, so no block follows.
        Bytes refused;
        putU32(refused, RIXERR_SRVNOTSUPP);
        putU32(refused, 0);
        const LumAddr router{{127, 0, 0, 1, 1, 1}, 1};
        ExactBuffer answer(refused);
        // The sender, the invoke id and the read command are those of the server's own pool
        // request, which is what this confirmation answers.
        server.RixDispatchConfirmation(&router, RIX_WATCH_OWN_INVOKEID, RixCmdRead, 0, answer.data.get(),
                                       uint32_t(refused.size()));
    }
    // The requests the server sent on its own (the pool requests).
    std::vector<SentRix> ownRequests() const {
        // The list grows over the whole test, so expected counts below are totals and not the
        // requests since the last call.
        std::vector<SentRix> out;
        for (const SentRix& s : server.sent)
            if (!s.response)
                out.push_back(s);
        return out;
    }

    SymbolServer server;
};

// ---- Download checks ----

struct MalformedCase {
    const char* what;
    // Edits a copy of a valid download in place and may change its length as well.
    std::function<void(Bytes&)> spoil;
    // With null the test only requires a result other than 0, whatever the server logs.
    const char* message; // logged with severity 0x14, or null
};

// Offsets in the single-symbol download below.
constexpr size_t HEADER = RIX_DOWNLOAD_HEADER_SIZE;

// Each case breaks one thing in a download that is otherwise valid. The messages tell two failures
// apart: "offs >" when an entry does not fit into what is left of its area, "offs !=" when every
// entry fits but together they do not fill the announced length.
TEST_F(WatchSymbols, MalformedDownloadsAreRefusedWithoutATable) {
    // One symbol "AB" of type "ST" and one type ST with one member.
    const std::vector<SymbolDesc> symbols = {{"AB", "ST", BYTES, 0, 4}};
    TypeDesc st{"ST", "", 4, 0, 65};
    st.members = {{"M", "DWORD", 4, 0, 19}};
    const Bytes good = buildDownload(symbols, {st});
    // Header words touched below: symbol count at 0, length of the symbol area at 4, type count at
    // 8, length of the type area at 12.
    const uint32_t symbolArea = getU32(good, 4);
    // The type area starts directly behind the symbol area, without padding.
    const size_t typeAt = HEADER + symbolArea;
    // The first member follows the fixed part and the three strings with their NULs, 3 + 1 + 1
    // bytes, because this type has no dimensions in between.
    const size_t memberAt = typeAt + RIX_TYPEENTRY_FIXED + 3 + 1 + 1; // "ST", "", ""

    const std::vector<MalformedCase> cases = {
        {"symbol area announces 4 bytes more than its entries",
         [&](Bytes& d) {
             // The length grows by 4 and four zero bytes go in at the end of the area, so the type
             // area still starts where the header says. Only the sum of the entries is wrong.
             RixPut32(d.data() + 4, symbolArea + 4);
             d.insert(d.begin() + HEADER + symbolArea, 4, 0);
         },
         "CRixWatchServerR3::AllocSymbolData, offs != m_nSymSize!"},
        {"zero-length symbol entry", [&](Bytes& d) { RixPut32(d.data() + HEADER, 0); },
         "CRixWatchServerR3::AllocSymbolData, offs > m_nSymSize!"},
        {"symbol entry longer than its area", [&](Bytes& d) { RixPut32(d.data() + HEADER, symbolArea + 1); },
         "CRixWatchServerR3::AllocSymbolData, offs > m_nSymSize!"},
        {"symbol name without its NUL", [&](Bytes& d) { d[HEADER + RIX_SYMENTRY_FIXED + 2] = 'X'; },
         "CRixWatchServerR3::AllocSymbolData, offs > m_nSymSize!"},
        {"name length beyond the entry", [&](Bytes& d) { RixPut16(d.data() + HEADER + 24, 0x7000); },
         "CRixWatchServerR3::AllocSymbolData, offs > m_nSymSize!"},
        {"huge symbol count", [&](Bytes& d) { RixPut32(d.data(), 0xFFFFFFFF); },
         "CRixWatchServerR3::AllocSymbolData, offs > m_nSymSize!"},
        {"symbol count 0 with a symbol area", [&](Bytes& d) { RixPut32(d.data(), 0); },
         "CRixWatchServerR3::AllocSymbolData, offs != m_nSymSize!"},
        {"zero-length type entry", [&](Bytes& d) { RixPut32(d.data() + typeAt, 0); },
         "CRixWatchServerR3::AllocSymbolData, offs > m_nDataTSize!"},
        {"member entry running past its parent",
         [&](Bytes& d) { RixPut32(d.data() + memberAt, RixGet32(d.data() + memberAt) + 8); },
         "CRixWatchServerR3::AllocSymbolData, offs > m_nDataTSize!"},
        {"zero-length member entry", [&](Bytes& d) { RixPut32(d.data() + memberAt, 0); },
         "CRixWatchServerR3::AllocSymbolData, offs > m_nDataTSize!"},
        {"dimensions beyond the entry", [&](Bytes& d) { RixPut16(d.data() + typeAt + 38, 1000); },
         "CRixWatchServerR3::AllocSymbolData, offs > m_nDataTSize!"},
        {"huge member count", [&](Bytes& d) { RixPut16(d.data() + typeAt + 40, 0xFFFF); },
         "CRixWatchServerR3::AllocSymbolData, offs > m_nDataTSize!"},
        {"type count 2 over one entry", [&](Bytes& d) { RixPut32(d.data() + 8, 2); },
         "CRixWatchServerR3::AllocSymbolData, offs > m_nDataTSize!"},
        {"type area announces more than its entries",
         [&](Bytes& d) {
             // The same for the type area, which is last in the data, so the extra bytes can
             // simply be appended.
             RixPut32(d.data() + 12, getU32(d, 12) + 8);
             d.insert(d.end(), 8, 0);
         },
         "CRixWatchServerR3::AllocSymbolData, offs != m_nDataTSize!"},
        {"type identifier flag without room",
         [&](Bytes& d) { RixPut32(d.data() + memberAt + 28, RIX_TYPEFLAG_GUID); },
         "CRixWatchServerR3::AllocSymbolData, offs > m_nDataTSize!"},
        {"areas longer than the data", [&](Bytes& d) { RixPut32(d.data() + 12, getU32(d, 12) + 1000); }, nullptr},
        {"header only, areas announced", [&](Bytes& d) { d.resize(HEADER); }, nullptr},
    };
    // The unspoiled download has to load; otherwise the refusals below would prove nothing about
    // the field each case changes.
    ASSERT_EQ(download(good), 0u);
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server per case: no earlier table can be left standing and no earlier log line can
        // satisfy the message check.
        SymbolServer fresh;
        Bytes data = good;
        c.spoil(data);
        const uint32_t result = fresh.write(RIXIGRP_SYM_DOWNLOAD2, 0, data).result;
        EXPECT_NE(result, 0u);
        EXPECT_EQ(fresh.table(), nullptr);
        // After the refusal the server behaves as if nothing had been downloaded: even the version
        // can't be read.
        EXPECT_EQ(fresh.read(RIXIGRP_SYM_VERSION, 0, 1).result, uint32_t(RIXERR_SYMBOLNOTFOUND));
        if (c.message != nullptr) {
            EXPECT_EQ(result, uint32_t(RIXERR_NOMEMORY));
            EXPECT_TRUE(fresh.log.has(0x14, c.message));
        }
    }
}

// The type itself is level 1 and each member inside the last one adds a level. 64 levels load and
// 65 are refused.
TEST_F(WatchSymbols, NestingDeeperThanTheLimitIsRefused) {
    auto nested = [](int depth) {
        TypeDesc t{"N", "", 4, 0, 65};
        TypeDesc* at = &t;
        for (int i = 1; i < depth; ++i) {
            at->members = {{"M", "", 4, 0, 65}};
            // The pointer stays valid: from here on only the members of this member are assigned,
            // not the vector that holds it.
            at = &at->members[0];
        }
        return buildDownload({{"X", "N", BYTES, 0, 4}}, {t});
    };
    EXPECT_EQ(download(nested(64)), 0u);
    SymbolServer fresh;
    EXPECT_EQ(fresh.write(RIXIGRP_SYM_DOWNLOAD2, 0, nested(65)).result, uint32_t(RIXERR_NOMEMORY));
}

// ---- Versions and handles ----

// One block holds the table: the server's head record, each area with 4
// spare bytes (each of the three rounded up to 8 bytes), a pointer per data
// type, a slot per symbol, a slot per handle (the static handles given out
// and the symbols) and pool 0 (an entry and its pointer per dynamic symbol).
TEST_F(WatchSymbols, TheTableBlockHoldsTheHeadTheAreasTheSlotsAndPoolZero) {
    // Rounds up to a multiple of 8: 1 gives 8, 8 stays 8, 9 gives 16.
    const auto up8 = [](uint64_t n) { return (n + 7) / 8 * 8; };
    const Bytes data = buildDownload(sampleSymbols(), sampleTypes(), 50);
    const uint64_t areas = up8(getU32(data, 4) + 4) + up8(getU32(data, 12) + 4);
    const uint64_t head = up8(sizeof(RixSymbolTable));
    ASSERT_EQ(download(data), 0u);
    // The sample has 6 types and 7 symbols: 8 * 6 = 48 bytes of type pointers, 40 * 14 = 560 of
    // slots, as no static handles were given out before, and 104 * 50 = 5200 for pool 0.
    EXPECT_EQ(server.lastTableBytes, head + areas + 8 * 6 + 40 * (0 + 2 * 7) + 104 * 50);
    // An online change after 100 static handles, wanting fewer dynamic
    // symbols than the table it replaces holds.
    server.setStaticHandleCount(100);
    ASSERT_EQ(download(buildDownload(sampleSymbols(), sampleTypes(), 20, 1)), 0u);
    // The 100 handles given out before keep their slots, so the slots take 40 * 114 = 4560 bytes.
    // Pool 0 stays at 50 although the download asks for 20.
    EXPECT_EQ(server.lastTableBytes, head + areas + 8 * 6 + 40 * (100 + 2 * 7) + 104 * 50);
}

// The version is one byte that skips 0 when it wraps, and every static handle carries it in its
// top byte.
TEST_F(WatchSymbols, FullDownloadsRaiseTheVersionAndWrapTo1) {
    ASSERT_EQ(loadSample(), 0u);
    ASSERT_EQ(loadSample(), 0u);
    RixAnswer version = server.read(RIXIGRP_SYM_VERSION, 0, 1);
    ASSERT_EQ(version.data, Bytes{2});
    // Version 2 in the top byte and number 6 for V, the last of the seven sorted symbols.
    EXPECT_EQ(byName("V").second, (2u << 24) + 6);
    // 253 more downloads take the version from 2 to 255; the one after the loop wraps it to 1.
    for (int i = 2; i < 255; ++i)
        ASSERT_EQ(loadSample(), 0u);
    EXPECT_EQ(server.symbolVersion(), 255);
    ASSERT_EQ(loadSample(), 0u);
    EXPECT_EQ(server.symbolVersion(), 1);
    EXPECT_EQ(byName("A").second, (1u << 24) + 0);
}

// An online change leaves the version alone, so handles that clients hold stay good for every name
// that still exists.
TEST_F(WatchSymbols, OnlineChangeKeepsHandlesAndNumbersNewNamesOnward) {
    ASSERT_EQ(loadSample(), 0u);
    std::vector<uint32_t> before;
    for (const SymbolDesc& s : sampleSymbols())
        before.push_back(byName(s.name).second);
    // "S" becomes "SX": still sorted, every other symbol stays.
    std::vector<SymbolDesc> changed = sampleSymbols();
    // "SX" sorts between "R" and "T" just as "S" did, so the list stays in order without moving
    // anything.
    changed[4].name = "SX";
    ASSERT_EQ(download(buildDownload(changed, sampleTypes(), 50, 1)), 0u);
    EXPECT_EQ(server.symbolVersion(), 1);
    for (size_t i = 0; i < changed.size(); ++i) {
        if (i != 4) {
            // This includes R at position 3, whose handle is a dynamic one because R is a
            // reference.
            EXPECT_EQ(byName(changed[i].name).second, before[i]) << changed[i].name;
        }
    }
    // Numbers 0 to 6 are taken and the 4 of the vanished S is not given out again, so the new name
    // gets 7.
    EXPECT_EQ(byName("SX").second, (1u << 24) + 7);
    EXPECT_EQ(byName("S").first, uint32_t(RIXERR_SYMBOLNOTFOUND));
    // The count covers every number given out, including the one whose symbol is gone: 7 from the
    // full download and 1 for SX.
    EXPECT_EQ(server.staticHandleCount(), 8u);
    // The old handle of S has no symbol any more.
    EXPECT_EQ(server.read(RIXIGRP_SYM_VALBYHND, before[4], 4).result, uint32_t(RIXERR_SYMBOLNOTFOUND));
}

// Numbers are used up by online changes only; a full download starts them again at 0 under a new
// version.
TEST_F(WatchSymbols, HandleNumbersUsedUpRefuseOnlineChangesOnly) {
    ASSERT_EQ(loadSample(), 0u);
    server.setStaticHandleCount(RIX_HANDLE_INDEX_MASK); // as after many online changes
    // Refused even though this download brings no new name.
    EXPECT_EQ(loadSample(50, 1), uint32_t(RIXERR_NOMEMORY));
    EXPECT_EQ(byName("V").second, (1u << 24) + 6); // the table stays
    EXPECT_EQ(loadSample(), 0u);
    // The refused online change did not touch the version, so this full download makes it 2.
    EXPECT_EQ(server.staticHandleCount(), 7u);
    EXPECT_EQ(byName("V").second, (2u << 24) + 6);
}

// ---- Uploads ----

TEST_F(WatchSymbols, UploadsByOffset) {
    // Three ways to read. Offset 0 is the whole symbol area. A plain number n is entry n counted
    // from 1. With the top bit set, the rest is a start position counted from 0, and the answer
    // holds as many whole entries as fit the length.
    ASSERT_EQ(loadSample(), 0u);
    const Bytes all = buildDownload(sampleSymbols(), sampleTypes());
    const Bytes symbolArea(all.begin() + HEADER, all.begin() + HEADER + getU32(all, 4));
    std::vector<Bytes> entries;
    for (const SymbolDesc& s : sampleSymbols())
        entries.push_back(symbolEntry(s));
    // The exact length of three entries. One case adds the size of the fourth less one byte and
    // must still get three, since an entry is not cut.
    const uint32_t firstThree = uint32_t(entries[0].size() + entries[1].size() + entries[2].size());
    auto concat = [&](size_t from, size_t n) {
        Bytes out;
        for (size_t i = from; i < from + n; ++i)
            out.insert(out.end(), entries[i].begin(), entries[i].end());
        return out;
    };
    struct Case {
        uint32_t offset, length, result;
        Bytes data;
    };
    // Offset 2 gives entries[1], while 0x80000002 starts at entries[2] and returns the remaining
    // five. With seven symbols, start position 7 is one past the end and answers a size error;
    // 0x80000008 and plain number 8 succeed with no data.
    const std::vector<Case> cases = {
        {0, uint32_t(symbolArea.size()), 0, symbolArea},
        {0, uint32_t(symbolArea.size()) - 1, RIXERR_INVALIDSIZE, {}},
        {2, 1000, 0, entries[1]},
        {2, uint32_t(entries[1].size()) - 1, RIXERR_INVALIDSIZE, {}},
        {0x80000000, firstThree, 0, concat(0, 3)},
        {0x80000000, firstThree + uint32_t(entries[3].size()) - 1, 0, concat(0, 3)},
        {0x80000002, 1000, 0, concat(2, 5)},
        {0x80000000, uint32_t(entries[0].size()) - 1, RIXERR_INVALIDSIZE, {}},
        {0x80000007, 1000, RIXERR_INVALIDSIZE, {}},
        {0x80000008, 1000, 0, {}},
        {8, 1000, 0, {}},
    };
    // Error cases must also carry no data, which is why the data is compared whatever the result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        const RixAnswer a = server.read(RIXIGRP_SYM_UPLOAD, c.offset, c.length);
        EXPECT_EQ(a.result, c.result);
        EXPECT_EQ(a.data, c.data);
    }
    // The data types alike.
    const Bytes st = typeEntry(sampleTypes()[4]);
    // Types are numbered from 1 as well, so 5 is the entry at position 4 of the sorted list.
    EXPECT_EQ(server.read(RIXIGRP_SYM_DT_UPLOAD, 5, 1000).data, st);
}

// ---- Elementary types ----

TEST(WatchElementaryTypes, SizesAndTypeIds) {
    struct Case {
        const char* name;
        uint32_t size, typeId;
    };
    // STRING(n) takes n + 1 bytes and WSTRING(n) 4 * (n + 1): 11 and 44 for n = 10. Without a
    // length 80 applies, giving 81 and 324. A length that is malformed or too large falls back to
    // size 4 but keeps the string's type id, as 4 * 2000000001 no longer fits 32 bits. Names are
    // matched with their case, so "int" counts as unknown: size 4, id 65.
    const Case cases[] = {
        {"BOOL", 1, 33},        {"USINT", 1, 17},       {"INT", 2, 2},           {"UDINT", 4, 19},
        {"LINT", 8, 20},        {"LREAL", 8, 5},        {"LTIME", 8, 65},        {"STRING", 81, 30},
        {"STRING(10)", 11, 30}, {"WSTRING", 324, 31},   {"WSTRING(10)", 44, 31}, {"STRINGX", 4, 30},
        {"STRING()", 4, 30},    {"STRING(1x)", 4, 30},  {"WSTRING(", 4, 31},     {"MYTYPE", 4, 65},
        {"int", 4, 65},         {"STRING(99999999999)", 4, 30}, {"WSTRING(2000000000)", 4, 31},
        {"STRING(0)", 1, 30},   {"WSTRING(0)", 4, 31},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CRixWatchServerR3::GetElementarySize(c.name), c.size) << c.name;
        EXPECT_EQ(CRixWatchServerR3::GetElementaryTypeId(c.name), c.typeId) << c.name;
    }
}

// The identifier of a data type with flag 0x80 is the last 16 bytes of its
// entry, behind dimensions and members; a member's own lies inside the parent.
TEST(WatchTypeGuid, TheIdentifierEndsItsEntry) {
    // Both the member and its parent carry an identifier, so a lookup that took the wrong one
    // would show.
    TypeDesc inner{"B", "DWORD", 4, 0, 19, RIX_TYPEFLAG_GUID};
    TypeDesc outer{"ST", "", 8, 0, 65, RIX_TYPEFLAG_GUID, "comment"};
    outer.dimensions = {{1, 2}};
    outer.members = {inner, {"C", "INT", 2, 4, 2}};
    Bytes entry = typeEntry(outer);
    // Numbers the parent's identifier 0 to 15, to tell it from the member's by content and not
    // only by address.
    for (size_t i = 0; i < 16; ++i)
        entry[entry.size() - 16 + i] = uint8_t(i);
    const uint8_t* guid = CRixWatchServerR3::GetTypeGuid(entry.data());
    ASSERT_EQ(guid, entry.data() + entry.size() - 16);
    EXPECT_EQ(Bytes(guid, guid + 16), (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));

    // Members are stored inside the parent's entry. Adding a member's own length leads to the next
    // member, and its identifier ends at that same point.
    const uint8_t* member = RixTypeFirstMember(entry.data());
    EXPECT_EQ(CRixWatchServerR3::GetTypeGuid(member), member + RixTypeEntry::Length(member) - 16);
    // The second member has no identifier flag, so the answer is null and not the bytes that
    // happen to end its entry.
    EXPECT_EQ(CRixWatchServerR3::GetTypeGuid(member + RixTypeEntry::Length(member)), nullptr);
    EXPECT_EQ(CRixWatchServerR3::GetTypeGuid(typeEntry({"ST2", "", 8}).data()), nullptr);
}

// The entry of a dynamic symbol carries the identifier of its data type.
TEST_F(WatchSymbols, EntryOfADynamicSymbolCarriesItsTypesIdentifier) {
    // Only B's type carries an identifier. The entry of S.B grows by 16 bytes and gets the
    // matching symbol flag; the entry of S.C stays as it is.
    TypeDesc st{"ST", "", 8, 0, 65};
    st.members = {{"B", "DWORD", 4, 0, 19, RIX_TYPEFLAG_GUID}, {"C", "INT", 2, 4, 2}};
    ASSERT_EQ(download(buildDownload({{"S", "ST", BYTES, 400, 8, 65}}, {st}, 10)), 0u);
    auto entryOf = [&](const std::string& name) {
        return server.readWrite(RIXIGRP_SYM_INFOBYNAMEEX, 0, 1000, Bytes(name.begin(), name.end()));
    };
    Bytes withGuid = symbolEntry({"S.B", "DWORD", BYTES, 400, 4, 19, RIX_SYMFLAG_TYPEGUID});
    // The identifier is taken from the downloaded type, so these bytes must equal the ones
    // buildDownload writes for a flagged type.
    std::fill(withGuid.end() - 16, withGuid.end(), 0xCD);
    const RixAnswer b = entryOf("S.B");
    EXPECT_EQ(b.result, 0u);
    EXPECT_EQ(b.data, withGuid);
    // 404 is S at 400 plus C at 4.
    EXPECT_EQ(entryOf("S.C").data, symbolEntry({"S.C", "INT", BYTES, 404, 2, 2}));
}

TEST_F(WatchSymbols, TypeSizeByNamePrefersTheTable) {
    ASSERT_EQ(loadSample(), 0u);
    // The table is asked first: by its name alone ST would be an unknown type of size 4.
    EXPECT_EQ(server.GetTypeSizeByName("ST"), 16u);
    // The table has no such type, so the size comes from the name: 10 characters and a NUL.
    EXPECT_EQ(server.GetTypeSizeByName("STRING(10)"), 11u);
}

// ---- Dynamic symbols ----

TEST_F(WatchSymbols, MemberTwiceSharesOneHandle) {
    // Names are compared without regard to case, and a second lookup finds the existing entry
    // instead of taking another one from the pool.
    ASSERT_EQ(loadSample(), 0u);
    const auto [r1, h1] = byName("S.C");
    const auto [r2, h2] = byName("s.c");
    ASSERT_EQ(r1, 0u);
    ASSERT_EQ(r2, 0u);
    EXPECT_EQ(h1, h2);
    // The mask keeps the version byte and bit 23, the bit that marks a dynamic handle; the bits
    // below hold the entry's number.
    EXPECT_EQ(h1 & 0xFF800000, (1u << 24) | RIX_DYN_HANDLE_BIT);
    EXPECT_EQ(dyn(h1)->refCount, 2u);
    EXPECT_EQ(dyn(h1)->indexOffset, 404u);
    EXPECT_EQ(dyn(h1)->size, 2u);
    EXPECT_EQ(server.usedDyn(), 1u);
    // The value is read through the handle.
    server.memory[404] = 0x34;
    server.memory[405] = 0x12;
    // Four bytes are asked for, but the symbol has two, so the answer is cut to the symbol's size.
    EXPECT_EQ(server.read(RIXIGRP_SYM_VALBYHND, h1, 4).data, (Bytes{0x34, 0x12}));
    EXPECT_EQ(release(h1), 0u);
    EXPECT_EQ(dyn(h1)->refCount, 1u);
    EXPECT_EQ(server.read(RIXIGRP_SYM_VALBYHND, h1, 2).result, 0u);
    // The last reference frees the entry, and a further release of the same handle is refused.
    EXPECT_EQ(release(h1), 0u);
    EXPECT_EQ(server.usedDyn(), 0u);
    EXPECT_EQ(release(h1), uint32_t(RIXERR_INVALIDOFFSET));
}

// A name that does not parse and an index outside the bounds give different errors, so a client
// can tell a misspelt name from a wrong index.
TEST_F(WatchSymbols, NameGrammar) {
    ASSERT_EQ(loadSample(), 0u);
    struct Case {
        const char* name;
        uint32_t result; // 0: found
        uint32_t offset, size;
    };
    // Indexes are plain decimal: no blanks, signs or leading zeros, one per dimension. M[1,3] is
    // row 1 of 3 columns plus column 3 - 1, element 1 * 3 + 2 = 5, so 200 + 5 * 4. T[2].C is 500 +
    // 2 * 16 + 4 = 536. A number too large for 32 bits counts as a bad name and not as a bad
    // index.
    const std::vector<Case> cases = {
        {"A[1]", 0, 100, 2},
        {"A[4]", 0, 106, 2},
        {"A[ 1]", RIXERR_SYMBOLNOTFOUND, 0, 0},
        {"A[01]", RIXERR_SYMBOLNOTFOUND, 0, 0},
        {"A[1", RIXERR_SYMBOLNOTFOUND, 0, 0},
        {"A[1]]", RIXERR_SYMBOLNOTFOUND, 0, 0},
        {"A[-1]", RIXERR_SYMBOLNOTFOUND, 0, 0},
        {"A[1,1]", RIXERR_SYMBOLNOTFOUND, 0, 0},
        {"A[5]", RIXERR_INVALIDARRAYIDX, 0, 0},
        {"A[0]", RIXERR_INVALIDARRAYIDX, 0, 0},
        {"A[99999999999]", RIXERR_SYMBOLNOTFOUND, 0, 0},
        {"M[1,3]", 0, 200 + 5 * 4, 4},
        {"M[0,1]", 0, 200, 4},
        {"M[2,1]", RIXERR_INVALIDARRAYIDX, 0, 0},
        {"M[1]", RIXERR_SYMBOLNOTFOUND, 0, 0},
        {"T[2].C", 0, 500 + 32 + 4, 2},
        {"T[1].B", 0, 500 + 16, 4},
        {"S.D", RIXERR_SYMBOLNOTFOUND, 0, 0},
        {"S.", RIXERR_SYMBOLNOTFOUND, 0, 0},
        {"S.BX", RIXERR_SYMBOLNOTFOUND, 0, 0},
        {"V.B", RIXERR_SYMBOLNOTFOUND, 0, 0},
        {"V^", RIXERR_SYMBOLNOTFOUND, 0, 0},
        {"Q.B", RIXERR_SYMBOLNOTFOUND, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [result, handle] = byName(c.name);
        EXPECT_EQ(result, c.result);
        // Every name found here is a dynamic one, so dyn() applies. Releasing it at once keeps the
        // count below meaningful.
        if (c.result == 0 && handle != 0) {
            EXPECT_EQ(dyn(handle)->indexGroup, BYTES);
            EXPECT_EQ(dyn(handle)->indexOffset, c.offset);
            EXPECT_EQ(dyn(handle)->size, c.size);
            EXPECT_EQ(release(handle), 0u);
        }
    }
    // Names that failed halfway must not leave an entry behind either.
    EXPECT_EQ(server.usedDyn(), 0u);
    EXPECT_TRUE(server.log.has(0x14, "CRixWatchServerR3::RixParseSymbol invalid array index!"));
}

// An index of T or t stands for all elements in turn. The entry holds the place of the first one
// together with the number of elements and the distance between them.
TEST_F(WatchSymbols, ElementInTurnCarriesCountAndSize) {
    ASSERT_EQ(loadSample(), 0u);
    struct Case {
        const char* name;
        uint32_t offset, size, elementCount, elementSize;
    };
    // Text behind the t is ignored up to the bracket. For T[T].C the place is 500 + 4, the value 2
    // bytes, and the step the 16 bytes of a whole ST, not the size of C.
    const Case cases[] = {
        {"A[T]", 100, 2, 4, 2},
        {"A[t anything]", 100, 2, 4, 2},
        {"T[T].C", 504, 2, 3, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t handle = byName(c.name).second;
        ASSERT_NE(handle, 0u);
        EXPECT_EQ(dyn(handle)->indexOffset, c.offset);
        EXPECT_EQ(dyn(handle)->size, c.size);
        EXPECT_EQ(dyn(handle)->elementCount, c.elementCount);
        EXPECT_EQ(dyn(handle)->elementSize, c.elementSize);
    }
    EXPECT_EQ(byName("M[T]").first, uint32_t(RIXERR_SYMBOLNOTFOUND)); // two dimensions
    EXPECT_EQ(byName("A[T").first, uint32_t(RIXERR_SYMBOLNOTFOUND));
}

// A name that goes through a pointer is kept as two places: the entry itself describes the
// pointer, and its chain describes the value relative to wherever the pointer leads.
TEST_F(WatchSymbols, PointerAndReferenceTargetsMakeChains) {
    ASSERT_EQ(loadSample(), 0u);
    const uint32_t pi = byName("PI^").second;
    ASSERT_NE(pi, 0u);
    ASSERT_NE(dyn(pi)->chain, nullptr);
    // The 8 bytes of the pointer; the 2 bytes of the INT it leads to are in the chain.
    EXPECT_EQ(dyn(pi)->size, 8u);
    EXPECT_EQ(dyn(pi)->chain->indexGroup, RIXIGRP_SYM_POINTER_TARGET);
    EXPECT_EQ(dyn(pi)->chain->size, 2u);

    const uint32_t py = byName("S.P^.Y").second;
    ASSERT_NE(py, 0u);
    // S at 400 plus P at 8 is where the pointer lies; the 4 in the chain is the offset of Y inside
    // ST2.
    EXPECT_EQ(dyn(py)->indexOffset, 408u);
    ASSERT_NE(dyn(py)->chain, nullptr);
    EXPECT_EQ(dyn(py)->chain->indexOffset, 4u);
    EXPECT_EQ(dyn(py)->chain->size, 4u);

    const uint32_t r = byName("R").second;
    // A reference is followed without a "^", so even its bare name needs a dynamic entry with a
    // chain.
    ASSERT_NE(r & RIX_DYN_HANDLE_BIT, 0u);
    EXPECT_EQ(dyn(r)->chain->indexGroup, RIXIGRP_SYM_REFERENCE_TARGET);
    EXPECT_EQ(dyn(r)->chain->size, 8u);
    const uint32_t rx = byName("R.X").second;
    ASSERT_NE(rx, 0u);
    EXPECT_EQ(dyn(rx)->chain->indexOffset, 0u);
    EXPECT_EQ(dyn(rx)->chain->size, 2u);

    // Names rebuilt from the places.
    char name[600];
    for (const auto& [handle, text] : std::vector<std::pair<uint32_t, std::string>>{
             {pi, "PI^"}, {py, "S.P^.Y"}, {r, "R"}, {rx, "R.X"}}) {
        // The returned length leaves out the terminating NUL.
        ASSERT_EQ(server.GetDynSymbolName(dyn(handle), name, sizeof name, nullptr, 0), text.size());
        EXPECT_EQ(std::string(name), text);
    }
}

TEST_F(WatchSymbols, OneBitMembersAreNamedAndCarried) {
    // FL: {W: BYTE at 1, ON: one bit at bit 3}; OUTER: {PAD: DWORD, IN: FL at 4}.
    TypeDesc fl{"FL", "", 2, 0, 65};
    // With the bit flag a member's offset counts bits, so ON is bit 3 of the structure's first
    // byte; W, without the flag, is at byte 1.
    fl.members = {{"ON", "BOOL", 1, 3, 33, RIX_TYPEFLAG_BIT}, {"W", "BYTE", 1, 1, 17}};
    TypeDesc outer{"OUTER", "", 8, 0, 65};
    outer.members = {{"PAD", "DWORD", 4, 0, 19}, {"IN", "FL", 2, 4, 65, RIX_TYPEFLAG_LAYOUTBYNAME}};
    const Bytes table = buildDownload({{"F", "FL", BYTES, 10, 2}, {"G", "OUTER", BYTES, 20, 8}}, {fl, outer}, 20);
    ASSERT_EQ(download(table), 0u);
    const uint32_t on = byName("F.ON").second;
    const uint32_t inner = byName("G.IN.ON").second;
    ASSERT_NE(on, 0u);
    ASSERT_NE(inner, 0u);
    EXPECT_EQ(dyn(on)->indexGroup, TEST_BIT_GROUP);
    // One-bit values are addressed by bit number in a group of their own: byte 10 times 8 plus bit
    // 3 is 83.
    EXPECT_EQ(dyn(on)->indexOffset, 10u * 8 + 3);
    // G at 20 plus IN at 4 makes byte 24, so bit 195.
    EXPECT_EQ(dyn(inner)->indexOffset, 24u * 8 + 3);
    char name[64];
    ASSERT_EQ(server.GetDynSymbolName(dyn(inner), name, sizeof name, nullptr, 0), 7u);
    EXPECT_EQ(std::string(name), "G.IN.ON");
    const std::string text = "F.ON";
    EXPECT_EQ(server.readWrite(RIXIGRP_SYM_INFOBYNAMEEX, 0, 100, Bytes(text.begin(), text.end())).data,
              symbolEntry({"F.ON", "BOOL", TEST_BIT_GROUP, 83, 1, 33}));
    server.memory[24] = 0x08;
    // 0x08 has only bit 3 set, and the bit is answered as a whole byte of value 1.
    EXPECT_EQ(server.read(RIXIGRP_SYM_VALBYHND, inner, 1).data, Bytes{1});
    // Carried over an online change of the same table.
    Bytes online = table;
    // The header word at 20 marks the download as an online change.
    RixPut32(online.data() + 20, 1);
    ASSERT_EQ(download(online), 0u);
    EXPECT_EQ(server.inactiveDyn(), 0u);
    ASSERT_NE(dyn(inner)->symbol, nullptr);
    EXPECT_EQ(dyn(inner)->indexOffset, 24u * 8 + 3);
}

TEST_F(WatchSymbols, EntryOfADynamicSymbol) {
    ASSERT_EQ(loadSample(), 0u);
    auto entryOf = [&](const std::string& name, uint32_t readLength) {
        return server.readWrite(RIXIGRP_SYM_INFOBYNAMEEX, 0, readLength, Bytes(name.begin(), name.end()));
    };
    // The entry has the name in the spelling of the declaration, even when asked for in lower
    // case. Its group and offset are those of the end of the chain and not of the pointer.
    const Bytes member = symbolEntry({"S.P^.Y", "DWORD", RIXIGRP_SYM_POINTER_TARGET, 4, 4, 19});
    RixAnswer a = entryOf("s.p^.y", 1000);
    EXPECT_EQ(a.result, 0u);
    EXPECT_EQ(a.data, member);
    // A short read gets the first bytes of the entry with no error, unlike an upload, which
    // refuses to cut an entry.
    EXPECT_EQ(entryOf("S.P^.Y", 10).data, Bytes(member.begin(), member.begin() + 10));
    EXPECT_EQ(entryOf("PI^", 1000).data, symbolEntry({"PI^", "INT", RIXIGRP_SYM_POINTER_TARGET, 0, 2, 2}));
    EXPECT_EQ(entryOf("A[3]", 1000).data, symbolEntry({"A[3]", "INT", BYTES, 104, 2, 2}));
    EXPECT_EQ(entryOf("A[9]", 1000).result, uint32_t(RIXERR_INVALIDARRAYIDX));
    // Every handle made for an answer is released with it.
    EXPECT_EQ(server.usedDyn(), 0u);
    uint8_t* entry = nullptr;
    uint32_t length = 0;
    // Entry 40 lies within the pool of 50 but holds no symbol, so there is nothing to build and no
    // memory to release.
    EXPECT_EQ(server.BuildDynSymbolEntry(RIX_DYN_HANDLE_BIT | 40, &entry, &length), uint32_t(RIXERR_SYMBOLNOTFOUND));
}

TEST_F(WatchSymbols, NamesAtPlaces) {
    ASSERT_EQ(loadSample(), 0u);
    struct Case {
        uint32_t offset, size;
        const char* name; // empty: none
    };
    // Place and size must both fit. 500 with 48 bytes is the whole of T, not its first element;
    // 536 is 36 bytes into T, so element 2 with 4 left over, which is C; 405 lies inside S.C and
    // has no name.
    const Case cases[] = {
        {600, 4, "V"},        {404, 2, "S.C"},     {102, 2, "A[2]"}, {220, 4, "M[1,3]"},
        {536, 2, "T[2].C"},   {500, 48, "T"},      {405, 1, ""},     {700, 4, ""},
    };
    char buffer[64];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        const uint32_t n = server.GetSymbolNameAt(BYTES, c.offset, c.size, buffer, sizeof buffer);
        // On 0 the buffer is not looked at, as it may still hold the name of the case before.
        EXPECT_EQ(std::string(n ? buffer : ""), c.name);
        EXPECT_EQ(n, std::strlen(c.name));
    }
    // A name that does not fit is answered with 0 and not cut short.
    EXPECT_EQ(server.GetSymbolNameAt(BYTES, 536, 2, buffer, 4), 0u); // "T[2].C" does not fit
}

TEST_F(WatchSymbols, ArrayIndexesAndOffsets) {
    // Two pairs of lower bound and count as little-endian words: {0, 2} and {1, 3}, the dimensions
    // of ARR23.
    const Bytes bounds = {0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0};
    // Indexes count from 0 here, with the lower bound already taken off: {1, 2} is the element
    // written [1,3]. It is number 1 * 3 + 2 = 5, and at 4 bytes each it adds 20 to the offset
    // passed in.
    uint32_t indexes[2] = {1, 2};
    uint32_t offset = 10;
    ASSERT_TRUE(server.ArrayIndexToOffset(2, 4, bounds.data(), indexes, &offset));
    EXPECT_EQ(offset, 10u + 5 * 4);
    uint32_t back[2] = {};
    // The way back: 5 divided by 3 columns is row 1, with 2 left for the column.
    ASSERT_TRUE(server.OffsetToArrayIndex(5, 2, 6, bounds.data(), back));
    EXPECT_EQ(back[0], 1u);
    EXPECT_EQ(back[1], 2u);
    // A count of 3 allows 0 to 2, so 3 is refused. In the same way element 6 of 6 is refused
    // below.
    indexes[1] = 3;
    EXPECT_FALSE(server.ArrayIndexToOffset(2, 4, bounds.data(), indexes, &offset));
    EXPECT_FALSE(server.OffsetToArrayIndex(6, 2, 6, bounds.data(), back));
}

// The limit is on the whole name asked for: 529 characters are found, 530 and more answer not
// found.
TEST_F(WatchSymbols, NameOf530CharactersIsNotLookedUp) {
    const std::string long529(529, 'N');
    ASSERT_EQ(download(buildDownload({{long529, "DWORD", BYTES, 0, 4}})), 0u);
    EXPECT_EQ(byName(long529).second, 1u << 24);
    EXPECT_EQ(byName(long529 + "[1]").first, uint32_t(RIXERR_SYMBOLNOTFOUND));
    EXPECT_EQ(byName(long529 + "N").first, uint32_t(RIXERR_SYMBOLNOTFOUND));
}

// ---- Pools ----

TEST_F(WatchSymbols, FirstDynamicSymbolOfA100PoolAsksFor400More) {
    // The first symbol leaves 99 of the 100 entries free, which is already short enough for the
    // server to ask for another pool.
    ASSERT_EQ(loadSample(100), 0u);
    ASSERT_NE(byName("S.B").second, 0u);
    std::vector<SentRix> requests = ownRequests();
    ASSERT_EQ(requests.size(), 1u);
    const SentRix& r = requests[0];
    EXPECT_EQ(r.commandId, RixCmdRead);
    EXPECT_EQ(r.invokeId, RIX_WATCH_OWN_INVOKEID);
    EXPECT_EQ(r.target.port, 1);
    EXPECT_EQ(Bytes(r.target.netId.b, r.target.netId.b + 6), (Bytes{127, 0, 0, 1, 1, 1}));
    Bytes want;
    putU32(want, 4);
    // 400 entries of 104 bytes, the same size per dynamic symbol as in pool 0.
    putU32(want, 41600);
    // The 12 bytes a granted answer carries: an 8-byte address and a 4-byte size.
    putU32(want, 12);
    EXPECT_EQ(r.payload, want);
    EXPECT_TRUE(server.log.has(0x11, "CRixWatchServerR3::RixIncreaseDynSymPool Req nNewDynSymbols(%d)"));
    // One request at a time.
    ASSERT_NE(byName("S.C").second, 0u);
    // The first request is still unanswered, so a further symbol sends none.
    EXPECT_EQ(ownRequests().size(), 1u);

    // The router's memory service refuses: logged, and the next symbols do not ask again.
    refusePool();
    EXPECT_TRUE(server.log.has(0x14, "CRixWatchServerR3::RixIncreaseDynSymPool Con Failed! Result(%d), cbLength(%d)"));
    // Remembered to show that the next symbols neither ask nor log anything.
    const size_t lines = server.log.lines.size();
    ASSERT_NE(byName("S.P").second, 0u);
    ASSERT_NE(byName("A[1]").second, 0u);
    EXPECT_EQ(ownRequests().size(), 1u);
    EXPECT_EQ(server.log.lines.size(), lines);
    EXPECT_EQ(server.table()->dynamicTotal, 100u);
    // A new table asks again.
    ASSERT_EQ(loadSample(100), 0u);
    ASSERT_NE(byName("S.B").second, 0u);
    // One request for the old table and one for the new: the refusal is forgotten with the table
    // it belonged to.
    EXPECT_EQ(ownRequests().size(), 2u);
}

// A refused growth is asked for again only once the pools, short before,
// have had room and run short anew.
TEST_F(WatchSymbols, RefusedPoolIsAskedForAgainWhenItRunsShortAnew) {
    // X: 100 DWORDs; pool 150 runs short when 49 entries are used.
    TypeDesc array{"ARR100", "DWORD", 400, 0, 19};
    array.dimensions = {{0, 100}};
    ASSERT_EQ(download(buildDownload({{"X", "ARR100", BYTES, 0, 400}}, {array}, 150)), 0u);
    std::vector<uint32_t> handles;
    // Every index is a name of its own, so each call takes one more entry from the pool.
    auto element = [&](int i) { return byName("X[" + std::to_string(i) + "]").second; };
    for (int i = 0; i < 49; ++i)
        handles.push_back(element(i));
    EXPECT_TRUE(ownRequests().empty());
    // The 50th symbol leaves 100 of 150 entries free and sends the request; with 49 used, 101 were
    // free and nothing was sent.
    handles.push_back(element(49));
    EXPECT_EQ(ownRequests().size(), 1u);
    refusePool();
    // The pool stays short through these ten, so the refusal still holds and no request goes out.
    for (int i = 50; i < 60; ++i)
        handles.push_back(element(i));
    EXPECT_EQ(ownRequests().size(), 1u);
    // Room again (48 used), then short again.
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(release(handles.back()), 0u);
        handles.pop_back();
    }
    EXPECT_EQ(server.usedDyn(), 48u);
    // This makes 49 used, which still counts as room.
    handles.push_back(element(48));
    EXPECT_EQ(ownRequests().size(), 1u);
    // Back at 50 used: the pool has run short anew, and the refused request may be made again.
    handles.push_back(element(49));
    EXPECT_EQ(ownRequests().size(), 2u);
}

TEST_F(WatchSymbols, PoolAnswerWithABlockIsGivenBackUnused) {
    ASSERT_EQ(loadSample(100), 0u);
    ASSERT_NE(byName("S.B").second, 0u);
    Bytes block;
    // Address and size of the granted block. The test has made the address up, so the server must
    // hand it back without reading or writing there.
    putU32(block, 0x12345678);
    putU32(block, 0x9ABC);
    putU32(block, 41600);
    Bytes answer;
    putU32(answer, 0);
    putU32(answer, 12);
    answer.insert(answer.end(), block.begin(), block.end());
    const LumAddr router{{127, 0, 0, 1, 1, 1}, 1};
    ExactBuffer received(answer);
    server.RixDispatchConfirmation(&router, RIX_WATCH_OWN_INVOKEID, RixCmdRead, 0, received.data.get(),
                                   uint32_t(answer.size()));
    // The answer is a success, yet the pools stay as they were: pool 1 is empty and the total
    // unchanged.
    EXPECT_EQ(server.table()->dynamicTotal, 100u);
    EXPECT_EQ(server.table()->pools[1].block, nullptr);
    const std::vector<SentRix> requests = ownRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].commandId, RixCmdWrite);
    Bytes giveBack;
    putU32(giveBack, 4);
    putU32(giveBack, 0);
    putU32(giveBack, 8);
    // Only the 8 bytes of the address go back; the size is left out.
    giveBack.insert(giveBack.end(), block.begin(), block.begin() + 8);
    EXPECT_EQ(requests[1].payload, giveBack);
    EXPECT_TRUE(server.log.has(0x11, "CRixWatchServerR3::RixIncreaseDynSymPool Con"));
    // The pools did not grow: the next symbol costs no request and no give-back.
    ASSERT_NE(byName("S.C").second, 0u);
    // Still the read and the give-back. Asking again for every symbol would repeat both each time.
    EXPECT_EQ(ownRequests().size(), 2u);
}

TEST_F(WatchSymbols, PoolsBeyondTheFirstAreReturnedWithTheTable) {
    ASSERT_EQ(loadSample(), 0u);
    uint8_t block[8];
    // Pools 1 and 2 stay empty, so the gap must not keep pool 3 from being returned. The local
    // array has to outlive the reset, which gives back its address.
    server.table()->pools[3].block = block; // as a pool the router's memory service had given
    server.ResetSymbolTable();
    const std::vector<SentRix> requests = ownRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].commandId, RixCmdWrite);
    EXPECT_EQ(requests[0].invokeId, RIX_WATCH_OWN_INVOKEID);
    EXPECT_EQ(requests[0].target.port, 1);
    Bytes want;
    putU32(want, 4);
    putU32(want, 0);
    putU32(want, 8);
    // The address is sent as the 8 bytes it has in memory, with no translation.
    const uint64_t address = reinterpret_cast<uintptr_t>(block);
    want.insert(want.end(), reinterpret_cast<const uint8_t*>(&address), reinterpret_cast<const uint8_t*>(&address) + 8);
    EXPECT_EQ(requests[0].payload, want);
    // The server's destructor resets once more and then finds no table.
    EXPECT_EQ(server.table(), nullptr);
}

TEST_F(WatchSymbols, FullPoolAnswers1814) {
    // No answer to a pool request arrives in this test, so these two entries are all there will
    // be.
    ASSERT_EQ(loadSample(2), 0u);
    EXPECT_NE(byName("S.B").second, 0u);
    EXPECT_NE(byName("S.C").second, 0u);
    EXPECT_EQ(byName("T[0].B").first, uint32_t(RIXERR_NOMOREHDLS));
    EXPECT_EQ(byName("A[1]").first, uint32_t(RIXERR_NOMOREHDLS));
    EXPECT_TRUE(server.log.has(0x14, "CRixWatchServerR3::RixParseSymbol no more unused handles!"));
    EXPECT_TRUE(server.log.has(0x14, "CRixWatchServerR3::RixParseSymbol no more handles!"));
}

// ---- Online change with dynamic symbols ----

TEST_F(WatchSymbols, OnlineChangeCarriesDynamicSymbols) {
    // Names are resolved again in the new table. Those that still resolve keep handle and
    // reference count and get their new place; the others go inactive.
    ASSERT_EQ(loadSample(), 0u);
    const uint32_t sc = byName("S.C").second;
    const uint32_t py = byName("S.P^.Y").second;
    const uint32_t a2 = byName("A[2]").second;
    byName("S.C");
    ASSERT_NE(sc, 0u);
    // ST moves C to offset 6; ARR4 shrinks to 2 elements of the same size,
    // so A[2] stays; ST2 loses Y.
    std::vector<TypeDesc> types = sampleTypes();
    // Position 4 is ST and its member 1 is C; S.C moves from 404 to 406.
    types[4].members[1].offset = 6;
    // Position 5 is ST2, whose last member is Y. The pointer S.P stays, but the path through it no
    // longer resolves.
    types[5].members.pop_back();
    types[1].dimensions = {{1, 2}};
    types[1].size = 4;
    ASSERT_EQ(download(buildDownload(sampleSymbols(), types, 50, 1)), 0u);
    EXPECT_EQ(dyn(sc)->refCount, 2u);
    EXPECT_EQ(dyn(sc)->indexOffset, 406u);
    ASSERT_NE(dyn(sc)->symbol, nullptr);
    // 100 plus one element of 2 bytes: index 2 is the second element and still within the new
    // bounds 1 to 2.
    EXPECT_EQ(dyn(a2)->indexOffset, 102u);
    // S.P^.Y is gone: inactive, its handle answers 1826 until released.
    EXPECT_EQ(dyn(py)->symbol, nullptr);
    EXPECT_EQ(server.inactiveDyn(), 1u);
    // "Not active" rather than "not found": the client still holds a valid handle, but its symbol
    // is gone.
    EXPECT_EQ(server.read(RIXIGRP_SYM_VALBYHND, py, 4).result, uint32_t(RIXERR_SYMBOLNOTACTIVE));
    EXPECT_TRUE(server.log.has(0x12, "CRixWatchServerR3::RixSymbolDownload2 (Online Change) Symbol '%s' removed"));
    // A second online change carries them again, the inactive one as inactive.
    ASSERT_EQ(download(buildDownload(sampleSymbols(), types, 50, 1)), 0u);
    EXPECT_EQ(dyn(sc)->refCount, 2u);
    EXPECT_EQ(dyn(sc)->indexOffset, 406u);
    EXPECT_EQ(byName("S.C").second, sc);
    EXPECT_EQ(server.inactiveDyn(), 1u);
    // The inactive symbol keeps its reference through the second change too, so its owner can
    // still release it.
    EXPECT_EQ(dyn(py)->refCount, 1u);
    EXPECT_EQ(release(py), 0u);
    EXPECT_EQ(server.inactiveDyn(), 0u);
    // S.C and A[2] remain; the release freed the inactive entry.
    EXPECT_EQ(server.usedDyn(), 2u);
}

TEST_F(WatchSymbols, OnlineChangeToAStaticNameAndAReference) {
    ASSERT_EQ(loadSample(), 0u);
    const uint32_t sc = byName("S.C").second;
    const uint32_t r = byName("R").second;
    // A symbol named "S.C" now: the dynamic symbol of that name goes inactive.
    std::vector<SymbolDesc> symbols = sampleSymbols();
    // Position 5 is between "S" and "T", which keeps the list sorted.
    symbols.insert(symbols.begin() + 5, SymbolDesc{"S.C", "INT", BYTES, 700, 2, 2});
    ASSERT_EQ(download(buildDownload(symbols, sampleTypes(), 50, 1)), 0u);
    EXPECT_TRUE(server.log.has(
        0x12, "CRixWatchServerR3::RixSymbolDownload2 (Online Change) Symbol '%s' changed from dynamic to static"));
    EXPECT_EQ(dyn(sc)->symbol, nullptr);
    // The new static symbol gets the next free number, 7, although it stands at position 5; T and
    // V keep theirs.
    EXPECT_EQ(byName("S.C").second, (1u << 24) + 7);
    // The reference keeps its handle and its target.
    ASSERT_NE(dyn(r)->symbol, nullptr);
    // R has a static symbol of the same name as well, but for a reference that is the normal state
    // and must not make its dynamic entry inactive.
    ASSERT_NE(dyn(r)->chain, nullptr);
    EXPECT_EQ(dyn(r)->chain->indexGroup, RIXIGRP_SYM_REFERENCE_TARGET);
    EXPECT_EQ(byName("R").second, r);
    // One reference from before the change and one from the lookup just made.
    EXPECT_EQ(dyn(r)->refCount, 2u);
}

TEST_F(WatchSymbols, FullDownloadDropsDynamicSymbols) {
    ASSERT_EQ(loadSample(), 0u);
    const uint32_t sc = byName("S.C").second;
    ASSERT_EQ(loadSample(), 0u);
    EXPECT_EQ(server.usedDyn(), 0u);
    // The handle carries version 1 and the table is now version 2, so it is refused by its version
    // before any entry is looked up.
    EXPECT_EQ(server.read(RIXIGRP_SYM_VALBYHND, sc, 2).result, uint32_t(RIXERR_SYMBOLVERSIONINVALID));
}

// ---- Layout services ----

TEST_F(WatchSymbols, LayoutAcrossAlignments) {
    // L: {a: BYTE, b: DWORD, c: WORD}; by-name members.
    TypeDesc l{"L", "", 8, 0, 65};
    // The members are packed without gaps at 0, 1 and 5, so each other alignment has to be worked
    // out from the members' types.
    l.members = {{"A", "BYTE", 1, 0, 17, RIX_TYPEFLAG_LAYOUTBYNAME},
                 {"B", "DWORD", 4, 1, 19, RIX_TYPEFLAG_LAYOUTBYNAME},
                 {"C", "WORD", 2, 5, 18, RIX_TYPEFLAG_LAYOUTBYNAME}};
    ASSERT_EQ(download(buildDownload({{"X", "L", BYTES, 0, 8}}, {l})), 0u);
    const uint8_t* type = server.FindDataType("L");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(server.GetLayoutSize(type, 1), 7u);
    // At alignment 4, A is at 0, B at 4 and C at 8; the end at 10 is rounded up to 12.
    EXPECT_EQ(server.GetLayoutSize(type, 4), 12u);
    // Up to 8 is allowed, but the widest member needs only 4.
    EXPECT_EQ(server.GetTypeAlignment(type, 8), 4u);
    // Packed {1, 2 3 4 5, 6 7} into the 4-aligned layout.
    const uint8_t packed[7] = {1, 2, 3, 4, 5, 6, 7};
    uint8_t aligned[12] = {};
    // The target comes before the source, and likewise the target's alignment 4 before the
    // source's 1.
    server.AlignMemberOffsets(type, aligned, packed, 4, 1);
    // The gaps behind A and C show the zeros the array started with.
    EXPECT_EQ(Bytes(aligned, aligned + 12), (Bytes{1, 0, 0, 0, 2, 3, 4, 5, 6, 7, 0, 0}));
    const uint8_t* a = RixTypeFirstMember(type);
    const uint8_t* b = a + RixTypeEntry::Length(a);
    const uint8_t* c = b + RixTypeEntry::Length(b);
    // With a last argument of 0 the third one is a size: 2 bytes at offset 5 are C.
    EXPECT_EQ(server.FindDataTypeAt(BYTES, 5, 2, 0), c);
    // With 1 it is a type id instead: 19 at offset 1 is the DWORD B.
    EXPECT_EQ(server.FindDataTypeAt(BYTES, 1, 19, 1), b);
    EXPECT_EQ(server.FindDataTypeAt(BYTES, 0, 8, 0), type);
    // X covers offsets 0 to 7, so 8 belongs to no symbol.
    EXPECT_EQ(server.FindDataTypeAt(BYTES, 8, 8, 0), nullptr);
}

TEST_F(WatchSymbols, TypeNamingItselfEndsTheWalks) {
    // LOOP gives itself as its own type, so following type names would go round forever. Each walk
    // has to stop by itself.
    TypeDesc loop{"LOOP", "LOOP", 4, 0, 65, RIX_TYPEFLAG_LAYOUTBYNAME};
    TypeDesc holder{"H", "", 4, 0, 65};
    holder.members = {{"M", "LOOP", 4, 0, 65, RIX_TYPEFLAG_LAYOUTBYNAME}};
    ASSERT_EQ(download(buildDownload({{"X", "H", BYTES, 0, 4}}, {holder, loop})), 0u);
    const uint8_t* type = server.FindDataType("H");
    // The walk ends and falls back on 4, the size the entries state.
    EXPECT_EQ(server.GetLayoutSize(type, 8), 4u);
    // The search for a member that does not exist must end in an error, not go on through LOOP.
    EXPECT_EQ(byName("X.M.Q").first, uint32_t(RIXERR_SYMBOLNOTFOUND));
}

} // namespace
