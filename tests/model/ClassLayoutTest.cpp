// Interfaces and classes laid out by completion: records, offsets, the chain
// of interface tables, object fields, table and object contents as a
// machine builds them, member lookups and the access rule.
#include "FakeMethod.h"
#include "ModelTestSupport.h"

#include <memory>

#include "model/ClassMethod.h"
#include "model/Emit.h"
#include "model/Memory.h"
#include "model/TypeClass.h"
#include "model/TypeFunction.h"
#include "model/TypeRelations.h"
#include "model/TypeStruct.h"
#include "model/TypeSystem.h"
#include "model/Variable.h"
#include "vm/cmd/Control.h"

using namespace KwKestoTest;

namespace {

// Interfaces, classes, methods and attributes made for one test, with the
// static memory their tables go to.
class Declarations {
public:
    // The method belongs to this object, and the returned pointer stays valid while it lives,
    // since growing the vector moves only the owning pointers. The position in methods_ also
    // decides where run() places the method's entry.
    ClassMethod* method(const std::string& name, uint32_t access = accessPublic, bool isOverride = false,
                       bool isAbstract = false) {
        methods_.push_back(std::make_unique<FakeMethod>(name, access, isOverride, isAbstract));
        return methods_.back().get();
    }

    // Makes a fresh method for each name and completes the interface, which reserves its table
    // variable in the static memory. Two interfaces that list the same name therefore hold two
    // different methods.
    TypeInterface* interface(const std::string& name, const std::vector<std::string>& methods,
                             const std::vector<TypeInterface*>& extended = {}) {
        // Owned before complete() is called, because complete() may throw for a refused
        // declaration and the type would leak otherwise.
        auto* i = own(new TypeInterface(name, extended));
        std::vector<ClassMethod*> list;
        for (const std::string& m : methods)
            list.push_back(method(m));
        i->complete(list, &statics);
        return i;
    }

    // The class with INT attributes of the given names.
    TypeClass* makeClass(const std::string& name, TypeClass* base, const std::vector<TypeInterface*>& interfaces,
                         const std::vector<std::string>& attributes, const std::vector<ClassMethod*>& methods,
                         bool isAbstract = false) {
        auto* c = own(new TypeClass(name, base, interfaces, false, isAbstract));
        // Each class gets an object area of its own for the attributes it declares; inherited
        // attributes stay in the area of the base.
        areas_.push_back(std::make_unique<MemoryObject>());
        // The attributes enter the area in the given order and before complete(), which lays out
        // the class from that area. They are protected, which the access test relies on.
        for (const std::string& a : attributes)
            variables_.push_back(std::make_unique<Variable>(areas_.back().get(), a, intType, 0, accessProtected));
        c->complete(areas_.back().get(), methods, &statics);
        return c;
    }

    // Runs the initialisation of the static memory, then the code, on the
    // machine; every method's entry is placed after the end.
    void run(Stackmachine& m, const Code& code = Code()) {
        // The tables have to be filled before the test's code runs, as that code may store their
        // addresses in objects. The halt keeps control from running on into the method entries
        // behind it.
        Code program = joinCodes({statics.initCode(), code, Code(new CmdHalt)});
        for (const auto& method : methods_)
            program = joinCode(program, Code(method->entryLabel()));
        CodeLinked linked(program);
        // The entries were appended in the order of methods_ and take one position each at the
        // end. With 20 positions and 3 methods they stand at 17, 18 and 19.
        for (size_t k = 0; k < methods_.size(); ++k)
            entries_[methods_[k].get()] = linked.size() - methods_.size() + k;
        m.load(linked);
        m.run();
    }

    // The program counter of the method's entry in the last run.
    uint64_t pc(ClassMethod* method) const { return entries_.at(method); }

    // Members are destroyed in reverse order of declaration, so the static memory goes last, the
    // variables go before the areas they were made with, and the types before the methods they
    // were completed with. Keep that order when adding members.
    MemoryGlobal statics;

private:
    // Takes ownership and returns the pointer with its own type, so that the callers can go on
    // using it as an interface or a class.
    template <class T>
    T* own(T* type) {
        types_.emplace_back(type);
        return type;
    }

    std::vector<std::unique_ptr<FakeMethod>> methods_;
    std::vector<std::unique_ptr<Type>> types_;
    std::vector<std::unique_ptr<MemoryObject>> areas_;
    std::vector<std::unique_ptr<Variable>> variables_;
    // Filled by run(). pc() throws std::out_of_range for a method when there was no run yet or
    // when the method was made after the last one.
    std::map<ClassMethod*, uint64_t> entries_;
};

using Offsets = std::map<std::string, uint64_t>;

// Replaces the pointer keys by names so that the expected maps can be written down. Two keys with
// the same keyword would fall together, so a test has to give its interfaces distinct names.
template <class Map>
std::map<std::string, uint64_t> byName(const Map& offsets) {
    std::map<std::string, uint64_t> named;
    for (const auto& [key, offset] : offsets)
        named[key->keyword()] = offset;
    return named;
}

// count words from the address.
std::vector<uint64_t> words(Stackmachine& m, int64_t address, uint64_t count) {
    // Memory is addressed by word, so consecutive values lie one address apart.
    std::vector<uint64_t> out;
    for (uint64_t k = 0; k < count; ++k)
        out.push_back(m.load<st::U64>(address + static_cast<int64_t>(k)));
    return out;
}

// For a variable in static memory the offset is its address on the machine, which allows it to be
// compared with loaded words.
uint64_t addressOf(const Variable* v) { return v->offset(); }

// An interface table starts with three words, followed by the interface's own methods and then by
// the tables of the interfaces it extends.
TEST(InterfaceLayout, TablesOffsetsAndTheInterfaceSet) {
    Declarations d;
    TypeInterface* i = d.interface("I", {"p", "q"});
    EXPECT_EQ(i->tableRecord()->size(), 5u);
    // p and q follow the three leading words at 3 and 4, which gives the size of 5.
    EXPECT_EQ(i->methodOffsets(), (Offsets{{"p", 3}, {"q", 4}}));
    EXPECT_EQ(byName(i->interfaceTableOffsets()), (Offsets{{"I", 0}}));
    EXPECT_EQ(i->name(), "Interface I ()");
    EXPECT_EQ(i->size(), 1u);
    EXPECT_EQ(i->defaultValue().toString(), "ConstLint 0\n");
    EXPECT_EQ(i->tableVariable()->name(), "_VMT_I");

    TypeInterface* j = d.interface("J", {"r"}, {i});
    EXPECT_EQ(j->tableRecord()->size(), 9u);
    EXPECT_EQ(j->methodOffsets(), (Offsets{{"p", 7}, {"q", 8}, {"r", 3}}));
    EXPECT_EQ(byName(j->interfaceTableOffsets()), (Offsets{{"I", 4}, {"J", 0}}));
    EXPECT_EQ(j->allMethods().size(), 3u);
    EXPECT_EQ(j->interfaceSet().size(), 2u);
    EXPECT_TRUE(j->interfaceSet().count(i) && j->interfaceSet().count(j));
    EXPECT_TRUE(j->extends(i));
    EXPECT_FALSE(i->extends(j));
    EXPECT_TRUE(j->hasMethod("p") && j->hasMethod("r"));
    EXPECT_FALSE(i->hasMethod("r"));
    // The interface's own variable is a single address word and not a full table. It serves as the
    // interface's identity: the class tables below store its address in the first word of each
    // interface table.
    EXPECT_EQ(j->tableVariable()->type(), j->identityRecord());
    EXPECT_EQ(j->identityRecord()->name(), "Struct (vmt:<addr>)");
}

// Covers a name met more than once: refused when it repeats an inherited method or one of the same
// list, accepted when two extended interfaces bring it in independently.
TEST(InterfaceLayout, RedeclarationsSharedMethodsAndClones) {
    Declarations d;
    TypeInterface* i = d.interface("I", {"p", "q"});
    EXPECT_EQ(semanticErrorText([&] { d.interface("J", {"p"}, {i}); }),
              "?: Invalid redeclaration of method 'p' in interface 'J'.");
    EXPECT_EQ(semanticErrorText([&] { d.interface("K", {"m", "m"}); }),
              "?: Member 'm' declared twice in structure");

    // Of two extended interfaces declaring m, the first gives entry and offset.
    TypeInterface* a = d.interface("A", {"m"});
    TypeInterface* b = d.interface("B", {"m"});
    TypeInterface* ab = d.interface("AB", {}, {a, b});
    EXPECT_EQ(ab->allMethods().at("m"), a->allMethods().at("m"));
    // AB has no methods of its own, so A's table begins right after its three leading words and m
    // lies at 3 + 3 = 6.
    EXPECT_EQ(ab->methodOffsets().at("m"), 3u + a->methodOffsets().at("m"));

    // A cloned interface gets an identity variable of its own and so counts as a different type. A
    // class behaves the other way: its copy shares the table and stays equal.
    std::unique_ptr<Type> copy(i->clone());
    EXPECT_FALSE(typeEquals(copy.get(), i));
    EXPECT_NE(copy->asInterface()->tableVariable()->offset(), i->tableVariable()->offset());
}

TEST(InterfaceLayout, ALatticeOfInterfacesCostsOneStepPerInterface) {
    // i<k> and j<k> both extend i<k-1> and j<k-1>: 2^k paths lead down to
    // i0, and the nested tables double at each level.
    Declarations d;
    TypeInterface* i0 = d.interface("i0", {"p"});
    TypeInterface* i = i0;
    TypeInterface* j = d.interface("j0", {});
    for (int k = 1; k <= 70; ++k) {
        // Kept in next until the new j is made, because both interfaces of a level must extend the
        // i and j of the level below. Assigning i at once would make j<k> extend i<k>.
        TypeInterface* next = d.interface("i" + std::to_string(k), {}, {i, j});
        j = d.interface("j" + std::to_string(k), {}, {i, j});
        i = next;
    }
    // Following each path separately would take about 2^70 steps, so this finishes only if every
    // interface is visited once.
    EXPECT_TRUE(i->extends(i0));
    EXPECT_FALSE(i0->extends(i));
    // Levels 0 to 69 contribute two interfaces each, 140 in all, and i70 itself makes 141.
    EXPECT_EQ(i->interfaceSet().size(), 141u);
    // The sizes are 4 for i0, 3 for j0 and 3 + 4 + 3 = 10 at level 1; from there each level has 3
    // words plus twice the level below, which passes 2^64 at level 62. The size must stop at the
    // maximum, since a wrapped one could look small enough to allocate.
    EXPECT_EQ(i->tableRecord()->size(), UINT64_MAX);
    // Adding another three words to the maximum must not wrap round to 2.
    EXPECT_EQ(d.interface("k", {}, {i})->tableRecord()->size(), UINT64_MAX);
    // The table a class would fill is refused before it is built.
    EXPECT_EQ(semanticErrorText([&] { d.makeClass("c", nullptr, {i}, {}, {d.method("p")}); }),
              "?: Static data reaches the stack: variable '_VMT_c' of 18446744073709551615 words would end at word "
              "18446744073709551615, the stack begins at word 1048576.");
}

// Even an empty class has a table, and its object holds one word, the address of that table.
TEST(ClassLayout, AClassWithoutAnything) {
    Declarations d;
    TypeClass* c = d.makeClass("c", nullptr, {}, {}, {});
    EXPECT_EQ(c->size(), 1u);
    EXPECT_EQ(c->layout().tableRecord->size(), 2u);
    EXPECT_EQ(c->name(), "Class c ()");
    Stackmachine m;
    // A marker in the table's first word, written before the run. Finding 0 there afterwards shows
    // that the initialisation writes the word and does not rely on fresh memory.
    m.store<st::U64>(addressOf(c->layout().tableVariable.get()), 99);
    d.run(m, c->defaultValue());
    // The two leading words of a class table: the address of the base's table and the offset of
    // the first interface table. Both are 0 when there is none.
    EXPECT_EQ(words(m, addressOf(c->layout().tableVariable.get()), 2), (std::vector<uint64_t>{0, 0}));
    EXPECT_EQ(words(m, stackBase, 1), (std::vector<uint64_t>{addressOf(c->layout().tableVariable.get())}));
}

// The base part has to keep its places in the object and in the table, because code compiled for a
// is also used on objects of b.
TEST(ClassLayout, AnOverridingClassKeepsItsBaseOffsets) {
    Declarations d;
    ClassMethod* f = d.method("f");
    ClassMethod* g = d.method("g");
    TypeClass* a = d.makeClass("a", nullptr, {}, {"a1", "a2"}, {f, g});
    ClassMethod* h = d.method("h");
    ClassMethod* g2 = d.method("g", accessPublic, true);
    TypeClass* b = d.makeClass("b", a, {}, {"b"}, {h, g2});

    EXPECT_EQ(b->size(), 4u);
    // Inherited attributes count as members and come first: a1 and a2 have the indexes 0 and 1, b
    // has 2. Word 0 of the object is the table address, so index k lies at offset k + 1. The class
    // name below lists only the attribute that b declares.
    EXPECT_EQ(b->memberCount(), 3);
    EXPECT_EQ(b->memberIndex("b"), 2);
    EXPECT_EQ((std::vector<uint64_t>{b->memberOffset(0), b->memberOffset(1), b->memberOffset(2)}),
              (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(a->layout().methodOffsets, (Offsets{{"f", 2}, {"g", 3}}));
    // g2 reuses the entry of g at 3 although it is listed after h, and only the new method h gets
    // another entry, at 4.
    EXPECT_EQ(b->layout().methodOffsets, (Offsets{{"f", 2}, {"g", 3}, {"h", 4}}));
    EXPECT_EQ(a->layout().tableRecord->size(), 4u);
    EXPECT_EQ(b->layout().tableRecord->size(), 5u);
    EXPECT_EQ(b->name(), "Class b (b:int)");

    Stackmachine m;
    d.run(m);
    const uint64_t at = addressOf(a->layout().tableVariable.get());
    const uint64_t bt = addressOf(b->layout().tableVariable.get());
    // A class without a base: 0 for the base table, 0 for no interface, then its methods. The
    // first word of b's table holds the address of this one.
    EXPECT_EQ(words(m, at, 4), (std::vector<uint64_t>{0, 0, d.pc(f), d.pc(g)}));
    // A's entries filled with B's implementations: g holds B's g.
    EXPECT_EQ(words(m, bt, 5), (std::vector<uint64_t>{at, 0, d.pc(f), d.pc(g2), d.pc(h)}));
}

TEST(ClassLayout, TheTableOfAnImplementedInterface) {
    Declarations d;
    TypeInterface* i = d.interface("I", {"p", "q"});
    ClassMethod* p = d.method("p");
    ClassMethod* q = d.method("q");
    TypeClass* c = d.makeClass("c", nullptr, {i}, {}, {p, q});
    EXPECT_EQ(c->layout().methodOffsets, (Offsets{{"p", 5}, {"q", 6}}));
    // The result is the offset of the object's field for this interface: word 0 is the class
    // table, word 1 the field for I.
    EXPECT_EQ(c->checkImplements(i), 1u);
    EXPECT_EQ(c->size(), 2u);

    Stackmachine m;
    d.run(m, c->defaultValue());
    const uint64_t table = addressOf(c->layout().tableVariable.get());
    // Word by word: no base, first interface table at 2; then in that table the identity of I, 0
    // for no further table, 1 for the object's field, and the entries of p and q.
    EXPECT_EQ(words(m, table, 7),
              (std::vector<uint64_t>{0, 2, addressOf(i->tableVariable()), 0, 1, d.pc(p), d.pc(q)}));
    EXPECT_EQ(words(m, stackBase, 2), (std::vector<uint64_t>{table, table + 2}));
}

TEST(ClassLayout, TheChainOfInterfaceTables) {
    Declarations d;
    TypeInterface* i = d.interface("I", {"p"});
    TypeInterface* j = d.interface("J", {"r"}, {i});
    TypeInterface* k = d.interface("K", {"s"});
    TypeClass* c = d.makeClass("c", nullptr, {j, k}, {}, {d.method("p"), d.method("r"), d.method("s")});
    // J's table at 2 (I nested in it at 6), K's at 10.
    EXPECT_EQ(byName(c->layout().interfaceTableOffsets), (Offsets{{"I", 6}, {"J", 2}, {"K", 10}}));
    Stackmachine m;
    d.run(m);
    const uint64_t table = addressOf(c->layout().tableVariable.get());
    std::vector<uint64_t> visited;
    // Word 1 of the class table starts the chain and word 1 of each interface table continues it.
    // The offsets count from the start of the class table, not from the table they stand in, and 0
    // ends the chain.
    for (uint64_t next = m.load<st::U64>(table + 1); next; next = m.load<st::U64>(table + next + 1))
        visited.push_back(next);
    EXPECT_EQ(visited, (std::vector<uint64_t>{2, 6, 10}));
    // Each table names its interface and the field that addresses it.
    const std::map<uint64_t, TypeInterface*> named = {
        {addressOf(i->tableVariable()), i}, {addressOf(j->tableVariable()), j}, {addressOf(k->tableVariable()), k}};
    // Word 0 of an interface table gives the identity to look for and word 2 the offset of the
    // object's field, which has to agree with what the compiler gets from checkImplements.
    for (uint64_t offset : visited)
        EXPECT_EQ(m.load<st::U64>(table + offset + 2),
                  c->checkImplements(named.at(m.load<st::U64>(table + offset))));
}

// The base lists I; a class that lists I again, and a class further down,
// keep the base's one field for I and point it at their own tables, whose
// entries run their own implementations.
TEST(ClassLayout, AnInterfaceKeepsItsFieldInTheBasePart) {
    Declarations d;
    TypeInterface* i = d.interface("I", {"p"});
    ClassMethod* p = d.method("p");
    TypeClass* base = d.makeClass("base", nullptr, {i}, {"x"}, {p});
    ClassMethod* p2 = d.method("p", accessPublic, true);
    TypeClass* again = d.makeClass("again", base, {i}, {"y"}, {p2});
    // Adds nothing, so that leaf reaches the interface through two levels.
    TypeClass* middle = d.makeClass("middle", base, {}, {}, {});
    ClassMethod* p3 = d.method("p", accessPublic, true);
    TypeClass* leaf = d.makeClass("leaf", middle, {}, {"z"}, {p3});

    EXPECT_EQ(base->checkImplements(i), 2u);
    EXPECT_EQ(again->checkImplements(i), 2u);
    EXPECT_EQ(leaf->checkImplements(i), 2u);
    EXPECT_EQ(again->size(), 4u);
    EXPECT_EQ(leaf->size(), 4u);

    Stackmachine m;
    // The two default objects are left one behind the other from stackBase on, four words each, so
    // leaf's object begins at word 4.
    d.run(m, joinCodes({again->defaultValue(), leaf->defaultValue()}));
    const uint64_t againTable = addressOf(again->layout().tableVariable.get());
    const uint64_t leafTable = addressOf(leaf->layout().tableVariable.get());
    const uint64_t againI = again->layout().interfaceTableOffsets.at(i);
    const uint64_t leafI = leaf->layout().interfaceTableOffsets.at(i);
    EXPECT_EQ(words(m, stackBase, 8), (std::vector<uint64_t>{againTable, 0, againTable + againI, 0, leafTable, 0,
                                                             leafTable + leafI, 0}));
    // Skips the identity and the chain word: what remains is the object's field, 2, and the entry
    // of p, which is the overriding p2 and not the p of base.
    EXPECT_EQ(words(m, againTable + againI + 2, 2), (std::vector<uint64_t>{2, d.pc(p2)}));
    EXPECT_EQ(words(m, leafTable + leafI + 2, 2), (std::vector<uint64_t>{2, d.pc(p3)}));
}

// Attributes are initialised by name, whichever class declares them. a1 is not named and gets its
// default 0.
TEST(ClassLayout, InitialisersReachInheritedAttributes) {
    Declarations d;
    TypeClass* a = d.makeClass("a", nullptr, {}, {"a1", "a2"}, {});
    TypeClass* b = d.makeClass("b", a, {}, {"b1"}, {});
    Code seven, eight;
    genConstInteger(seven, 7, *intType, SourceRange());
    genConstInteger(eight, 8, *intType, SourceRange());
    Stackmachine m;
    d.run(m, b->initCode({{"a2", seven}, {"b1", eight}}));
    // Begins one word after stackBase to leave out the table address.
    EXPECT_EQ(words(m, stackBase + 1, 3), (std::vector<uint64_t>{0, 7, 8}));
}

TEST(ClassLayout, MembersAndTheirAccess) {
    Declarations d;
    TypeClass* a = d.makeClass("a", nullptr, {}, {"x"}, {});
    TypeClass* b = d.makeClass("b", a, {}, {}, {});
    TypeClass* other = d.makeClass("other", nullptr, {}, {}, {});
    EXPECT_FALSE(b->hasMember("y"));
    // The plus sign turns each lambda into a plain function pointer; without it the three have
    // different types and can not share one list. All three lookups must miss with the same text.
    for (auto lookup : {+[](TypeClass* c) { c->memberIndex("y"); }, +[](TypeClass* c) { c->memberTypeOrFail("y"); },
                        +[](TypeClass* c) { c->memberOffsetByName("y"); }})
        EXPECT_EQ(semanticErrorText([&] { lookup(b); }), "?: Member 'y' does not exist in class 'b'");
    // x is protected.
    EXPECT_EQ(semanticErrorText([&] { b->checkAccess("x", a); }), "(no error)");
    EXPECT_EQ(semanticErrorText([&] { b->checkAccess("x", b); }), "(no error)");
    // A caller from an unrelated class is refused. The text names a, which declares x, and not b,
    // through which it was looked up.
    EXPECT_EQ(semanticErrorText([&] { b->checkAccess("x", other); }),
              "?: Invalid access on protected member 'x' of class 'a'. Member is expected to be public.");
    // A null class stands for a caller outside any class, which gets no more access than an
    // unrelated one.
    EXPECT_EQ(semanticErrorText([&] { b->checkAccess("x", nullptr); }),
              "?: Invalid access on protected member 'x' of class 'a'. Member is expected to be public.");
    // Private is stricter than protected: even b, which derives from a, is refused.
    EXPECT_EQ(semanticErrorText([&] { checkMemberAccess(accessPrivate, "m", *a, b); }),
              "?: Invalid access on private member 'm' of class 'a'. Member is expected to be protected or public.");
    EXPECT_EQ(semanticErrorText([&] { checkMemberAccess(accessInternal, "m", *a, a); }), "(no error)");
    EXPECT_EQ(semanticErrorText([&] { a->methodOrFail("run"); }), "?: Class 'a' does not declare method 'run'.");
}

// A class that carries an initial value is the same class: equal to it,
// related as it is, with the one table.
TEST(ClassLayout, ACopyIsTheSameClass) {
    Declarations d;
    TypeInterface* i = d.interface("I", {});
    TypeClass* a = d.makeClass("a", nullptr, {i}, {"x"}, {});
    TypeClass* b = d.makeClass("b", a, {}, {}, {});
    std::unique_ptr<Type> copy(cloneTypeWithInitialValue(a, a->defaultValue()));
    std::unique_ptr<Type> derivedCopy(b->clone());
    EXPECT_TRUE(typeEquals(copy.get(), a));
    // The copies take part in the type relations as the classes themselves do: b's copy derives
    // from a's copy. The result is the very pointer passed in, not the original a.
    EXPECT_EQ(commonType(derivedCopy.get(), copy.get()), copy.get());
    EXPECT_TRUE(isImplicitlyConvertible(copy.get(), i));
    // Both share one table variable, so objects made through the copy carry the same table address
    // as the others.
    EXPECT_EQ(copy->asClass()->layout().tableVariable, a->layout().tableVariable);
    EXPECT_TRUE(copy->hasInitialValue());
}

} // namespace
