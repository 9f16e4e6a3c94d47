// The evaluator refuses statics through the mapping's lower bound: every
// access the fast path leaves over is outside its stack. It steps item by
// item, so every access and frame-pointer use meets its refusals.
#include "vm/StackmachineEvaluator.h"

#include "base/ExceptionKesto.h"

namespace KwKesto {

namespace {

[[noreturn]] void refuse() {
    runtimeAssert(0, msgConstantExpression);
    __builtin_unreachable();
}

} // namespace

StackmachineEvaluator::StackmachineEvaluator() {
    traceOn_ = 0;
    execOn_ = 0;
    floor_ = stackBaseAddress;
    traceRefresh();
}

uint64_t* StackmachineEvaluator::mapSlow(int64_t, int64_t) { refuse(); }

int64_t StackmachineEvaluator::fpGet() { refuse(); }

void StackmachineEvaluator::fpAdd(int64_t) { refuse(); }

void StackmachineEvaluator::fpSet(int64_t) { refuse(); }

} // namespace KwKesto
