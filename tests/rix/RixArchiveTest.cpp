// The heap-buffered archive: the bytes each operator writes, reading them back
// across refills, growth by doubling, skipping, errors; and an object that
// stores itself in an archive.
#include "rix/RixArchive.h"
#include "rix/RixErrors.h"
#include "rix/RixObject.h"

#include "HexBytes.h"

#include <gtest/gtest.h>

#include <vector>

using namespace KwKesto;
using namespace KwKesto::handhex;

namespace {

// Checks CR3TpArchive in both directions against one hand-written byte string. A storing archive
// is built without a source and collects its output in a buffer that grows from the size in the
// last argument; a loading archive copies from the given source through a buffer of that size.
// storeAllTypes, ALL_TYPES_HEX and the chain of >> operators share one order of values and have to
// change together. Errors stay in the archive until Reset, so a single GetError after a chain
// covers the whole chain.
constexpr uint32_t STORE = CRixArchive::MODE_STORE;
constexpr uint32_t LOAD = CRixArchive::MODE_LOAD;

// One value of every type, in operator order, and its bytes.
const char* const ALL_TYPES_HEX = "44 33 22 11 | FE FF FF FF | AB | FF | 34 12 | FD FF | 00 00 C0 3F |"
                                  "00 00 00 00 00 00 00 C0 | 01 | 08 07 06 05 04 03 02 01";

// The braces fix the type and with it the operator and the width: 4 + 4 + 1 + 1 + 2 + 2 + 4 + 8 +
// 1 + 8 = 35 bytes. A plain 0xAB would be an int and take four bytes.
void storeAllTypes(CRixArchive& archive) {
    archive << uint32_t{0x11223344} << int32_t{-2} << uint8_t{0xAB} << int8_t{-1} << uint16_t{0x1234}
            << int16_t{-3} << 1.5f << -2.0 << true << uint64_t{0x0102030405060708};
}

} // namespace

TEST(RixArchiveOperators, StoreEveryTypeLittleEndianThroughGrowth) {
    CR3TpArchive archive(nullptr, 0, STORE, 4); // doubles to 8, 16, 32, 64
    storeAllTypes(archive);
    EXPECT_EQ(archive.GetError(), 0u);
    EXPECT_EQ(archive.GetPosition(), 35u);
    EXPECT_EQ(archive.GetBufferSize(), 64u);
    EXPECT_EQ(hexOf(archive.GetBuffer(), archive.GetPosition()), hexNorm(ALL_TYPES_HEX));
    // A buffer of 0 bytes grows as well.
    CR3TpArchive empty(nullptr, 0, STORE, 0);
    storeAllTypes(empty);
    EXPECT_EQ(empty.GetError(), 0u);
    EXPECT_EQ(hexOf(empty.GetBuffer(), empty.GetPosition()), hexNorm(ALL_TYPES_HEX));
}

TEST(RixArchiveOperators, LoadEveryTypeAcrossRefillsThenRunOut) {
    std::vector<uint8_t> bytes = hexBytes(ALL_TYPES_HEX);
    // Offset 26 is the bool: the seven numbers up to the float take 18 bytes and the double 8.
    bytes[26] = 0x7F; // any nonzero byte is true
    // The first value uses 4 of the 5 buffered bytes, so the second starts on the last one and
    // ends after a refill. The 8-byte values are larger than the whole buffer.
    CR3TpArchive archive(bytes.data(), bytes.size(), LOAD, 5); // values straddle the refills
    EXPECT_TRUE(archive.IsLoading());
    EXPECT_TRUE(archive.IsBufferEmpty());
    uint32_t u32 = 0;
    int32_t i32 = 0;
    uint8_t u8 = 0;
    int8_t i8 = 0;
    uint16_t u16 = 0;
    int16_t i16 = 0;
    float f32 = 0;
    double f64 = 0;
    bool flag = false;
    uint64_t u64 = 0;
    archive >> u32 >> i32 >> u8 >> i8 >> u16 >> i16 >> f32 >> f64 >> flag >> u64;
    EXPECT_EQ(archive.GetError(), 0u);
    EXPECT_EQ(u32, 0x11223344u);
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(u8, 0xAB);
    EXPECT_EQ(i8, -1);
    EXPECT_EQ(u16, 0x1234);
    EXPECT_EQ(i16, -3);
    EXPECT_EQ(f32, 1.5f);
    EXPECT_EQ(f64, -2.0);
    EXPECT_TRUE(flag);
    EXPECT_EQ(u64, 0x0102030405060708u);

    // Running out sets the error and also zeroes the destination, so the old 0x11223344 does not
    // remain in u32.
    archive >> u32; // the source is used up
    EXPECT_EQ(archive.GetError(), RIXERR_NOMEMORY);
    EXPECT_EQ(u32, 0u);
}

TEST(RixArchive, SeventyThousandBytesIntoA65535ByteBuffer) {
    CR3TpArchive archive(nullptr, 0, STORE, 65535);
    std::vector<uint8_t> data(70000);
    // The pattern repeats every 251 bytes, which does not divide 65535 or 256, so a block copied
    // to the wrong place shows up in the comparison.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 % 251);
    archive.Write(data.data(), static_cast<uint32_t>(data.size()));
    EXPECT_EQ(archive.GetError(), 0u);
    // 70000 bytes exceed 65535, and one doubling to 131070 is enough.
    EXPECT_EQ(archive.GetBufferSize(), 2u * 65535);
    EXPECT_EQ(archive.GetPosition(), 70000u);
    EXPECT_EQ(std::vector<uint8_t>(archive.GetBuffer(), archive.GetBuffer() + 70000), data);
    EXPECT_FALSE(archive.IsBufferEmpty());
    archive.Reset();
    EXPECT_TRUE(archive.IsBufferEmpty());
}

TEST(RixArchive, NullDestinationSkipsAndNullSourceAdvances) {
    const char text[] = "0123456789";
    CR3TpArchive loading(text, 10, LOAD, 16);
    loading.Read(nullptr, 4);
    EXPECT_EQ(loading.GetPosition(), 4u);
    char two[2] = {};
    loading.Read(two, 2);
    EXPECT_EQ(std::string(two, 2), "45");

    CR3TpArchive storing(nullptr, 0, STORE, 0); // an empty buffer grows too
    storing << uint8_t{1};
    // The two bytes passed over with a null source must read as zero in the buffer, not as
    // leftovers.
    storing.Write(nullptr, 2);
    storing << uint8_t{4};
    EXPECT_EQ(storing.GetError(), 0u);
    EXPECT_EQ(hexOf(storing.GetBuffer(), storing.GetPosition()), hexNorm("01 00 00 04"));
}

TEST(RixArchive, AnErrorStopsTransfersUntilReset) {
    CR3TpArchive archive(nullptr, 0, LOAD, 8); // loading without a source
    uint32_t value = 7;
    archive >> value;
    EXPECT_EQ(archive.GetError(), RIXERR_NOMEMORY);
    EXPECT_EQ(value, 0u);
    archive.Write("abcd", 4); // does nothing while the error stands
    // The failed read left the position at 8, the buffer size. A Write that ran would have moved
    // it.
    EXPECT_EQ(archive.GetPosition(), 8u);
    archive.Reset();
    EXPECT_EQ(archive.GetError(), 0u);
    EXPECT_EQ(archive.GetPosition(), 0u);
    archive.Write("abcd", 4);
    EXPECT_EQ(hexOf(archive.GetBuffer(), 4), hexNorm("61 62 63 64"));
}

TEST(RixObject, SerializeStoresWordBThenWordA) {
    CRixObject object;
    CR3TpArchive storing(nullptr, 0, STORE, 16);
    object.Serialize(storing);
    // A new object holds 1 in word B and 0 in word A. The load below uses two different values, so
    // swapped words would show.
    EXPECT_EQ(hexOf(storing.GetBuffer(), storing.GetPosition()), hexNorm("01 00 00 00 00 00 00 00"));

    std::vector<uint8_t> bytes = hexBytes("05 00 00 00 FF FF FF FF");
    CR3TpArchive loading(bytes.data(), bytes.size(), LOAD, 16);
    object.Serialize(loading);
    EXPECT_EQ(object.WordB(), 5u);
    EXPECT_EQ(object.WordA(), 0xFFFFFFFFu);
}
