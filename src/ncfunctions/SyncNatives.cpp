// Synchronisation, waiting and messages. A wait takes effect at the
// machine's next step; a machine whose signals are disabled never blocks.
#include "ncfunctions/SyncNatives.h"

#include "base/ExceptionKesto.h"
#include "motion/GProcessorNc2.h"
#include "ncfunctions/Messages.h"

namespace KwKesto {

void FunctionNativeSignalWait::execute(Stackmachine& machine, const SourceRange&) {
    // Nothing may wait for the kernel while elements are kept from it.
    runtimeAssert(processor->canvas.holdCount <= 0, "%s", heldMessage_);
    // The pointer is null for "wait", which therefore queues nothing and leaves the block open;
    // "sync" and "queryaxes" supply a push.
    if (push_) {
        push_(*processor);
        processor->blockEnd();
    }
    // Comes last so that the command whose completion is awaited is already queued when the
    // machine stops.
    machine.wait(signal_);
}

#define KESTO_SIGNAL_WAIT(Class, zel, message, push, signal)                                                  \
    Class::Class(GProcessorNc2& processor, const NcTypes&)                                                    \
        : FunctionNativeSignalWait(zel, processor, message, push, signal) {}
// Second expansion of the header's table, giving the constructors for the classes declared there;
// a new row yields both. The lambdas capture nothing, which lets them convert to the plain
// function pointer of the base.
KESTO_SIGNAL_WAIT_TABLE(KESTO_SIGNAL_WAIT)
#undef KESTO_SIGNAL_WAIT

FunctionNativeMsg::FunctionNativeMsg(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("msg", voidType, processor) {
    // The returned offset is dropped because execute looks the parameter up by its name; the two
    // spellings of "str" must agree.
    parameter("str", stringType);
}

void FunctionNativeMsg::execute(Stackmachine& machine, const SourceRange&) {
    // An empty string is still pushed as a message and still ends the block.
    processor->msgPush(charListToString(stringParameterGet(*this, machine, "str")));
    processor->blockEnd();
}

FunctionNativeQaxisGet::FunctionNativeQaxisGet(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("qaxisget", voidType, processor), out_(reals({"q1", "q2", "q3", "q4", "q5"}, varOutput)) {}

// Writes all five outputs on each call. With two auxiliary axes q1 and q2 get their values and q3
// to q5 get 0; values beyond the fifth are not reported.
void FunctionNativeQaxisGet::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    const std::vector<double>& values = processor->auxiliaryAxes.values();
    for (size_t i = 0; i < out_.size(); ++i)
        frame.realSet(out_[i], i < values.size() ? values[i] : 0.0);
}

FunctionNativeDisableMask::FunctionNativeDisableMask(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("disablemask", lwordType, processor) {}

void FunctionNativeDisableMask::execute(Stackmachine& machine, const SourceRange&) {
    NativeFrame(machine, *this).set<st::U64>(resultOffset, processor->disableMask());
}

FunctionNativeDisableMaskSet::FunctionNativeDisableMaskSet(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("disablemaskset", voidType, processor), mask_(parameter("mask", lwordType)) {}

void FunctionNativeDisableMaskSet::execute(Stackmachine& machine, const SourceRange&) {
    processor->disableMaskSet(NativeFrame(machine, *this).get<st::U64>(mask_));
}

} // namespace KwKesto
