// Channels without a kernel: each input file gets a machine whose G-code
// processor delivers to a null NC interface; the state reports go to the log.
#include "nclink/KernelInterfaceNull.h"

#include "base/Log.h"
#include "motion/GProcessorNc2.h"
#include "nclink/Messages.h"
#include "nclink/NInterfaceNull.h"
#include "vm/Controller.h"
#include "vm/StackmachineInterpreter.h"

namespace KwKesto {

namespace {

// Neither cast is checked at run time. They hold because channelAdd builds its machines as
// StackmachineInterpreter with a GProcessorNc2 as the sink, so pass no machine made elsewhere.
GProcessor* sinkProcessor(Stackmachine* machine) {
    return static_cast<GProcessor*>(static_cast<StackmachineInterpreter*>(machine)->sink());
}

} // namespace

// Builds from the bottom up, as each object takes a raw pointer to the one before it; the
// processor's link back to the machine can only be set once both exist.
StackmachineEntry* KernelInterfaceNull::channelAdd(const std::string& name) {
    auto nInterface = std::make_unique<NInterfaceNull>();
    auto processor = std::make_unique<GProcessorNc2>(nInterface.get());
    auto machine = std::make_unique<StackmachineInterpreter>(processor.get());
    machine->enableSet(0);
    processor->interpreterSet(machine.get());
    StackmachineEntry* entry = controller_->addMachine(machine.get(), name);
    // Ownership is given up only after addMachine has returned. If it throws, the unique_ptrs
    // still delete machine, processor and interface, in that order, which is also the order the
    // destructor keeps.
    machine.release();
    processor.release();
    nInterface.release();
    entries_.push_back(entry);
    return entry;
}

GProcessor* KernelInterfaceNull::processorOf(const StackmachineEntry& entry) {
    return sinkProcessor(entry.machine());
}

NInterfaceNull* KernelInterfaceNull::nInterfaceOf(const StackmachineEntry& entry) {
    return static_cast<NInterfaceNull*>(processorOf(entry)->nInterface());
}

KernelInterfaceNull::~KernelInterfaceNull() {
    for (StackmachineEntry* entry : entries_) {
        Stackmachine* machine = controller_->removeMachine(entry);
        // With no machine handed back there is no way to reach the processor or the interface, so
        // the entry is skipped.
        if (!machine)
            continue;
        // Both pointers are fetched before any delete, since the way to them leads through the
        // machine.
        GProcessor* processor = sinkProcessor(machine);
        NInterface* nInterface = processor->nInterface();
        // The processor's queue resets its NC interface when it goes, so
        // the interface is the last to be deleted.
        delete machine;
        delete processor;
        delete nInterface;
    }
}

void KernelInterfaceNull::stackmachineStateChanged(StackmachineEntry& entry) {
    const char* name = entry.name().c_str();
    const uint32_t state = entry.state();
    // Errors are handled ahead of the debug category test, so quit is posted even with all logging
    // off.
    if (state == StackmachineEntry::stateError) {
        if (Log::categoryTest(logError))
            Log::print(logError, kiStateError, name, entry.error() ? entry.error()->what() : "");
        controller_->postQuit();
        return;
    }
    if (!Log::categoryTest(logDebugKiState))
        return;
    switch (state) {
    case StackmachineEntry::stateUndefined:
        Log::print(logDebugKiState, kiStateUndefined, name);
        break;
    case StackmachineEntry::stateStopped:
        Log::print(logDebugKiState, kiStateStopped, name);
        break;
    case StackmachineEntry::stateRunning:
        Log::print(logDebugKiState, kiStateRunning, name);
        break;
    case StackmachineEntry::stateFinished:
        Log::print(logDebugKiState, kiStateFinished, name);
        break;
    default:
        Log::print(logDebugKiState, kiStateUnknown, name);
        break;
    }
}

} // namespace KwKesto
