// Native functions: calls compiled like a user function's over the same
// frame, the lifetime shared with call instructions and their clones, the
// extra word, and the section and time natives on a machine.
#include "FunctionsTestSupport.h"

#include <ctime>

#include "functions/SectionNatives.h"

using namespace KwKestoTest;

namespace {

// Counts its instances, records what execute saw, and writes its result:
// the input plus one, the in-out doubled, the output 7.
class ProbeNative final : public FunctionNative {
public:
    // Registers the parameters under the names that execute later looks them up by, and counts the
    // instance in the caller's counter. The tests read that counter to see when reference counting
    // destroys the probe.
    explicit ProbeNative(bool extra, int* alive) : FunctionNative("probe", lintType, extra), alive_(alive) {
        addParameter("a", lintType, varInput);
        addParameter("o", lintType, varOutput);
        addParameter("io", lintType, varInOut);
        ++*alive_;
    }
    ~ProbeNative() override { --*alive_; }

    // Reaches its arguments by name through the frame. The CallsBindLikeUserFunctions test passes
    // a = 41 and io = 5, which gives the result 42, o = 7 and io = 10.
    void execute(Stackmachine& m, const SourceRange& where) override {
        seenAt = where.toString();
        // Without the extra word extraWord keeps its initial -1. The test expects 0 when the word
        // is there, so the two cases cannot be confused.
        if (extraAddressWord())
            extraWord = m.load<st::S64>(extraWordAddress(m));
        const int64_t a = parameterGet<st::S64>(m, "a");
        // The result is a frame variable too, stored under the function's own name.
        parameterSet<st::S64>(m, "probe", a + 1);
        parameterSet<st::S64>(m, "o", 7);
        parameterSet<st::S64>(m, "io", parameterGet<st::S64>(m, "io") * 2);
    }

    std::string seenAt;
    int64_t extraWord = -1;

private:
    // Not owned: it points at a counter local to the test, which must outlive the probe because
    // the destructor writes to it.
    int* alive_;
};

} // namespace

TEST(FunctionNative, CallsBindLikeUserFunctions) {
    for (bool extra : {false, true}) {
        SCOPED_TRACE(extra ? "with the extra word" : "without the extra word");
        int alive = 0;
        // A raw pointer, because the reference count owns the probe: the release that takes the
        // count to zero destroys it. Deleting it here as well would destroy it twice.
        auto* probe = new ProbeNative(extra, &alive);
        probe->referenceAdd(); // the compilation's hold
        TestProgram p;
        Arg o = p.variable("o", lintType);
        Arg io = p.variable("io", lintType);
        AParamList call;
        call.addFormalInput("a", constant(41, lintType).value, lintType, Code());
        call.addFormalOutput("o", o.type, o.address);
        // An in-out passes its address besides its value, since the doubled number has to be
        // written back into the caller's variable.
        call.addFormalInput("io", io.value, io.type, io.address);
        Compiled c = compileCallOf(*probe, call);
        EXPECT_EQ(c.type, lintType);
        // The assignment runs in the same program ahead of the call, so that execute finds 5 in
        // io.
        ASSERT_EQ(p.run(joinCode(TestProgram::assign(io, constant(5, lintType)), c.code)), "");
        // Just the result is left: arguments, and the extra word where there is one, are gone from
        // the stack after the call.
        EXPECT_EQ(p.stack(), (std::vector<uint64_t>{42}));
        EXPECT_EQ(p.word(o), 7u);
        EXPECT_EQ(p.word(io), 10u);
        EXPECT_EQ(probe->seenAt, callRange.toString());
        EXPECT_EQ(probe->extraWord, extra ? 0 : -1);
        // Formal names are checked as for user functions.
        AParamList unknown;
        unknown.addFormalInput("x", constant(1, lintType).value, lintType, Code());
        EXPECT_EQ(callError(*probe, unknown), semanticError("Use of undeclared formal parameter 'x' in formal call."));
        // The compiled call and the code loaded in the machine both keep the probe alive through
        // their call instructions. Both must be dropped before the release, or the count would not
        // reach zero there.
        c = Compiled();
        p.machine.unload();
        probe->referenceRelease();
        EXPECT_EQ(alive, 0);
    }
}

TEST(FunctionNative, LivesWhileCodeCallsItAndDiesWithTheLastReference) {
    int alive = 0;
    auto* probe = new ProbeNative(false, &alive);
    probe->referenceAdd(); // the compilation's hold
    AParamList none;
    Code call = compileCallOf(*probe, none).code;
    // One reference is the hold taken above, the other belongs to the call instruction.
    EXPECT_EQ(probe->references(), 2u);
    CodeLinked linked(call); // the linker clones the call instruction
    EXPECT_EQ(probe->references(), 3u);
    // Takes the count from 3 to 2; dropping the compiled code below takes it to 1, the linked
    // clone's reference.
    probe->referenceRelease(); // the compilation ends
    call = Code();             // and its code with it
    EXPECT_EQ(alive, 1);
    {
        Stackmachine m;
        m.load(linked);
        m.run();
        CodeLinked copy(linked); // shares the same instructions
        // Neither loading the code into the machine nor copying the linked code adds a reference,
        // as no instruction is cloned.
        EXPECT_EQ(probe->references(), 1u);
    }
    EXPECT_EQ(alive, 1);
    linked = CodeLinked(); // the last holder
    EXPECT_EQ(alive, 0);

    // A clone outlives the instruction it was cloned from.
    auto* second = new ProbeNative(false, &alive);
    // Kept as a raw pointer just to call clone on it. The Code object made from it owns the
    // instruction, so the pointer must not be used once held is reset.
    auto* original = new CmdCallNative(second);
    Code held(original);
    Code clone(original->clone());
    held = Code();
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(clone.toString(), "CallNative probe\n");
    clone = Code();
    EXPECT_EQ(alive, 0);
}

// The frame keeps every variable it placed: a second parameter of a name
// already in it, the result's included, is refused before it is placed.
TEST(FunctionNative, ARepeatedParameterNameIsRefused) {
    struct Repeated final : FunctionNative {
        Repeated(const char* first, const char* second) : FunctionNative("rep", lintType, false) {
            addParameter(first, lintType, varInput);
            // Differs from the first parameter in type and direction, so the refusal shown below
            // depends on the name alone.
            addParameter(second, intType, varOutput);
        }
        void execute(Stackmachine&, const SourceRange&) override {}
    };
    EXPECT_EQ(semanticErrorText([] { Repeated("a", "a"); }), semanticError("Multiple declarations of 'a' in scope."));
    EXPECT_EQ(semanticErrorText([] { Repeated("a", "rep"); }),
              semanticError("Multiple declarations of 'rep' in scope."));
    Repeated fine("a", "b");
    // Three, because the result counts as a parameter beside a and b.
    EXPECT_EQ(fine.parameters().size(), 3u);
    EXPECT_EQ(fine.frame()->variables().size(), 3u);
}

TEST(SectionNatives, RegisteredInOrderAndCompiled) {
    std::vector<FunctionNative*> natives;
    registerSectionFunctions(natives);
    ASSERT_EQ(natives.size(), 3u);
    EXPECT_EQ(natives[0]->name, "currentldt");
    EXPECT_EQ(natives[1]->name, "section");
    EXPECT_EQ(natives[2]->name, "sections");
    for (FunctionNative* n : natives)
        EXPECT_EQ(n->references(), 0u);
    // The listing of a call without parameters and a void result.
    int alive = 0;
    // Has neither parameters nor a result value, so the call reserves zero words, which the
    // listing shows as SpAdd 0.
    struct Void final : FunctionNative {
        explicit Void(int* a) : FunctionNative("tick", voidType, false), alive(a) { ++*alive; }
        ~Void() override { --*alive; }
        void execute(Stackmachine&, const SourceRange&) override {}
        int* alive;
    };
    auto* tick = new Void(&alive);
    tick->referenceAdd();
    AParamList none;
    EXPECT_EQ(compileCallOf(*tick, none).code.toString(), "SpAdd 0\nCallNative tick\n");
    tick->referenceRelease();
    EXPECT_EQ(alive, 0);
    // Named and positional calls give the same stack layout.
    AParamList named;
    // Given in reverse order on purpose: hi = 5 comes first, yet the listing must equal that of
    // the positional call (1, 5).
    named.addFormalInput("hi", constant(5, ulintType).value, ulintType, Code());
    named.addFormalInput("lo", constant(1, ulintType).value, ulintType, Code());
    auto byPosition = positional({constant(1, ulintType), constant(5, ulintType)});
    // Keeps this native alive while call instructions compiled below come and go; without it, the
    // first temporary listing would release the last reference.
    natives[2]->referenceAdd();
    EXPECT_EQ(compileCallOf(*natives[2], named).code.toString(),
              compileCallOf(*natives[2], *byPosition).code.toString());
    // A signed INT does not convert to ULINT; a literal does.
    auto signedArg = positional({constant(7, intType)});
    EXPECT_EQ(callError(*natives[1], *signedArg),
              semanticError("Invalid implicit conversion from type 'int' to 'ulint'."));
    // The natives start with no references, so adding and releasing one destroys the first two.
    // The third still has the hold taken above and goes with the release after the loop.
    for (FunctionNative* n : natives) {
        n->referenceAdd();
        n->referenceRelease();
    }
    natives[2]->referenceRelease();
}

TEST(SectionNatives, SetTheMachinesRangeAndTellTheTime) {
    std::vector<FunctionNative*> natives;
    registerSectionFunctions(natives);
    for (FunctionNative* n : natives)
        n->referenceAdd();
    // Compiles a positional call of the native at the given index. The arguments have the literal
    // type, which converts to ULINT where a plain INT would be refused.
    auto call = [&](size_t which, std::vector<int64_t> args) {
        std::vector<Arg> list;
        for (int64_t a : args)
            list.push_back(constant(a, integerLiteralType));
        auto l = args.empty() ? std::make_unique<AParamList>() : positional(list);
        return compileCallOf(*natives[which], *l).code;
    };
    struct RangeCase {
        const char* what;
        std::vector<Code> calls;
        std::string error;
        // The range expected after the run, also after an error: a refused call leaves the earlier
        // range, so section(2) after sections(1, 5) still ends with 1 and 5.
        uint64_t lo, hi;
    };
    const std::vector<RangeCase> cases = {
        {"sections(1, 5)", {call(2, {1, 5})}, "", 1, 5},
        {"section() is [0, 0]", {call(1, {})}, "", 0, 0},
        {"section(0) after a restart", {call(1, {0})}, "", 0, 0},
        {"sections(1, 5) after section(5)", {call(1, {5}), call(2, {1, 5})}, "", 1, 5},
        {"sections(3, 2)", {call(2, {3, 2})}, atCall + "Invalid range of sections (3..2)", 0, 0},
        {"section(2) after sections(1, 5)",
         {call(2, {1, 5}), call(1, {2})},
         atCall + "Upper limit of section must rise monotonic, but drops from 5 to 2",
         1,
         5},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new machine for each case, so that no upper limit carries over from the case before.
        TestProgram p;
        Code code;
        for (const Code& piece : c.calls)
            code = joinCode(code, piece);
        EXPECT_EQ(p.run(code), c.error);
        EXPECT_EQ(p.machine.sectionLo(), c.lo);
        EXPECT_EQ(p.machine.sectionHi(), c.hi);
    }

    TestProgram p;
    // Clock readings on both sides of the run bound the result, so the test needs no fixed time.
    const int64_t before = std::time(nullptr);
    ASSERT_EQ(p.run(joinCode(call(0, {}), call(0, {}))), "");
    const int64_t after = std::time(nullptr);
    std::vector<uint64_t> stack = p.stack();
    ASSERT_EQ(stack.size(), 2u);
    for (uint64_t w : stack) {
        const int64_t ns = int64_t(w);
        // The value is in nanoseconds but has a resolution of whole seconds, so it must divide
        // evenly by 1000000000.
        EXPECT_EQ(ns % 1000000000, 0);
        EXPECT_GE(ns / 1000000000, before);
        EXPECT_LE(ns / 1000000000, after);
    }
    EXPECT_EQ(natives[0]->resultType(*std::make_unique<AParamList>()), ldtType);
    // The cases and the machine still hold call instructions at this point; the natives they refer
    // to go when those are destroyed at the end of the test.
    for (FunctionNative* n : natives)
        n->referenceRelease();
}
