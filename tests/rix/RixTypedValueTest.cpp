// Typed values: the 32-byte record the setters write (hand-written bytes),
// range-checked getters, kinds from identifiers, copying, comparison and
// resizing. Leaks of owned blocks show under AddressSanitizer.
#include "rix/RixErrors.h"
#include "rix/RixTypedValue.h"

#include "HexBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

using namespace KwKesto;
using namespace KwKesto::handhex;

namespace {

// Checks the typed value record from both sides: what the setters put into its bytes, and what
// getters, assignment, comparison and resizing make of them. A value of up to 8 bytes lives in the
// field at the end of the record, a longer one in a separate block, and many cases sit right at
// that border. Raw record bytes are dumped as hex and compared with hand-written rows, so a
// changed field order or width shows at once. Each test works on its own local values and shares
// no state with the others; within a test the order of calls matters, as later checks build on the
// value left by earlier ones.
std::string recordHex(const RixTypedValue& value) {
    return hexOf(reinterpret_cast<const uint8_t*>(&value), sizeof value);
}

// An identifier: the magic, then bytes 4 to 15 as given.
std::vector<uint8_t> identifier(const char* tail) { return hexBytes(std::string("95 19 07 18 ") + tail); }

} // namespace

TEST(RixTypedValueRecord, SettersWriteIdentifierSizeKindAndValue) {
    // The groups of a row are identifier (16 bytes), size (4), two bytes that are zero here, kind,
    // flags and the 8-byte value field. The whole field is defined even for small values: -5 as
    // i16 has size 2 but is sign-extended to FB FF FF FF FF FF FF FF, while the u32 is filled up
    // with zeros. For a text the last identifier byte is the length without the NUL and the size
    // includes it: 7 and 8 for "abcdefg".
    const struct {
        const char* name;
        std::function<void(RixTypedValue&)> set;
        const char* record;
    } rows[] = {
        {"i16", [](RixTypedValue& v) { v.SetI16(-5); },
         "95 19 07 18 00 00 00 00 00 00 00 00 00 00 00 06 | 02 00 00 00 | 00 00 | 02 | 00 |"
         "FB FF FF FF FF FF FF FF"},
        {"u32", [](RixTypedValue& v) { v.SetU32(0x80000001u); },
         "95 19 07 18 00 00 00 00 00 00 00 00 00 00 00 08 | 04 00 00 00 | 00 00 | 13 | 00 |"
         "01 00 00 80 00 00 00 00"},
        {"bool", [](RixTypedValue& v) { v.SetBool(true); },
         "95 19 07 18 00 00 00 00 00 00 00 00 00 00 00 30 | 01 00 00 00 | 00 00 | 0B | 00 |"
         "01 00 00 00 00 00 00 00"},
        {"f32", [](RixTypedValue& v) { v.SetF32(1.5f); },
         "95 19 07 18 00 00 00 00 00 00 00 00 00 00 00 0D | 04 00 00 00 | 00 00 | 04 | 00 |"
         "00 00 C0 3F 00 00 00 00"},
        {"text of 7 characters", [](RixTypedValue& v) { v.SetString("abcdefg"); },
         "95 19 07 18 00 00 00 00 00 00 00 01 00 00 00 07 | 08 00 00 00 | 00 00 | 1E | 00 |"
         "61 62 63 64 65 66 67 00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RixTypedValue value;
        row.set(value);
        EXPECT_EQ(recordHex(value), hexNorm(row.record));
    }
}

// Eight characters and the NUL make 9 bytes, one more than the value field holds, so this is the
// shortest text that needs a block.
TEST(RixTypedValueRecord, TextOf8CharactersGoesIntoAnOwnedBlock) {
    RixTypedValue value;
    ASSERT_EQ(value.SetString("abcdefgh"), 0u);
    EXPECT_EQ(hexOf(value.Identifier(), 16), hexNorm("95 19 07 18 00 00 00 00 00 00 00 01 00 00 00 08"));
    EXPECT_EQ(value.Size(), 9u);
    EXPECT_EQ(value.Flags(), RixTypedValue::FLAG_BLOCK | RixTypedValue::FLAG_OWNED);
    EXPECT_STREQ(value.GetString(), "abcdefgh");
    EXPECT_EQ(value.GetI32(), 0); // not an elementary kind
    value.SetI32(3); // replaces the text and releases its block
    EXPECT_EQ(value.GetString(), nullptr);
    EXPECT_EQ(value.Flags(), 0);
    EXPECT_EQ(value.GetI32(), 3);
}

TEST(RixTypedValueGetters, RangeCheckedConversions) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Integer getters give 0 for a value outside their range; they neither wrap nor clamp. So 200
    // read as i8 is 0, and 70000 read as i16 is 0. Doubles lose their fraction towards zero before
    // the value is delivered: -3.7 gives -3 in the signed getters and 0 in the unsigned ones. 2^63
    // is one above the largest i64, so GetI64 gives 0 where GetU64 still returns it. Texts and
    // empty values read as 0 everywhere, even the text "1".
    const struct {
        const char* name;
        std::function<void(RixTypedValue&)> set;
        int64_t i64;
        uint64_t u64;
        int32_t i32;
        uint32_t u32;
        int16_t i16;
        uint8_t u8;
        int8_t i8;
        double f64;
        // Tells whether the stored value differs from zero, before any conversion: -0.5 and NaN
        // are true although each integer getter returns 0 for them.
        bool flag;
    } rows[] = {
        {"i16 -5", [](RixTypedValue& v) { v.SetI16(-5); }, -5, 0, -5, 0, -5, 0, -5, -5.0, true},
        {"u8 200", [](RixTypedValue& v) { v.SetU8(200); }, 200, 200, 200, 200, 200, 200, 0, 200.0, true},
        {"u64 2^63", [](RixTypedValue& v) { v.SetU64(1ULL << 63); }, 0, 1ULL << 63, 0, 0, 0, 0, 0, 0x1p63, true},
        {"i64 -2^40", [](RixTypedValue& v) { v.SetI64(-(1LL << 40)); }, -(1LL << 40), 0, 0, 0, 0, 0, 0, -0x1p40, true},
        {"u32 70000", [](RixTypedValue& v) { v.SetU32(70000); }, 70000, 70000, 70000, 70000, 0, 0, 0, 70000.0, true},
        {"i8 -128", [](RixTypedValue& v) { v.SetI8(-128); }, -128, 0, -128, 0, -128, 0, -128, -128.0, true},
        {"u16 0", [](RixTypedValue& v) { v.SetU16(0); }, 0, 0, 0, 0, 0, 0, 0, 0.0, false},
        {"bool", [](RixTypedValue& v) { v.SetBool(true); }, 1, 1, 1, 1, 1, 1, 1, 1.0, true},
        {"f64 -3.7", [](RixTypedValue& v) { v.SetF64(-3.7); }, -3, 0, -3, 0, -3, 0, -3, -3.7, true},
        {"f64 3.7", [](RixTypedValue& v) { v.SetF64(3.7); }, 3, 3, 3, 3, 3, 3, 3, 3.7, true},
        {"f64 1e10", [](RixTypedValue& v) { v.SetF64(1e10); }, 10000000000, 10000000000, 0, 0, 0, 0, 0, 1e10, true},
        {"f64 2^63", [](RixTypedValue& v) { v.SetF64(0x1p63); }, 0, 1ULL << 63, 0, 0, 0, 0, 0, 0x1p63, true},
        {"f64 NaN", [nan](RixTypedValue& v) { v.SetF64(nan); }, 0, 0, 0, 0, 0, 0, 0, nan, true},
        {"f32 -0.5", [](RixTypedValue& v) { v.SetF32(-0.5f); }, 0, 0, 0, 0, 0, 0, 0, -0.5, true},
        {"text", [](RixTypedValue& v) { v.SetString("1"); }, 0, 0, 0, 0, 0, 0, 0, 0.0, false},
        {"empty", [](RixTypedValue&) {}, 0, 0, 0, 0, 0, 0, 0, 0.0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RixTypedValue value;
        row.set(value);
        EXPECT_EQ(value.GetI64(), row.i64);
        EXPECT_EQ(value.GetU64(), row.u64);
        EXPECT_EQ(value.GetI32(), row.i32);
        EXPECT_EQ(value.GetU32(), row.u32);
        EXPECT_EQ(value.GetI16(), row.i16);
        EXPECT_EQ(value.GetU8(), row.u8);
        EXPECT_EQ(value.GetI8(), row.i8);
        // NaN compares unequal to itself, so EXPECT_EQ would fail on a correct result.
        if (std::isnan(row.f64))
            EXPECT_TRUE(std::isnan(value.GetF64()));
        else
            EXPECT_EQ(value.GetF64(), row.f64);
        EXPECT_EQ(value.GetBool(), row.flag);
    }
    RixTypedValue value;
    value.SetF64(1e300);
    // The float getter does not follow the integer rule: a double too large for it becomes
    // infinity, not 0.
    EXPECT_EQ(value.GetF32(), std::numeric_limits<float>::infinity());
    value.SetU16(65535);
    EXPECT_EQ(value.GetF32(), 65535.0f);
    EXPECT_EQ(value.GetU16(), 65535);
    EXPECT_TRUE(value.IsSignedInteger() == false);
    value.SetI64(-1);
    EXPECT_TRUE(value.IsSignedInteger());
}

TEST(RixTypedValueAssign, KindFollowsTheIdentifier) {
    // The kind comes from the identifier, with two exceptions: size 0 gives an empty value
    // whatever the identifier says, and an identifier that is not recognised gives a plain block.
    // In the text row the identifier's length is 2 and the size 3, which leaves room for the NUL.
    const struct {
        const char* tail;
        uint32_t size;
        uint8_t kind;
    } rows[] = {
        {"00 00 00 00 00 00 00 00 00 00 00 1E", 1, RixTypedValue::KIND_BOOL}, // 30 is bool
        {"00 00 00 00 00 00 00 00 00 00 00 30", 1, RixTypedValue::KIND_BLOCK}, // what SetBool writes is not
        {"00 00 00 00 00 00 00 00 00 00 00 04", 2, RixTypedValue::KIND_U16},
        {"00 00 00 00 00 00 00 00 00 00 00 01", 1, RixTypedValue::KIND_U8},
        {"00 00 00 00 00 00 00 00 00 00 00 0A", 8, RixTypedValue::KIND_U64},
        {"00 00 00 00 00 00 00 01 00 00 00 02", 3, RixTypedValue::KIND_TEXT},
        {"00 00 00 00 00 00 00 00 00 00 00 63", 4, RixTypedValue::KIND_BLOCK},
        {"00 00 00 00 00 00 00 00 00 00 00 09", 0, RixTypedValue::KIND_EMPTY}, // size 0
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tail);
        RixTypedValue value;
        // The initialiser fills the rest of the array with zeros, so the row of size 8 reads
        // defined bytes and stays inside it.
        const char data[8] = "ab";
        // The temporary vector lives until the end of the full expression, so its data pointer is
        // valid for the call but must not be kept in a variable.
        ASSERT_EQ(value.AssignTyped(identifier(row.tail).data(), row.size, data, 0, false), 0u);
        EXPECT_EQ(value.GetKind(), row.kind);
    }
    RixTypedValue value; // a foreign identifier and a large value
    // Sixteen bytes without the magic at the start, so the identifier cannot name an elementary
    // kind or a text.
    std::vector<uint8_t> foreign(16, 0x42);
    uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_EQ(value.AssignTyped(foreign.data(), 12, data, 3, false), 0u);
    EXPECT_EQ(value.GetKind(), RixTypedValue::KIND_BLOCK);
    EXPECT_EQ(value.Flags(), 3);
    EXPECT_EQ(hexOf(value.Data(), 12), hexNorm("01 02 03 04 05 06 07 08 09 0A 0B 0C"));
}

TEST(RixTypedValueAssign, TextWithoutItsNulIsNoText) {
    RixTypedValue value;
    // Length 8 with size 8 leaves no byte for the NUL. The kind is still text, but GetString
    // refuses with null, since a C string read from these bytes would run past their end.
    ASSERT_EQ(value.AssignTyped(identifier("00 00 00 00 00 00 00 01 00 00 00 08").data(), 8, "abcdefgh", 0, false), 0u);
    EXPECT_EQ(value.GetKind(), RixTypedValue::KIND_TEXT);
    EXPECT_EQ(value.GetString(), nullptr);
    ASSERT_EQ(value.AssignTyped(identifier("00 00 00 00 00 00 00 01 00 00 00 02").data(), 3, "ab", 0, false), 0u);
    EXPECT_STREQ(value.GetString(), "ab");
}

TEST(RixTypedValueAssign, CopiesOwnTheirBlocksAndCompareByBytes) {
    RixTypedValue text;
    ASSERT_EQ(text.SetString("twenty characters..."), 0u);
    RixTypedValue copy;
    ASSERT_EQ(copy.Assign(text), 0u);
    // Separate blocks are what let each value release its own; a shared one would be freed twice.
    EXPECT_NE(copy.Data(), text.Data());
    EXPECT_TRUE(copy.Equal(text));
    EXPECT_STREQ(copy.GetString(), "twenty characters...");
    ASSERT_TRUE(copy.SetCount(1)); // the element count is not compared
    EXPECT_TRUE(copy.Equal(text));

    RixTypedValue other;
    // Same length and kind as the first text and different in the last character only, so the
    // comparison has to reach the bytes and go through to the end.
    ASSERT_EQ(other.SetString("twenty characters..!"), 0u);
    EXPECT_TRUE(other.NotEqual(text));
    RixTypedValue small;
    small.SetI32(1);
    EXPECT_TRUE(small.NotEqual(text));
    ASSERT_EQ(copy.Assign(small), 0u); // releases the copied block
    EXPECT_TRUE(copy.Equal(small));
    // Assigning a value to itself must leave it as it was.
    ASSERT_EQ(copy.Assign(copy), 0u);
    EXPECT_TRUE(copy.Equal(small));

    // The block changes owner and the source becomes empty, so one destructor releases it. Reading
    // the source afterwards is meaningful because the move leaves it in this defined state.
    RixTypedValue moved(std::move(text));
    EXPECT_STREQ(moved.GetString(), "twenty characters...");
    EXPECT_EQ(text.GetKind(), RixTypedValue::KIND_EMPTY);
}

TEST(RixTypedValueAssign, AssignExOptions) {
    RixTypedValue big;
    ASSERT_EQ(big.SetString("0123456789"), 0u);
    RixTypedValue value;
    // Ten characters and the NUL give a block of 11 bytes; size and storage follow the source, the
    // contents do not.
    ASSERT_EQ(value.AssignEx(big, false, true, false, false), 0u); // no copy: a zeroed block
    EXPECT_EQ(hexOf(value.Data(), 11), hexNorm("00 00 00 00 00 00 00 00 00 00 00"));
    ASSERT_EQ(value.AssignEx(big, false, false, false, true), 0u); // no block: no value bytes
    // The size is taken over although there are no bytes behind it, so a size above 0 does not
    // prove that Data can be read.
    EXPECT_EQ(value.Size(), 11u);
    EXPECT_EQ(value.Data(), nullptr);
    EXPECT_EQ(value.GetString(), nullptr);
    EXPECT_FALSE(value.Equal(big));

    RixTypedValue small;
    small.SetU16(0xBEEF);
    value.Clear();
    value.SetF64(-1.0);
    ASSERT_EQ(value.AssignEx(small, true, false, false, false), 0u); // keep: the tail stays
    // The double -1.0 is 00 00 00 00 00 00 F0 BF. The u16 replaces the first two bytes with EF BE
    // and the other six remain from the double. Reading 8 bytes of a 2-byte value works because
    // the field is always 8 bytes wide.
    EXPECT_EQ(hexOf(value.Data(), 8), hexNorm("EF BE 00 00 00 00 F0 BF"));
    // Clears the bytes behind the value's own size, here bytes 2 to 7, and leaves the value itself
    // alone.
    value.ZeroTail();
    EXPECT_EQ(hexOf(value.Data(), 8), hexNorm("EF BE 00 00 00 00 00 00"));
    EXPECT_EQ(value.GetU16(), 0xBEEF);
}

TEST(RixTypedValueCount, GrowingIntoABlockAndShrinkingBack) {
    RixTypedValue value;
    value.SetI32(7);
    // Three elements of 4 bytes are 12 bytes, too many for the field, so the value moves to a
    // block. The first element is kept and the new ones are zero.
    ASSERT_TRUE(value.SetCount(3));
    EXPECT_EQ(value.Size(), 12u);
    EXPECT_EQ(value.Count(), 3);
    EXPECT_EQ(value.Flags(), 3);
    EXPECT_EQ(hexOf(value.Data(), 12), hexNorm("07 00 00 00 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(value.GetI32(), 0); // an array has no single value

    ASSERT_TRUE(value.SetCount(2)); // 8 bytes move back into the field
    EXPECT_EQ(value.Size(), 8u);
    EXPECT_EQ(value.Flags(), 0);
    // The dump takes three characters per byte, two digits and a space, so the value field at byte
    // 24 starts at character 72.
    EXPECT_EQ(recordHex(value).substr(24 * 3), hexNorm("07 00 00 00 00 00 00 00"));

    value.SetI32(9); // a single value replaces the array
    EXPECT_EQ(value.Count(), 0);
    EXPECT_EQ(value.Size(), 4u);
    EXPECT_EQ(value.GetI32(), 9);

    // A count of 1 is not the same as the count of 0 that a setter leaves: the size stays at 4,
    // but the value is now marked as an array of one.
    ASSERT_TRUE(value.SetCount(1));
    EXPECT_EQ(value.Size(), 4u);
    EXPECT_EQ(value.Count(), 1);

    RixTypedValue shorts; // growing within 8 bytes changes only size and count
    shorts.SetI16(-1);
    // Four elements of 2 bytes fill the 8-byte field exactly, so no block is needed.
    ASSERT_TRUE(shorts.SetCount(4));
    EXPECT_EQ(shorts.Size(), 8u);
    EXPECT_EQ(shorts.Flags(), 0);
}

TEST(RixTypedValueCount, DetachHandsOverTheBlock) {
    RixTypedValue value;
    ASSERT_EQ(value.SetString("a longer text"), 0u);
    // The pointer has to be fetched before Detach, because Data returns null afterwards and the
    // block could no longer be reached.
    void* block = const_cast<uint8_t*>(value.Data());
    // 1 means that a block was handed over and the caller must now free it; a value held in the
    // field has none to give and returns 0, as the last check shows.
    EXPECT_EQ(value.Detach(), 1);
    EXPECT_EQ(value.Data(), nullptr);
    EXPECT_STREQ(static_cast<char*>(block), "a longer text");
    std::free(block);
    value.SetI8(1);
    EXPECT_EQ(value.Detach(), 0);
}
