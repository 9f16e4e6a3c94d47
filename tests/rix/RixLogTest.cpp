// Log records through a sink that stamps and captures them as an endpoint
// would: the bytes of head and data area against hand-written tables, the
// items each conversion packs, and the refusals.
#include "rix/RixErrors.h"
#include "rix/RixLog.h"

#include "HexBytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace KwKesto;
using namespace KwKesto::handhex;

namespace {

// Sends printf-style and prebuilt log records through CRixLog and checks the exact bytes that
// reach the output. A log call builds a RixLogRecord and hands it to the virtual LogOutput;
// CapturingLog stamps it there and copies its bytes and signature for the test to compare. The
// record is a 48-byte head, a data area of at most 254 bytes and one closing zero byte. The head
// holds the data length at offset 20, the type at 24, the device name at 28 and the id at 44, all
// numbers little-endian. A refused call never reaches LogOutput, so the output counter stays at
// zero.
constexpr uint64_t STAMP = 0x0102030405060708ULL;

class CapturingLog : public CRixLog {
public:
    // Stamping has to come before the copy, or the captured head would lack the time that the byte
    // tables expect. The signature is kept apart because it is not part of the record's bytes.
    uint32_t LogOutput(RixLogRecord& record) override {
        StampRecord(record, STAMP);
        sent.assign(record.Data(), record.Data() + record.Size());
        signature = record.Signature();
        ++outputs;
        return result;
    }
    const char* GetDeviceName() override { return name; }

    // The data area behind the first `skip` bytes.
    std::string dataHex(size_t skip) const {
        // Two bytes of the length field are enough, as the data area ends at 254.
        uint32_t length = sent[20] | sent[21] << 8;
        return hexOf(sent.data() + 48 + skip, length - skip);
    }

    // Read on each GetDeviceName call, so a test can change it between two records; null is
    // allowed.
    const char* name = "TestDevice";
    std::vector<uint8_t> sent;
    std::string signature;
    int outputs = 0;
    // Returned by LogOutput, to show that the log call passes the sink's result on.
    uint32_t result = 0;
};

} // namespace

TEST(RixLogPrintf, PlainFormatIsSentAsHeadDataAndOneZeroByte) {
    CapturingLog log;
    ASSERT_EQ(log.LogPrintf(0xD4, "abc"), 0u); // bit 0x40 of the type is cleared
    // The stamp's eight bytes all differ, so the reversed run 08 to 01 proves the byte order. The
    // data length is 4, "abc" with its NUL; the last zero byte lies outside that count.
    EXPECT_EQ(hexOf(log.sent), hexNorm("00 00 00 00 | 08 07 06 05 04 03 02 01 | 00 00 00 00 00 00 00 00 |"
                                       "04 00 00 00 | 94 00 00 00 |"
                                       "54 65 73 74 44 65 76 69 63 65 00 00 00 00 00 00 | 00 00 00 00 |"
                                       "61 62 63 00 | 00"));
    EXPECT_EQ(log.signature, "%s");
}

TEST(RixLogPrintf, TextOf250CharactersFillsTheDataAreaAnd251DoNotFit) {
    CapturingLog log;
    std::string text(250, 'x');
    ASSERT_EQ(log.LogPrintf(0x92, "%s", text.c_str()), 0u);
    // The format "%s" takes 3 bytes with its NUL and the text 251, together 254 or FE.
    ASSERT_EQ(log.sent.size(), 48u + 254 + 1);
    EXPECT_EQ(hexOf(log.sent.data() + 20, 8), hexNorm("FE 00 00 00 92 00 00 00"));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(log.sent.data()) + 48), "%s");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(log.sent.data()) + 51), text);
    // The text starts at 48 + 3 = 51, so its NUL is at 301; 302 is the closing byte after the data
    // area.
    EXPECT_EQ(log.sent[301], 0);
    EXPECT_EQ(log.sent[302], 0);
    EXPECT_EQ(log.signature, "%s%s");

    // One more character makes 3 + 252 = 255 bytes, one above the limit.
    text += 'y';
    log.outputs = 0;
    EXPECT_EQ(log.LogPrintf(0x92, "%s", text.c_str()), RIXERR_NOMEMORY);
    EXPECT_EQ(log.outputs, 0);
}

TEST(RixLogPrintf, EachConversionPacksItsItem) {
    struct Row {
        const char* format;
        // Each row makes its own call because the variadic arguments differ in type.
        std::function<uint32_t(CRixLog&, const char*)> call;
        const char* signature;
        const char* items; // the data area behind the format
    };
    // Items follow in argument order, a "*" width or precision first as an int of its own. %c, %o
    // and %x take four bytes like %d, %ld is cut to four, and %llu and %llX are signed as %p. %q
    // writes a count byte of 8 before its eight bytes, %a packs text like %s, and a percent sign
    // takes no argument.
    const Row rows[] = {
        {"%5.2f", [](CRixLog& l, const char* f) { return l.LogPrintf(1, f, 1.5); }, "%s%f",
         "00 00 00 00 00 00 F8 3F"},
        {"%*d", [](CRixLog& l, const char* f) { return l.LogPrintf(1, f, 3, -2); }, "%s%d%d",
         "03 00 00 00 FE FF FF FF"},
        {"%-.*e", [](CRixLog& l, const char* f) { return l.LogPrintf(1, f, 2, 0.5); }, "%s%d%f",
         "02 00 00 00 00 00 00 00 00 00 E0 3F"},
        {"100%% and %-%", [](CRixLog& l, const char* f) { return l.LogPrintf(1, f); }, "%s", ""},
        {"%ld", [](CRixLog& l, const char* f) { return l.LogPrintf(1, f, 7L); }, "%s%d", "07 00 00 00"},
        {"%llu", [](CRixLog& l, const char* f) { return l.LogPrintf(1, f, 0x1122334455667788ULL); }, "%s%p",
         "88 77 66 55 44 33 22 11"},
        {"%llX", [](CRixLog& l, const char* f) { return l.LogPrintf(1, f, 0xF0ULL); }, "%s%p",
         "F0 00 00 00 00 00 00 00"},
        {"%c%o%x", [](CRixLog& l, const char* f) { return l.LogPrintf(1, f, 'A', 8, 255); }, "%s%d%d%d",
         "41 00 00 00 08 00 00 00 FF 00 00 00"},
        {"%q", [](CRixLog& l, const char* f) { return l.LogPrintf(1, f, 0x0807060504030201ULL); }, "%s%q",
         "08 01 02 03 04 05 06 07 08"},
        {"%s|%a", [](CRixLog& l, const char* f) { return l.LogPrintf(1, f, "hi", "yo"); }, "%s%s%s",
         "68 69 00 79 6F 00"},
        {"%p", [](CRixLog& l, const char* f) { return l.LogPrintf(1, f, reinterpret_cast<void*>(0x1234)); },
         "%s%p", "34 12 00 00 00 00 00 00"},
        {"%G", [](CRixLog& l, const char* f) { return l.LogPrintf(1, f, -2.0); }, "%s%f",
         "00 00 00 00 00 00 00 C0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        CapturingLog log;
        ASSERT_EQ(row.call(log, row.format), 0u);
        EXPECT_EQ(log.signature, row.signature);
        // Skips the format and its NUL, which LogPrintf stores ahead of the items.
        EXPECT_EQ(log.dataHex(strlen(row.format) + 1), hexNorm(row.items));
    }
}

TEST(RixLogPrintf, RefusalsSendNothing) {
    struct Row {
        const char* name;
        std::function<uint32_t(CRixLog&)> call;
        uint32_t result;
    };
    // Bad formats give RIXERR_INVALIDPARM, while items that cannot be added give RIXERR_NOMEMORY,
    // a null text included.
    const Row rows[] = {
        {"d with ll", [](CRixLog& l) { return l.LogPrintf(1, "%lld", 1LL); }, RIXERR_INVALIDPARM},
        {"unknown conversion", [](CRixLog& l) { return l.LogPrintf(1, "%n", nullptr); }, RIXERR_INVALIDPARM},
        {"length modifier h", [](CRixLog& l) { return l.LogPrintf(1, "%hd", 1); }, RIXERR_INVALIDPARM},
        {"comma among the flags", [](CRixLog& l) { return l.LogPrintf(1, "%,d", 1); }, RIXERR_INVALIDPARM},
        {"percent at the end", [](CRixLog& l) { return l.LogPrintf(1, "50%"); }, RIXERR_INVALIDPARM},
        {"conversion without its letter", [](CRixLog& l) { return l.LogPrintf(1, "%5"); }, RIXERR_INVALIDPARM},
        {"null format", [](CRixLog& l) { return l.LogPrintf(1, nullptr); }, RIXERR_INVALIDPARM},
        {"null text", [](CRixLog& l) { return l.LogPrintf(1, "%s", static_cast<const char*>(nullptr)); },
         RIXERR_NOMEMORY},
        {"16 items after the format",
         [](CRixLog& l) {
             // The signature holds 32 characters: "%s" for the format and 16 times "%d" would need
             // 34, though the data area still has room.
             return l.LogPrintf(1, "%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                                15, 16);
         },
         RIXERR_NOMEMORY},
        {"a 64-bit item needs four free signature characters",
         [](CRixLog& l) {
             // After "%s" and 14 times "%d" 30 characters are used. The two left would do for
             // another "%d", but not for a 64-bit item.
             return l.LogPrintf(1, "%d%d%d%d%d%d%d%d%d%d%d%d%d%d%llu", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                                15ULL);
         },
         RIXERR_NOMEMORY},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CapturingLog log;
        EXPECT_EQ(row.call(log), row.result);
        EXPECT_EQ(log.outputs, 0);
    }

    CapturingLog log; // 15 items after the format fill the signature exactly
    ASSERT_EQ(log.LogPrintf(1, "%d%d%d%d%d%d%d%d%d%d%d%d%d%d%d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15), 0u);
    EXPECT_EQ(log.signature.size(), 32u);
}

TEST(RixLogPrintf, FormatLengthLimits) {
    const struct {
        size_t length;
        uint32_t result;
    } rows[] = {{253, 0}, {254, RIXERR_NOMEMORY}, {256, RIXERR_NOMEMORY}, {257, RIXERR_INVALIDPARM}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.length);
        CapturingLog log;
        std::string format(row.length, 'f');
        EXPECT_EQ(log.LogPrintf(1, format.c_str()), row.result);
        EXPECT_EQ(log.outputs, row.result == 0 ? 1 : 0);
    }
}

TEST(RixLogPrintf, ResultOfTheOutputAndTheDefaultSink) {
    CapturingLog log;
    log.result = 14;
    EXPECT_EQ(log.LogPrintf(1, "x"), 14u);

    CRixLog plain; // an endpoint without output
    EXPECT_EQ(plain.LogPrintf(1, "x"), RIXERR_SRVNOTSUPP);
    EXPECT_STREQ(plain.GetDeviceName(), "Unknown Device");
}

TEST(RixLogRecord, DeviceNameOf16CharactersHasNoNulAnd17LeaveTheFieldZero) {
    CapturingLog log;
    log.name = "ABCDEFGHIJKLMNOP";
    ASSERT_EQ(log.LogMessage(0xC2, 0x01020304), 0u); // head only; the type as given
    EXPECT_EQ(hexOf(log.sent), hexNorm("00 00 00 00 | 08 07 06 05 04 03 02 01 | 00 00 00 00 00 00 00 00 |"
                                       "00 00 00 00 | C2 00 00 00 |"
                                       "41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 | 04 03 02 01 | 00"));
    // A name that is too long is dropped whole, not cut to 16 characters.
    log.name = "ABCDEFGHIJKLMNOPQ";
    ASSERT_EQ(log.LogMessage(0xC2, 0), 0u);
    EXPECT_EQ(hexOf(log.sent.data() + 28, 16), hexNorm("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
    // Without a name the field is sent empty.
    log.name = nullptr;
    ASSERT_EQ(log.LogMessage(0xC2, 0), 0u);
    EXPECT_EQ(hexOf(log.sent.data() + 28, 16), hexNorm("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
}

TEST(RixLogBuilders, IdRecordsCarryTheArgumentsWithoutTheFormat) {
    CapturingLog log;
    ASSERT_EQ(log.LogIdArgs(0x41, 7, "%d <%s>", 5, "ab"), 0u);
    // The data length is 7 by its own count, 4 bytes for the int and 3 for "ab" with its NUL; the
    // id at offset 44 merely has the same value. Type 41 keeps its bit 0x40, unlike in LogPrintf.
    EXPECT_EQ(hexOf(log.sent.data() + 20, 8), hexNorm("07 00 00 00 41 00 00 00"));
    EXPECT_EQ(hexOf(log.sent.data() + 44, 4), hexNorm("07 00 00 00"));
    EXPECT_EQ(log.dataHex(0), hexNorm("05 00 00 00 61 62 00"));
    EXPECT_EQ(log.signature, "%d%s");
    EXPECT_EQ(log.LogIdArgs(1, 1, std::string(257, 'f').c_str()), RIXERR_INVALIDPARM);
    // 256 characters pass here but not in LogPrintf, because the format takes no room in the data
    // area.
    EXPECT_EQ(log.LogIdArgs(1, 1, std::string(256, 'f').c_str()), 0u);

    ASSERT_EQ(log.LogIdU32(2, 3, 10, 20, 30), 0u);
    EXPECT_EQ(log.dataHex(0), hexNorm("0A 00 00 00 14 00 00 00 1E 00 00 00"));
    EXPECT_EQ(log.signature, "%d%d%d");
    ASSERT_EQ(log.LogIdF64(2, 3, 1.0, -2.0), 0u);
    EXPECT_EQ(log.dataHex(0), hexNorm("00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 00 C0"));
    EXPECT_EQ(log.signature, "%f%f");
}

TEST(RixLogBuilders, RecordArgsAppendToTheRecordAndLeaveItAloneOnFailure) {
    CapturingLog log;
    RixLogRecord record;
    // The record already holds an item, so the refused call below must keep both its data and its
    // signature.
    record.Clear(5, 6);
    ASSERT_TRUE(record.AddChar('z'));
    EXPECT_EQ(log.LogRecordArgs(record, 0, 0, "%lld", 1LL), RIXERR_INVALIDPARM);
    EXPECT_EQ(record.DataLength(), 1u);
    EXPECT_STREQ(record.Signature(), "%c");
    ASSERT_EQ(log.LogRecordArgs(record, 0, 0, "%u", 9u), 0u);
    // AddChar stored 'z' as the single byte 7A, and the new int follows directly without padding.
    EXPECT_EQ(log.dataHex(0), hexNorm("7A 09 00 00 00"));
    EXPECT_EQ(log.signature, "%c%d");
}

TEST(RixLogRecord, ItemsFitOnlyBelowTheEndOfTheDataArea) {
    RixLogRecord record;
    uint8_t bytes[255] = {};
    EXPECT_FALSE(record.AddBytes(bytes, 255)); // a count byte and 255 bytes
    EXPECT_FALSE(record.AddRawBytes(bytes, 255));
    // Even an empty block takes one byte, its count of zero, and a "%q" in the signature.
    ASSERT_TRUE(record.AddBytes(bytes, 0));
    ASSERT_TRUE(record.AddRawPointer(reinterpret_cast<void*>(0xAB)));
    EXPECT_STREQ(record.Signature(), "%q"); // raw items have no signature entry
    ASSERT_TRUE(record.AddRawBytes(bytes, 244)); // 1 + 8 + 244 = 253
    // Only one byte is left at 253, so the four-byte item is refused and the record stays usable
    // for the next char.
    EXPECT_FALSE(record.AddU32(1));
    ASSERT_TRUE(record.AddChar('c')); // ends at 254, the last byte that may be used
    EXPECT_FALSE(record.AddChar('d'));
    EXPECT_EQ(record.DataLength(), 254u);
    // 48 bytes of head, 254 of data and the closing byte.
    EXPECT_EQ(record.Size(), 303u);
    EXPECT_EQ(hexOf(record.DataArea(), 9), hexNorm("00 AB 00 00 00 00 00 00 00"));
}
