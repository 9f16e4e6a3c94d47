/*
 * Exercises the stack machine at its edges: word layout, address ranges, stack limits, signals,
 * sections, resource handles, and the exact texts of errors and traces. Many tests call the
 * machine directly, while others build a small program, link it, load it and then step or run it.
 * Errors raised by direct calls begin with "?", whereas those raised inside an instruction under
 * StackmachineInterpreter carry that instruction's source range. Log captures are opened before
 * the actions whose lines they compare, so their position decides which lines are expected. The
 * last test covers StackmachineEvaluator, which accepts accesses to its own stack and refuses the
 * rest tried here.
 */
#include "VmTestSupport.h"

#include <cstring>
#include <stdexcept>

#include "vm/StackmachineEvaluator.h"
#include "vm/StackmachineInterpreter.h"
#include "vm/cmd/Const.h"
#include "vm/cmd/Control.h"
#include "vm/cmd/Gcode.h"
#include "vm/cmd/Memory.h"

using namespace KwKestoTest;

namespace {

// The first stack word, 0x100000 or 1048576. An empty stack has sp here, and sp points at the next
// free word, so the first push lands at this address. Static words lie below it, and the block
// ends before 0x200000.
constexpr int64_t base = Stackmachine::stackBaseAddress;

// Gives the raw bits of a double, so that a memory word can be compared exactly, without numeric
// conversion.
uint64_t bitsOf(double v) { return std::bit_cast<uint64_t>(v); }

} // namespace

TEST(Stackmachine, FreshAndRestartedState) {
    Stackmachine m;
    // Used before and after the restart, so both states are held to the same list.
    auto expectFresh = [&] {
        EXPECT_EQ(m.pcGet(), 0);
        EXPECT_EQ(m.spGet(), 1048576);
        EXPECT_EQ(m.fpGet(), 1048576);
        EXPECT_TRUE(m.isRunning());
        EXPECT_FALSE(m.isBlocked());
        EXPECT_EQ(m.sectionLo(), 0u);
        EXPECT_EQ(m.sectionHi(), 0u);
        for (uint32_t i = 0; i < 16; ++i)
            EXPECT_EQ(m.signalCount(i), 1);
    };
    expectFresh();
    // Static memory and the enable mask are changed along with the rest, but they are the two
    // things a restart keeps, as the last two checks show.
    m.store<st::S64>(5, 77);
    m.push<st::S64>(1);
    m.wait(2);
    m.sectionsSet(1, 3);
    m.enableSet(0x5);
    m.halt();
    m.restart();
    expectFresh();
    EXPECT_EQ(m.load<st::S64>(5), 77);
    EXPECT_EQ(m.enableGet(), 0x5u);
}

TEST(Stackmachine, NarrowValuesFillTheirWholeWord) {
    Stackmachine m;
    struct Case {
        const char* name;
        std::function<void()> push;
        // The full 64-bit word expected in memory: signed values are sign-extended, unsigned ones
        // zero-extended, and an F32 has its bits in the low half. S16 -32768 becomes
        // 0xFFFFFFFFFFFF8000, and 1.5f becomes 0x3FC00000.
        uint64_t word;
        std::function<bool()> popBack;
    } cases[] = {
        {"S32", [&] { m.push<st::S32>(-1); }, ~uint64_t(0), [&] { return m.pop<st::S32>() == -1; }},
        {"S8", [&] { m.push<st::S8>(-2); }, ~uint64_t(1), [&] { return m.pop<st::S8>() == -2; }},
        {"S16", [&] { m.push<st::S16>(-32768); }, 0xFFFFFFFFFFFF8000u, [&] { return m.pop<st::S16>() == -32768; }},
        {"U32", [&] { m.push<st::U32>(0xFFFFFFFFu); }, 0xFFFFFFFFu, [&] { return m.pop<st::U32>() == 0xFFFFFFFFu; }},
        {"U16", [&] { m.push<st::U16>(0xFFFF); }, 0xFFFFu, [&] { return m.pop<st::U16>() == 0xFFFF; }},
        {"U8", [&] { m.push<st::U8>(0x80); }, 0x80u, [&] { return m.pop<st::U8>() == 0x80; }},
        {"U1", [&] { m.push<st::U1>(1); }, 1u, [&] { return m.pop<st::U1>() == 1; }},
        {"F32", [&] { m.push<st::F32>(1.5f); }, 0x3FC00000u, [&] { return m.pop<st::F32>() == 1.5f; }},
        {"F64", [&] { m.push<st::F64>(-2.25); }, bitsOf(-2.25), [&] { return m.pop<st::F64>() == -2.25; }},
        {"U64", [&] { m.push<st::U64>(~uint64_t(0)); }, ~uint64_t(0), [&] { return m.pop<st::U64>() == ~uint64_t(0); }},
        {"Addr", [&] { m.push<st::Addr>(0x80000001); }, 0x80000001u, [&] { return m.pop<st::Addr>() == 0x80000001; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this pattern a push that writes just its own width could pass unnoticed: on a
        // little-endian host a four-byte write of S32 -1 would leave 0xA5A5A5A5FFFFFFFF in place
        // of all ones.
        m.store<st::U64>(base, 0xA5A5A5A5A5A5A5A5u); // stale content of the word
        c.push();
        EXPECT_EQ(m.load<st::U64>(base), c.word);
        // The pop also brings sp back to base, where the next case expects to push.
        EXPECT_TRUE(c.popBack());
        EXPECT_EQ(m.spGet(), base);
    }
    // A read takes only its width: U1 keeps the byte as it is.
    m.push<st::U64>(0x1234502);
    // The low byte of 0x1234502 is 2, and U1 does not reduce it to 0 or 1.
    EXPECT_EQ(m.pop<st::U1>(), 2);
    m.push<st::U64>(0x18000);
    // The low 16 bits of 0x18000 are 0x8000, which read as signed give -32768; the higher bit is
    // ignored.
    EXPECT_EQ(m.pop<st::S16>(), -32768);
}

TEST(Stackmachine, AddressMappingAndItsBounds) {
    Stackmachine m;
    uint64_t shared[8] = {};
    PredefinedTypes types;
    MemoryShared area;
    Variable r1(&area, 3, "r1", lrealType, varRParameter, accessNone);
    Variable r2(&area, 7, "r2", lrealType, varRParameter, accessNone);
    std::vector<Variable*> ptrs{&r1, &r2};
    // Until shared memory is attached, even its first address is out of range.
    EXPECT_EQ(runtimeErrorText([&] { m.load<st::U64>(0x80000000); }), "?: Memory access out of range (address 2147483648)");
    // Maps the eight words at 0x80000000 to 0x80000007. A variable's address is that start plus
    // its offset, so r2 with offset 7 gets 0x80000007.
    m.attachSharedMemory(shared, 8, ptrs);
    EXPECT_EQ(m.sharedAddresses().at("r2"), 0x80000007u);

    m.store<st::F64>(0x80000003, 2.5);
    EXPECT_EQ(shared[3], bitsOf(2.5));
    // 0x1FFFFF is the last word of the machine's own block and still valid; the first case below
    // tries the word after it.
    m.store<st::U64>(0x1FFFFF, 9);
    EXPECT_EQ(m.load<st::U64>(0x1FFFFF), 9u);
    // The arguments are target, source and number of words, and the two ends may lie in different
    // memory areas.
    m.copy(0x80000007, 0x1FFFFF, 1);
    EXPECT_EQ(shared[7], 9u);

    // For a copy that runs out of its area, the error names the first word outside, not the start:
    // three words from 0x1FFFFE reach 0x200000, which is 2097152. A negative count is refused with
    // the start address itself.
    struct Case {
        const char* name;
        std::function<void()> access;
        const char* text;
    } cases[] = {
        {"past the block", [&] { m.load<st::U64>(0x200000); }, "?: Memory access out of range (address 2097152)"},
        {"negative", [&] { m.store<st::U64>(-1, 0); }, "?: Memory access out of range (address -1)"},
        {"between blocks", [&] { m.load<st::U64>(0x7FFFFFFF); }, "?: Memory access out of range (address 2147483647)"},
        {"past shared", [&] { m.load<st::U64>(0x80000008); }, "?: Memory access out of range (address 2147483656)"},
        {"copy runs past the block", [&] { m.copy(base, 0x1FFFFE, 3); }, "?: Memory access out of range (address 2097152)"},
        {"copy runs past shared", [&] { m.copy(0x80000006, base, 3); }, "?: Memory access out of range (address 2147483656)"},
        {"negative count", [&] { m.copy(base, base, -1); }, "?: Memory access out of range (address 1048576)"},
        {"far address", [&] { m.load<st::U64>(INT64_MIN); }, "?: Memory access out of range (address -9223372036854775808)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runtimeErrorText(c.access), c.text);
    }
}

TEST(Stackmachine, StackBounds) {
    Stackmachine m;
    // Leaves exactly one free word, so the next push fits and the one after it does not.
    m.spAdd(Stackmachine::blockWords - base - 1);
    m.push<st::S64>(1);
    // sp may equal blockWords, which means a full stack; it is then one past the last valid word.
    EXPECT_EQ(m.spGet(), Stackmachine::blockWords);
    EXPECT_EQ(runtimeErrorText([&] { m.push<st::S64>(2); }), "?: Stack overflow");
    EXPECT_EQ(runtimeErrorText([&] { m.spAdd(1); }), "?: Stack overflow");
    EXPECT_EQ(runtimeErrorText([&] { m.stackCheck(1); }), "?: Stack overflow");
    // The refused calls above changed nothing: sp is still at the limit and the top is still 1.
    EXPECT_EQ(m.pop<st::S64>(), 1);
    // sp may be set below the stack's base, down to 0. From there a pop would read address -1, so
    // it fails as a memory access and not as a stack error.
    m.spSet(0);
    EXPECT_EQ(runtimeErrorText([&] { m.pop<st::S64>(); }), "?: Memory access out of range (address -1)");
    EXPECT_EQ(runtimeErrorText([&] { m.spAdd(-1); }), "?: Memory access out of range (address -1)");
    // Setting sp beyond the limit reports an address, unlike push and spAdd, which report a stack
    // overflow.
    EXPECT_EQ(runtimeErrorText([&] { m.spSet(Stackmachine::blockWords + 1); }),
              "?: Memory access out of range (address 2097153)");
}

TEST(Stackmachine, StepStampsErrorsWithTheExecutingInstruction) {
    // Each throwing item has its own source line, so the line in an error shows which item was
    // blamed.
    ProgramBuilder p;
    p.addAt<CmdConstDint>(2, 1);
    p.addAt<TestThrow>(4, [] { runtimeAssert(0, "Division by zero"); });
    p.addAt<TestThrow>(5, [] { throw ExceptionRuntime("Own place", rangeAt(40)); });
    p.addAt<TestThrow>(6, [] { throw std::runtime_error("other"); });
    p.addAt<TestThrow>(7, [] { semanticAssert(0, "not stamped"); });
    p.addAt<CmdJumpSubInd>(8);
    StackmachineInterpreter m(nullptr);
    m.load(p.link());
    m.step();
    EXPECT_EQ(runtimeErrorText([&] { m.step(); }), "t.zel: 4.1-4.5: Division by zero");
    // pc has moved on before the instruction runs, so after an error the next step goes on with
    // the following item. The steps below rely on this.
    EXPECT_EQ(m.pcGet(), 2);
    EXPECT_EQ(runtimeErrorText([&] { m.step(); }), "t.zel: 40.1-40.5: Own place");
    EXPECT_THROW(m.step(), std::runtime_error);
    try {
        m.step();
        FAIL();
    } catch (const ExceptionSemantic& e) {
        // Stamping applies to runtime errors; a semantic error passes through with its unknown
        // place.
        EXPECT_STREQ(e.what(), "?: not stamped");
    }
    // A popped target outside the code is refused at the next step; there is
    // no item before pc to locate it at.
    m.push<st::Addr>(1000);
    // The jump itself succeeds and just sets pc to 1000, since the range is checked when the next
    // item is fetched.
    m.step();
    EXPECT_EQ(runtimeErrorText([&] { m.step(); }), "?: Program counter out of range (1000)");
    m.pcSet(-3);
    EXPECT_EQ(runtimeErrorText([&] { m.run(); }), "?: Program counter out of range (-3)");
    Stackmachine empty;
    // With no code loaded even pc 0 is outside.
    EXPECT_EQ(runtimeErrorText([&] { empty.step(); }), "?: Program counter out of range (0)");
}

TEST(Stackmachine, SignalsBlockAndUnblock) {
    // Opened before the machine is made, because construction already writes the first expected
    // line.
    LogCapture log({logDebugSema});
    Stackmachine m;
    m.wait(0);
    m.wait(0);
    // The count starts at 1, so two waits take it to 0 and then to -1.
    EXPECT_EQ(m.signalCount(0), -1);
    EXPECT_TRUE(m.isBlocked());
    m.signal(0);
    // Back at 0 is not enough: the machine stays blocked until the second signal brings the count
    // to 1.
    EXPECT_TRUE(m.isBlocked());
    m.signal(0);
    EXPECT_FALSE(m.isBlocked());

    // Clears bit 3 alone, so wait and signal on number 3 are logged as suppressed and leave its
    // count at 1.
    m.enableSet(~uint64_t(8));
    m.wait(3);
    m.signal(3);
    EXPECT_EQ(m.signalCount(3), 1);
    EXPECT_FALSE(m.isBlocked());
    m.signalReset();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[debugSema] reset", // construction restarts the machine
                               "[debugSema] wait 0 newval=0", "[debugSema] wait 0 newval=-1",
                               "[debugSema] signal 0 newval=0", "[debugSema] signal 0 newval=1",
                               "[debugSema] enableSet fffffffffffffff7", "[debugSema] wait 3 suppressed",
                               "[debugSema] signal 3 suppressed", "[debugSema] reset"}));
    // Signal numbers run from 0 to 15, so 16 is the first one refused.
    EXPECT_EQ(runtimeErrorText([&] { m.wait(16); }), "?: Invalid signal number 16");
    EXPECT_EQ(runtimeErrorText([&] { m.signal(99); }), "?: Invalid signal number 99");
}

TEST(Stackmachine, Sections) {
    Stackmachine m;
    EXPECT_EQ(runtimeErrorText([&] { m.sectionsSet(2, 1); }), "?: Invalid range of sections (2..1)");
    m.sectionsSet(1, 5);
    // The upper limit may stay or rise but not drop, while the lower one may go down. After 1..5,
    // a change to 0..4 fails and 0..5 is accepted.
    EXPECT_EQ(runtimeErrorText([&] { m.sectionsSet(0, 4); }),
              "?: Upper limit of section must rise monotonic, but drops from 5 to 4");
    m.sectionsSet(0, 5);
    EXPECT_EQ(m.sectionLo(), 0u);
    EXPECT_EQ(m.sectionHi(), 5u);
}

TEST(Stackmachine, StepAndStackOperationTraces) {
    ProgramBuilder p;
    p.addAt<CmdConstDint>(3, 7);
    p.addAt<CmdConstReal>(5, 1.5f);
    p.add<CmdHalt>();
    Stackmachine m;
    m.load(p.link());
    // Opened after load, so the lines compared below come from the run alone.
    LogCapture log({logDebugStackmachine, logDebugStackOp});
    m.run();
    // A step's line is written before the instruction runs and shows pc, sp and fp, the source
    // line, and the word on top of the stack. The push of 7 therefore shows up in the next step's
    // line, and 1069547520 in the last one is 0x3FC00000, the bits of 1.5f. An item without a
    // source place has line -1.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[debugStackmachine] P   0 S100000 F100000 L     3 [                   0         0.000000] ConstDint 7",
                               "[debugStackOp] push S32 7",
                               "[debugStackmachine] P   1 S100001 F100000 L     5 [                   7         0.000000] ConstReal 1",
                               "[debugStackOp] push F32 1.500000",
                               "[debugStackmachine] P   2 S100002 F100000 L    -1 [          1069547520         0.000000] Halt",
                           }));

    LogCapture ops({logDebugStackOp});
    // The set of enabled logs has changed and no run follows, so the machine is told to refresh
    // before the direct calls are traced.
    m.traceRefresh();
    // The trace prints a pushed Addr as unsigned and a popped one as signed, so the same -1
    // appears in two forms.
    m.push<st::Addr>(-1);
    m.pop<st::Addr>();
    m.push<st::U1>(1);
    // The stack keeps no types: a word pushed as U1 may be popped as S8.
    m.pop<st::S8>();
    m.push<st::F64>(-0.5);
    m.copy(base, 1, 2);
    m.spAdd(-1);
    // The run left two constants, so sp was base + 2. The F64 push made it base + 3 and spAdd took
    // it back, so this sets the value sp already has, and it is traced all the same.
    m.spSet(base + 2);
    m.pcSet(5);
    m.fpAdd(3);
    m.fpSet(base);
    EXPECT_EQ(ops.lines(), (std::vector<std::string>{
                               "[debugStackOp] push Addr 18446744073709551615", "[debugStackOp] pop Addr -1",
                               "[debugStackOp] push U1 1", "[debugStackOp] pop S8 1",
                               "[debugStackOp] push F64 -0.500000", "[debugStackOp] copy dst=0x100000 src=0x1 size=2",
                               "[debugStackOp] sp += -1", "[debugStackOp] sp = 1048578", "[debugStackOp] pc = 5",
                               "[debugStackOp] fp += 3", "[debugStackOp] fp = 1048576"}));
}

TEST(Stackmachine, GcodeBlockTraceAndSink) {
    struct Case {
        // A level of -1 means no slash in the trace, 0 gives a bare slash, and 1 or more is
        // printed behind it.
        int32_t level;
        std::vector<std::pair<const char*, double>> words;
        const char* trace;
    } cases[] = {
        {1, {{"g", 1}, {"x", 10}, {"f", 100}}, "[debugGCode] gcodeExecute /1 g=1.00 x=10.00 f=100.00 "},
        {-1, {{"x", 1.5}}, "[debugGCode] gcodeExecute x=1.50 "},
        {0, {{"x", 1.5}}, "[debugGCode] gcodeExecute / x=1.50 "},
        {2, {{"q1", -0.125}}, "[debugGCode] gcodeExecute /2 q1=-0.12 "},
        {-1, {}, "[debugGCode] gcodeExecute "},
    };
    for (const Case& c : cases) {
        GCode block(c.level, rangeAt(1));
        ProgramBuilder p;
        // Values are pushed in the order of the names, so the first name belongs to the deepest
        // word. The names must be complete before the block is handed to the instruction below.
        for (auto [name, value] : c.words) {
            block.names.push_back(name);
            p.add<CmdConstLreal>(value);
        }
        p.addAt<CmdGcode>(12, block);
        p.add<CmdHalt>();
        RecordingSink sink;
        StackmachineInterpreter m(&sink);
        m.load(p.link());
        LogCapture log({logDebugGCode});
        m.run();
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.trace});
        // An ASSERT, because events[2] is read next and must exist.
        ASSERT_EQ(sink.names(), (std::vector<std::string>{"reset", "start", "block", "end"}));
        const SinkEvent& e = sink.events[2];
        EXPECT_EQ(e.level, c.level);
        EXPECT_EQ(e.range.toString(), "t.zel: 12.1-12.5");
        ASSERT_EQ(e.words.size(), c.words.size());
        for (size_t i = 0; i < e.words.size(); ++i) {
            EXPECT_EQ(e.words[i].address, c.words[i].first);
            EXPECT_EQ(e.words[i].value, c.words[i].second);
        }
        // The instruction has taken one value per name off the stack.
        EXPECT_EQ(m.spGet(), base);
    }
}

TEST(Stackmachine, InterpreterHooksRunOncePerRun) {
    ProgramBuilder p;
    p.add<CmdConstBool>(1);
    p.add<CmdHalt>();
    p.add<CmdSpAdd>(-1);
    RecordingSink sink;
    StackmachineInterpreter m(&sink);
    // Creating the interpreter sends nothing to the sink; the first reset comes with load.
    EXPECT_TRUE(sink.events.empty());
    m.load(p.link());
    EXPECT_EQ(sink.names(), std::vector<std::string>{"reset"});
    m.step();
    EXPECT_EQ(sink.names(), (std::vector<std::string>{"reset", "start"}));
    m.step();
    EXPECT_FALSE(m.isRunning());
    // Halt stops the machine with pc already behind it. No end event has been sent yet; that comes
    // with the next step.
    EXPECT_EQ(m.pcGet(), 2);
    EXPECT_EQ(m.spGet(), base + 1);
    m.step();
    EXPECT_EQ(sink.names(), (std::vector<std::string>{"reset", "start", "end"}));
    m.restart();
    // One run gives both start and end, without the extra step needed above, and the unload adds a
    // last reset.
    m.run();
    m.unload();
    EXPECT_EQ(sink.names(), (std::vector<std::string>{"reset", "start", "end", "reset", "start", "end", "reset"}));
    EXPECT_TRUE(m.code().empty());
}

TEST(Stackmachine, JumpToEndAndCurrentLocation) {
    ProgramBuilder p;
    p.addAt<CmdConstLint>(1, 1);
    p.addAt<CmdConstLint>(2, 2);
    p.addAt<CmdHalt>(3);
    Stackmachine m;
    m.load(p.link());
    EXPECT_FALSE(m.currentLocation().valid);
    m.step();
    m.step();
    EXPECT_EQ(m.currentLocation().begin.line, 2u);
    m.fpSet(base + 1);
    // pc is already 2 here, at the final halt. What changes is sp, from base + 2, and fp, from
    // base + 1, which both return to base.
    m.jumpToEnd();
    EXPECT_EQ(m.pcGet(), 2);
    EXPECT_EQ(m.spGet(), base);
    EXPECT_EQ(m.fpGet(), base);
    m.step();
    EXPECT_FALSE(m.isRunning());
}

namespace {

// Counts its living objects in an int of the test, so that a release can be seen from outside.
// That int must outlive the machine, whose destructor may still delete objects.
struct Counted : Stackmachine::Resource {
    explicit Counted(int* live) : live(live) { ++*live; }
    ~Counted() override { --*live; }
    int* live;
};

} // namespace

TEST(Stackmachine, ResourcesAreFoundByCheckedHandles) {
    int live = 0;
    {
        // The inner block ends the machine's life before the last check, which then sees what its
        // destructor released.
        Stackmachine m;
        uint64_t a = m.resourceAdd(std::make_unique<Counted>(&live));
        uint64_t b = m.resourceAdd(std::make_unique<Counted>(&live));
        // 0 is kept free as the handle that refers to nothing, and looking it up gives null.
        EXPECT_NE(a, 0u);
        EXPECT_NE(a, b);
        EXPECT_NE(m.resourceFind(a), nullptr);
        EXPECT_EQ(m.resourceFind(0), nullptr);
        EXPECT_EQ(m.resourceFind(b + 1), nullptr);
        // A handle read back from machine memory after program code changed it.
        m.store<st::Addr>(10, static_cast<int64_t>(a));
        // The program can overwrite a handle kept in its memory, so a lookup must answer null for
        // an unknown number and not use it as a pointer.
        m.store<st::Addr>(10, 0x7FFF1234);
        EXPECT_EQ(m.resourceFind(static_cast<uint64_t>(m.load<st::Addr>(10))), nullptr);
        m.resourceRemove(a);
        // The removed object is gone once the statement ends, and the one behind b still lives.
        // Removing the same handle again gives null.
        EXPECT_EQ(live, 1);
        EXPECT_EQ(m.resourceFind(a), nullptr);
        EXPECT_EQ(m.resourceRemove(a), nullptr);
        // A restart (and so an unload) releases the rest; handles are never reused.
        m.restart();
        EXPECT_EQ(m.resourceCount(), 0u);
        EXPECT_EQ(live, 0);
        // Numbering goes on across restart and unload, so a handle kept from before cannot match a
        // newer resource.
        EXPECT_GT(m.resourceAdd(std::make_unique<Counted>(&live)), b);
        m.unload();
        EXPECT_EQ(live, 0);
        EXPECT_GT(m.resourceAdd(std::make_unique<Counted>(&live)), b);
    }
    EXPECT_EQ(live, 0);
}

TEST(StackmachineEvaluator, RefusesEverythingOutsideItsStack) {
    // Turns on three logs, so that the empty result at the end shows that the evaluator stays
    // silent even when tracing is asked for.
    LogCapture log({logDebugStackmachine, logDebugStackOp, logDebugGCode});
    StackmachineEvaluator m;
    m.push<st::S32>(4);
    // Copying within the stack works, even to a word above sp.
    m.copy(base + 1, base, 1);
    EXPECT_EQ(m.load<st::S32>(base + 1), 4);
    // Static, shared and out-of-range addresses, and the use of fp, give one and the same message,
    // not the range errors of the plain machine. base - 1 is the nearest word below the stack.
    struct Case {
        const char* name;
        std::function<void()> access;
    } cases[] = {
        {"load static", [&] { m.load<st::S64>(5); }},
        {"load null", [&] { m.load<st::S64>(0); }},
        {"store static", [&] { m.store<st::S64>(base - 1, 1); }},
        {"copy from static", [&] { m.copy(base, 1, 1); }},
        {"copy to static", [&] { m.copy(1, base, 1); }},
        {"shared", [&] { m.load<st::F64>(0x80000000); }},
        {"past the block", [&] { m.load<st::F64>(0x200000); }},
        {"fpGet", [&] { m.fpGet(); }},
        {"fpSet", [&] { m.fpSet(base); }},
        {"fpAdd", [&] { m.fpAdd(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runtimeErrorText(c.access), "?: Invalid constant expression");
    }

    ProgramBuilder p;
    p.add<CmdConstDint>(2);
    // Reaches the refused fp through an instruction. The error keeps its unknown place, "?", where
    // StackmachineInterpreter would add a source range.
    p.add<CmdFp>();
    p.add<CmdHalt>();
    m.load(p.link());
    EXPECT_EQ(runtimeErrorText([&] { m.run(); }), "?: Invalid constant expression");
    EXPECT_FALSE(m.traceOn());
    EXPECT_TRUE(log.lines().empty());
}
