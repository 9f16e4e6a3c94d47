// Constants, string literals and label addresses: the instruction each kind
// gets, the operand it holds (checked by running it), and the refusals.
#include <bit>
#include <cmath>
#include <limits>

#include "CodegenTestSupport.h"
#include "codegen/Constants.h"

using namespace KwKestoTest;

namespace {

// Generates code for constants, string literals and label addresses, then compares the listing,
// the location on the items and the words left after running it. Both views are needed, because
// the listing shows an operand as a whole number and only the run shows its exact bits. Refusals
// are caught and compared as text. Table rows each get a fresh Code, so the items of one row
// cannot show up in the listing of the next.
const SourceRange kLoc = rangeAt(7);

struct ConstantCase {
    Type* type;
    double value;
    // The operand is printed as an integer, so 2.5 appears as 2 and both 0.1 and -0.1 as 0. The
    // listing alone cannot tell such values apart, which is why word is kept beside it.
    const char* listing;
    uint64_t word; // the word the constant pushes
};

} // namespace

TEST(Constants, FloatConstantOfEveryKindHoldsTheConvertedValue) {
    // For the narrow integer types the fraction is dropped toward zero, then the low bits of the
    // type's width are kept. USINT 300.7 becomes 300 and then 300 - 256 = 44; SINT -129 becomes
    // -129 + 256 = 127. BOOL tests for nonzero instead, so NaN gives 1.
    const std::vector<ConstantCase> cases = {
        {integerLiteralType, -2.9, "ConstLiti -2\n", uint64_t(-2)},
        {realLiteralType, 2.5, "ConstLitr 2\n", std::bit_cast<uint64_t>(2.5)},
        {usintType, 300.7, "ConstUsint 44\n", 44},
        {uintType, 65537.0, "ConstUint 1\n", 1},
        {udintType, 4294967297.0, "ConstUdint 1\n", 1},
        // Above the signed range: through 2^63 and the top bit.
        {ulintType, 1.0e19, "ConstUlint -8446744073709551616\n", 10000000000000000000ull},
        {sintType, -129.0, "ConstSint 127\n", 127},
        {intType, -2.9, "ConstInt -2\n", uint64_t(-2)},
        {dintType, 2.9, "ConstDint 2\n", 2},
        {lintType, -1.0e15, "ConstLint -1000000000000000\n", uint64_t(-1000000000000000)},
        {realType, 0.1, "ConstReal 0\n", std::bit_cast<uint32_t>(0.1f)},
        {lrealType, -0.1, "ConstLreal 0\n", std::bit_cast<uint64_t>(-0.1)},
        {boolType, std::nan(""), "ConstBool 1\n", 1},
        {boolType, 0.0, "ConstBool 0\n", 0},
        {byteType, 511.0, "ConstByte 255\n", 255},
        {wordType, 65536.5, "ConstWord 0\n", 0},
        {dwordType, -1.0, "ConstDword 4294967295\n", 0xFFFFFFFF},
        {lwordType, 3.0, "ConstLword 3\n", 3},
        {timeType, 1.5e9, "ConstTime 1500000000\n", 1500000000},
        {ltimeType, -1.0, "ConstLtime -1\n", uint64_t(-1)},
        {dtType, 86400e9, "ConstDt 86400000000000\n", 86400000000000},
        {ldtType, 1.0, "ConstLdt 1\n", 1},
        {todType, 2.0, "ConstTod 2\n", 2},
        {ltodType, 3.0, "ConstLtod 3\n", 3},
        {dateType, 4.0, "ConstDate 4\n", 4},
        {ldateType, 5.0, "ConstLdate 5\n", 5},
        {charType, 321.0, "ConstChar 65\n", 65},
        {wcharType, 8364.0, "ConstWchar 8364\n", 8364},
    };
    for (const ConstantCase& c : cases) {
        SCOPED_TRACE(c.type->name());
        Code code;
        genConstFloat(code, c.value, *c.type, kLoc);
        EXPECT_EQ(code.toString(), c.listing);
        // The first leaf is enough, since every listing in the table has a single item.
        EXPECT_EQ(CodeLeafWalk(code).leaf()->location.toString(), kLoc.toString());
        uint64_t word = runWord(code);
        // The expected word of a REAL is built from the 32 bits of its float pattern. The upper
        // half of the machine word is masked off, so the test demands nothing of it.
        if (c.type == realType)
            word &= 0xFFFFFFFF;
        EXPECT_EQ(word, c.word);
    }
}

TEST(Constants, IntegerConstantsKeepTheLowBits) {
    struct Case {
        Type* type;
        int64_t value;
        uint64_t word;
    };
    // -1 is 255 in 8 bits, 300 - 256 = 44, and 200 - 256 = -56 for SINT, sign-extended to the full
    // word. Two rows do not keep bits: BOOL 2 gives 1 because it is nonzero, though its lowest bit
    // is 0, and LREAL gets the number 3 converted to 3.0.
    for (const Case& c : std::vector<Case>{{usintType, -1, 255},
                                           {usintType, 300, 44},
                                           {boolType, 2, 1},
                                           {sintType, 200, uint64_t(-56)},
                                           {lrealType, 3, std::bit_cast<uint64_t>(3.0)}}) {
        SCOPED_TRACE(c.type->name());
        Code code;
        EXPECT_EQ(runWord(genConstInteger(code, c.value, *c.type, kLoc)), c.word);
    }
}

TEST(Constants, KindsWithoutConstantClassAreRefused) {
    KindTypes types;
    // The kinds are listed by number, so the list has to follow any renumbering. Each number must
    // yield a type from ofKind, because the pointer is dereferenced without a check.
    for (uint32_t kind : {2u, 3u, 28u, 30u, 31u, 32u, 34u, 35u, 36u, 37u, 38u, 39u}) {
        Type* type = types.ofKind(kind);
        SCOPED_TRACE(type->name());
        Code code;
        EXPECT_EQ(semanticErrorText([&] { genConstFloat(code, 1.0, *type, kLoc); }),
                  semanticError("Can not construct float constant for given type."));
        EXPECT_EQ(semanticErrorText([&] { genConstInteger(code, 1, *type, kLoc); }),
                  semanticError("Can not construct integer constant for given type."));
    }
}

TEST(Constants, StringLiteralFillsCapacityAndLength) {
    TypeString string5(5), string3(3);
    TypeWstring wstring4(4);
    struct Case {
        std::vector<uint16_t> chars;
        Type* type;
        const char* listing;
    };
    // A literal that fits takes capacity plus one words: the characters, an SpAdd over the unused
    // places and the length. Two characters in STRING[5] make 2 + 3 + 1 = 6. A full string needs
    // no SpAdd.
    const std::vector<Case> cases = {
        {{'a', 'b'}, &string5, "ConstUint 97\nConstUint 98\nSpAdd 3\nConstLint 2\n"},
        {{}, stringType, "SpAdd 255\nConstLint 0\n"},
        {{'x', 'y', 'z'}, &string3, "ConstUint 120\nConstUint 121\nConstUint 122\nConstLint 3\n"},
        {{0x20AC}, &wstring4, "ConstUint 8364\nSpAdd 3\nConstLint 1\n"},
        // Longer than the capacity: not cut here, the translator types literals to fit.
        {{'a', 'b', 'c', 'd'}, &string3, "ConstUint 97\nConstUint 98\nConstUint 99\nConstUint 100\nConstLint 4\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listing);
        Code code;
        genStringLiteral(code, c.chars, *c.type, kLoc);
        EXPECT_EQ(code.toString(), c.listing);
        for (CodeLeafWalk w(code); !w.done(); w.next())
            EXPECT_EQ(w.leaf()->location.toString(), kLoc.toString());
    }

    Code code;
    MachineRun run = runCode(genStringLiteral(code, {'a', 'b'}, string5, kLoc));
    // An ASSERT, because the indexes below would run past a shorter vector. Words 2 to 4 are the
    // places SpAdd skipped, and their contents are left unchecked.
    ASSERT_EQ(run.words.size(), 6u);
    EXPECT_EQ(run.words[0], 'a');
    EXPECT_EQ(run.words[1], 'b');
    EXPECT_EQ(run.words[5], 2u);

    EXPECT_EQ(semanticErrorText([&] { genStringLiteral(code, {'a'}, *dintType, kLoc); }),
              semanticError("Expected string-type, but 'dint' is given."));
}

TEST(Constants, LabelAddressIsThePcOfTheLabel) {
    Code code;
    // The refusal must leave the Code empty: the same object is used below, where its listing is
    // expected to hold the label constant alone.
    EXPECT_EQ(semanticErrorText([&] { genConstLabel(code, nullptr, kLoc); }), semanticError("Use of undefined label."));

    Label* label = new Label;
    // The label goes into a Code of its own, so the constant is generated before the two are
    // joined and its value depends on where the label ends up.
    Code placed;
    genItem(placed, label, kLoc);
    genConstLabel(code, label, kLoc);
    EXPECT_EQ(code.toString(), "ConstLabel " + label->toString() + "\n");
    // Pc 0: the constant, 1: the label.
    EXPECT_EQ(runWord(joinCode(code, placed)), 1u);
}
