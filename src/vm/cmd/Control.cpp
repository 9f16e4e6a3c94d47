// Behaviour of the control-flow instructions. A call builds the frame
// header at the stack top: [fp] caller's fp, [fp + 1] entry pc, [fp + 2]
// return pc; the parameters lie below fp, the locals from fp + 3.
#include "vm/cmd/Control.h"

#include "vm/Stackmachine.h"

namespace KwKesto {

namespace {

void call(Stackmachine& m, int64_t target) {
    int64_t oldFp = m.fpGet();
    m.fpSet(m.spGet());
    m.push<st::Addr>(oldFp);
    m.push<st::Addr>(target);
    m.push<st::Addr>(m.pcGet());
    m.pcSet(target);
}

} // namespace

void CmdJump::execute(Stackmachine& m) { m.pcSet(label->pc); }

void CmdBranchTrue::execute(Stackmachine& m) {
    if (m.pop<st::U1>() != 0)
        m.pcSet(label->pc);
}

void CmdBranchFalse::execute(Stackmachine& m) {
    if (m.pop<st::U1>() == 0)
        m.pcSet(label->pc);
}

void CmdJumpSub::execute(Stackmachine& m) { call(m, label->pc); }

void CmdJumpSubInd::execute(Stackmachine& m) { call(m, m.pop<st::Addr>()); }

void CmdReturn::execute(Stackmachine& m) {
    int64_t fp = m.fpGet();
    int64_t ret = m.load<st::Addr>(fp + 2);
    m.spSet(fp);
    m.fpSet(m.load<st::Addr>(fp));
    m.pcSet(ret);
}

void CmdHalt::execute(Stackmachine& m) { m.halt(); }

} // namespace KwKesto
