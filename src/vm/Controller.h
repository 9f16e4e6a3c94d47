// The loop that drives every machine of the process and the one kernel
// interface on a single thread: posted events, turns of at most 128 steps a
// machine, section limits, state reports, and an idle wait.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/Memory.h"
#include "vm/KernelInterface.h"
#include "vm/StackmachineEntry.h"

namespace KwKesto {

class Stackmachine;

class Controller {
public:
    static constexpr int stepsPerTurn = 128;
    enum Event : uint32_t { eventStart = 0, eventStop = 1, eventQuit = 2 };

    Controller() = default;
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;
    // Deletes the entries still registered (never their machines).
    virtual ~Controller();

    // Not owned; set by whoever creates both.
    KernelInterface* kernel = nullptr;
    // When set, run returns after the first turn without progress.
    uint8_t stopWhenIdle = 0;
    // When set, run returns after the first turn that ends with every
    // machine finished or failed and every state change reported; that
    // turn's kernel execute, after the last step, is the last one. A machine
    // that waits for the kernel keeps the loop going.
    uint8_t stopWhenDone = 0;

    StackmachineEntry* addMachine(Stackmachine* machine, const std::string& name);
    // Deletes the entry and drops its variables; returns its machine, or
    // null when the entry is not registered here.
    Stackmachine* removeMachine(StackmachineEntry* entry);
    const std::vector<std::unique_ptr<StackmachineEntry>>& entries() const { return entries_; }

    // The loop. True when it ended on a quit event, false after a critical
    // failure (logged as "Terminate due to critical failure ...").
    bool run();
    // Any thread.
    void postStart() { post(eventStart); }
    void postStop() { post(eventStop); }
    void postQuit() { post(eventQuit); }
    // Polls the kernel interface's ready state every millisecond, at most polls times.
    bool waitReady(int32_t polls);

    MemoryShared& memory() { return memory_; }
    uint64_t* sharedData() const { return sharedData_.get(); }
    uint64_t sharedSize() const { return sharedSize_; }
    // Allocates the shared block for the layout and attaches it, with each
    // machine's variables, to every machine.
    void attachMemory();
    // Detaches and frees the shared block and empties the layout.
    void sharedMemoryClear();

    // The predefined variables of one machine's compilation.
    std::vector<Variable*>& variables(StackmachineEntry* entry) { return variables_[entry]; }
    // To one machine's list, or with a null entry to every registered machine's.
    void addVariable(StackmachineEntry* entry, Variable* variable);

private:
    void post(uint32_t event);
    // One turn after the events: steps, state reports, idle wait, kernel.
    void turn(uint64_t& limit, bool& quit, bool perfOn);
    void stepMachine(StackmachineEntry& entry, uint64_t limit, bool& progress);
    // Every machine finished or failed, with no report outstanding.
    bool allDone() const;

    std::vector<std::unique_ptr<StackmachineEntry>> entries_;
    MemoryShared memory_;
    std::unique_ptr<uint64_t[]> sharedData_;
    uint64_t sharedSize_ = 0;
    std::map<const StackmachineEntry*, std::vector<Variable*>> variables_;
    std::mutex mutex_;
    std::condition_variable wakeup_;
    std::deque<uint32_t> events_;
    // Events in events_, read without the lock.
    std::atomic<uint32_t> pending_{0};
};

} // namespace KwKesto
