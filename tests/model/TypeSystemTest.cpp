/*
 * Checks the predefined types against one table of their names, kinds, sizes, conversion masks and
 * default code, and runs that code on a stack machine to see that it fills the stated size.
 * Further tests cover the sharing of default code, widening, lookup by kind, cloning, and the
 * helpers for character lists. The types are reached through global pointers that all tests here
 * have in common, so the test that tears the type system down has to build it again before it
 * ends.
 */
#include "ModelTestSupport.h"

#include "model/TypeSystem.h"

using namespace KwKestoTest;

namespace {

struct Predefined {
    Type* type;
    const char* name;
    uint32_t kind;
    // Size in stack words. string[255] takes 256: 255 for the characters and one more word.
    uint64_t words;
    // Bit k is set if the type converts to kind k without loss of the rule's approval: USINT has
    // 0x3EF0, bits 4 to 7 and 9 to 13, which includes INT (9) but not SINT (8).
    uint64_t mask;
    // The default code as text, one instruction to a line; empty if the type has no default code.
    const char* defaultListing;
};

// The 35 predefined types in creation order, as the language defines them.
std::vector<Predefined> predefinedTable() {
    // The global pointers are read at each call, so a table made after the type system was rebuilt
    // holds the new types. The order of the rows counts, as the test compares it with the creation
    // indices.
    return {
        {integerLiteralType, "<integer literal>", 0, 1, 0x20007FFF1, "ConstLiti 0\n"},
        {realLiteralType, "<real literal>", 1, 1, 0x3002, "ConstLitr 0\n"},
        {stringLiteralType, "<string literal>", 2, 1, 0x10000004, ""},
        {wstringLiteralType, "<wstring literal>", 3, 1, 0x40000008, ""},
        {usintType, "usint", 4, 1, 0x3EF0, "ConstUsint 0\n"},
        {uintType, "uint", 5, 1, 0x3CE0, "ConstUint 0\n"},
        {udintType, "udint", 6, 1, 0x28C0, "ConstUdint 0\n"},
        {ulintType, "ulint", 7, 1, 0x80, "ConstUlint 0\n"},
        {sintType, "sint", 8, 1, 0x3F00, "ConstSint 0\n"},
        {intType, "int", 9, 1, 0x3E00, "ConstInt 0\n"},
        {dintType, "dint", 10, 1, 0x2C00, "ConstDint 0\n"},
        {lintType, "lint", 11, 1, 0x800, "ConstLint 0\n"},
        {realType, "real", 12, 1, 0x3000, "ConstReal 0\n"},
        {lrealType, "lreal", 13, 1, 0x2000, "ConstLreal 0\n"},
        {boolType, "bool", 14, 1, 0x7C000, "ConstBool 0\n"},
        {byteType, "byte", 15, 1, 0x78000, "ConstByte 0\n"},
        {wordType, "word", 16, 1, 0x70000, "ConstWord 0\n"},
        {dwordType, "dword", 17, 1, 0x60000, "ConstDword 0\n"},
        {lwordType, "lword", 18, 1, 0x40000, "ConstLword 0\n"},
        {timeType, "time", 19, 1, 0x180000, "ConstTime 0\n"},
        {ltimeType, "ltime", 20, 1, 0x100000, "ConstLtime 0\n"},
        {dtType, "dt", 21, 1, 0x600000, "ConstDt 0\n"},
        {ldtType, "ldt", 22, 1, 0x400000, "ConstLdt 0\n"},
        {todType, "tod", 23, 1, 0x1800000, "ConstTod 0\n"},
        {ltodType, "ltod", 24, 1, 0x1000000, "ConstLtod 0\n"},
        {dateType, "date", 25, 1, 0x6000000, "ConstDate 0\n"},
        {ldateType, "ldate", 26, 1, 0x4000000, "ConstLdate 0\n"},
        {charType, "char", 27, 1, 0x18000000, "ConstChar 0\n"},
        {wcharType, "wchar", 29, 1, 0x60000000, "ConstWchar 0\n"},
        {addrType, "<addr>", 11, 1, 0x800, "ConstLint 0\n"},
        {enumbaseType, "<enumbase>", 11, 1, 0x800, "ConstLint 0\n"},
        {voidType, "<void>", 35, 0, 0x800000000, ""},
        {stringType, "string[255]", 28, 256, 0x10000000, "SpAdd 255\nConstLint 0\n"},
        {wstringType, "wstring[255]", 30, 256, 0x40000000, "SpAdd 255\nConstLint 0\n"},
        {nullPointerType, "NullPointer", 39, 1, 0x8000000000, "ConstLint 0\n"},
    };
}

} // namespace

TEST(PredefinedTypes, NamesKindsSizesMasksAndDefaults) {
    std::vector<Predefined> table = predefinedTable();
    ASSERT_EQ(table.size(), 35u);
    // Holds the last creation index plus one, so that 0 can stand for "none yet" and a first type
    // with index 0 still passes the comparison.
    uint64_t previous = 0;
    for (const Predefined& p : table) {
        SCOPED_TRACE(p.name);
        ASSERT_NE(p.type, nullptr);
        EXPECT_EQ(p.type->name(), p.name);
        EXPECT_EQ(p.type->kind(), p.kind);
        EXPECT_EQ(p.type->size(), p.words);
        EXPECT_EQ(p.type->conversionMask(), p.mask);
        EXPECT_EQ(p.type->defaultValue().toString(), p.defaultListing);
        EXPECT_FALSE(p.type->hasInitialValue());
        EXPECT_GT(p.type->creationIndex() + 1, previous) << "created in table order";
        previous = p.type->creationIndex() + 1;

        // Run, a default value fills exactly the type's words with zeros
        // (a string's character words are reserved, not written).
        Code value = p.type->defaultValue();
        // The types without default code, such as void and the string literals, have nothing to
        // run.
        if (value.empty())
            continue;
        // A new machine for each type, so the stack starts at its base and the final stack pointer
        // gives the size directly.
        Stackmachine m;
        runOn(m, value);
        // For string[255], SpAdd moves the pointer by 255 and the constant by one more, which
        // makes the 256 words of the table.
        ASSERT_EQ(m.spGet(), stackBase + static_cast<int64_t>(p.words));
        EXPECT_EQ(m.load<st::U64>(m.spGet() - 1), 0u);
    }
}

TEST(PredefinedTypes, SimpleDefaultsShareOneInstruction) {
    Code a = intType->defaultValue();
    Code b = intType->defaultValue();
    EXPECT_EQ(a.node(), b.node());
    EXPECT_EQ(a.node()->refCount, 3u); // the type's own, a and b
    // String defaults are built anew at each call.
    EXPECT_NE(stringType->defaultValue().node(), stringType->defaultValue().node());
}

TEST(PredefinedTypes, WideningRules) {
    struct Case {
        Type* from;
        Type* to;
        bool widens;
    } cases[] = {
        {udintType, lrealType, true}, {udintType, realType, false}, {dintType, lrealType, true},
        {dintType, realType, false},  {usintType, intType, true},   {usintType, sintType, false},
        {boolType, lwordType, true},  {charType, stringType, true}, {stringType, wstringType, false},
        {dtType, ldtType, true},      {dtType, dateType, false},    {integerLiteralType, boolType, true},
        {realLiteralType, realType, true}, {uintType, intType, false}, {intType, uintType, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from->name() + " -> " + c.to->name());
        // Shifting by the target's kind brings its bit to the lowest place. For UDINT, 0x28C0 >>
        // 13 is 1, so LREAL is allowed; 0x28C0 >> 12 is 2, whose lowest bit is 0, so REAL is not.
        EXPECT_EQ((c.from->conversionMask() >> c.to->kind()) & 1, c.widens ? 1u : 0u);
    }
}

TEST(PredefinedTypes, TypeOfAKindIsTheElementaryOne) {
    // Three predefined types have this kind: LINT, <addr> and <enumbase>. The lookup has to give
    // the elementary one.
    EXPECT_EQ(predefinedTypeOfKind(kindLint), lintType);
    EXPECT_EQ(predefinedTypeOfKind(kindWchar), wcharType);
    EXPECT_EQ(predefinedTypeOfKind(kindUsint), usintType);
    // Kinds without a single elementary type give null, and so does a number that is no kind at
    // all.
    EXPECT_EQ(predefinedTypeOfKind(kindString), nullptr);
    EXPECT_EQ(predefinedTypeOfKind(kindIntegerLiteral), nullptr);
    EXPECT_EQ(predefinedTypeOfKind(99), nullptr);
}

TEST(PredefinedTypes, ClonesKeepNameButNoDefault) {
    std::unique_ptr<Type> i(intType->clone());
    EXPECT_EQ(i->name(), "int");
    EXPECT_EQ(i->size(), 1u);
    EXPECT_EQ(i->conversionMask(), intType->conversionMask());
    // Code that needs the initial value must ask the predefined type itself; the clone's default
    // would put nothing on the stack.
    EXPECT_TRUE(i->defaultValue().empty());
    std::unique_ptr<Type> s(stringType->clone());
    EXPECT_EQ(s->name(), "string[255]");
    EXPECT_EQ(s->size(), 256u);
}

TEST(PredefinedTypes, FiniClearsAndInitRebuilds) {
    Type* before = intType;
    initTypeSystem(); // a second call changes nothing
    EXPECT_EQ(intType, before);
    // Deletes no more than the globals show: they become null, and the address kept in before must
    // not be used from here on.
    finiTypeSystem();
    EXPECT_EQ(intType, nullptr);
    EXPECT_EQ(nullPointerType, nullptr);
    EXPECT_EQ(predefinedTypeOfKind(kindInt), nullptr);
    // Needed for more than this test: others that run later in the same program read the same
    // global pointers.
    initTypeSystem();
    ASSERT_NE(intType, nullptr);
    EXPECT_EQ(predefinedTypeOfKind(kindInt), intType);
    EXPECT_EQ(intType->defaultValue().toString(), "ConstInt 0\n");
}

TEST(CharacterLists, ElementAtAndBytes) {
    std::vector<uint16_t> list{0x0141, 0x0041};
    // An index below zero gives the first element, one past the end gives 0.
    EXPECT_EQ(listElementAt(list, -5), 0x0141);
    EXPECT_EQ(listElementAt(list, 1), 0x0041);
    EXPECT_EQ(listElementAt(list, 2), 0);
    // With an empty list there is no first element to fall back on, so a negative index gives 0
    // too.
    EXPECT_EQ(listElementAt({}, -1), 0);
    // Only the low byte of each character is kept, so 0x0141 and 0x0041 both become 0x41.
    EXPECT_EQ(charListToString(list), std::string("\x41\x41"));
    // The length is given because the expected text starts with a zero byte, at which a string
    // built from the literal alone would end.
    EXPECT_EQ(charListToString({0x00, 0xFF}), std::string("\0\xFF", 2));
}
