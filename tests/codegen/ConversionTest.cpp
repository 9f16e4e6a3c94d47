// Conversions: every pair of kinds against the conversion table (the code
// it lists, or the refusal), the implicit conversions, and the values that
// the conversions leave on a real machine.
#include <bit>
#include <map>
#include <set>

#include "CodegenTestSupport.h"
#include "codegen/Constants.h"
#include "codegen/Conversions.h"
#include "base/Calendar.h"

using namespace KwKestoTest;

namespace {

const SourceRange cvLoc = rangeAt(7);

// A row of the conversion table: from each source kind to each target kind
// the listing, where {F} and {T} stand for the two kinds' class names.
struct CastRule {
    std::vector<uint32_t> from;
    std::vector<uint32_t> to;
    const char* code;
};

std::vector<uint32_t> range(uint32_t lo, uint32_t hi) {
    std::vector<uint32_t> kinds;
    for (uint32_t k = lo; k <= hi; ++k)
        kinds.push_back(k);
    return kinds;
}

std::vector<uint32_t> operator+(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The table as it is written down, with STRING[10] and WSTRING[5] as the
// string types. Same-kind pairs of the rows list no code.
const std::vector<CastRule>& castTable() {
    static const std::vector<CastRule> rules = [] {
        const auto integers = range(4, 11);
        const auto bits = range(15, 18);
        std::vector<CastRule> r = {
            {{0}, {1}, "Cast{F}{T} "},
            {{0}, integers + std::vector<uint32_t>{12, 13, 14} + bits, "Cast{F}{T} "},
            {{1}, {12, 13}, "Cast{F}{T} "},
            {{12}, {0, 1, 13, 17}, "Cast{F}{T} "},
            {{12}, integers, "RoundReal \nCast{F}{T} "},
            {{13}, {0, 1, 12, 18}, "Cast{F}{T} "},
            {{13}, integers, "RoundLreal \nCast{F}{T} "},
            {{14}, integers + bits, "Cast{F}{T} "},
            {{15}, integers + std::vector<uint32_t>{14, 16, 17, 18, 27}, "Cast{F}{T} "},
            {{16}, integers + std::vector<uint32_t>{14, 15, 17, 18, 29}, "Cast{F}{T} "},
            {{17}, integers + std::vector<uint32_t>{12, 14, 15, 16, 18}, "Cast{F}{T} "},
            {{18}, integers + std::vector<uint32_t>{13, 14, 15, 16, 17}, "Cast{F}{T} "},
            {{19, 20}, {19, 20}, "Cast{F}{T} "},
            {{21, 22}, range(21, 26), "Cast{F}{T} "},
            {{23, 24}, {23, 24}, "Cast{F}{T} "},
            {{25, 26}, {25, 26}, "Cast{F}{T} "},
            // The table lists no code for CHAR to WCHAR; the character is
            // widened from its low 8 bits, whatever the word holds above them.
            {{27}, {29}, "CastCharWchar "},
            {{27}, range(14, 18), "Cast{F}{T} "},
            {{27}, {28}, "CastCharStr 10\n"},
            {{29}, {27}, ""},
            {{29}, range(14, 18), "Cast{F}{T} "},
            {{29}, {30}, "CastCharStr 5\n"},
            {{28}, {27}, "CastStrChar 10\n"},
            {{28}, {28}, "CastStr 10 10\n"},
            {{28}, {30}, "CastStr 10 5\n"},
            {{30}, {29}, "CastStrChar 5\n"},
            {{30}, {28}, "CastStr 5 10\n"},
            {{30}, {30}, "CastStr 5 5\n"},
            {{32}, range(0, 1) + range(4, 18), "CastEnum{T} "},
            {{39}, {39}, ""},
        };
        for (uint32_t k : range(4, 11))
            r.push_back({{k}, std::vector<uint32_t>{0, 1, 12, 13} + integers + bits, "Cast{F}{T} "});
        return r;
    }();
    return rules;
}

std::string replaced(std::string text, const std::string& key, const std::string& value) {
    for (size_t at; (at = text.find(key)) != std::string::npos;)
        text.replace(at, key.size(), value);
    return text;
}

// The expected listing, or the error text, of the conversion between kinds.
std::string expectedCast(uint32_t from, uint32_t to, Type& source, Type& target) {
    const bool oneWord = !suffixOfKind(from).empty() || from == kindPointer;
    if (from == to && oneWord)
        return "";
    for (const CastRule& rule : castTable())
        for (uint32_t f : rule.from)
            for (uint32_t t : rule.to)
                if (f == from && t == to) {
                    std::string code = replaced(replaced(rule.code, "{F}", suffixOfKind(f)), "{T}", suffixOfKind(t));
                    return code.empty() || code.back() == '\n' ? code : code + "\n";
                }
    return semanticError("Invalid cast from '" + source.name() + "' to '" + target.name() + "'.");
}

// A pair of types and the text the conversion between them gives.
struct PairCase {
    Type* from;
    Type* to;
    const char* text;
};

std::string castListing(Type& from, Type& to) {
    return listingOrError([&](Code& code) {
        genCast(code, from, to, cvLoc);
        for (CodeLeafWalk w(code); !w.done(); w.next())
            EXPECT_EQ(w.leaf()->location.toString(), cvLoc.toString());
    });
}

} // namespace

// Class to class needs completed classes with their tables: see
// ReferenceConversionTest.
TEST(Conversions, EveryPairOfKindsFollowsTheConversionTable) {
    KindTypes types;
    int accepted = 0;
    for (uint32_t from = 0; from <= kindPointer; ++from)
        for (uint32_t to = 0; to <= kindPointer; ++to) {
            Type* source = types.ofKind(from);
            Type* target = types.ofKind(to);
            if (!source || !target || (from == kindClass && to == kindClass))
                continue;
            SCOPED_TRACE(source->name() + " -> " + target->name());
            const std::string expected = expectedCast(from, to, *source, *target);
            accepted += !expected.starts_with("?: ");
            EXPECT_EQ(castListing(*source, *target), expected);
        }
    // 270 instructions of one word (CHAR to WCHAR among them), 27 elementary
    // kinds and the pointer to themselves, WCHAR to CHAR, 8 string reshapings.
    EXPECT_EQ(accepted, 270 + 28 + 1 + 8);
}

TEST(Conversions, RefusedPairsNameBothTypes) {
    KindTypes types;
    const std::vector<PairCase> cases = {
        {boolType, realType, "Invalid cast from 'bool' to 'real'."},
        {realLiteralType, integerLiteralType, "Invalid cast from '<real literal>' to '<integer literal>'."},
        {timeType, lintType, "Invalid cast from 'time' to 'lint'."},
        {dintType, timeType, "Invalid cast from 'dint' to 'time'."},
        {dintType, boolType, "Invalid cast from 'dint' to 'bool'."},
        {charType, intType, "Invalid cast from 'char' to 'int'."},
        {charType, types.wstring5, "Invalid cast from 'char' to 'wstring[5]'."},
        {types.string10, wcharType, "Invalid cast from 'string[10]' to 'wchar'."},
        {types.wstring5, charType, "Invalid cast from 'wstring[5]' to 'char'."},
        {stringLiteralType, types.string10, "Invalid cast from '<string literal>' to 'string[10]'."},
        {todType, dtType, "Invalid cast from 'tod' to 'dt'."},
        {dateType, todType, "Invalid cast from 'date' to 'tod'."},
    };
    for (const PairCase& c : cases) {
        Code code;
        EXPECT_EQ(semanticErrorText([&] { genCast(code, *c.from, *c.to, cvLoc); }), semanticError(c.text));
    }
    // An enumeration converts to no enumeration, not even to itself.
    Code code;
    const std::string self = types.enumeration->name();
    EXPECT_EQ(semanticErrorText([&] { genCast(code, *types.enumeration, *types.enumeration, cvLoc); }),
              semanticError("Invalid cast from '" + self + "' to '" + self + "'."));
}

TEST(Conversions, ImplicitConversionsFollowTheCommonType) {
    KindTypes types;
    TypeString string80(80), otherString10(10);
    TypeWstring wstring80(80);
    // The listing, or the error message.
    const std::vector<PairCase> cases = {
        {dintType, dintType, ""},
        {types.enumeration, types.enumeration, ""},
        {&otherString10, types.string10, ""},
        {intType, dintType, "CastIntDint \n"},
        {integerLiteralType, usintType, "CastLitiUsint \n"},
        {realLiteralType, realType, "CastLitrReal \n"},
        {boolType, wordType, "CastBoolWord \n"},
        {timeType, ltimeType, "CastTimeLtime \n"},
        {charType, types.string10, "CastCharStr 10\n"},
        {charType, wcharType, "Invalid implicit conversion from type 'char' to 'wchar'."},
        // Strings of one kind meet whatever their capacities; longer ones are cut.
        {&string80, types.string10, "CastStr 80 10\n"},
        {&wstring80, types.wstring5, "CastStr 80 5\n"},
        {dintType, intType, "Invalid implicit conversion from type 'dint' to 'int'."},
        {udintType, dintType, "Invalid implicit conversion from type 'udint' to 'dint'."},
        {byteType, boolType, "Invalid implicit conversion from type 'byte' to 'bool'."},
        {types.string10, types.wstring5, "Invalid implicit conversion from type 'string[10]' to 'wstring[5]'."},
        // Refused by both: the implicit conversion's message comes first.
        {boolType, realType, "Invalid implicit conversion from type 'bool' to 'real'."},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.from->name() + " -> " + c.to->name());
        const std::string result = c.text;
        EXPECT_EQ(listingOrError([&](Code& code) { genImplicitConversion(code, *c.from, *c.to, cvLoc); }),
                  result.starts_with("Invalid") ? semanticError(result) : result);
    }
}

TEST(Conversions, ValuesOnTheMachine) {
    KindTypes types;
    auto converted = [&](Type& from, Type& to, const Code& value) {
        Code cast;
        genCast(cast, from, to, cvLoc);
        return runWord(joinCode(value, cast));
    };
    auto constant = [](double v, Type& type) {
        Code c;
        return genConstFloat(c, v, type, cvLoc);
    };
    // Reals become integers rounded half away from zero; the literal kinds truncate.
    EXPECT_EQ(int32_t(converted(*realType, *dintType, constant(2.5, *realType))), 3);
    EXPECT_EQ(int32_t(converted(*realType, *dintType, constant(-2.5, *realType))), -3);
    EXPECT_EQ(int64_t(converted(*lrealType, *lintType, constant(-1e10 - 0.5, *lrealType))), -10000000001);
    EXPECT_EQ(int64_t(converted(*realType, *integerLiteralType, constant(2.7, *realType))), 2);
    EXPECT_EQ(converted(*lrealType, *lwordType, constant(1.0, *lrealType)), std::bit_cast<uint64_t>(1.0));
    EXPECT_EQ(std::bit_cast<float>(uint32_t(converted(*dwordType, *realType, constant(3.0, *dwordType)))), 3.0f);
    EXPECT_EQ(converted(*dintType, *byteType, constant(-1, *dintType)), 255u);
    EXPECT_EQ(converted(*types.enumeration, *boolType, constant(2, *enumbaseType)), 1u);

    // DT#2024-03-01-12:00:00 to DATE and TOD.
    const int64_t day = packUtcTime(UtcFields{2024, 3, 1}) * 1000000000;
    const int64_t noon = 12LL * 3600 * 1000000000;
    EXPECT_EQ(int64_t(converted(*dtType, *dateType, constant(double(day + noon), *dtType))), day);
    EXPECT_EQ(int64_t(converted(*dtType, *todType, constant(double(day + noon), *dtType))), noon);

    // A CHAR word with stray upper bits widens to its 8-bit code.
    Code dirty;
    genConstInteger(dirty, 0xFF41, *ulintType, cvLoc);
    EXPECT_EQ(converted(*charType, *wcharType, dirty), 0x41u);
    EXPECT_EQ(converted(*wcharType, *charType, dirty) & 0xFF, 0x41u);
}

TEST(Conversions, StringsKeepTheirCharactersAcrossCapacitiesAndWidths) {
    TypeString string3(3), string2(2);
    TypeWstring wstring3(3);
    // Character words with stray upper bits, as 8-bit stores may leave them.
    auto value = [](std::vector<uint64_t> words, int64_t length) {
        Code code;
        for (uint64_t w : words) {
            Code one;
            code = joinCode(code, genConstInteger(one, int64_t(w), *ulintType, cvLoc));
        }
        Code len;
        return joinCode(code, genConstInteger(len, length, *addrType, cvLoc));
    };
    auto run = [](Type& from, Type& to, const Code& v) {
        Code cast;
        genCast(cast, from, to, cvLoc);
        return runCode(joinCode(v, cast)).words;
    };
    EXPECT_EQ(run(string3, wstring3, value({0xFF61, 0x7762, 0x63}, 3)), (std::vector<uint64_t>{0x61, 0x62, 0x63, 3}));
    EXPECT_EQ(run(wstring3, wstring3, value({0x20AC, 0x62, 0x63}, 3)),
              (std::vector<uint64_t>{0x20AC, 0x62, 0x63, 3}));
    EXPECT_EQ(run(string3, string2, value({'a', 'b', 'c'}, 3)), (std::vector<uint64_t>{'a', 'b', 2}));
    EXPECT_EQ(run(string3, *charType, value({'x', 'y', 'z'}, 3)), (std::vector<uint64_t>{'x'}));
    Code c;
    genConstInteger(c, 'q', *charType, cvLoc);
    const auto widened = run(*charType, string3, c);
    ASSERT_EQ(widened.size(), 4u);
    EXPECT_EQ(widened[0], uint64_t('q'));
    EXPECT_EQ(widened[3], 1u);
}
