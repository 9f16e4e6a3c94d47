/*
 * Tests name lookup and object lifetime in the program model: chained scopes with imports,
 * declaration of variables, the symbol table, the pool, dotted namespace paths, enumeration values
 * found through type scopes, and spaces. Scopes link to a parent and hold plain pointers, so the
 * tests keep the named objects alive themselves or register them with a Pool, which deletes them
 * when it goes out of scope. Refused calls run inside semanticErrorText, which turns the exception
 * into its text, so a test can go on and check the state left behind. Deletions are observed
 * through a shared log of strings that the destructors append to.
 */
#include "ModelTestSupport.h"

#include "model/Memory.h"
#include "model/Namespace.h"
#include "model/Pool.h"
#include "model/Scope.h"
#include "model/SymbolTable.h"
#include "model/TypeEnum.h"
#include "model/TypeScif.h"
#include "model/TypeSystem.h"
#include "model/Variable.h"

using namespace KwKestoTest;

namespace KwKesto {
// The function classes sit above the model; a stand-in with the name the
// symbol table declares a function under shows how owned functions go.
class Function {
public:
    explicit Function(const std::string& n, std::vector<std::string>* log) : name(n), log_(log) {}
    // Leaves the name in the log, so a test can read both which functions were deleted and in what
    // order.
    virtual ~Function() { log_->push_back("function " + name); }
    std::string name;

private:
    // Not owned. It must outlive the object, because the destructor still writes to it.
    std::vector<std::string>* log_;
};
} // namespace KwKesto

TEST(Scopes, DeclarationShadowingAndLookup) {
    int a = 1, b = 2, c = 3;
    Scope<int> root;
    root.add("x", &a);
    Scope<int> child(&root);
    // The result of add can take the next add, so declarations chain. The second "x" is accepted
    // because only names within one scope collide, and from child it hides the one in root.
    child.add("x", &b)->add("y", &c);
    EXPECT_EQ(child.lookup("x"), &b);
    EXPECT_EQ(root.lookup("x"), &a);
    EXPECT_EQ(child.lookup("y"), &c);
    // Lookup goes from a scope to its parents and not down to its children. A name that is not
    // found gives null, while lookupOrFail raises an error.
    EXPECT_EQ(root.lookup("y"), nullptr);
    EXPECT_EQ(child.lookup("X"), nullptr); // names are compared byte for byte
    // Both lists cover just the scope's own declarations, in matching order: root's "x" (&a) does
    // not show up beside child's (&b).
    EXPECT_EQ(child.names(), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(child.items(), (std::vector<int*>{&b, &c}));

    // The duplicate must be refused before anything is stored. The next two checks would otherwise
    // see a third item, or &a in place of &c.
    EXPECT_EQ(semanticErrorText([&] { child.add("y", &a); }), "?: Multiple declarations of 'y' in scope.");
    EXPECT_EQ(child.items().size(), 2u);
    EXPECT_EQ(child.lookup("y"), &c);
    EXPECT_EQ(semanticErrorText([&] { lookupOrFail(&child, std::string("z")); }), "?: Undeclared Identifier 'z'");
    EXPECT_EQ(lookupOrFail(&child, std::string("x")), &b);
}

TEST(Scopes, ImportedScopesAndAmbiguity) {
    int a = 1, b = 2, c = 3;
    Scope<int> root, other, third;
    root.add("n", &a);
    other.add("n", &b);
    third.add("m", &c);
    Scope<int> s(&root);
    s.importAdd(&third);
    // "n" comes from the parent here. The import of third does not disturb it, as third declares
    // only "m".
    EXPECT_EQ(s.lookup("n"), &a);
    EXPECT_EQ(s.lookup("m"), &c); // found through the import
    // From now on "n" has two hits, &a through the parent and &b through the import. Neither takes
    // precedence, so the same lookup that worked above must fail.
    s.importAdd(&other);
    EXPECT_EQ(semanticErrorText([&] { s.lookup("n"); }), "?: Ambiguous name n");

    // Two imports of the same scope are two hits of one object.
    Scope<int> twice;
    twice.importAdd(&third);
    twice.importAdd(&third);
    EXPECT_EQ(semanticErrorText([&] { twice.lookup("m"); }), "?: Ambiguous name m");

    // A declaration in the scope itself is never ambiguous, nor one that
    // an inner scope of the chain makes before the import is reached.
    Scope<int> own(&s);
    // The search ends in own, so it does not reach s, where "n" would be ambiguous.
    own.add("n", &c);
    EXPECT_EQ(own.lookup("n"), &c);
    Scope<int> inner(&s);
    Scope<int> shadow(&inner);
    inner.add("n", &b);
    EXPECT_EQ(shadow.lookup("n"), &b);
    // An import's own parent chain is searched too.
    Scope<int> importsChild;
    // This scope declares nothing itself. "n" can only be found by going on from the import to its
    // parent, other.
    Scope<int> childOfOther(&other);
    importsChild.importAdd(&childOfOther);
    EXPECT_EQ(importsChild.lookup("n"), &b);
}

// Builds a chain of 200000 scopes, one name in each, and looks up from the innermost end. A lookup
// that called itself once per scope could exhaust the program's stack here, so the walk has to be
// a loop.
TEST(Scopes, LongChainsAreWalkedWithoutRecursion) {
    Pool pool;
    std::vector<int> values(200000);
    // The pool owns the scopes; s just points to the innermost one and moves on with each turn of
    // the loop below.
    Scope<int>* s = pool.add(new Scope<int>);
    s->add("first", &values[0]);
    for (size_t i = 1; i < values.size(); ++i)
        s = pool.add(newScope(s, "v" + std::to_string(i), &values[i]));
    EXPECT_EQ(s->lookup("first"), &values[0]);
    EXPECT_EQ(s->lookup("v1"), &values[1]);
    // The worst case: every scope of the chain is visited, and the result is still a plain null.
    EXPECT_EQ(s->lookup("absent"), nullptr);
}

TEST(Scopes, DeclareVariablesPlacesEachNameInOrder) {
    Pool pool;
    MemoryLocal locals;
    // The null parent makes this an outermost scope. Each INT takes one word of locals, so "a"
    // lands at offset 0 and "b" at 1.
    Scope<Variable>* s = declareVariables(nullptr, {"a", "b"}, &locals, intType, 0, accessNone, pool);
    ASSERT_EQ(s->items().size(), 2u);
    EXPECT_EQ(s->lookup("a")->offset(), 0u);
    EXPECT_EQ(s->lookup("b")->offset(), 1u);
    EXPECT_EQ(pool.size(), 3u); // the scope, then the two variables

    // The failing call adds four objects to the pool's three: a scope, c, d and the refused second
    // c. Since even the refused variable is registered before its name is declared, the exception
    // leaves nothing without an owner.
    EXPECT_EQ(semanticErrorText([&] { declareVariables(s, {"c", "d", "c"}, &locals, intType, 0, accessNone, pool); }),
              "?: Multiple declarations of 'c' in scope.");
    // c and d were created and declared before the second c was refused.
    EXPECT_EQ(pool.size(), 7u);
    // Memory is not given back on failure: two words from the first call and three from the
    // second, including one for the variable that was refused.
    EXPECT_EQ(locals.size(), 5u);
}

TEST(SymbolTable, RootsAndOwnedObjects) {
    std::vector<std::string> log;
    // Implements what Type demands with placeholder results; the destructor is the part the test
    // is about.
    struct Probe : Type {
        Probe(std::vector<std::string>* l) : Type(kindVoid, kindBit(kindVoid)), log(l) {}
        ~Probe() override { log->push_back("type"); }
        Type* clone() const override { return nullptr; }
        uint64_t size() const override { return 0; }
        std::string name() const override { return "probe"; }
        Code defaultValue() const override { return Code(); }
        std::vector<std::string>* log;
    };
    // A variable without a memory, which is enough for declaring and deleting it.
    struct ProbeVariable : Variable {
        ProbeVariable(const std::string& n, std::vector<std::string>* l)
            : Variable(nullptr, n, intType, varRParameter, accessNone), log(l) {}
        // Calling name() is still valid here, because the Variable part is destroyed only after
        // this body has run.
        ~ProbeVariable() override { log->push_back("variable " + name()); }
        std::vector<std::string>* log;
    };
    // This function and r1 live outside the block below, so they outlast the table that refers to
    // them. The log is declared before both, since their destructors write to it at the end of the
    // test.
    Function borrowed("max", &log);
    ProbeVariable r1("r1", &log);
    {
        SymbolTable table;
        // The last argument decides ownership: true lets the table delete the object, false leaves
        // that to the caller.
        table.addVariable(new ProbeVariable("own", &log), true);
        table.addVariable(&r1, false);
        table.addType("t", new Probe(&log), true);
        table.addFunction(new Function("abs", &log), true);
        table.addFunction(&borrowed, false);
        EXPECT_NE(table.variables()->lookup("r1"), nullptr);
        EXPECT_NE(table.types()->lookup("t"), nullptr);
        EXPECT_EQ(table.functions()->lookup("max"), &borrowed);
        EXPECT_EQ(semanticErrorText([&] { table.addVariable(&r1, false); }),
                  "?: Multiple declarations of 'r1' in scope.");
    }
    // Checked while borrowed and r1 are still alive, so their absence shows that the table left
    // them alone. The owned objects go as function, type, variable, although the variable was
    // added first.
    EXPECT_EQ(log, (std::vector<std::string>{"function abs", "type", "variable own"}));
}

TEST(Pool, DeletesInRegistrationOrderAndSkipsNull) {
    std::vector<std::string> log;
    // Has no base class and no virtual destructor, so the pool must remember for each object how
    // its own type is deleted.
    struct Probe {
        Probe(const char* n, std::vector<std::string>* l) : name(n), log(l) {}
        ~Probe() { log->push_back(name); }
        const char* name;
        std::vector<std::string>* log;
    };
    {
        // A pool that was given nothing must also go quietly; an entry in the log would break the
        // comparison at the end.
        Pool empty;
    }
    {
        Pool pool;
        Probe* first = pool.add(new Probe("scope", &log));
        EXPECT_EQ(first->name, std::string("scope"));
        // The type has to be spelled out, as nullptr gives none to deduce. The null takes a place
        // in the pool, hence the size of 3 below, but is passed over on deletion.
        pool.add<Probe>(nullptr);
        pool.add(new Probe("variable", &log));
        EXPECT_EQ(pool.size(), 3u);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"scope", "variable"}));
}

TEST(Pool, ReleasesTheCodeOfPooledInitialisers) {
    Code shared = intType->defaultValue();
    // Taken as a base value because intType holds a reference to the same instruction too; only
    // the changes matter.
    const uint32_t before = shared.node()->refCount;
    {
        Pool pool;
        // The copies made while building the list are gone at the end of this statement, so the
        // count rises by exactly the one reference the pooled list keeps.
        pool.add(new MemberInits{{"a", shared}});
        EXPECT_EQ(shared.node()->refCount, before + 1);
    }
    // The count only falls back if the pool runs the list's real destructor, which releases the
    // code inside it.
    EXPECT_EQ(shared.node()->refCount, before);
}

TEST(Namespaces, PathsFindAndCreate) {
    Pool pool;
    Namespace* root = pool.add(new Namespace(nullptr, ""));
    // An empty path stands for the namespace the search starts from.
    EXPECT_EQ(root->find(""), root);
    Namespace* a = root->findOrCreate("a", pool);
    EXPECT_EQ(root->find("a.b"), nullptr);
    EXPECT_EQ(a->children().size(), 0u); // find creates nothing
    // "a" exists already and is reused, so only "b" is created. A repeated call with the same path
    // returns that same object.
    Namespace* b = root->findOrCreate("a.b", pool);
    EXPECT_EQ(b->parent(), a);
    EXPECT_EQ(b->name(), "b");
    EXPECT_EQ(root->findOrCreate("a.b", pool), b);
    EXPECT_EQ(root->find("a.b"), b);
    // A dot at the end adds no empty component, unlike a dot at the start or two in a row.
    EXPECT_EQ(root->find("a."), a);
    EXPECT_EQ(a->find("b"), b);
    // An empty component names a child with the empty name.
    EXPECT_EQ(root->find(".a"), nullptr);
    // The path splits into "a", "" and "c", so this creates two namespaces: a nameless child of a,
    // and "c" below it.
    Namespace* empty = root->findOrCreate("a..c", pool);
    EXPECT_EQ(empty->parent()->name(), "");
    EXPECT_EQ(empty->parent()->parent(), a);
    // root, a, b, the nameless one and c. The calls of find have added nothing.
    EXPECT_EQ(pool.size(), 5u);
    EXPECT_LT(a->creationIndex(), b->creationIndex());
}

TEST(Namespaces, EnumerationValuesAlongTheTypeScopes) {
    TypeEnum colors(dintType), shades(dintType), again(dintType);
    colors.addValue("red");
    colors.addValue("green");
    shades.addValue("dark");
    shades.addValue("green");
    again.addValue("red");
    Scope<Type> root;
    root.add("colors", &colors);
    // A type that is no enumeration may stand among the others; the search for values passes over
    // it.
    root.add("int", intType);
    Scope<Type> inner(&root);
    inner.add("shades", &shades);

    // "red" is declared in the parent scope, "dark" in the inner one; the search covers the chain
    // and returns the enumeration's own value object.
    EXPECT_EQ(lookupEnumValue(&inner, "red"), colors.findValue("red"));
    EXPECT_EQ(lookupEnumValue(&inner, "dark"), shades.findValue("dark"));
    EXPECT_EQ(lookupEnumValue(&inner, "blue"), nullptr);
    // An inner declaration hides nothing.
    EXPECT_EQ(semanticErrorText([&] { lookupEnumValue(&inner, "green"); }),
              "?: Enumeration value 'green' is ambiguous.");
    Scope<Type> same(&root);
    same.add("again", &again);
    EXPECT_EQ(semanticErrorText([&] { lookupEnumValue(&same, "red"); }), "?: Enumeration value 'red' is ambiguous.");
    // The same type reached twice is ambiguous as well.
    Scope<Type> viaImport(&root);
    // root is now both parent and import of this scope, so "red" of colors is hit twice although
    // only one such value exists.
    viaImport.importAdd(&root);
    EXPECT_EQ(semanticErrorText([&] { lookupEnumValue(&viaImport, "red"); }),
              "?: Enumeration value 'red' is ambiguous.");
}

TEST(Namespaces, EnumerationLookupOverLongChains) {
    Pool pool;
    TypeEnum e(dintType);
    e.addValue("deep");
    Scope<Type>* s = pool.add(new Scope<Type>);
    // The only enumeration sits in the outermost scope, so the search has to pass the 200000
    // scopes put on top of it.
    s->add("e", &e);
    for (int i = 0; i < 200000; ++i)
        s = pool.add(newTypeScope(s, "t" + std::to_string(i), intType));
    EXPECT_EQ(lookupEnumValue(s, "deep"), e.findValue("deep"));
}

TEST(Namespaces, ValueNames) {
    TypeEnum colors(dintType);
    colors.addValue("red");
    Scope<Type> types;
    types.add("colors", &colors);
    MemoryGlobal globals;
    Variable x(&globals, "x", intType, 0, accessPublic);
    Variable red(&globals, "red", intType, 0, accessPublic);
    Scope<Variable> vars;
    vars.add("x", &x);
    Scope<Variable> more(&vars);
    more.add("red", &red);

    EXPECT_EQ(lookupValueName(&vars, &types, "x"), &x);
    // vars has no "red", so the enumeration value is taken. With the variable of that name in
    // more, the same lookup must fail, since neither kind of name goes first.
    EXPECT_EQ(lookupValueName(&vars, &types, "red"), colors.findValue("red"));
    EXPECT_EQ(semanticErrorText([&] { lookupValueName(&more, &types, "red"); }),
              "?: Ambiguity between enumeration value and variable name for identifier 'red'.");
    EXPECT_EQ(semanticErrorText([&] { lookupValueName(&vars, &types, "y"); }),
              "?: Undeclared variable or enumeration value 'y'.");
}

TEST(Spaces, EntriesInOrderOfAddition) {
    Space axes;
    Space::Entry* x1 = axes.add("x");
    axes.add("y");
    // Unlike a scope, a space accepts a name twice. Both entries stay in the list, and get returns
    // the later one.
    Space::Entry* x2 = axes.add("x");
    EXPECT_NE(x1, x2);
    EXPECT_EQ(axes.get("x"), x2);
    EXPECT_EQ(axes.entries().size(), 3u);
    EXPECT_EQ(x2->owner, &axes);
    EXPECT_EQ(x2->value, 0u);
    EXPECT_EQ(axes.get("z"), nullptr);
}
