// The machine's execution form against item-by-item stepping: programs
// full of the fused sequences run in turns of every size, and after each
// turn pc, sp, fp and memory agree (the words the steps leave above the
// stack top included); errors inside fused sequences come with the same
// message, location, pc and step count.
#include "VmTestSupport.h"

#include "vm/StackmachineInterpreter.h"
#include "vm/cmd/Arith.h"
#include "vm/cmd/Cast.h"
#include "vm/cmd/Compare.h"
#include "vm/cmd/Const.h"
#include "vm/cmd/Control.h"
#include "vm/cmd/Memory.h"
#include "vm/cmd/Range.h"

using namespace KwKestoTest;

namespace {

// Statics: 1 i, 2 acc, 3 result of the call, 9 k (DINT), 10..19 an array.
constexpr int64_t varIndex = 1, varAcc = 2, varOut = 3, varK = 9, array = 10;

// value array[word at index, DINT] := value, as compiled: the element's
// address from the converted index, checked (the store at line).
void storeElement(ProgramBuilder& p, int64_t base, int64_t index, int line) {
    p.add<CmdConstLint>(base);
    loadGlobal(p, index);
    p.add<CmdCastDintLint>();
    p.addAt<CmdAssertRangeLint>(line, 0, 9);
    p.add<CmdConstLint>(0);
    p.add<CmdSubLint>();
    p.add<CmdConstLint>(1);
    p.add<CmdMulLint>();
    p.add<CmdAddLint>();
    p.addAt<CmdSt>(line + 1, 1);
}

// i := i + step (the counter's update as compiled).
void increment(ProgramBuilder& p, int64_t step) {
    loadGlobal(p, varIndex);
    p.add<CmdConstLiti>(step);
    p.add<CmdCastLitiLint>();
    p.add<CmdAddLint>();
    storeGlobal(p, varIndex);
}

// A loop of n turns over the statics and the array, then a call of a
// subroutine that reads its parameter through fp and stores a result; the
// subroutine's body is given by sub.
CodeLinked loopAndCall(int64_t n, const std::function<void(ProgramBuilder&)>& sub = {}) {
    ProgramBuilder p;
    Label* loop = p.label();
    Label* test = p.label();
    Label* entry = p.label();
    Label* small = p.label();
    p.add<CmdConstLiti>(0);
    p.add<CmdCastLitiLint>();
    storeGlobal(p, varIndex);
    p.add<CmdConstLint>(0);
    storeGlobal(p, varAcc);
    p.add<CmdJump>(test);
    p.place(loop);
    // acc := acc + (i * i) MOD 7
    loadGlobal(p, varAcc);
    loadGlobal(p, varIndex);
    loadGlobal(p, varIndex);
    p.add<CmdMulLint>();
    p.add<CmdConstLiti>(7);
    p.add<CmdCastLitiLint>();
    p.add<CmdModLint>();
    p.add<CmdAddLint>();
    storeGlobal(p, varAcc);
    // array[i MOD 10] := acc, through a checked index
    loadGlobal(p, varAcc);
    p.add<CmdConstLint>(array);
    loadGlobal(p, varIndex);
    p.add<CmdConstLint>(10);
    p.add<CmdModLint>();
    p.addAt<CmdAssertRangeLint>(20, 0, 9);
    p.add<CmdConstLint>(0);
    p.add<CmdSubLint>();
    p.add<CmdConstLint>(1);
    p.add<CmdMulLint>();
    p.add<CmdAddLint>();
    p.add<CmdSt>(1);
    p.add<CmdSpAdd>(0);
    // k := DINT(i MOD 7); array[k] := i
    loadGlobal(p, varIndex);
    p.add<CmdConstLint>(7);
    p.add<CmdModLint>();
    p.add<CmdCastLintDint>();
    storeGlobal(p, varK);
    loadGlobal(p, varIndex);
    storeElement(p, array, varK, 21);
    increment(p, 1);
    p.place(test);
    loadGlobal(p, varIndex);
    p.add<CmdConstLiti>(n);
    p.add<CmdCastLitiLint>();
    p.add<CmdBranchLtEqLint>(loop);
    // A DINT counter down to 0 (word 7): its update and end test as compiled.
    p.add<CmdConstLiti>(3);
    p.add<CmdCastLitiDint>();
    storeGlobal(p, 7);
    Label* down = p.label();
    p.place(down);
    loadGlobal(p, 7);
    p.add<CmdConstLiti>(-1);
    p.add<CmdCastLitiDint>();
    p.add<CmdAddDint>();
    storeGlobal(p, 7);
    loadGlobal(p, 7);
    p.add<CmdConstLiti>(0);
    p.add<CmdCastLitiDint>();
    p.add<CmdBranchGtEqDint>(down);
    // Element addresses from converted indexes: word 4 := 3 + DINT i and
    // word 4 := word 4 + DINT (LINT i).
    p.add<CmdConstLint>(3);
    loadGlobal(p, varIndex);
    p.add<CmdCastDintLint>();
    p.add<CmdAddLint>();
    storeGlobal(p, 4);
    loadGlobal(p, 4);
    loadGlobal(p, varIndex);
    p.add<CmdCastLintDint>();
    p.add<CmdCastDintLint>();
    p.add<CmdAddLint>();
    storeGlobal(p, 4);
    // word 4 := array[i MOD 10]
    p.add<CmdConstLint>(array);
    loadGlobal(p, varIndex);
    p.add<CmdConstLint>(10);
    p.add<CmdModLint>();
    p.add<CmdAssertRangeLint>(0, 9);
    p.add<CmdAddLint>();
    p.add<CmdLd>(1);
    storeGlobal(p, 4);
    // result := sub(i); the parameter lies below the frame
    loadGlobal(p, varIndex);
    p.add<CmdJumpSub>(entry);
    p.add<CmdSpAdd>(-1);
    // A method call through an object's table: object at 5, its table at 6,
    // the entry in the table's third word; the method gets the object and i.
    Label* method = p.label();
    p.add<CmdConstLabel>(method);
    storeGlobal(p, 8);
    p.add<CmdConstLint>(6);
    storeGlobal(p, 5);
    p.add<CmdConstLint>(0);
    loadGlobal(p, varIndex);
    p.add<CmdConstLint>(5);
    p.add<CmdCopy>(-1, 1);
    p.add<CmdDup>(1);
    p.add<CmdLd>(1);
    p.add<CmdConstLint>(2);
    p.add<CmdAddLint>();
    p.add<CmdLd>(1);
    p.add<CmdJumpSubInd>();
    p.add<CmdSpAdd>(-1);
    p.add<CmdSpAdd>(-1);
    p.add<CmdCopyTo>(-1, -3, 1);
    p.add<CmdSpAdd>(-2);
    storeGlobal(p, 4);
    p.add<CmdHalt>();
    // The method: its result (below i) := i * 10 + the object's table word;
    // then a local := result - 1 and a jump on it.
    p.place(method);
    frameAddress(p, -2);
    p.add<CmdLd>(1);
    p.add<CmdConstLiti>(10);
    p.add<CmdCastLitiLint>();
    p.add<CmdMulLint>();
    frameAddress(p, -1);
    p.add<CmdLd>(1);
    p.add<CmdLd>(1);
    p.add<CmdAddLint>();
    frameAddress(p, -3);
    p.add<CmdSt>(1);
    frameAddress(p, -3);
    p.add<CmdLd>(1);
    p.add<CmdConstLint>(1);
    p.add<CmdSubLint>();
    frameAddress(p, 3);
    p.add<CmdSt>(1);
    frameAddress(p, 3);
    p.add<CmdLd>(1);
    p.add<CmdConstLint>(0);
    p.add<CmdGtLint>();
    p.add<CmdBranchFalse>(method);
    p.add<CmdReturn>();
    p.place(entry);
    p.add<CmdSpAdd>(0);
    if (sub)
        sub(p);
    frameAddress(p, -1);
    p.add<CmdLd>(1);
    p.add<CmdConstLiti>(3);
    p.add<CmdCastLitiLint>();
    p.add<CmdLtLint>();
    p.add<CmdBranchTrue>(small);
    frameAddress(p, -1);
    p.add<CmdLd>(1);
    p.add<CmdDup>(1);
    p.add<CmdAddLint>();
    storeGlobal(p, varOut);
    p.place(small);
    p.add<CmdReturn>();
    return p.link();
}

struct TurnRun {
    // One line per turn: pc, sp, fp and the statics (with record; else only
    // the last one).
    std::vector<std::string> turns;
    size_t count = 0;
    std::string error;
    int64_t errorPc = -1;
};

std::string stateOf(Stackmachine& m) {
    std::string s = std::to_string(m.pcGet()) + ' ' + std::to_string(m.spGet()) + ' ' + std::to_string(m.fpGet());
    for (int64_t a = 1; a < array + 10; ++a)
        s += ' ' + std::to_string(m.load<st::S64>(a));
    // The words at and above the stack top keep what the steps left there.
    s += " |";
    for (int64_t a = Stackmachine::stackBaseAddress; a < Stackmachine::stackBaseAddress + 8; ++a)
        s += ' ' + std::to_string(m.load<st::S64>(a));
    return s;
}

// Turns of at most turnSteps steps until the program halts: item by item
// through step, or through the execution form as the controller runs it.
TurnRun runInTurns(const CodeLinked& code, int64_t turnSteps, bool fast, bool record = true) {
    StackmachineInterpreter m(nullptr);
    m.load(code);
    TurnRun run;
    try {
        while (m.isRunning() && run.count < 1000000) {
            int64_t steps = 0;
            do {
                if (fast)
                    steps += m.stepTurn(turnSteps - steps, ~uint64_t(0));
                else {
                    m.step();
                    ++steps;
                }
            } while (steps < turnSteps && m.isRunning());
            if (record || run.turns.empty())
                run.turns.push_back({});
            run.turns.back() = stateOf(m) + " / " + std::to_string(steps);
            ++run.count;
        }
    } catch (const ExceptionRuntime& e) {
        run.error = e.what();
        run.errorPc = m.pcGet();
        run.turns.push_back(stateOf(m));
        ++run.count;
    }
    return run;
}

void expectSameRuns(const CodeLinked& code, const std::string& error = "") {
    for (int64_t turnSteps : {1, 2, 3, 4, 5, 7, 11, 128}) {
        SCOPED_TRACE("turns of " + std::to_string(turnSteps));
        const TurnRun slow = runInTurns(code, turnSteps, false);
        const TurnRun fast = runInTurns(code, turnSteps, true);
        EXPECT_EQ(fast.error, slow.error);
        EXPECT_EQ(fast.errorPc, slow.errorPc);
        EXPECT_EQ(fast.turns, slow.turns);
        EXPECT_EQ(slow.error, error);
    }
}

} // namespace

TEST(ExecForm, TurnsOfEverySizeMatchSteppingItemByItem) {
    expectSameRuns(loopAndCall(40));
    expectSameRuns(loopAndCall(1));
}

// A run does not stop at the halt: it goes on into the subroutine, whose
// return finds no frame.
TEST(ExecForm, RunMatchesStepping) {
    const CodeLinked code = loopAndCall(25);
    StackmachineInterpreter fast(nullptr), slow(nullptr);
    fast.load(code);
    slow.load(code);
    const std::string fastError = runtimeErrorText([&] { fast.run(); });
    const std::string slowError = runtimeErrorText([&] {
        while (slow.pcGet() < static_cast<int64_t>(code.size()))
            slow.step();
    });
    EXPECT_EQ(slowError, "?: NULL-Pointer Exception");
    EXPECT_EQ(fastError, slowError);
    EXPECT_EQ(stateOf(fast), stateOf(slow));
}

// Errors raised inside fused sequences: each case is the loop with one
// statement at the start of the subroutine that fails.
TEST(ExecForm, ErrorsInsideFusedSequencesMatchSteppingItemByItem) {
    struct Case {
        const char* name;
        std::function<void(ProgramBuilder&)> sub;
        std::string error;
    };
    const std::vector<Case> cases = {
        // The word at a constant address beyond the block.
        {"constant address",
         [](ProgramBuilder& p) {
             p.addAt<CmdConstLint>(30, Stackmachine::blockWords);
             p.addAt<CmdLd>(31, 1);
             p.add<CmdSpAdd>(-1);
         },
         "t.zel: 31.1-31.5: Memory access out of range (address 2097152)"},
        // A store through a frame word far below the block.
        {"frame address",
         [](ProgramBuilder& p) {
             p.add<CmdConstLint>(1);
             p.add<CmdFp>();
             p.add<CmdConstLint>(-Stackmachine::blockWords);
             p.add<CmdAddLint>();
             p.addAt<CmdSt>(32, 1);
         },
         "t.zel: 32.1-32.5: Memory access out of range (address -1048575)"},
        // A divisor read from memory that is zero.
        {"zero divisor",
         [](ProgramBuilder& p) {
             p.add<CmdConstLint>(5);
             p.add<CmdConstLint>(array + 9);
             p.add<CmdLd>(1);
             p.add<CmdConstLint>(varOut);
             p.add<CmdLd>(1);
             p.add<CmdMulLint>();
             p.addAt<CmdDivLint>(33);
             p.add<CmdSpAdd>(-1);
         },
         "t.zel: 33.1-33.5: Division by zero"},
        // An index outside its range.
        {"range",
         [](ProgramBuilder& p) {
             p.add<CmdConstLint>(varIndex);
             p.add<CmdLd>(1);
             p.addAt<CmdAssertRangeLint>(34, 0, 9);
             p.add<CmdSpAdd>(-1);
         },
         "t.zel: 34.1-34.5: Out of bounds. 41 exceeds range 0..9."},
        // A stored element's index outside its range.
        {"stored element's range",
         [](ProgramBuilder& p) {
             p.add<CmdConstLint>(1);
             storeElement(p, array, varIndex, 36);
         },
         "t.zel: 36.1-36.5: Out of bounds. 41 exceeds range 0..9."},
        // A stored element's address beyond the block.
        {"stored element's address",
         [](ProgramBuilder& p) {
             p.add<CmdConstLint>(1);
             storeElement(p, Stackmachine::blockWords, varK, 38);
         },
         "t.zel: 39.1-39.5: Memory access out of range (address 2097157)"},
        // A return address that is not part of the code.
        {"return address",
         [](ProgramBuilder& p) {
             p.add<CmdConstLint>(1000);
             p.add<CmdFp>();
             p.add<CmdConstLint>(2);
             p.add<CmdAddLint>();
             p.add<CmdSt>(1);
             p.addAt<CmdReturn>(35);
         },
         "?: Program counter out of range (1000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameRuns(loopAndCall(40, c.sub), c.error);
    }
}

TEST(ExecForm, EndlessRecursionStopsWithTheStackError) {
    ProgramBuilder p;
    Label* entry = p.label();
    p.add<CmdJumpSub>(entry);
    p.add<CmdHalt>();
    p.place(entry);
    p.add<CmdConstDint>(1);
    p.addAt<CmdJumpSub>(40, entry);
    p.add<CmdReturn>();
    for (int64_t turnSteps : {3, 128}) {
        const TurnRun slow = runInTurns(p.link(), turnSteps, false, false);
        const TurnRun fast = runInTurns(p.link(), turnSteps, true, false);
        EXPECT_EQ(slow.error, "t.zel: 40.1-40.5: Stack overflow");
        EXPECT_EQ(fast.error, slow.error);
        EXPECT_EQ(fast.errorPc, slow.errorPc);
        EXPECT_EQ(fast.count, slow.count);
        EXPECT_EQ(fast.turns, slow.turns);
    }
}
