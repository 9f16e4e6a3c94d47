// Reference conversions: the plain assignment's address arithmetic and
// refusals, the attempt's answers at run time (one word on every path), and
// an object converted to its base class.
#include "CodegenTestSupport.h"
#include "codegen/Emitters.h"
#include "model/Memory.h"
#include "model/TypeClass.h"
#include "model/Variable.h"

using namespace KwKestoTest;

namespace {

const SourceRange loc = rangeAt(3);

// INTERFACE I; INTERFACE J EXTENDS I; CLASS a IMPLEMENTS J (x);
// CLASS b EXTENDS a (y); CLASS c (z); and one object of each class in the
// static memory.
class Objects {
public:
    // The order follows the references between the types: J needs I, class a needs J, class b
    // needs a, and the objects need their classes.
    Objects() {
        i = own(new TypeInterface("I", {}));
        i->complete({}, &statics);
        j = own(new TypeInterface("J", {i}));
        j->complete({}, &statics);
        a = makeClass("a", nullptr, {j}, "x");
        b = makeClass("b", a, {}, "y");
        c = makeClass("c", nullptr, {}, "z");
        objectA = variable("oa", a);
        objectB = variable("ob", b);
        objectC = variable("oc", c);
    }

    TypeClass* makeClass(const std::string& name, TypeClass* base, const std::vector<TypeInterface*>& interfaces,
                         const std::string& attribute) {
        auto* made = own(new TypeClass(name, base, interfaces, false, false));
        areas_.push_back(std::make_unique<MemoryObject>());
        variable(attribute, intType, areas_.back().get());
        made->complete(areas_.back().get(), {}, &statics);
        return made;
    }

    // Without a memory argument the variable goes to the static memory; makeClass passes the
    // class's area instead.
    Variable* variable(const std::string& name, Type* type, Memory* memory = nullptr) {
        variables_.push_back(std::make_unique<Variable>(memory ? memory : &statics, name, type, 0, accessNone));
        return variables_.back().get();
    }

    // The words the code leaves after the objects are initialised.
    MachineRun run(const Code& code) { return runCode(joinCode(statics.initCode(), code)); }

    // The objects lie in the static memory, where the offset is also the address that their
    // address code pushes.
    static uint64_t at(Variable* v) { return v->offset(); }

    MemoryGlobal statics;
    TypeInterface* i;
    TypeInterface* j;
    TypeClass* a;
    TypeClass* b;
    TypeClass* c;
    Variable* objectA;
    Variable* objectB;
    Variable* objectC;

private:
    // Takes ownership and hands back the raw pointer with its exact type, so that callers can go
    // on using the class or interface members.
    template <class T>
    T* own(T* type) {
        types_.emplace_back(type);
        return type;
    }

    // Members are destroyed in reverse order: the variables go first, then the areas they were
    // placed in, then the types, and the static memory last. Keep this order, since variables are
    // built with pointers to both their memory and their type.
    std::vector<std::unique_ptr<Type>> types_;
    std::vector<std::unique_ptr<MemoryObject>> areas_;
    std::vector<std::unique_ptr<Variable>> variables_;
};

// The conversion takes two pieces of code: the value of a reference, and the address of an object.
// Here the object's address plays the value of a pointer, and the second piece stays empty. The
// type named in from may differ from the object's real class, which is how a pointer to a holding
// a b is tested.
Code converted(Variable* source, Type& from, Type& to, bool attempt) {
    Code out;
    return genReferenceConversion(out, source->addressCode(), Code(), from, to, attempt, loc);
}

} // namespace

TEST(ReferenceConversion, PlainAssignments) {
    Objects o;
    // An object to an interface of its class: its address plus the field's.
    const uint64_t b = Objects::at(o.objectB);
    // The place of the interface field is known when the code is made, so the listing is just two
    // constants and an addition.
    EXPECT_EQ(listingOrError([&](Code& out) {
                  genReferenceConversion(out, Code(), o.objectB->addressCode(), *o.b, *o.i, false, loc);
              }),
              "ConstLint " + std::to_string(b) + "\nConstLint " + std::to_string(o.b->checkImplements(o.i)) +
                  "\nAddLint \n");
    Code reference;
    genReferenceConversion(reference, Code(), o.objectB->addressCode(), *o.b, *o.j, false, loc);
    EXPECT_EQ(o.run(reference).words, (std::vector<uint64_t>{b + o.b->checkImplements(o.j)}));
    // With both pieces of code empty there is no address to refer to, and the conversion is
    // refused although a does implement I.
    EXPECT_EQ(listingOrError([&](Code& out) { genReferenceConversion(out, Code(), Code(), *o.a, *o.i, false, loc); }),
              semanticError("Object can not be referenced"));
    EXPECT_EQ(listingOrError([&](Code& out) {
                  genReferenceConversion(out, Code(), o.objectC->addressCode(), *o.c, *o.i, false, loc);
              }),
              semanticError("Class 'c' does not implement interface 'I'"));
    // Pointers convert without an instruction; interfaces have no cast.
    Code value = o.objectB->addressCode();
    EXPECT_EQ(listingOrError([&](Code& out) {
                  genReferenceConversion(out, value, Code(), *o.b->pointerType(), *o.a->pointerType(), false, loc);
              }),
              value.toString());
    // The plain form refuses even the step from J to I, the interface it extends.
    EXPECT_EQ(listingOrError([&](Code& out) { genReferenceConversion(out, Code(), Code(), *o.j, *o.i, false, loc); }),
              semanticError("Invalid cast from 'Interface J ()' to 'Interface I ()'."));
    // An attempt between other than references makes nothing.
    EXPECT_EQ(listingOrError([&](Code& out) { genReferenceConversion(out, value, Code(), *intType, *o.i, true, loc); }),
              "");
}

TEST(ReferenceConversion, AttemptsAnswerByTheObjectsClass) {
    Objects o;
    Type& pa = *o.a->pointerType();
    Type& pb = *o.b->pointerType();
    Type& pc = *o.c->pointerType();
    const uint64_t a = Objects::at(o.objectA);
    const uint64_t b = Objects::at(o.objectB);
    // Both fields are taken from a but are also used for objectB below, so the test relies on b
    // keeping the interface fields of a at the same offsets.
    const uint64_t fieldJ = o.a->checkImplements(o.j);
    const uint64_t fieldI = o.a->checkImplements(o.i);
    struct Case {
        const char* what;
        Code code;
        uint64_t expected;
    };
    // A null pointer is the constant 0. Converting it must give 0 again, even from derived to
    // base, where a real object would keep its address.
    Code nullValue;
    genConstInteger(nullValue, 0, *addrType, loc);
    Code nullAttempt;
    genReferenceConversion(nullAttempt, nullValue, Code(), pb, pa, true, loc);
    // Builds a J reference to objectB by hand, as its address plus the field of J. Converting it
    // back to a pointer must take the field's offset off again and give b.
    Code offset, add, fromInterface;
    genConstInteger(offset, static_cast<int64_t>(fieldJ), *addrType, loc);
    genAdd(add, *addrType, loc);
    genReferenceConversion(fromInterface, joinCodes({o.objectB->addressCode(), offset, add}), Code(), *o.j, pb, true,
                           loc);
    // An expected 0 means that the attempt failed. The second and third rows have the same pair of
    // types, from a to b, and differ only in the object: objectA is no b and gives 0, objectB is
    // one and gives its address.
    const Case cases[] = {
        {"derived to base", converted(o.objectB, pb, pa, true), b},
        {"base to derived", converted(o.objectA, pa, pb, true), 0},
        {"derived object to derived", converted(o.objectB, pa, pb, true), b},
        {"unrelated", converted(o.objectC, pc, pa, true), 0},
        {"to an interface", converted(o.objectB, pb, *o.j, true), b + fieldJ},
        {"to an extended interface", converted(o.objectA, pa, *o.i, true), a + fieldI},
        {"without interfaces", converted(o.objectC, pc, *o.i, true), 0},
        {"null", nullAttempt, 0},
        {"interface to its object", fromInterface, b},
    };
    for (const Case& c : cases) {
        MachineRun run = o.run(c.code);
        EXPECT_EQ(run.error, "") << c.what;
        // Comparing the whole stack, not just its top, also catches a path that leaves an extra
        // word behind.
        EXPECT_EQ(run.words, (std::vector<uint64_t>{c.expected})) << c.what;
    }
}

// A b value converted to a: a's size, a's table, and the interface fields
// addressing a's tables.
TEST(ReferenceConversion, AnObjectConvertedToItsBaseClass) {
    Objects o;
    Code cast;
    genCast(cast, *o.b, *o.a, loc);
    // The cast may consist of several instructions, so the walk checks the location on each.
    for (CodeLeafWalk w(cast); !w.done(); w.next())
        EXPECT_EQ(w.leaf()->location.toString(), loc.toString());
    Code load;
    genLd(load, *o.b, loc);
    MachineRun run = o.run(joinCodes({o.objectB->addressCode(), load, cast}));
    const uint64_t table = o.a->layout().tableVariable->offset();
    // b adds the attribute y, so a cast that kept the extra word would fail here. The assertion
    // also has to stop the test, because the words are indexed below.
    ASSERT_EQ(run.words.size(), o.a->size());
    // Word 0 of an object is the address of its class's table. Copied unchanged from objectB it
    // would still be the table of b.
    EXPECT_EQ(run.words[0], table);
    // Each interface field must point into the table of a at that interface's part: with a table
    // at 40 and a part at offset 2, the field holds 42.
    for (const auto& [interface, field] : o.a->layout().interfaceFieldOffsets)
        EXPECT_EQ(run.words[field], table + o.a->layout().interfaceTableOffsets.at(interface)) << interface->keyword();
}
