/*
 * Drives the controller's loop with a recording kernel and checks the order of steps, state
 * reports, kernel calls and log lines. The usual path is to add a machine, load its code, start
 * it, post the start and then call run, which returns once a stop flag, a posted quit or a
 * critical failure ends it. The kernel's execute hook runs after the machines have had their turn,
 * so tests use it to look at the state between turns, to signal a blocked machine or to post the
 * quit. Reports read "name=state", with 1 after loading, 2 running, 3 finished, 4 failed and 0
 * after a reset.
 */
#include "VmTestSupport.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "vm/Controller.h"
#include "vm/StackmachineInterpreter.h"
#include "vm/cmd/Const.h"
#include "vm/cmd/Control.h"
#include "vm/cmd/Memory.h"

using namespace KwKestoTest;

namespace {

// n - 1 steps that do nothing, then Halt.
CodeLinked straightProgram(int n) {
    // The Halt counts toward n, and the program counter ends behind it, so a finished
    // straightProgram(300) shows 300.
    ProgramBuilder p;
    // Moving sp by 0 leaves the stack alone, so a program of any length needs no stack space for
    // these steps.
    for (int i = 0; i < n - 1; ++i)
        p.add<CmdSpAdd>(0);
    p.add<CmdHalt>();
    return p.link();
}

// The controller gets plain pointers to the machines that the tests hold as local variables, so a
// machine has to stay alive for the whole run.
struct Fixture {
    // The kernel has to be set before run; without one, run returns false at once.
    Fixture() { controller.kernel = &kernel; }
    // Loading must come before starting, since a start on an entry without code has no effect.
    // Each call leaves one report, so a machine set up here begins with "name=1" and "name=2".
    StackmachineEntry* started(Stackmachine& m, const std::string& name, const CodeLinked& code) {
        StackmachineEntry* e = controller.addMachine(&m, name);
        e->load(code);
        e->start();
        return e;
    }
    // Declared before the controller, so it is destroyed after it and the controller's pointer
    // stays valid to the end.
    RecordingKernel kernel;
    Controller controller;
};

} // namespace

// 300 steps are split into 128 + 128 + 44, which takes three turns. A fourth turn finds nothing to
// step, and stopWhenIdle ends the loop there.
TEST(Controller, TurnsOfAtMost128StepsAndOneReport) {
    Fixture f;
    Stackmachine m;
    StackmachineEntry* e = f.started(m, "long", straightProgram(300));
    std::vector<int64_t> pcs;
    std::vector<size_t> reportsSeen;
    // Records the program counter and the number of reports at each execute. The third report is
    // already there at the third call, so a change of state is reported before the execute of the
    // same turn.
    f.kernel.onExecute = [&] {
        pcs.push_back(m.pcGet());
        reportsSeen.push_back(f.kernel.reports.size());
    };
    f.controller.stopWhenIdle = 1;
    f.controller.postStart();
    EXPECT_TRUE(f.controller.run());
    EXPECT_EQ(pcs, (std::vector<int64_t>{128, 256, 300, 300}));
    EXPECT_EQ(f.kernel.reports, (std::vector<std::string>{"long=1", "long=2", "long=3"}));
    EXPECT_EQ(reportsSeen, (std::vector<size_t>{2, 2, 3, 3}));
    EXPECT_EQ(e->state(), StackmachineEntry::stateFinished);
    EXPECT_FALSE(e->changed());
    // The one wait belongs to the fourth turn; the kernel is not made to wait in a turn that
    // stepped a machine.
    EXPECT_EQ(f.kernel.waits, 1);
    EXPECT_EQ(f.kernel.starts, 1);
}

TEST(Controller, RuntimeErrorStopsOnlyItsMachine) {
    Fixture f;
    ProgramBuilder bad;
    bad.addAt<CmdConstLint>(3, 0);
    bad.addAt<CmdLd>(4, 1);
    bad.add<CmdHalt>();
    Stackmachine mBad, mGood;
    StackmachineEntry* eBad = f.started(mBad, "bad", bad.link());
    StackmachineEntry* eGood = f.started(mGood, "good", straightProgram(200));
    f.controller.stopWhenIdle = 1;
    f.controller.postStart();
    LogCapture log({logError});
    EXPECT_TRUE(f.controller.run());
    EXPECT_EQ(eBad->state(), StackmachineEntry::stateError);
    ASSERT_NE(eBad->error(), nullptr);
    EXPECT_STREQ(eBad->error()->what(), "t.zel: 4.1-4.5: NULL-Pointer Exception");
    // The entry keeps the exception with its full type and not just a copy of the base class, so
    // the location survives with the text.
    EXPECT_NE(dynamic_cast<const ExceptionRuntime*>(eBad->error()), nullptr);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[error] bad: t.zel: 4.1-4.5: NULL-Pointer Exception"});
    EXPECT_EQ(eGood->state(), StackmachineEntry::stateFinished);
    EXPECT_EQ(eGood->error(), nullptr);
    // The failure comes before "good=3" because it happens in the first turn, while 200 steps need
    // a second one.
    EXPECT_EQ(f.kernel.reports,
              (std::vector<std::string>{"bad=1", "bad=2", "good=1", "good=2", "bad=4", "good=3"}));
}

// The label lies on the call itself, so the subroutine calls itself and never returns. The
// machine's own stack limit has to stop it, and the error carries the line of the call.
TEST(Controller, DeepRecursionEndsItsMachineNotTheProcess) {
    Fixture f;
    ProgramBuilder p;
    Label* self = p.label();
    p.place(self);
    p.addAt<CmdJumpSub>(2, self);
    p.add<CmdHalt>();
    Stackmachine m;
    StackmachineEntry* e = f.started(m, "deep", p.link());
    f.controller.stopWhenIdle = 1;
    f.controller.postStart();
    EXPECT_TRUE(f.controller.run());
    EXPECT_EQ(e->state(), StackmachineEntry::stateError);
    EXPECT_STREQ(e->error()->what(), "t.zel: 2.1-2.5: Stack overflow");
}

// Both messages are taken in before the first turn. The start still reaches the kernel, but the
// quit wins before a step or an execute takes place. Each post wakes the kernel once, hence two
// wakes.
TEST(Controller, QuitPostedWithStartEndsBeforeAnyStep) {
    Fixture f;
    Stackmachine m;
    f.started(m, "m", straightProgram(5));
    f.controller.postStart();
    f.controller.postQuit();
    EXPECT_EQ(f.kernel.wakes, 2);
    EXPECT_TRUE(f.controller.run());
    EXPECT_EQ(f.kernel.starts, 1);
    EXPECT_EQ(m.pcGet(), 0);
    EXPECT_EQ(f.kernel.executes, 0);
}

// Run has to block on its own thread although a machine is ready, and must not step it before the
// start is posted.
TEST(Controller, WaitsForTheKernelInterfaceUntilAPostWakesIt) {
    Fixture f;
    Stackmachine m;
    StackmachineEntry* e = f.started(m, "m", straightProgram(3));
    f.controller.stopWhenIdle = 1;
    // Written by the loop's thread and read only after the join, which makes the value visible
    // here.
    bool result = false;
    std::thread loop([&] { result = f.controller.run(); });
    // Gives the loop time to reach its wait; one that did not wait would have finished the three
    // steps by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(f.kernel.executes, 0);
    EXPECT_EQ(m.pcGet(), 0);
    f.controller.postStart();
    loop.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(e->state(), StackmachineEntry::stateFinished);
}

// Machine a needs two turns for its 200 steps, 128 and 72. Until it is done, b in section 1 is
// held at program counter 0.
TEST(Controller, SectionsHoldMachinesBackUntilTheOthersReachThem) {
    Fixture f;
    Stackmachine a, b;
    f.started(a, "a", straightProgram(200));
    StackmachineEntry* eb = f.controller.addMachine(&b, "b");
    eb->load(straightProgram(5));
    // Set before the start, so that b is already held back in the first turn.
    b.sectionsSet(1, 1);
    eb->start();
    std::vector<int64_t> pcsOfB;
    f.kernel.onExecute = [&] { pcsOfB.push_back(b.pcGet()); };
    f.controller.stopWhenIdle = 1;
    f.controller.postStart();
    LogCapture log({logDebugController});
    EXPECT_TRUE(f.controller.run());
    // a finishes in the second turn; the limit rises to 1 in that turn and b runs in the third.
    EXPECT_EQ(pcsOfB, (std::vector<int64_t>{0, 0, 5, 5}));
    // The rise of the limit is logged once, not in each turn that follows.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[debugController] SECTION 1"});
    EXPECT_EQ(eb->state(), StackmachineEntry::stateFinished);
}

// A machine whose section lies above the limit does not step, and a turn in
// which nothing stepped and the limit stayed is idle: a loop that stops when
// idle ends there, after the turn that set the limit.
TEST(Controller, AMachineAboveTheLimitIsNoProgress) {
    Fixture f;
    // The kernel allows no section above 1 and the machine sits in section 2, so it can never be
    // let through.
    f.kernel.limit = 1;
    Stackmachine m;
    StackmachineEntry* e = f.controller.addMachine(&m, "m");
    e->load(straightProgram(3));
    m.sectionsSet(2, 2);
    e->start();
    f.controller.stopWhenIdle = 1;
    // A loop that never finds itself idle is ended here, and fails below.
    f.kernel.onExecute = [&] {
        // Ten is well above the two executes that are expected, so the guard does not disturb a
        // loop that stops by itself.
        if (f.kernel.executes == 10)
            f.controller.postQuit();
    };
    f.controller.postStart();
    LogCapture log({logDebugController});
    EXPECT_TRUE(f.controller.run());
    EXPECT_EQ(m.pcGet(), 0);
    // Stopping the loop when idle does not change the entry, which still counts as running.
    EXPECT_EQ(e->state(), StackmachineEntry::stateRunning);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[debugController] SECTION 1"});
    EXPECT_EQ(f.kernel.waits, 1);
    // The first turn moves the limit to 1 and so counts as progress; the second changes nothing
    // and is idle.
    EXPECT_EQ(f.kernel.executes, 2);
}

// No stop flag is set here, so the loop runs until the hook posts the quit.
TEST(Controller, BlockedMachineLetsTheKernelWait) {
    Fixture f;
    f.kernel.limit = 0;
    ProgramBuilder p;
    Stackmachine m;
    // Runs the call as an instruction, so the machine blocks itself in the middle of the program.
    // The step still completes, which leaves the program counter at 1.
    p.add<TestThrow>([&m] { m.wait(3); });
    p.add<CmdSpAdd>(0);
    p.add<CmdHalt>();
    StackmachineEntry* e = f.started(m, "m", p.link());
    int stepsWhileBlocked = 0;
    f.kernel.onExecute = [&] {
        // Without the check on waits the first execute would already give the signal, and the
        // kernel would never get to wait.
        if (m.isBlocked() && f.kernel.waits > 0) {
            stepsWhileBlocked = static_cast<int>(m.pcGet());
            m.signal(3);
        }
        // Posted once the machine has finished; the signal alone would leave the loop running.
        if (e->state() == StackmachineEntry::stateFinished)
            f.controller.postQuit();
    };
    f.controller.postStart();
    EXPECT_TRUE(f.controller.run());
    EXPECT_EQ(stepsWhileBlocked, 1);
    EXPECT_EQ(f.kernel.waits, 1);
    EXPECT_EQ(e->state(), StackmachineEntry::stateFinished);
}

TEST(Controller, AMachineHeldByTheKernelLetsItWaitUnderAnyLimit) {
    // The machine waits on a signal the kernel never gives: every turn after
    // the first waits, whether the kernel sets no limit, one above the
    // machine's section or the one in force; no new limit is logged.
    for (const uint64_t kernelLimit : {~uint64_t(0), uint64_t(5), uint64_t(0)}) {
        SCOPED_TRACE(kernelLimit);
        // A fresh fixture for each limit, since the counts below start from zero.
        Fixture f;
        f.kernel.limit = kernelLimit;
        ProgramBuilder p;
        Stackmachine m;
        p.add<TestThrow>([&m] { m.wait(0); });
        p.add<CmdHalt>();
        f.started(m, "m", p.link());
        f.kernel.onExecute = [&] {
            // Five executes with one stepping turn leave four turns that wait.
            if (f.kernel.executes == 5)
                f.controller.postQuit();
        };
        LogCapture log({logDebugController});
        f.controller.postStart();
        EXPECT_TRUE(f.controller.run());
        // Only the waiting instruction has run; the Halt behind it is never reached.
        EXPECT_EQ(m.pcGet(), 1);
        EXPECT_EQ(f.kernel.waits, 4);
        EXPECT_TRUE(log.lines().empty());
    }
}

// These exceptions come from the kernel's hook, outside any machine's step, so there is no entry
// to take the blame and the whole loop ends with false. The log line quotes the text when the
// thrown object has one; an int has none.
TEST(Controller, CriticalFailuresEndTheLoopVisibly) {
    struct Case {
        std::function<void()> fail;
        const char* line;
    } cases[] = {
        {[] { throw std::runtime_error("boom"); }, "[error] Terminate due to critical failure 'boom'"},
        {[] { throw ExceptionRuntime("kernel"); }, "[error] Terminate due to critical failure '?: kernel'"},
        {[] { throw 5; }, "[error] Terminate due to critical failure"},
    };
    for (const Case& c : cases) {
        Fixture f;
        Stackmachine m;
        f.started(m, "m", straightProgram(3));
        f.kernel.onExecute = c.fail;
        f.controller.postStart();
        LogCapture log({logError});
        EXPECT_FALSE(f.controller.run());
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    }
    // No start was posted here either, so run must return false instead of waiting for one.
    Controller noKernel;
    EXPECT_FALSE(noKernel.run());
}

// The hook refuses the reports for states 3 and 4. The refused "m=3" turns the finished machine
// into a failed one, which is reported as "m=4". That report throws again and is not repeated, or
// the loop would never come to an end.
TEST(Controller, FailingStateReportMarksTheEntryOnce) {
    Fixture f;
    Stackmachine m;
    StackmachineEntry* e = f.started(m, "m", straightProgram(2));
    f.kernel.onReport = [](StackmachineEntry& entry) {
        if (entry.state() != StackmachineEntry::stateRunning && entry.state() != StackmachineEntry::stateStopped)
            throw ExceptionRuntime("report refused");
    };
    f.controller.stopWhenIdle = 1;
    f.controller.postStart();
    EXPECT_TRUE(f.controller.run());
    EXPECT_EQ(f.kernel.reports, (std::vector<std::string>{"m=1", "m=2", "m=3", "m=4"}));
    EXPECT_EQ(e->state(), StackmachineEntry::stateError);
    EXPECT_STREQ(e->error()->what(), "?: report refused");
}

TEST(Controller, EntryOperationsReportTheirStates) {
    Fixture f;
    RecordingSink sink;
    StackmachineInterpreter m(&sink);
    StackmachineEntry* e = f.controller.addMachine(&m, "x");
    EXPECT_EQ(e->owner(), &f.controller);
    EXPECT_EQ(e->machine(), &m);
    // Nothing is loaded yet, so the start is ignored and leaves no report.
    e->start();
    EXPECT_TRUE(f.kernel.reports.empty());
    {
        // With this category captured, loading logs the listing of the program, one command to a
        // line.
        LogCapture log({logDebugCode});
        e->load(straightProgram(2));
        EXPECT_EQ(log.lines(), std::vector<std::string>{"[debugCode] SpAdd 0\nHalt\n"});
    }
    e->load(straightProgram(2));
    EXPECT_EQ(f.kernel.reports, (std::vector<std::string>{"x=1", "x=1"}));
    e->start();
    // The machine is running already, so the second start adds no report.
    e->start();
    f.controller.stopWhenIdle = 1;
    f.controller.postStart();
    EXPECT_TRUE(f.controller.run());
    EXPECT_EQ(e->state(), StackmachineEntry::stateFinished);
    // Leaves the machine blocked on purpose, to show that the restart below clears this along with
    // the program counter.
    m.wait(1);
    e->start(); // finished: restart
    EXPECT_EQ(e->state(), StackmachineEntry::stateRunning);
    EXPECT_EQ(m.pcGet(), 0);
    EXPECT_FALSE(m.isBlocked());

    e->setError(ExceptionRuntime("lost", rangeAt(7)));
    // A failed entry cannot be started again; it stays in its error state until it is reset.
    e->start();
    EXPECT_EQ(e->state(), StackmachineEntry::stateError);
    EXPECT_STREQ(e->error()->what(), "t.zel: 7.1-7.5: lost");
    e->reset();
    EXPECT_EQ(e->error(), nullptr);
    EXPECT_TRUE(m.code().empty());
    // The whole history: two loads, start, finish, restart, error and reset. The ignored starts
    // are missing from it.
    EXPECT_EQ(f.kernel.reports, (std::vector<std::string>{"x=1", "x=1", "x=2", "x=3", "x=2", "x=4", "x=0"}));
}

// Two machines use the same name "r1" for separate slots and share "r900". Slots are numbered in
// the order of creation, and shared addresses begin at 0x80000000, so the two "r1" lie at offsets
// 0 and 1 and "r900" at offset 2 for both.
TEST(Controller, SharedMemoryAndVariables) {
    Fixture f;
    Stackmachine ma, mb;
    StackmachineEntry* a = f.controller.addMachine(&ma, "a");
    StackmachineEntry* b = f.controller.addMachine(&mb, "b");
    PredefinedTypes types;
    MemoryShared& shared = f.controller.memory();
    Variable ra(&shared, "r1", lrealType, varRParameter, accessNone);
    Variable rb(&shared, "r1", lrealType, varRParameter, accessNone);
    Variable common(&shared, "r900", lrealType, varRParameter, accessNone);
    EXPECT_EQ(shared.size(), 3u);
    f.controller.addVariable(a, &ra);
    f.controller.addVariable(b, &rb);
    // A null entry makes the variable common to all machines, so it also shows up among those of
    // a.
    f.controller.addVariable(nullptr, &common);
    EXPECT_EQ(f.controller.variables(a), (std::vector<Variable*>{&ra, &common}));
    // Comes after the variables are added, since it hands each machine its names and addresses.
    f.controller.attachMemory();
    ASSERT_EQ(f.controller.sharedSize(), 3u);
    EXPECT_EQ(ma.sharedAddresses().at("r1"), 0x80000000u);
    EXPECT_EQ(mb.sharedAddresses().at("r1"), 0x80000001u);
    EXPECT_EQ(mb.sharedAddresses().at("r900"), 0x80000002u);
    // Written by one machine and read by the other, then found in the controller's own data at
    // index 2: all three see the same storage.
    ma.store<st::F64>(0x80000002, 4.5);
    EXPECT_EQ(mb.load<st::F64>(0x80000002), 4.5);
    EXPECT_EQ(f.controller.sharedData()[2], std::bit_cast<uint64_t>(4.5));

    // Removal hands the machine back to the caller, and a second try finds no entry and gives
    // null.
    EXPECT_EQ(f.controller.removeMachine(b), &mb);
    EXPECT_EQ(f.controller.removeMachine(b), nullptr);
    EXPECT_TRUE(f.controller.variables(b).empty());
    EXPECT_EQ(f.controller.entries().size(), 1u);

    f.controller.sharedMemoryClear();
    EXPECT_EQ(f.controller.sharedSize(), 0u);
    EXPECT_EQ(f.controller.memory().size(), 0u);
    EXPECT_TRUE(f.controller.memory().variables().empty());
    // 2147483650 is 0x80000002, the address that worked above. Clearing must also end the access
    // of a machine that was attached before.
    EXPECT_EQ(runtimeErrorText([&] { ma.load<st::F64>(0x80000002); }),
              "?: Memory access out of range (address 2147483650)");
}

// The argument is an upper bound, and the count of polls adds up over the calls: 0, then 1, then 1
// + 3 = 4. Once the kernel is ready, the first poll is enough, so 5 allowed polls add just one.
TEST(Controller, WaitReadyPollsAtMostNTimes) {
    Fixture f;
    EXPECT_FALSE(f.controller.waitReady(0));
    EXPECT_EQ(f.kernel.polls, 0);
    EXPECT_FALSE(f.controller.waitReady(1));
    EXPECT_EQ(f.kernel.polls, 1);
    EXPECT_FALSE(f.controller.waitReady(3));
    EXPECT_EQ(f.kernel.polls, 4);
    f.kernel.ready = true;
    EXPECT_TRUE(f.controller.waitReady(5));
    EXPECT_EQ(f.kernel.polls, 5);
}

namespace {

// Stands for any allocation that the system refuses while a machine runs.
class CmdAllocationFails final : public KwKesto::CmdCloneable<CmdAllocationFails> {
public:
    // A plain std::bad_alloc and not an ExceptionRuntime, so the controller has to translate it.
    void execute(Stackmachine&) override { throw std::bad_alloc(); }
    int64_t stackEffect() const override { return 0; }
    std::string toString() const override { return "AllocationFails"; }
};

} // namespace

// Covers both ways to run out of memory. While compiling, the entry is marked and the error is
// also thrown on to the caller as ExceptionRuntime. While running, it is stored in the entry and
// logged, and the loop goes on to a normal end.
TEST(Controller, MemoryExhaustionIsTheMachinesErrorNotAnAbort) {
    Fixture f;
    Stackmachine mCompile, mRun;
    StackmachineEntry* eCompile = f.controller.addMachine(&mCompile, "compile");
    EXPECT_THROW(eCompile->compileWith([]() -> CodeLinked { throw std::bad_alloc(); }), ExceptionRuntime);
    EXPECT_EQ(eCompile->state(), StackmachineEntry::stateError);
    ASSERT_NE(eCompile->error(), nullptr);
    EXPECT_STREQ(eCompile->error()->what(), "?: Out of memory");

    ProgramBuilder p;
    p.addAt<CmdAllocationFails>(3);
    p.add<CmdHalt>();
    StackmachineEntry* eRun = f.started(mRun, "run", p.link());
    f.controller.stopWhenIdle = 1;
    f.controller.postStart();
    LogCapture log({logError});
    EXPECT_TRUE(f.controller.run());
    EXPECT_EQ(eRun->state(), StackmachineEntry::stateError);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[error] run: ?: Out of memory"});
}

TEST(Controller, StopWhenDoneWaitsForMachinesHeldByTheKernel) {
    // The machine waits on signal 0 (as for the kernel's answer); the kernel
    // gives it after three executes. An idle stop would end at the wait.
    Fixture f;
    // The instruction below refers to this machine by reference, so it has to be declared before
    // the program is built.
    Stackmachine held, quick;
    ProgramBuilder p;
    p.add<TestThrow>([&] { held.wait(0); });
    p.add<CmdHalt>();
    StackmachineEntry* eHeld = f.started(held, "held", p.link());
    StackmachineEntry* eQuick = f.started(quick, "quick", straightProgram(3));
    std::vector<std::string> statesAtExecute;
    f.kernel.onExecute = [&] {
        // Two digits for each execute, the held machine first: "23" means that it is still running
        // while the quick one has finished.
        statesAtExecute.push_back(std::to_string(eHeld->state()) + std::to_string(eQuick->state()));
        // Given in the third execute, so the held machine reaches its Halt in the fourth turn.
        if (f.kernel.executes == 3)
            held.signal(0);
    };
    f.controller.stopWhenDone = 1;
    f.controller.postStart();
    EXPECT_TRUE(f.controller.run());
    EXPECT_EQ(eHeld->state(), StackmachineEntry::stateFinished);
    // The last execute comes after the last step.
    EXPECT_EQ(statesAtExecute, (std::vector<std::string>{"23", "23", "23", "33"}));
    EXPECT_EQ(f.kernel.reports, (std::vector<std::string>{"held=1", "held=2", "quick=1", "quick=2", "quick=3",
                                                          "held=3"}));
}

// The machine fails in its first step and will never finish. If only finished machines counted as
// done, this loop would not end.
TEST(Controller, StopWhenDoneCountsAFailedMachineAsDone) {
    Fixture f;
    Stackmachine bad;
    ProgramBuilder p;
    p.add<TestThrow>([] { throw ExceptionRuntime("boom"); });
    p.add<CmdHalt>();
    StackmachineEntry* e = f.started(bad, "bad", p.link());
    f.controller.stopWhenDone = 1;
    f.controller.postStart();
    LogCapture log({logError});
    EXPECT_TRUE(f.controller.run());
    EXPECT_EQ(e->state(), StackmachineEntry::stateError);
    // The failure is reported before the loop ends.
    EXPECT_EQ(f.kernel.reports.back(), "bad=4");
    // The failure is noticed in the same turn, so no second one follows.
    EXPECT_EQ(f.kernel.executes, 1);
}
