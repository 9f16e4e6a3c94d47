// Hand-built programs, linked from ropes and run to their end.
#include "VmTestSupport.h"

#include "vm/StackmachineInterpreter.h"
#include "vm/cmd/Arith.h"
#include "vm/cmd/Compare.h"
#include "vm/cmd/Const.h"
#include "vm/cmd/Control.h"
#include "vm/cmd/Memory.h"

using namespace KwKestoTest;

namespace {

constexpr int64_t programBase = Stackmachine::stackBaseAddress;

// fact(n) with its result slot at fp - 2, n at fp - 1 and one local at fp + 3.
void addFactorial(ProgramBuilder& p, Label* entry) {
    p.place(entry);
    Label* recurse = p.label();
    p.add<CmdSpAdd>(1);
    frameAddress(p, -1);
    p.add<CmdLd>(1);
    frameAddress(p, 3);
    p.add<CmdSt>(1); // local := n
    frameAddress(p, 3);
    p.add<CmdLd>(1);
    p.add<CmdConstDint>(2);
    p.add<CmdLtDint>();
    p.add<CmdBranchFalse>(recurse);
    p.add<CmdConstDint>(1);
    frameAddress(p, -2);
    p.add<CmdSt>(1);
    p.add<CmdReturn>();
    p.place(recurse);
    p.add<CmdSpAdd>(1);
    frameAddress(p, 3);
    p.add<CmdLd>(1);
    p.add<CmdConstDint>(-1);
    p.add<CmdAddDint>();
    p.add<CmdJumpSub>(entry);
    p.add<CmdSpAdd>(-1);
    frameAddress(p, 3);
    p.add<CmdLd>(1);
    p.add<CmdMulDint>();
    frameAddress(p, -2);
    p.add<CmdSt>(1);
    p.add<CmdReturn>();
}

} // namespace

TEST(Programs, LoopWithLoadsStoresAndBranches) {
    ProgramBuilder p;
    Label* loop = p.label();
    Label* end = p.label();
    p.add<CmdConstDint>(0);
    storeGlobal(p, 1); // i := 0
    p.add<CmdConstDint>(0);
    storeGlobal(p, 2); // sum := 0
    p.place(loop);
    loadGlobal(p, 1);
    p.add<CmdConstDint>(10);
    p.add<CmdLtDint>();
    p.add<CmdBranchFalse>(end);
    loadGlobal(p, 2);
    loadGlobal(p, 1);
    p.add<CmdAddDint>();
    storeGlobal(p, 2); // sum := sum + i
    loadGlobal(p, 1);
    p.add<CmdConstDint>(1);
    p.add<CmdAddDint>();
    storeGlobal(p, 1); // i := i + 1
    p.add<CmdJump>(loop);
    p.place(end);
    p.add<CmdHalt>();

    Stackmachine m;
    m.load(p.link());
    m.run();
    EXPECT_FALSE(m.isRunning());
    EXPECT_EQ(m.load<st::S32>(1), 10);
    EXPECT_EQ(m.load<st::S32>(2), 45);
    EXPECT_EQ(m.spGet(), programBase);
}

TEST(Programs, RecursiveCallsWithParametersAndLocals) {
    ProgramBuilder p;
    Label* fact = p.label();
    p.add<CmdSpAdd>(1); // result slot
    p.add<CmdConstDint>(10);
    p.add<CmdJumpSub>(fact);
    p.add<CmdSpAdd>(-1);
    storeGlobal(p, 5);
    // The same call through a code address.
    p.add<CmdSpAdd>(1);
    p.add<CmdConstDint>(5);
    p.add<CmdConstLabel>(fact);
    p.add<CmdJumpSubInd>();
    p.add<CmdSpAdd>(-1);
    storeGlobal(p, 6);
    // As compiled programs are laid out: the functions behind the body and
    // the final halt at the end of the code, where run stops.
    Label* end = p.label();
    p.add<CmdJump>(end);
    addFactorial(p, fact);
    p.place(end);
    p.add<CmdHalt>();

    Stackmachine m;
    m.load(p.link());
    m.run();
    EXPECT_EQ(m.load<st::S32>(5), 3628800);
    EXPECT_EQ(m.load<st::S32>(6), 120);
    EXPECT_EQ(m.spGet(), programBase);
    EXPECT_EQ(m.fpGet(), programBase);
}

TEST(Programs, DeepRecursionStopsWithStackOverflow) {
    ProgramBuilder p;
    Label* self = p.label();
    Label* end = p.label();
    p.add<CmdJumpSub>(self);
    p.add<CmdJump>(end);
    p.place(self);
    p.addAt<CmdJumpSub>(9, self);
    p.place(end);
    p.add<CmdHalt>();
    StackmachineInterpreter m(nullptr);
    m.load(p.link());
    EXPECT_EQ(runtimeErrorText([&] { m.run(); }), "t.zel: 9.1-9.5: Stack overflow");
    EXPECT_LE(m.spGet(), Stackmachine::blockWords);
}
