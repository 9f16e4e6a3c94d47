/*
 * Checks how variables get their words in the global, shared, local, parameter and object areas,
 * and what code reaches those words. Declaring a Variable on an area gives it an offset, from
 * which addressCode() and valueCode() build code that is compared as a listing or run on a
 * Stackmachine whose memory is then read back. The order of declaration therefore fixes the
 * numbers expected here, and adding or moving a variable shifts the ones after it. Other tests
 * cover initialisation code, the limit on static data, aliases, references, direct addresses and
 * enumeration values.
 */
#include "ModelTestSupport.h"

#include "model/Emit.h"
#include "model/Memory.h"
#include "model/TypeArray.h"
#include "model/TypeEnum.h"
#include "model/TypeFunction.h"
#include "model/TypeStruct.h"
#include "model/TypeSubrange.h"
#include "model/TypeSystem.h"
#include "model/Variable.h"
#include "vm/cmd/Const.h"
#include "vm/cmd/Control.h"
#include "vm/cmd/Memory.h"

using namespace KwKestoTest;

namespace {

// Wraps one new machine command, built from the operands, as a rope without a source location, so
// that programs can be written as lists for joinCodes().
template <class C, class... A>
Code cmd(A... operands) {
    Code out;
    return genItem(out, new C(operands...), SourceRange());
}

// Value of from stored into to.
Code copy(Variable& from, Variable& to) {
    // The store expects the address on top of the stack and the value below it, hence value,
    // address, store. Its width comes from the type of the target.
    Code store;
    genSt(store, *to.type(), SourceRange());
    return joinCodes({from.valueCode(SourceRange()), to.addressCode(), store});
}

// No byte of it is zero, so a word that the tested code failed to write cannot pass for an
// initialised zero.
constexpr uint64_t stale = 0xA5A5A5A5A5A5A5A5u;

} // namespace

// A string variable takes 256 words here: s covers words 2 to 257, which puts b at 258. size() is
// the next free word, not the number of words in use, since globals begin at 1. Locals begin at 0.
TEST(MemoryAreas, OffsetsInDeclarationOrder) {
    MemoryGlobal globals;
    Variable a(&globals, "a", intType, 0, accessPublic);
    Variable s(&globals, "s", stringType, 0, accessPublic);
    Variable b(&globals, "b", intType, 0, accessPublic);
    EXPECT_EQ(a.offset(), 1u); // word 0, the null address, stays free
    EXPECT_EQ(s.offset(), 2u);
    EXPECT_EQ(b.offset(), 258u);
    EXPECT_EQ(globals.size(), 259u);
    EXPECT_EQ(globals.variables(), (std::vector<Variable*>{&a, &s, &b}));

    MemoryLocal locals;
    Variable l0(&locals, "l0", intType, 0, accessNone);
    Variable l1(&locals, "l1", intType, 0, accessNone);
    Variable l2(&locals, "l2", stringType, 0, accessNone);
    Variable l3(&locals, "l3", intType, 0, accessNone);
    EXPECT_EQ(l0.offset(), 0u);
    EXPECT_EQ(l1.offset(), 1u);
    EXPECT_EQ(l2.offset(), 2u);
    EXPECT_EQ(l3.offset(), 258u);
    EXPECT_TRUE(l3.bound());
    EXPECT_EQ(l3.memory(), &locals);
}

// Parameters are addressed downwards from Fp by offset minus the size of the whole area: p1 and p2
// take 1 + 256 = 257 words, so p1 is at 0 - 257 and p2 at 1 - 257 = -256. Their code is right only
// once the last parameter is declared. Locals start three words above Fp, shared variables at
// 2147483648. A field first loads the object's address from Fp - 1, then adds its offset.
TEST(MemoryAreas, AddressCodeListings) {
    MemoryGlobal globals;
    MemoryShared shared;
    MemoryLocal locals;
    MemoryParam params;
    MemoryObject fields;
    Variable g(&globals, "g", intType, 0, accessPublic);
    Variable r(&shared, "r", lrealType, varRParameter, accessNone);
    Variable l(&locals, "l", intType, 0, accessNone);
    Variable p1(&params, "p1", intType, varInput, accessNone);
    Variable p2(&params, "p2", stringType, varInput, accessNone);
    Variable f(&fields, 5, "f", intType, 0, accessPublic);
    struct Case {
        Variable* v;
        const char* listing;
    } cases[] = {
        {&g, "ConstLint 1\n"},
        {&r, "ConstLint 2147483648\n"},
        {&l, "Fp\nConstLint 3\nAddLint \n"},
        {&p1, "Fp\nConstLint -257\nAddLint \n"},
        {&p2, "Fp\nConstLint -256\nAddLint \n"},
        {&f, "Fp\nConstLint -1\nAddLint \nLd 1\nConstLint 5\nAddLint \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v->name());
        EXPECT_EQ(c.v->addressCode().toString(), c.listing);
        // Address code takes no source range, so none of its items may claim a valid location.
        Code address = c.v->addressCode();
        for (CodeLeafWalk w(address); !w.done(); w.next())
            EXPECT_FALSE(w.leaf()->location.valid);
    }
    // The value is the address code followed by a load as wide as the type: 1 word for int, 256
    // for the string.
    EXPECT_EQ(g.valueCode(SourceRange()).toString(), "ConstLint 1\nLd 1\n");
    EXPECT_EQ(p2.valueCode(SourceRange()).toString(), "Fp\nConstLint -256\nAddLint \nLd 256\n");
}

// A call with three parameter words and THIS, two locals, and accesses in
// every frame area, run on the machine: the values land where the address
// code of each area says.
TEST(MemoryAreas, FrameAddressesOnTheMachine) {
    // An array of two lint values takes two words, so g2 covers words 2 and 3, obj words 4 and 5,
    // and g3 word 6.
    TypeArray pair(lintType, {{1, 2}});
    TypeStruct object;
    object.addMember("x", lintType);
    object.addMember("y", intType);
    TypeSubrange small(intType, 5, 9);

    MemoryGlobal globals;
    Variable g1(&globals, "g1", lintType, 0, accessPublic);
    Variable g2(&globals, "g2", &pair, 0, accessPublic);
    Variable obj(&globals, "obj", &object, 0, accessPublic);
    Variable g3(&globals, "g3", lintType, 0, accessPublic);

    MemoryParam params;
    Variable p1(&params, "p1", lintType, varInput, accessNone);
    Variable p2(&params, "p2", &pair, varInput, accessNone);
    // This must be the last parameter, because field addresses load the object's address from Fp -
    // 1, the word pushed last before the call.
    Variable self(&params, "this", object.pointerType(), varThis, accessNone);
    MemoryLocal locals;
    Variable l1(&locals, "l1", lintType, 0, accessNone);
    Variable l2(&locals, "l2", &small, 0, accessNone);
    MemoryObject fields;
    Variable x(&fields, "x", lintType, 0, accessPublic);
    Variable y(&fields, "y", intType, 0, accessPublic);
    // The fields mirror the struct member by member, so offsets in this area fit an object laid
    // out as the struct.
    ASSERT_EQ(fields.size(), object.size());

    ASSERT_EQ(obj.offset(), 4u);
    ASSERT_EQ(g3.offset(), 6u);
    auto* entry = new Label;
    // The stack pointer is moved past the locals first; otherwise the values pushed by the
    // following code would land in their words.
    Code method = joinCodes({Code(entry), cmd<CmdSpAdd>(int64_t(locals.size())), locals.initCode(), copy(p1, l1),
                             copy(l1, g1), copy(p2, g2), copy(x, g3), copy(l2, y), cmd<CmdReturn>()});
    auto* main = new Label;
    // The jump skips the method body. Main then pushes 7 for p1, 8 and 9 for p2 and the address of
    // obj for this, calls, and drops those 1 + 2 + 1 = 4 words itself.
    Code program = joinCodes({cmd<CmdJump>(main), method, Code(main), cmd<CmdConstLint>(7), cmd<CmdConstLint>(8),
                              cmd<CmdConstLint>(9), cmd<CmdConstLint>(int64_t(obj.offset())), cmd<CmdJumpSub>(entry),
                              cmd<CmdSpAdd>(-int64_t(params.size()))});

    Stackmachine m;
    for (int64_t w = 1; w < 7; ++w)
        m.store<st::U64>(w, stale);
    m.store<st::S64>(4, 5); // obj.x
    runOn(m, program);
    EXPECT_EQ(m.load<st::S64>(1), 7);                  // g1 := l1 := p1
    EXPECT_EQ(m.load<st::S64>(2), 8);                  // g2 := p2
    EXPECT_EQ(m.load<st::S64>(3), 9);
    EXPECT_EQ(m.load<st::S64>(6), 5);                  // g3 := this^.x
    EXPECT_EQ(m.load<st::S16>(5), 5);                  // this^.y := l2, a subrange starting at 5
    // Both registers are back at the base, so the return undid the frame and the caller removed
    // exactly the words it had pushed.
    EXPECT_EQ(m.spGet(), stackBase);
    EXPECT_EQ(m.fpGet(), stackBase);
}

// r1 has offset 1 and so address 0x80000001. The machine works directly on the attached host
// array, so the store shows up in block[1] and leaves block[0] alone.
TEST(MemoryAreas, SharedAddressesOnTheMachine) {
    MemoryShared shared;
    Variable r0(&shared, "r0", lrealType, varRParameter, accessNone);
    Variable r1(&shared, "r1", lrealType, varRParameter, accessNone);
    uint64_t block[2] = {stale, stale};
    Stackmachine m;
    m.attachSharedMemory(block, 2, {&r0, &r1});
    EXPECT_EQ(m.sharedAddresses().at("r1"), 0x80000001u);
    Code store;
    genSt(store, *lrealType, SourceRange());
    runOn(m, joinCodes({cmd<CmdConstLreal>(2.5), r1.addressCode(), store, r1.valueCode(SourceRange())}));
    EXPECT_EQ(block[1], std::bit_cast<uint64_t>(2.5));
    EXPECT_EQ(block[0], stale);
    EXPECT_EQ(m.pop<st::F64>(), 2.5);

    shared.clear();
    EXPECT_EQ(shared.size(), 0u);
    EXPECT_TRUE(shared.variables().empty());
}

// Each variable contributes value, address and store, in order of declaration. An area without
// variables yields no code, although its word 0 is reserved.
TEST(MemoryAreas, InitialisationCode) {
    MemoryGlobal empty;
    EXPECT_TRUE(empty.initCode().empty());

    MemoryGlobal two;
    Variable i(&two, "i", intType, 0, accessPublic);
    Variable d(&two, "d", lrealType, 0, accessPublic);
    EXPECT_EQ(two.initCode().toString(), "ConstInt 0\nConstLint 1\nSt 1\nConstLreal 0\nConstLint 2\nSt 1\n");
}

// Every kind of datum an area can hold, initialised on the machine over
// memory that holds stale words.
TEST(MemoryAreas, InitialisationOnTheMachine) {
    // The string needs its three characters plus a length word, which lies at offset 3. With two
    // such strings the area ends at 1 + 1 + 4 + 3 + 2 + 1 + 1 + 1 + 1 + 1 + 4 = 20 words.
    TypeString s3(3);
    TypeArray triple(dintType, {{1, 3}});
    TypeStruct point;
    point.addMember("x", realType);
    point.addMember("y", boolType);
    TypeSubrange small(intType, 5, 9);
    // Zero is not a valid value for the subrange or the enumeration, so they start at their first
    // values, 5 and 3.
    TypeEnum e(dintType);
    e.addValue("first", 3);
    e.addValue("second");
    TypeFunction f(boolType, {});
    Code fortyTwo;
    genConstInteger(fortyTwo, 42, *intType, SourceRange());
    // The clone replaces the default of int, 0, by 42. The caller owns the returned type.
    std::unique_ptr<Type> named(cloneTypeWithInitialValue(intType, fortyTwo));
    std::unique_ptr<Type> namedString(cloneTypeWithInitialValue(&s3, s3.defaultValue()));

    MemoryGlobal globals;
    Variable vi(&globals, "i", intType, 0, accessPublic);
    Variable vs(&globals, "s", &s3, 0, accessPublic);
    Variable va(&globals, "a", &triple, 0, accessPublic);
    Variable vp(&globals, "p", &point, 0, accessPublic);
    Variable vr(&globals, "r", &small, 0, accessPublic);
    Variable ve(&globals, "e", &e, 0, accessPublic);
    Variable vf(&globals, "f", &f, 0, accessPublic);
    Variable vq(&globals, "q", intType->pointerType(), 0, accessPublic);
    Variable vn(&globals, "n", named.get(), 0, accessPublic);
    Variable vt(&globals, "t", namedString.get(), 0, accessPublic);
    ASSERT_EQ(globals.size(), 20u);

    Stackmachine m;
    for (int64_t w = 1; w < 20; ++w)
        m.store<st::U64>(w, stale);
    runOn(m, globals.initCode());
    EXPECT_EQ(m.load<st::S16>(vi.offset()), 0);
    EXPECT_EQ(m.load<st::Addr>(vs.offset() + 3), 0);   // the length word
    for (uint64_t k = 0; k < 3; ++k)
        EXPECT_EQ(m.load<st::S32>(va.offset() + k), 0);
    EXPECT_EQ(m.load<st::F32>(vp.offset()), 0.0f);
    EXPECT_EQ(m.load<st::U1>(vp.offset() + 1), 0);
    EXPECT_EQ(m.load<st::S16>(vr.offset()), 5);
    EXPECT_EQ(m.load<st::S64>(ve.offset()), 3);
    // A function variable starts at -1, unlike the pointer below, which starts at 0.
    EXPECT_EQ(m.load<st::S64>(vf.offset()), -1);
    EXPECT_EQ(m.load<st::Addr>(vq.offset()), 0);
    EXPECT_EQ(m.load<st::S16>(vn.offset()), 42);
    EXPECT_EQ(m.load<st::Addr>(vt.offset() + 3), 0);
    EXPECT_EQ(m.spGet(), stackBase);
}

TEST(MemoryAreas, StaticDataStopsBelowTheStack) {
    MemoryGlobal globals;
    // The array has 0xFFFFE = 1048574 words and starts at word 1, so the next free word is
    // 1048575, or 0xFFFFF, which leaves room for one more word.
    TypeArray big(intType, {{1, 0xFFFFE}});
    Variable a(&globals, "a", &big, 0, accessPublic);
    Variable last(&globals, "last", intType, 0, accessPublic); // ends exactly at the stack base
    EXPECT_EQ(last.offset(), 0xFFFFFu);
    EXPECT_EQ(globals.size(), MemoryGlobal::limit);
    EXPECT_EQ(semanticErrorText([&] { Variable more(&globals, "more", intType, 0, accessPublic); }),
              "?: Static data reaches the stack: variable 'more' of 1 words would end at word 1048577, the stack "
              "begins at word 1048576.");
    // A refused declaration leaves the area as it was, with neither its size nor its list changed.
    EXPECT_EQ(globals.size(), MemoryGlobal::limit);
    EXPECT_EQ(globals.variables().size(), 2u);

    MemoryGlobal other;
    // Each added dimension has 0xFFFFFFFF elements, so the word count exceeds 64 bits. It stops at
    // the maximum instead of wrapping to a small number that would pass the limit, and so does the
    // end position after adding the start word.
    TypeArray huge(&big, {{0, 0xFFFFFFFE}, {0, 0xFFFFFFFE}});
    EXPECT_EQ(semanticErrorText([&] { Variable v(&other, "h", &huge, 0, accessPublic); }),
              "?: Static data reaches the stack: variable 'h' of 18446744073709551615 words would end at word "
              "18446744073709551615, the stack begins at word 1048576.");
    EXPECT_EQ(other.size(), 1u);
    // Locals live on the stack, which checks its own bounds at run time.
    MemoryLocal locals;
    Variable l(&locals, "l", &huge, 0, accessNone);
    EXPECT_EQ(locals.size(), UINT64_MAX);
}

// An alias may add constancy but not remove it, and its type must match. The second call breaks
// both rules and reports the type, so that check comes first.
TEST(Variables, AliasesShareTheWords) {
    MemoryGlobal globals;
    Variable c(&globals, "c", dintType, varConstant, accessPublic);
    Variable v(&globals, "v", dintType, 0, accessPublic);
    EXPECT_EQ(semanticErrorText([&] { c.makeAlias("a", dintType, 0); }),
              "?: Referenced variable is constant, but alias is not");
    EXPECT_EQ(semanticErrorText([&] { c.makeAlias("a", intType, 0); }),
              "?: Type of referenced variable ('dint') does not match type of alias ('int')");
    // The caller owns the alias, which is not entered in the area's list.
    std::unique_ptr<Variable> ca(c.makeAlias("ca", dintType, varConstant));
    std::unique_ptr<Variable> va(v.makeAlias("va", dintType, varConstant));
    EXPECT_EQ(ca->addressCode().toString(), c.addressCode().toString());
    EXPECT_EQ(va->offset(), v.offset());
    EXPECT_EQ(va->memory(), &globals);
    EXPECT_EQ(va->access(), accessNone);
    EXPECT_EQ(globals.variables().size(), 2u); // nothing allocated
}

// A variable made from a direct address has no area, type or name yet, so asking for its address
// raises an error with an empty name.
TEST(Variables, UnboundDirectAddressAndReferences) {
    Variable direct('i', 'x', varInput, accessPublic);
    direct.addAddressPart(1);
    direct.addAddressPart(2);
    EXPECT_TRUE(direct.hasDirectAddress());
    EXPECT_EQ(direct.areaChar(), 'i');
    EXPECT_EQ(direct.sizeChar(), 'x');
    EXPECT_EQ(direct.addressParts(), (std::vector<uint32_t>{1, 2}));
    EXPECT_FALSE(direct.bound());
    EXPECT_EQ(direct.type(), nullptr);
    EXPECT_EQ(semanticErrorText([&] { direct.addressCode(); }), "?: Variable '' has no storage.");

    MemoryGlobal globals;
    Variable p(&globals, "p", lrealType->pointerType(), varInput, accessPublic);
    // A reference stands for what the pointer points to: its address code is the value of p, and
    // its value needs one more load.
    VariableReference ref(&p, "ref");
    EXPECT_EQ(ref.type(), lrealType);
    EXPECT_EQ(ref.flags(), varInput);
    EXPECT_EQ(ref.addressCode().toString(), "ConstLint 1\nLd 1\n");
    EXPECT_EQ(ref.valueCode(SourceRange()).toString(), "ConstLint 1\nLd 1\nLd 1\n");
    EXPECT_EQ(p.asVariable(), &p);
    EXPECT_EQ(p.asEnumValue(), nullptr);
}

// An enumeration value has no storage, so its address code is empty and its value is a constant
// carrying the given range. The constant is pushed as a full 64-bit word even though the base type
// is dint, so -1 reads back unsigned as UINT64_MAX.
TEST(Variables, EnumerationValues) {
    TypeEnum e(dintType);
    EnumValue* minus = e.addValue("minus", -1);
    EXPECT_EQ(minus->asVariable(), nullptr);
    EXPECT_EQ(minus->asEnumValue(), minus);
    EXPECT_EQ(minus->type(), &e);
    EXPECT_TRUE(minus->addressCode().empty());
    SourcePosition at;
    at.file = "e.zel";
    at.line = 4;
    Code value = minus->valueCode(SourceRange(at, at));
    EXPECT_EQ(value.toString(), "ConstLint -1\n");
    EXPECT_EQ(CodeLeafWalk(value).leaf()->location.toString(), "e.zel: 4.0-4.0");
    Stackmachine m;
    runOn(m, value);
    EXPECT_EQ(m.pop<st::U64>(), UINT64_MAX);
}

// accessNone has a text of its own, while a number outside the known ones gives an empty string
// rather than null.
TEST(Variables, AccessTexts) {
    EXPECT_STREQ(accessText(accessPublic), "public");
    EXPECT_STREQ(accessText(accessProtected), "protected");
    EXPECT_STREQ(accessText(accessPrivate), "private");
    EXPECT_STREQ(accessText(accessInternal), "internal");
    EXPECT_STREQ(accessText(accessNone), "<undef>");
    EXPECT_STREQ(accessText(9), "");
}
