// The link between the controller and the NC side; the kernel links derive
// from it. All operations but wake and isReady run on the controller thread.
#pragma once

#include <cstdint>

namespace KwKesto {

class StackmachineEntry;

class KernelInterface {
public:
    virtual ~KernelInterface() = default;
    // Event 0 and 1 of the controller, called with its mutex held.
    virtual void start() = 0;
    virtual void stop() = 0;
    // Serves the NC side once per controller turn.
    virtual void execute() = 0;
    // Bounded wait for NC-side work, called only in turns without progress.
    virtual void wait() = 0;
    // Ends a pending wait early; any thread, controller mutex held.
    virtual void wake() = 0;
    // Machines are stepped only while this holds; may be polled from any thread.
    virtual bool isReady() = 0;
    // The highest section the machines may run; all ones for no limit.
    virtual uint64_t sectionLimit() = 0;
    // Reports the entry's new state; may throw an ExceptionKesto.
    virtual void stackmachineStateChanged(StackmachineEntry& entry) = 0;
};

} // namespace KwKesto
