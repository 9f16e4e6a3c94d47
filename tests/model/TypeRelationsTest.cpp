/*
 * Tests how types relate to each other: when two are equal, which common type they combine to, and
 * when one converts to another implicitly. Most tests walk a table of cases over the predefined
 * types and the sample types of one World, built afresh for each test. The relations build on one
 * another, as equal types have a common type and convert both ways. The loops put the type names
 * of the current row into SCOPED_TRACE, so a failure tells which row it belongs to. Two further
 * tests check the error texts and the comparison of very deep types.
 */
#include "ModelTestSupport.h"

#include "FakeClasses.h"
#include "model/Memory.h"
#include "model/TypeArray.h"
#include "model/TypeEnum.h"
#include "model/TypeFunction.h"
#include "model/TypeRelations.h"
#include "model/TypeStruct.h"
#include "model/TypeSubrange.h"
#include "model/TypeSystem.h"
#include "model/Variable.h"

using namespace KwKestoTest;

namespace {

// A small world of types to relate: two declarations of each structured
// kind, enumerations, strings, pointers, and a class and interface tree
// (Derived and Sibling extend Base; Derived implements J, which extends I;
// Leaf extends Derived and implements nothing itself).
struct World {
    // Runs when the members below are already built. The enumeration gets its value before it is
    // cloned.
    World() {
        enumA.addValue("a");
        enumB.addValue("a");
        enumA2.reset(enumA.clone());
        s1.addMember("a", intType);
        s1.addMember("b", lrealType);
        s2.addMember("a", intType);
        s2.addMember("b", lrealType);
        // s3 differs from s1 only in the name of its second member, which shows that member names
        // count in a comparison.
        s3.addMember("a", intType);
        s3.addMember("c", lrealType);
    }
    // Members are built in the order they are declared, so each type has to stand after those
    // whose address it takes, as derived does after base and j.
    TypeSubrange intRange{intType, 5, 9};
    TypeSubrange intRange2{intType, -1, 1};
    TypeString s80{80}, s255{255}, s80b{80};
    TypeWstring w10{10};
    TypeEnum enumA{dintType}, enumB{dintType};
    // clone returns a plain pointer that the caller has to delete, so the world keeps it in a
    // unique_ptr.
    std::unique_ptr<Type> enumA2;
    // arr1 and arr0 both have ten elements of the same type and differ only in their bounds, 1..10
    // against 0..9. arrD has arr1's bounds but another element type.
    TypeArray arr1{intType, {{1, 10}}}, arr1b{intType, {{1, 10}}}, arr0{intType, {{0, 9}}}, arrD{dintType, {{1, 10}}};
    TypeArray arr2d{intType, {{1, 10}, {1, 2}}};
    TypeStruct s1, s2, s3;
    MemoryParam params;
    // The four parameters share the name "a". pb repeats pa as a separate object, pOut changes
    // only the flag and pDint only the type, so each function below differs from f1 in a known
    // way.
    Variable pa{&params, "a", intType, varInput, accessNone};
    Variable pb{&params, "a", intType, varInput, accessNone};
    Variable pOut{&params, "a", intType, varOutput, accessNone};
    Variable pDint{&params, "a", dintType, varInput, accessNone};
    TypeFunction f1{intType, {&pa}}, f2{boolType, {&pb}}, fOut{intType, {&pOut}}, fDint{intType, {&pDint}};
    FakeInterface i{"i"};
    FakeInterface j{"j", {&i}};
    FakeInterface k{"k"};
    FakeClass base{"base"};
    FakeClass derived{"derived", &base, {&j}};
    FakeClass sibling{"sibling", &base};
    FakeClass leaf{"leaf", &derived};
    // pInt and pInt2 are two objects for the same pointee, made directly and not through
    // pointerType(), so they can only be found equal by looking at what they point to.
    TypePointer pInt{intType};
    TypePointer pInt2{intType};
    TypePointer pDintT{dintType};
    TypePointer pDerived{&derived};
    TypePointer pBase{&base};
    TypePointer ppDerived{&pDerived};
    TypePointer ppBase{&pBase};
    TypePointer pSibling{&sibling};
};

} // namespace

// Each row is checked in both orders, so equality has to be symmetric and a pair needs to be
// listed only once.
TEST(TypeEquality, TableOfCases) {
    World w;
    struct Case {
        Type* a;
        Type* b;
        bool equal;
    } cases[] = {
        {intType, intType, true},
        {&w.intRange, intType, true},       // a subrange equals its base kind
        {&w.intRange, &w.intRange2, true},  // whatever the bounds
        {intType, dintType, false},
        {lintType, addrType, true},         // same kind
        {&w.s80, &w.s80b, true},
        {&w.s80, &w.s255, false},
        {&w.s255, stringType, true},
        {&w.w10, &w.s80, false},
        {&w.arr1, &w.arr1b, true},
        {&w.arr1, &w.arr0, false},          // 1..10 against 0..9
        {&w.arr1, &w.arrD, false},
        {&w.arr1, &w.arr2d, false},
        {&w.enumA, w.enumA2.get(), true},   // a clone shares the identity
        {&w.enumA, &w.enumB, false},        // same values, separate declarations
        {&w.s1, &w.s2, true},               // structurally equal
        {&w.s1, &w.s3, false},
        {&w.f1, &w.f2, true},               // result types are not compared
        {&w.f1, &w.fOut, false},            // flags are
        {&w.f1, &w.fDint, false},
        {&w.base, &w.base, true},
        {&w.derived, &w.base, false},
        {&w.pInt, &w.pInt2, true},          // pointers compare by pointee
        {&w.pInt, &w.pDintT, false},
        {&w.pInt, nullPointerType, false},
        {nullPointerType, nullPointerType, true},
        {&w.ppDerived, w.derived.pointerType()->pointerType(), true},
        {&w.ppDerived, &w.ppBase, false},
        {voidType, voidType, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a->name() + " = " + c.b->name());
        EXPECT_EQ(typeEquals(c.a, c.b), c.equal);
        EXPECT_EQ(typeEquals(c.b, c.a), c.equal);
    }
}

// The numeric rows agree with the lowest bit that the two conversion masks share, where bit k
// stands for kind k. INT has 0x3E00 and UINT 0x3CE0; together they leave 0x3C00, whose lowest bit
// is 10, the kind of DINT. For ULINT (0x80) and LINT (0x800) nothing is left, so there is no
// common type.
TEST(CommonType, TableOfCases) {
    World w;
    struct Case {
        Type* a;
        Type* b;
        // Null means that the two types can not be combined.
        Type* common;
    } cases[] = {
        {intType, uintType, dintType},
        {uintType, intType, dintType},
        {intType, intType, intType},
        {&w.intRange, intType, &w.intRange},   // equal: the first argument
        {intType, &w.intRange, intType},
        {sintType, usintType, intType},
        {udintType, dintType, lintType},
        {udintType, realType, lrealType},
        {ulintType, lintType, nullptr},
        {realType, lrealType, lrealType},
        {integerLiteralType, intType, intType},
        {integerLiteralType, byteType, byteType},
        {integerLiteralType, realLiteralType, realType},
        {integerLiteralType, integerLiteralType, integerLiteralType},
        {realLiteralType, realType, realType},
        {boolType, byteType, byteType},
        {timeType, ltimeType, ltimeType},
        {timeType, dtType, nullptr},
        {&w.s80, &w.s255, &w.s255},
        {&w.s255, &w.s80, &w.s255},
        {&w.s80, &w.s80b, &w.s80},
        {charType, &w.s80, &w.s80},
        {&w.s80, charType, &w.s80},
        {stringLiteralType, &w.s80, &w.s80},
        {wcharType, &w.w10, &w.w10},
        {&w.s80, &w.w10, nullptr},
        {charType, wcharType, nullptr},
        {&w.enumA, &w.enumB, dintType},         // through their base's kinds
        {&w.enumA, dintType, dintType},
        {&w.enumA, intType, dintType},
        {&w.arr1, &w.arr0, nullptr},
        {&w.s1, &w.s3, nullptr},
        {&w.f1, &w.fOut, nullptr},
        {voidType, intType, nullptr},
        {&w.derived, &w.base, &w.base},
        {&w.base, &w.derived, &w.base},
        {&w.leaf, &w.base, &w.base},
        {&w.derived, &w.sibling, nullptr},      // common ancestor is not enough
        {&w.derived, &w.j, &w.j},
        {&w.derived, &w.i, &w.i},               // through J extends I
        {&w.i, &w.derived, &w.i},
        {&w.derived, &w.k, nullptr},
        {&w.leaf, &w.j, nullptr},               // only the class's own list counts
        {&w.j, &w.i, &w.i},
        {&w.i, &w.j, &w.i},
        {&w.i, &w.k, nullptr},
        {&w.pDerived, &w.pBase, w.base.pointerType()},
        {&w.pBase, &w.pDerived, w.base.pointerType()},
        {&w.ppDerived, &w.ppBase, w.base.pointerType()->pointerType()},
        {&w.pDerived, &w.pSibling, nullptr},
        {&w.pInt, &w.pDintT, nullptr},          // INT and DINT meet, but are no classes
        {nullPointerType, &w.pInt, &w.pInt},
        {&w.pInt, nullPointerType, &w.pInt},
        {&w.pInt, &w.pInt2, &w.pInt},
        {&w.pInt, intType, nullptr},
        {&w.pInt, addrType, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a->name() + " | " + c.b->name());
        // Compares addresses, so an equal type in another object would not do. For equal types the
        // result is the first argument: the subrange with INT gives the subrange, INT with the
        // subrange gives INT. The order therefore matters, and rows that should hold both ways are
        // listed twice.
        EXPECT_EQ(commonType(c.a, c.b), c.common);
    }
    // The pointer rule builds its pointer types through the pointee's cache.
    EXPECT_EQ(commonType(&w.ppDerived, &w.ppBase), commonType(&w.ppBase, &w.ppDerived));
}

// Conversion has a direction, so a pair that matters both ways has two rows, such as INT to DINT
// (true) and DINT to INT (false). An enumeration converts like its base type: DINT's mask 0x2C00
// has bit 13 for LREAL, so enumA goes to LREAL as well.
TEST(ImplicitConversion, TableOfCases) {
    World w;
    struct Case {
        Type* from;
        Type* to;
        bool implicit;
    } cases[] = {
        {charType, stringType, true},
        {stringType, charType, false},
        {&w.s80, &w.s255, true},
        {&w.s255, &w.s80, false},
        {stringType, wstringType, false},
        {intType, dintType, true},
        {dintType, intType, false},
        {&w.intRange, intType, true},
        {intType, &w.intRange, true},         // subranges take their base kind
        {udintType, realType, false},
        {integerLiteralType, intType, true},
        {intType, integerLiteralType, false},
        {realLiteralType, intType, false},
        {&w.enumA, dintType, true},
        {&w.enumA, lrealType, true},
        {&w.enumA, &w.enumB, false},
        {&w.enumA, w.enumA2.get(), true},
        {&w.derived, &w.base, true},
        {&w.base, &w.derived, false},
        {&w.derived, &w.i, true},
        {&w.j, &w.i, true},
        {&w.i, &w.j, false},
        {&w.pDerived, &w.pBase, true},
        {&w.pBase, &w.pDerived, false},
        {nullPointerType, &w.pBase, true},
        {&w.pInt, addrType, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from->name() + " -> " + c.to->name());
        EXPECT_EQ(isImplicitlyConvertible(c.from, c.to), c.implicit);
    }
}

// The texts name both types in the order of the arguments. Structured types are spelled out in
// full, an enumeration by its values, so a change in any name() used here shows up as well.
TEST(CommonType, FailureTexts) {
    World w;
    struct Case {
        Type* a;
        Type* b;
        const char* text;
    } cases[] = {
        {intType, &w.s80, "?: Types 'int' and 'string[80]' can not be combined"},
        {&w.derived, &w.sibling, "?: Types 'Class derived ()' and 'Class sibling ()' can not be combined"},
        {&w.enumA, &w.s80, "?: Types '(a)' and 'string[80]' can not be combined"},
        {&w.pInt, &w.pDintT, "?: Types 'ref_to int' and 'ref_to dint' can not be combined"},
        {&w.s1, &w.s3, "?: Types 'Struct (a:int; b:lreal)' and 'Struct (a:int; c:lreal)' can not be combined"},
        {&w.arr1, &w.arr0, "?: Types 'Array [1..10] of int' and 'Array [0..9] of int' can not be combined"},
        {&w.f1, &w.fDint, "?: Types 'Function  (a:int -> int)' and 'Function  (a:dint -> int)' can not be combined"},
    };
    // If no exception came, the text would be "(no error)", which matches no row, so a missing
    // failure is noticed too.
    for (const Case& c : cases)
        EXPECT_EQ(semanticErrorText([&] { commonTypeOrFail(c.a, c.b); }), c.text);
    // When a common type exists, the result is the one commonType gives.
    EXPECT_EQ(commonTypeOrFail(intType, uintType), dintType);
}

TEST(TypeEquality, DeeplyNestedTypesNeedNoRecursion) {
    // Two separately built towers of 100000 nested structures.
    std::vector<std::unique_ptr<TypeStruct>> left, right;
    // The towers share nothing but this innermost type, so the comparison can not stop early on
    // finding the same object on both sides.
    Type* a = intType;
    Type* b = intType;
    for (int i = 0; i < 100000; ++i) {
        // Each structure has its own heap block, so the pointers kept in a and b stay valid when
        // the vector grows and moves its elements.
        left.push_back(std::make_unique<TypeStruct>());
        right.push_back(std::make_unique<TypeStruct>());
        left.back()->addMember("m", a);
        right.back()->addMember("m", b);
        // The structure just built becomes the member type of the next one; after the loop, a and
        // b are the outermost structures.
        a = left.back().get();
        b = right.back().get();
    }
    EXPECT_TRUE(typeEquals(a, b));
    // front() is the innermost structure, so the difference appears only below 99999 matching
    // levels. The same pair was found equal just before, so an answer remembered from then would
    // be wrong now.
    right.front()->addMember("x", intType);
    EXPECT_FALSE(typeEquals(a, b));
}
