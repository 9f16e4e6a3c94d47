// State changes of a machine record, each reported to the kernel interface.
#include "vm/StackmachineEntry.h"

#include <new>

#include "base/Log.h"
#include "vm/Controller.h"
#include "vm/Messages.h"
#include "vm/Stackmachine.h"

namespace KwKesto {

// Without a kernel the state still changes; only the report is left out.
void StackmachineEntry::report() {
    if (owner_->kernel)
        owner_->kernel->stackmachineStateChanged(*this);
}

// The front runs to its end before load touches the machine, so a front that throws leaves the
// loaded program as it was. The old error is dropped first, without a report.
void StackmachineEntry::compileWith(const std::function<CodeLinked()>& front) {
    error_.reset();
    try {
        load(front());
    } catch (const ExceptionKesto& error) {
        setError(error);
        throw;
    } catch (const std::bad_alloc&) {
        // Gives running out of memory the exception type the other failures have, so it can be
        // cloned and stored.
        const ExceptionRuntime error(msgOutOfMemory);
        setError(error);
        throw error;
    }
}

void StackmachineEntry::load(const CodeLinked& code) {
    machine_->load(code);
    if (Log::categoryTest(logDebugCode))
        Log::print(logDebugCode, logListing, code.toString().c_str());
    state_ = stateStopped;
    report();
}

void StackmachineEntry::setError(const ExceptionKesto& error) {
    error_ = error.clone();
    state_ = stateError;
    report();
}

void StackmachineEntry::reset() {
    machine_->unload();
    error_.reset();
    state_ = stateUndefined;
    report();
}

void StackmachineEntry::start() {
    // A finished machine restarts and falls through to running; other states return unreported.
    if (state_ == stateFinished)
        machine_->restart();
    else if (state_ != stateStopped)
        return;
    state_ = stateRunning;
    report();
}

} // namespace KwKesto
