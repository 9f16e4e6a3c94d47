/*
 * Checks the model's type objects: casts, names, sizes in stack words, default values, cloning and
 * equality. A default value is Code, which the cases compare as instruction text or run on a
 * Stackmachine whose stack they then read word by word. Refusals are compared by their full
 * message, through semanticErrorText for model errors and by catching ExceptionRuntime for code
 * that fails while running. Arrays and structures receive bare pointers to their parts, and a
 * local object or a unique_ptr in the test stays the owner. Shared types such as intType are
 * cloned where a case needs an initial value of its own.
 */
#include "ModelTestSupport.h"

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "FakeClasses.h"
#include "model/Emit.h"
#include "model/Memory.h"
#include "model/TypeArray.h"
#include "model/TypeEnum.h"
#include "model/TypeFunction.h"
#include "model/TypeRelations.h"
#include "model/TypeStruct.h"
#include "model/TypeSubrange.h"
#include "model/TypeSystem.h"
#include "model/Variable.h"
#include "vm/cmd/Const.h"

using namespace KwKestoTest;

namespace {

// Code of a single instruction that pushes v as an INT. It serves both as the initial value of a
// cloned type and as a member initialiser for initCode.
Code constInt(int16_t v) {
    Code out;
    return genItem(out, new CmdConstInt(v), SourceRange());
}

// Gives n copies of line joined without a separator, so line must bring its own newline to match
// Code's text form. An n of 0 or less gives an empty string.
std::string repeated(const std::string& line, int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
        text += line;
    return text;
}

} // namespace

// A cast to the wrong class throws a message that names the expected kind and the full name of the
// type at hand. STRING and WSTRING count as different kinds here, so neither passes for the other.
TEST(TypeBase, DownCastsAnswerTheirOwnClassOnly) {
    TypeStruct s;
    FakeClass c("c");
    FakeInterface i("i");
    TypeString s80(80);
    struct Case {
        const char* what;
        std::function<void()> cast;
        const char* text;
    } cases[] = {
        {"asStruct on a class", [&] { c.asStruct(); }, "?: Expected struct-type, but 'Class c ()' is given."},
        {"asString on CHAR", [&] { charType->asString(); }, "?: Expected string-type, but 'char' is given."},
        {"asString on WSTRING", [&] { wstringType->asString(); },
         "?: Expected string-type, but 'wstring[255]' is given."},
        {"asWstring on STRING", [&] { s80.asWstring(); }, "?: Expected wstring-type, but 'string[80]' is given."},
        {"asArray", [&] { intType->asArray(); }, "?: Expected array-type, but 'int' is given."},
        {"asEnum", [&] { intType->asEnum(); }, "?: Expected enum-type, but 'int' is given."},
        {"asSubrange", [&] { intType->asSubrange(); }, "?: Expected subrange-type, but 'int' is given."},
        {"asClass", [&] { s.asClass(); }, "?: Expected class-type, but 'Struct ()' is given."},
        {"asInterface", [&] { c.asInterface(); }, "?: Expected interface-type, but 'Class c ()' is given."},
        {"asFunction", [&] { nullPointerType->asFunction(); },
         "?: Expected function-type, but 'NullPointer' is given."},
        {"asPointer", [&] { voidType->asPointer(); }, "?: Expected pointer-type, but '<void>' is given."},
        {"asScif", [&] { s80.asScif(); }, "?: Expected class- or struct-type, but 'string[80]' is given."},
    };
    // All casts run through one loop, so the trace is what tells which entry of the table failed.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(semanticErrorText(k.cast), k.text);
    }
    // A cast that fits returns the very same object. asScif accepts a class, a structure or an
    // interface, which is why it is tried on all three.
    EXPECT_EQ(stringType->asString(), stringType);
    EXPECT_EQ(c.asScif(), &c);
    EXPECT_EQ(s.asScif(), &s);
    EXPECT_EQ(i.asScif(), &i);
    // The is-queries answer false for a foreign kind where the as-casts would throw, so they can
    // be asked of any type here first.
    EXPECT_TRUE(s.isStruct() && s.isScif() && !s.isClass());
    EXPECT_FALSE(intType->isScif() || intType->isString() || intType->isPointer());
}

TEST(TypeBase, PointerTypeIsCachedPerLevel) {
    // A clone starts without a pointer type, so the chain built below belongs to t alone and goes
    // away with it. Using intType itself would leave the new levels attached to a shared type.
    std::unique_ptr<Type> t(intType->clone());
    TypePointer* p = t->pointerType();
    EXPECT_EQ(t->pointerType(), p);
    TypePointer* pp = p->pointerType();
    // Each level keeps the pointer type to itself: t holds p, and p holds pp. The name is read
    // from the outermost level inwards.
    EXPECT_NE(pp, p);
    EXPECT_EQ(pp->pointee(), p);
    EXPECT_EQ(p->pointee(), t.get());
    EXPECT_EQ(pp->name(), "ref_to ref_to int");
    // Destroying t frees all three (the sanitizer build reports any leak).
}

// The chain has 200000 levels, enough to exhaust the call stack if naming or freeing used one call
// per level.
TEST(TypeBase, DeepPointerChainsAreFreedAndNamedWithoutRecursion) {
    auto* t = new TypeString(10);
    Type* top = t;
    for (int i = 0; i < 200000; ++i)
        top = top->pointerType();
    // Names stop at their limit, which no message reaches.
    std::string name = top->name();
    // The name is cut at exactly the limit and keeps its beginning, so the outermost levels stay
    // readable.
    EXPECT_EQ(name.size(), TypeName::limit);
    EXPECT_EQ(name.substr(0, 14), "ref_to ref_to ");
    // Walks the same chain again from t. These 500 levels come from the cache and nothing new is
    // created.
    Type* fewer = t;
    for (int i = 0; i < 500; ++i)
        fewer = fewer->pointerType();
    name = fewer->name();
    // Each "ref_to " takes 7 characters and "string[10]" takes 10, so 500 levels give 3510. The
    // name must come out whole, which needs a limit of at least that length.
    EXPECT_EQ(name.size(), 500 * 7 + 10u);
    EXPECT_EQ(name.substr(name.size() - 17), "ref_to string[10]");
    // Deleting the innermost type releases all levels above it, because each one is owned by the
    // type it points to.
    delete t;
}

TEST(TypeBase, ClonesCarryNoInitialValueAndNoPointerType) {
    // The caller owns the returned type, so it goes into a unique_ptr at once.
    Type* named = cloneTypeWithInitialValue(intType, constInt(5));
    std::unique_ptr<Type> owner(named);
    // Creates the pointer type before cloning, so that a clone which copied the cached pointer
    // would be noticed in the comparison further down.
    named->pointerType();
    EXPECT_TRUE(named->hasInitialValue());
    EXPECT_EQ(named->initialOrDefaultValue().toString(), "ConstInt 5\n");
    // The initial value belongs to the clone. intType keeps its plain default of 0, as other users
    // of the shared type expect.
    EXPECT_FALSE(intType->hasInitialValue());
    EXPECT_EQ(intType->initialOrDefaultValue().toString(), "ConstInt 0\n");
    std::unique_ptr<Type> again(named->clone());
    EXPECT_FALSE(again->hasInitialValue());
    EXPECT_TRUE(again->initialValue().empty());
    EXPECT_NE(again->pointerType(), named->pointerType());
    // A clone gets a creation index of its own, later than that of its source, so the two stay
    // distinct in a set ordered by creation.
    EXPECT_GT(again->creationIndex(), named->creationIndex());
}

TEST(TypeBase, SetsOfTypesFollowCreationOrder) {
    std::vector<std::unique_ptr<Type>> made;
    for (int32_t i = 1; i <= 64; ++i)
        made.emplace_back(new TypeString(i));
    std::set<Type*, TypeCreationOrder> set;
    // Inserts the newest type first. The expected order can then come from the comparator alone
    // and not from the order of insertion.
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        set.insert(it->get());
    std::vector<Type*> order(set.begin(), set.end());
    for (size_t i = 0; i < made.size(); ++i)
        EXPECT_EQ(order[i], made[i].get());
}

TEST(StringAndPointerTypes, NamesSizesAndDefaults) {
    TypeString s80(80);
    TypeWstring w1(1);
    EXPECT_EQ(s80.name(), "string[80]");
    // A string takes one word per character and one more for its length: 80 + 1 = 81.
    EXPECT_EQ(s80.size(), 81u);
    // The default value reserves the 80 character words without setting them and then pushes a
    // length of 0, so the length word comes last.
    EXPECT_EQ(s80.defaultValue().toString(), "SpAdd 80\nConstLint 0\n");
    EXPECT_EQ(w1.name(), "wstring[1]");
    EXPECT_EQ(w1.size(), 2u);
    EXPECT_TRUE(w1.isWstring() && !w1.isString());

    TypePointer* p = intType->pointerType();
    EXPECT_EQ(p->name(), "ref_to int");
    EXPECT_EQ(p->size(), 1u);
    EXPECT_TRUE(p->isPointer() && !p->isString());
    EXPECT_EQ(p->defaultValue().toString(), "ConstLint 0\n");
    EXPECT_EQ(s80.pointerType()->name(), "ref_to string[80]");
    // The null pointer type has no pointee, so its name cannot be derived from one. The clone must
    // keep the fixed name too.
    EXPECT_EQ(nullPointerType->pointee(), nullptr);
    std::unique_ptr<Type> nullClone(nullPointerType->clone());
    EXPECT_EQ(nullClone->name(), "NullPointer");
}

// The constructor itself refuses a capacity below 1, for both string kinds and for 0 as well as
// negative values. The last line checks the smallest capacity allowed; "(no error)" is what
// semanticErrorText gives when nothing is thrown.
TEST(StringAndPointerTypes, CapacityBelowOneIsRefused) {
    EXPECT_EQ(semanticErrorText([] { TypeString s(0); }),
              "?: Invalid string capacity 0: a string holds at least 1 character.");
    EXPECT_EQ(semanticErrorText([] { TypeWstring w(-3); }),
              "?: Invalid string capacity -3: a string holds at least 1 character.");
    EXPECT_EQ(semanticErrorText([] { TypeString s(1); }), "(no error)");
}

TEST(ArrayTypes, NamesSizesDefaultsAndIndexOperations) {
    TypeArray a(intType, {{1, 10}});
    EXPECT_EQ(a.name(), "Array [1..10] of int");
    EXPECT_EQ(a.size(), 10u);
    EXPECT_EQ(a.defaultValue().toString(), repeated("ConstInt 0\n", 10));

    TypeArray b(lrealType, {{-2, 2}, {0, 1}});
    EXPECT_EQ(b.name(), "Array [-2..2,0..1] of lreal");
    // Both bounds belong to the array, so -2..2 has 2 - (-2) + 1 = 5 elements, and with 0..1 the
    // array has 5 * 2 = 10.
    EXPECT_EQ(b.dimensionLength(0), 5u);
    EXPECT_EQ(b.dimensionLength(1), 2u);
    EXPECT_EQ(b.lowerBound(0), -2);
    EXPECT_EQ(b.upperBound(1), 1);
    EXPECT_EQ(b.elementCount(), 10u);
    // Dimensions are indexed from 0 but counted from 1 in messages: index 2 is reported as
    // dimension 3, and index -1 as dimension 0.
    EXPECT_EQ(semanticErrorText([&] { b.lowerBound(2); }), "?: Invalid access on dimension 3 of 2-dimensional array.");
    EXPECT_EQ(semanticErrorText([&] { b.dimensionLength(-1); }),
              "?: Invalid access on dimension 0 of 2-dimensional array.");

    // Without dimensions the element count is the empty product, 1, so such an array has the size
    // of a single element.
    TypeArray none(intType, {});
    EXPECT_EQ(none.elementCount(), 1u);
    EXPECT_EQ(none.name(), "Array [] of int");
    EXPECT_EQ(none.size(), 1u);

    TypeArray single(intType, {{4, 4}});
    EXPECT_EQ(single.elementCount(), 1u);
}

TEST(ArrayTypes, ElementsTakeTheElementTypesInitialValue) {
    // The array gets a bare pointer to this clone. Declared first, the clone is destroyed last and
    // outlives the array.
    std::unique_ptr<Type> five(cloneTypeWithInitialValue(intType, constInt(5)));
    TypeArray a(five.get(), {{0, 2}});
    EXPECT_EQ(a.defaultValue().toString(), repeated("ConstInt 5\n", 3));
}

TEST(ArrayTypes, StringElementsFillTheArraysWords) {
    TypeString s10(10);
    TypeArray a(&s10, {{1, 3}, {1, 4}});
    // 3 * 4 = 12 elements of 10 + 1 words each make 132 words. With two instructions per string
    // the default value has 24.
    EXPECT_EQ(a.size(), 132u);
    Code value = a.defaultValue();
    EXPECT_EQ(value.itemCount(), 24u);
    Stackmachine m;
    runOn(m, value);
    // Stops the case if the stack has the wrong height, since the loads below would then read
    // words that were not written. The length word of element 1, for example, lies at 1 * 11 + 10
    // = 21.
    ASSERT_EQ(m.spGet(), stackBase + 132);
    for (int64_t e = 0; e < 12; ++e)
        EXPECT_EQ(m.load<st::Addr>(stackBase + e * 11 + 10), 0) << "length word of element " << e;
}

TEST(ArrayTypes, LargeArraysFillTheirDefaultWithOneInstruction) {
    // Up to 1024 instructions the elements are spelled out; beyond, the
    // first element and one fill of the rest.
    TypeArray spelled(lrealType, {{1, 1024}});
    // Exactly 1024 instructions still count as small enough to be spelled out.
    EXPECT_EQ(spelled.defaultValue().itemCount(), 1024u);
    TypeArray big(lrealType, {{0, 999999}});
    // Fill takes the words of one element and the number of further copies: one word pushed and
    // 999999 repeated give the 1000000 elements of 0..999999.
    EXPECT_EQ(big.defaultValue().toString(), "ConstLreal 0\nFill 1 999999\n");
    TypeArray huge(lrealType, {{0, 0xFFFFFFFF}});
    EXPECT_EQ(huge.defaultValue().toString(), "ConstLreal 0\nFill 1 4294967295\n");

    // Elements of several words, with the element type's initial value.
    TypeString s3(3);
    std::unique_ptr<Type> five(cloneTypeWithInitialValue(intType, constInt(5)));
    TypeArray strings(&s3, {{1, 300}, {1, 10}});
    TypeArray fives(five.get(), {{1, 2000}});
    // Running both values one after the other shows that a fill repeats the words directly below
    // the top of the stack and leaves earlier ones alone. The strings take 3000 * 4 = 12000 words,
    // so the second array starts there.
    Code value = joinCode(strings.defaultValue(), fives.defaultValue());
    EXPECT_LT(value.itemCount(), 20u);
    Stackmachine m;
    runOn(m, value);
    ASSERT_EQ(m.spGet(), stackBase + 3000 * 4 + 2000);
    for (int64_t e = 0; e < 3000; ++e)
        ASSERT_EQ(m.load<st::Addr>(stackBase + e * 4 + 3), 0) << "length word of element " << e;
    for (int64_t e = 0; e < 2000; ++e)
        ASSERT_EQ(m.load<st::S64>(stackBase + 12000 + e), 5) << "element " << e;
    // Too large for the stack: refused when it runs, as any overflow.
    m.restart();
    try {
        runOn(m, huge.defaultValue());
        // Reached only if the run returns normally. Without this line a missing overflow would let
        // the case pass unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const ExceptionRuntime& e) {
        EXPECT_STREQ(e.what(), "?: Stack overflow");
    }
}

TEST(ArrayTypes, EmptyAndOversizedDimensionsAreRefused) {
    EXPECT_EQ(semanticErrorText([] { TypeArray a(intType, {{1, 10}, {5, 4}}); }),
              "?: Invalid array dimension 5..4: the upper bound is below the lower bound.");
    // 2^32 * 2^32 * 2 is 2^65 elements, which would wrap to 0 in 64 bits.
    EXPECT_EQ(semanticErrorText([] { TypeArray a(intType, {{0, 0xFFFFFFFF}, {0, 0xFFFFFFFF}, {0, 1}}); }),
              "?: Array [0..4294967295,0..4294967295,0..1] has more elements than memory can address.");
    // Here a single dimension overflows: its length is 2^64, one more than 64 bits can hold.
    EXPECT_EQ(semanticErrorText([] { TypeArray a(intType, {{INT64_MIN, INT64_MAX}}); }),
              "?: Array [-9223372036854775808..9223372036854775807] has more elements than memory can address.");
    // Within 64 bits the element count is fine; a size beyond them saturates,
    // so static data refuses it instead of wrapping around.
    TypeArray wide(lintType, {{0, 0xFFFFFFFE}, {0, 0xFFFFFFFE}});
    // The inner array has (2^32 - 1)^2 elements, just below 2^64. Two of them go beyond it,
    // although the outer array itself counts only 2 elements.
    TypeArray wider(&wide, {{0, 1}});
    EXPECT_EQ(wider.size(), UINT64_MAX);
}

// A subrange reports the kind, conversion mask and size of its base type but starts at its lower
// bound. For 5..9 the base type's default of 0 would lie outside the range.
TEST(SubrangeTypes, CarryTheBaseKindAndStartAtLo) {
    TypeSubrange u(uintType, 0, 100);
    EXPECT_EQ(u.kind(), kindUint);
    EXPECT_EQ(u.conversionMask(), uintType->conversionMask());
    EXPECT_EQ(u.size(), 1u);
    EXPECT_EQ(u.name(), "subrange uint(0..100)");
    EXPECT_EQ(u.defaultValue().toString(), "ConstUint 0\n");
    TypeSubrange d(dintType, -5, 5);
    EXPECT_EQ(d.defaultValue().toString(), "ConstDint -5\n");
    TypeSubrange i(intType, 5, 9);
    Stackmachine m;
    runOn(m, i.defaultValue());
    EXPECT_EQ(m.pop<st::S16>(), 5);
    std::unique_ptr<Type> copy(i.clone());
    EXPECT_TRUE(copy->isSubrange());
    EXPECT_EQ(copy->name(), "subrange int(5..9)");
}

TEST(EnumTypes, ValuesCounterNameAndDefault) {
    TypeEnum e(dintType);
    EXPECT_EQ(e.conversionMask(), 0x100002C00u);
    EXPECT_EQ(e.size(), 1u);
    e.addValue("a");
    e.addValue("b", 10);
    e.addValue("c");
    // Only values without an explicit number move the counter on: a takes 0, b brings its own 10,
    // and c takes 1, which leaves 2 as the next value.
    EXPECT_EQ(e.findValue("a")->value(), 0);
    EXPECT_EQ(e.findValue("b")->value(), 10);
    EXPECT_EQ(e.findValue("c")->value(), 1);
    EXPECT_EQ(e.nextValue(), 2u);
    EXPECT_EQ(e.name(), "(a,b,c)");
    EXPECT_EQ(e.defaultValue().toString(), "ConstLint 0\n");
    EXPECT_EQ(semanticErrorText([&] { e.findValue("d"); }), "?: Undeclared enumeration-value 'd'");
    EXPECT_EQ(e.findValueOrNull("d"), nullptr);

    TypeEnum colors(dintType);
    for (const char* n : {"red", "green", "blue"})
        colors.addValue(n);
    // The name lists the values alphabetically, while firstValue follows the order of declaration.
    // The default value depends on the latter, so the two orders must not be mixed up.
    EXPECT_EQ(colors.name(), "(blue,green,red)");
    EXPECT_EQ(colors.firstValue()->name(), "red");
}

TEST(EnumTypes, RepeatedValueIsRefusedAndChangesNothing) {
    TypeEnum e(dintType);
    e.addValue("x");
    e.addValue("y");
    // A repeated name is refused with and without an explicit number. The counter stays at 2, so a
    // refused value uses up no number.
    EXPECT_EQ(semanticErrorText([&] { e.addValue("x"); }), "?: Enumeration-value 'x' declared twice.");
    EXPECT_EQ(semanticErrorText([&] { e.addValue("y", 7); }), "?: Enumeration-value 'y' declared twice.");
    EXPECT_EQ(e.nextValue(), 2u);
    EXPECT_EQ(e.values().size(), 2u);
}

TEST(EnumTypes, ClonesShareIdentityAndOwnTheirValues) {
    TypeEnum e(dintType);
    e.addValue("b", 3);
    e.addValue("a");
    std::unique_ptr<Type> copy(e.clone());
    TypeEnum* c = copy->asEnum();
    // Enumerations are equal by identity and not by content: a clone equals its source, while a
    // separate type with the same values, as built below, does not.
    EXPECT_TRUE(typeEquals(&e, c));
    EXPECT_EQ(c->nextValue(), 1u);
    EXPECT_NE(c->findValue("b"), e.findValue("b"));
    EXPECT_EQ(c->findValue("b")->value(), 3);
    // The copied value must name the clone as its type. A reference back to e would dangle once e
    // is gone.
    EXPECT_EQ(c->findValue("b")->enumType(), c);
    // The clone's first value is its own, so its default value works.
    ASSERT_NE(c->firstValue(), nullptr);
    EXPECT_EQ(c->firstValue(), c->findValue("b"));
    EXPECT_EQ(c->defaultValue().toString(), "ConstLint 3\n");

    TypeEnum other(dintType);
    other.addValue("b", 3);
    other.addValue("a");
    EXPECT_FALSE(typeEquals(&e, &other));
}

TEST(EnumTypes, WithoutValuesHasNoDefault) {
    TypeEnum e(dintType);
    EXPECT_EQ(e.name(), "()");
    // A type without values can be created and named. The error comes only when its default value
    // is asked for, as there is no first value to take.
    EXPECT_EQ(semanticErrorText([&] { e.defaultValue(); }), "?: Enumeration type '()' has no values.");
}

TEST(StructTypes, LayoutLookupAndErrors) {
    TypeString s10(10);
    TypeStruct s;
    s.addMember("a", intType);
    s.addMember("b", lrealType);
    s.addMember("c", &s10);
    EXPECT_EQ(s.keyword(), "STRUCT");
    EXPECT_EQ(s.memberCount(), 3);
    EXPECT_EQ(s.memberOffset(0), 0u);
    EXPECT_EQ(s.memberOffset(1), 1u);
    EXPECT_EQ(s.memberOffset(2), 2u);
    // a and b take one word each and c takes 10 + 1, so the offsets are 0, 1 and 2 and the size is
    // 13.
    EXPECT_EQ(s.size(), 13u);
    EXPECT_EQ(s.memberOffsetByName("c"), 2u);
    EXPECT_EQ(s.memberTypeOrFail("b"), lrealType);
    EXPECT_EQ(s.name(), "Struct (a:int; b:lreal; c:string[10])");
    EXPECT_EQ(s.memberIndex("x"), -1);
    EXPECT_FALSE(s.hasMember("x"));
    // An unknown member gives 0, which is also the offset of the first member. Ask hasMember or
    // memberIndex to tell the two apart.
    EXPECT_EQ(s.memberOffsetByName("x"), 0u);
    EXPECT_EQ(semanticErrorText([&] { s.memberTypeOrFail("x"); }), "?: Undeclared member 'x'.");
    EXPECT_EQ(semanticErrorText([&] { s.addMember("a", dintType); }), "?: Member 'a' declared twice in structure");
    EXPECT_EQ(s.memberCount(), 3);
    EXPECT_EQ(semanticErrorText([&] { s.methodOrFail("f"); }), "?:  Method 'f' is not declared");
    EXPECT_EQ(s.findMethod("f"), nullptr);

    TypeStruct empty;
    EXPECT_EQ(empty.name(), "Struct ()");
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_TRUE(empty.defaultValue().empty());
}

// initCode takes member names with their code. Members not named fall back to their default, or to
// the initial value their type carries, as d does with 7.
TEST(StructTypes, InitCodeTakesTheInitialisersInMemberOrder) {
    std::unique_ptr<Type> seven(cloneTypeWithInitialValue(intType, constInt(7)));
    TypeString s2(2);
    TypeStruct s;
    s.addMember("a", intType);
    s.addMember("b", lrealType);
    s.addMember("c", &s2);
    s.addMember("d", seven.get());
    EXPECT_EQ(s.defaultValue().toString(), "ConstInt 0\nConstLreal 0\nSpAdd 2\nConstLint 0\nConstInt 7\n");
    EXPECT_EQ(s.initCode({}).toString(), s.defaultValue().toString());

    Code b;
    genItem(b, new CmdConstLreal(2.5), SourceRange());
    // The text form shows the operand 2.5 as 2. The run below reads the pushed value back as 2.5.
    EXPECT_EQ(s.initCode({{"b", b}}).toString(), "ConstInt 0\nConstLreal 2\nSpAdd 2\nConstLint 0\nConstInt 7\n");

    Stackmachine m;
    // The initialisers are given as b, a on purpose; the words must still land in member order. a
    // lies at 0, b at 1, c at 2..4 with its length word last, and d at 5.
    runOn(m, s.initCode({{"b", b}, {"a", constInt(-1)}}));
    ASSERT_EQ(m.spGet(), stackBase + static_cast<int64_t>(s.size()));
    EXPECT_EQ(m.load<st::S16>(stackBase), -1);
    EXPECT_EQ(m.load<st::F64>(stackBase + 1), 2.5);
    EXPECT_EQ(m.load<st::Addr>(stackBase + 4), 0);
    EXPECT_EQ(m.load<st::S16>(stackBase + 5), 7);
}

TEST(StructTypes, ClonesAreEqualAndIndependent) {
    TypeStruct s;
    s.addMember("a", intType);
    std::unique_ptr<Type> copy(s.clone());
    // Structures compare by their members, unlike enumerations, so the clone stops being equal as
    // soon as it gains a member.
    EXPECT_TRUE(typeEquals(&s, copy.get()));
    copy->asStruct()->addMember("b", intType);
    EXPECT_EQ(s.memberCount(), 1);
    EXPECT_FALSE(typeEquals(&s, copy.get()));
}

namespace {

// Levels 0..n: level 0 holds two LREALs, each level above two of the one
// below, so level k has 2^(k + 1) words and 2^k paths to its bottom.
std::vector<std::unique_ptr<TypeStruct>> doublingTower(int n) {
    std::vector<std::unique_ptr<TypeStruct>> levels;
    Type* below = lrealType;
    for (int k = 0; k <= n; ++k) {
        // The vector owns the structures and the members point down to them. Growth of the vector
        // moves the owners and not the structures, so below stays valid.
        levels.push_back(std::make_unique<TypeStruct>());
        levels.back()->addMember("a", below);
        levels.back()->addMember("b", below);
        below = levels.back().get();
    }
    return levels;
}

} // namespace

TEST(StructTypes, NestedRepetitionCostsOneStepPerMember) {
    // Summed or walked path by path, level 63 would take 2^63 steps.
    auto tower = doublingTower(64);
    EXPECT_EQ(tower[3]->size(), 16u);
    EXPECT_EQ(tower[61]->size(), uint64_t(1) << 62);
    EXPECT_EQ(tower[62]->size(), uint64_t(1) << 63);
    // The second member starts where the first ends, so its offset is the size of level 61, 2^62.
    EXPECT_EQ(tower[62]->memberOffset(1), uint64_t(1) << 62);
    // Sizes saturate instead of wrapping to 0.
    EXPECT_EQ(tower[63]->size(), UINT64_MAX);
    EXPECT_EQ(tower[63]->memberOffset(1), uint64_t(1) << 63);
    // Index 2 lies one past the last member and gives the end of the structure, here 2^64 and
    // therefore saturated.
    EXPECT_EQ(tower[63]->memberOffset(2), UINT64_MAX);
    EXPECT_EQ(tower[64]->size(), UINT64_MAX);
    EXPECT_EQ(tower[64]->memberOffset(1), UINT64_MAX);

    auto other = doublingTower(64);
    EXPECT_TRUE(typeEquals(tower[64].get(), other[64].get()));
    // The change is made at the very bottom and after a first comparison. The second one must find
    // it through 64 levels and may not reuse the earlier answer.
    other[0]->addMember("c", intType);
    EXPECT_FALSE(typeEquals(tower[64].get(), other[64].get()));

    // The name stops at its limit.
    const std::string name = tower[64]->name();
    EXPECT_EQ(name.size(), TypeName::limit);
    EXPECT_EQ(name.substr(0, 30), "Struct (a:Struct (a:Struct (a:");
    EXPECT_EQ(tower[1]->name(), "Struct (a:Struct (a:lreal; b:lreal); b:Struct (a:lreal; b:lreal))");

    // Values up to the stack's size are spelled out; a larger one is one
    // reservation of its size, which the machine refuses.
    EXPECT_EQ(tower[3]->defaultValue().itemCount(), 16u);
    EXPECT_EQ(tower[20]->defaultValue().toString(), "SpAdd 2097152\n");
    // The size is saturated at UINT64_MAX, yet the reservation stops at the largest signed 64-bit
    // value. The initialiser for a leaves no instruction, since the reservation replaces the whole
    // value.
    EXPECT_EQ(tower[64]->initCode({{"a", constInt(1)}}).toString(), "SpAdd 9223372036854775807\n");
    Stackmachine m;
    try {
        runOn(m, tower[20]->defaultValue());
        ADD_FAILURE() << "no error";
    } catch (const ExceptionRuntime& e) {
        EXPECT_STREQ(e.what(), "?: Stack overflow");
    }
}

TEST(StructTypes, DeepNestingIsValuedWithoutRecursion) {
    // A structure and an array per level, 200000 levels down to an INT
    // with an initial value.
    std::unique_ptr<Type> five(cloneTypeWithInitialValue(intType, constInt(5)));
    std::vector<std::unique_ptr<Type>> levels;
    Type* below = five.get();
    // Each step wraps the type in a one-member structure and a one-element array, so 400000 types
    // together still hold a single word.
    for (int k = 0; k < 200000; ++k) {
        auto* s = new TypeStruct;
        s->addMember("a", below);
        levels.emplace_back(s);
        levels.emplace_back(new TypeArray(s, {{1, 1}}));
        below = levels.back().get();
    }
    EXPECT_EQ(below->defaultValue().toString(), "ConstInt 5\n");
    EXPECT_EQ(below->size(), 1u);
    std::unique_ptr<Type> pair(new TypeStruct);
    pair->asStruct()->addMember("x", below);
    pair->asStruct()->addMember("y", below);
    // An initialiser replaces the complete nested value of its member: y becomes 3, while x, of
    // the same type, still finds the 5 at the bottom.
    EXPECT_EQ(pair->asStruct()->initCode({{"y", constInt(3)}}).toString(), "ConstInt 5\nConstInt 3\n");
}

TEST(ArrayTypes, NestedArraysSaturateAndRepeatWithoutWalkingEveryCopy) {
    std::vector<std::unique_ptr<TypeArray>> levels;
    Type* below = lrealType;
    for (int k = 0; k < 70; ++k) {
        levels.push_back(std::make_unique<TypeArray>(below, std::vector<Dimension>{{1, 2}}));
        below = levels.back().get();
    }
    // Each level doubles the one below, so level k has 2^(k + 1) words: 2^63 still fits at level
    // 62, and level 63 saturates.
    EXPECT_EQ(levels[62]->size(), uint64_t(1) << 63);
    EXPECT_EQ(levels[63]->size(), UINT64_MAX);
    EXPECT_EQ(levels[69]->size(), UINT64_MAX);
    EXPECT_LT(levels[69]->defaultValue().itemCount(), 2000u);
}

TEST(FunctionTypes, NameSizeDefaultAndClone) {
    TypeString s20(20);
    MemoryParam params;
    Variable a(&params, "a", intType, varInput, accessNone);
    Variable s(&params, "s", &s20, varInput, accessNone);
    TypeFunction f(voidType, {&a, &s});
    EXPECT_EQ(f.name(), "Function  (a:int x s:string[20] -> <void>)");
    EXPECT_EQ(f.size(), 1u);
    EXPECT_TRUE(f.isFunction() && !f.isPointer());
    // A function value is one word, and its default is -1 instead of the 0 used for pointers.
    EXPECT_EQ(f.defaultValue().toString(), "ConstLint -1\n");
    Stackmachine m;
    runOn(m, f.defaultValue());
    EXPECT_EQ(m.pop<st::S64>(), -1);

    TypeFunction none(boolType, {});
    EXPECT_EQ(none.name(), "Function  ( -> bool)");

    std::unique_ptr<Type> copy(f.clone());
    // The clone refers to the same parameter variables, so these must outlive both types.
    EXPECT_EQ(copy->asFunction()->parameters(), f.parameters());
    EXPECT_EQ(copy->asFunction()->result(), voidType);
}
