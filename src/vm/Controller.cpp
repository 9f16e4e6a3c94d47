// The controller loop. Run-time errors stop only their machine; anything
// else that escapes a turn ends the loop, and run reports it to its caller.
#include "vm/Controller.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>

#include "base/Log.h"
#include "vm/Messages.h"
#include "vm/Stackmachine.h"

namespace KwKesto {

namespace {

// The performance lines of a turn follow the category as sampled at its start.
void perf(bool on, const char* text) {
    // The flag is passed in rather than sampled here, so the begin and end lines of one turn stay
    // paired even if the category is switched in between.
    if (on) [[unlikely]]
        Log::print(logDebugPerf, "%s", text);
}

void perfName(bool on, const char* format, const std::string& name) {
    if (on) [[unlikely]]
        Log::print(logDebugPerf, format, name.c_str());
}

// The largest 64-bit value, so any lower section bound wins the minimum taken in turn. A result
// still equal to it leaves the limit in force untouched.
constexpr uint64_t noLimit = ~uint64_t(0);

} // namespace

Controller::~Controller() = default;

// The entry is held through a unique_ptr, so the returned pointer stays valid while further
// machines are added, until removeMachine drops the entry.
StackmachineEntry* Controller::addMachine(Stackmachine* machine, const std::string& name) {
    entries_.push_back(std::unique_ptr<StackmachineEntry>(new StackmachineEntry(this, machine, name)));
    return entries_.back().get();
}

// The given pointer is only compared until it is found among the entries; an unknown or null one
// yields nullptr. Erasing destroys the entry, so its machine is read out first and handed back to
// the caller.
Stackmachine* Controller::removeMachine(StackmachineEntry* entry) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [entry](const auto& e) { return e.get() == entry; });
    if (it == entries_.end())
        return nullptr;
    Stackmachine* machine = entry->machine();
    variables_.erase(entry);
    entries_.erase(it);
    return machine;
}

void Controller::post(uint32_t event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    // Raised under the mutex together with the queue, so a loop that sees a nonzero count and
    // takes the lock finds the event there.
    pending_.fetch_add(1, std::memory_order_release);
    // The loop may be sleeping on the condition variable or inside the kernel interface, so both
    // are signalled.
    wakeup_.notify_all();
    if (kernel)
        kernel->wake();
}

// Checks at most polls times with about 1 ms between checks: with polls = 3 it looks at roughly 0,
// 1 and 2 ms. Without a kernel interface or with polls below 1 it returns false at once.
bool Controller::waitReady(int32_t polls) {
    if (polls < 1 || !kernel)
        return false;
    if (kernel->isReady())
        return true;
    for (int32_t i = 1; i < polls; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (kernel->isReady())
            return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return false;
}

void Controller::attachMemory() {
    // Keeps the previous block alive until each machine has been given the new one; it is freed on
    // return. The new block starts zeroed, so old contents do not carry over.
    std::unique_ptr<uint64_t[]> old = std::move(sharedData_);
    sharedSize_ = memory_.size();
    sharedData_ = std::make_unique<uint64_t[]>(sharedSize_);
    for (const auto& entry : entries_)
        entry->machine()->attachSharedMemory(sharedData_.get(), sharedSize_, variables(entry.get()));
}

void Controller::sharedMemoryClear() {
    // Machines must not keep a pointer to the freed block.
    for (const auto& entry : entries_)
        entry->machine()->attachSharedMemory(nullptr, 0, {});
    sharedData_.reset();
    sharedSize_ = 0;
    memory_.clear();
}

// A null entry means every machine registered at this moment; one added later does not receive the
// variable. The lists reach the machines through attachMemory.
void Controller::addVariable(StackmachineEntry* entry, Variable* variable) {
    if (entry) {
        variables_[entry].push_back(variable);
        return;
    }
    for (const auto& e : entries_)
        variables_[e.get()].push_back(variable);
}

bool Controller::run() {
    uint64_t limit = 0;
    bool quit = false;
    // Declared outside the try so that the handlers can release it: start or stop may throw while
    // it is held.
    std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
    try {
        if (!kernel)
            throw std::logic_error("controller without kernel interface");
        for (;;) {
            const bool perfOn = Log::categoryTest(logDebugPerf);
            perf(perfOn, perfEventsBegin);
            // Without posted events and with the kernel interface ready
            // there is nothing to take the lock for.
            if (quit || pending_.load(std::memory_order_acquire) != 0 || !kernel->isReady()) {
                lock.lock();
                for (;;) {
                    // Drains the whole queue before quit is examined, so events queued behind a
                    // quit are still handled. start and stop run with the mutex held and must not
                    // call post on this thread, which would lock it again.
                    while (!events_.empty()) {
                        uint32_t event = events_.front();
                        events_.pop_front();
                        pending_.fetch_sub(1, std::memory_order_relaxed);
                        if (event == eventStart)
                            kernel->start();
                        else if (event == eventStop)
                            kernel->stop();
                        else if (event == eventQuit)
                            quit = true;
                    }
                    if (quit)
                        return true;
                    if (kernel->isReady())
                        break;
                    // Releases the mutex while sleeping so that post can get in. A spurious wakeup
                    // is harmless, since the queue and the readiness are checked again.
                    wakeup_.wait(lock);
                }
                lock.unlock();
            }
            perf(perfOn, perfEventsEnd);
            turn(limit, quit, perfOn);
        }
    } catch (const std::exception& error) {
        if (lock.owns_lock())
            lock.unlock();
        if (Log::categoryTest(logError))
            Log::print(logError, logCriticalFailureText, error.what());
    } catch (...) {
        if (lock.owns_lock())
            lock.unlock();
        if (Log::categoryTest(logError))
            Log::print(logError, logCriticalFailure);
    }
    return false;
}

// One round: step the machines under the old limit, report state changes, wait if nothing moved,
// then adopt the new limit and run the kernel. Setting quit does not cut the round short; run acts
// on it before the next one.
void Controller::turn(uint64_t& limit, bool& quit, bool perfOn) {
    // The next limit is the smallest of the kernel's and the upper sections of the machines still
    // running after their steps. With 10 from the kernel and running machines at 7 and 9 it
    // becomes 7.
    uint64_t newLimit = kernel->sectionLimit();
    bool progress = false;
    for (const auto& entry : entries_) {
        perfName(perfOn, perfExecuteBegin, entry->name());
        stepMachine(*entry, limit, progress);
        const Stackmachine& machine = *entry->machine();
        if (entry->state_ == StackmachineEntry::stateRunning && machine.sectionHi() < newLimit)
            newLimit = machine.sectionHi();
        perfName(perfOn, perfExecuteEnd, entry->name());
    }
    // A new limit counts as progress, so that it takes effect in the next
    // turn without a wait; the limit in force does not, or a machine that
    // waits for the kernel would keep the loop from ever waiting.
    const bool limitChanged = newLimit != noLimit && newLimit != limit;
    if (limitChanged)
        progress = true;

    perf(perfOn, perfStateBegin);
    for (const auto& entry : entries_) {
        if (!entry->changed_)
            continue;
        // Cleared before the call, because the handler below sets it again to have the error
        // reported in the next turn. An entry that already holds an error keeps the first one, so
        // a report that keeps failing does not repeat forever.
        entry->changed_ = 0;
        try {
            kernel->stackmachineStateChanged(*entry);
        } catch (const ExceptionKesto& error) {
            if (!entry->error_) {
                entry->state_ = StackmachineEntry::stateError;
                entry->changed_ = 1;
                entry->error_ = error.clone();
            }
        }
    }
    perf(perfOn, perfStateEnd);

    if (!progress) {
        if (stopWhenIdle)
            quit = true;
        perf(perfOn, perfWaitBegin);
        kernel->wait();
        perf(perfOn, perfWaitEnd);
    }
    if (limitChanged) {
        if (Log::categoryTest(logDebugController))
            Log::print(logDebugController, logSection, static_cast<int>(newLimit));
        limit = newLimit;
    }
    perf(perfOn, perfKernelBegin);
    kernel->execute();
    perf(perfOn, perfKernelEnd);
    if (stopWhenDone && allDone())
        quit = true;
}

// A pending change counts as not done, so a final state is reported to the kernel before the loop
// quits. With no machines the result is true.
bool Controller::allDone() const {
    return std::all_of(entries_.begin(), entries_.end(), [](const auto& entry) {
        return !entry->changed_ &&
               (entry->state_ == StackmachineEntry::stateFinished || entry->state_ == StackmachineEntry::stateError);
    });
}

void Controller::stepMachine(StackmachineEntry& entry, uint64_t limit, bool& progress) {
    Stackmachine& machine = *entry.machine();
    // Evaluated again after each stepTurn, since stepping can change the state, the section or the
    // blocking. The limit is inclusive: 7 admits a machine whose lower section is 7 and holds back
    // one at 8.
    auto mayStep = [&] {
        return entry.state_ == StackmachineEntry::stateRunning && machine.sectionLo() <= limit && !machine.isBlocked();
    };
    if (!mayStep())
        return;
    machine.traceRefresh();
    auto fail = [&](const ExceptionKesto& error) {
        if (Log::categoryTest(logError))
            Log::print(logError, logMachineError, entry.name().c_str(), error.what());
        entry.state_ = StackmachineEntry::stateError;
        entry.changed_ = 1;
        // Cloned because the caught exception, or the temporary built for a failed allocation, is
        // gone once the handler ends.
        entry.error_ = error.clone();
    };
    try {
        int64_t steps = 0;
        do {
            // Set before stepping, so a turn in which the machine throws also counts as progress.
            progress = true;
            // Passes only what remains of the budget: if stepsPerTurn were 1000 and the first call
            // used 400, the next may use 600. This keeps one machine from starving the others.
            steps += machine.stepTurn(stepsPerTurn - steps, limit);
            if (!machine.isRunning()) {
                entry.state_ = StackmachineEntry::stateFinished;
                entry.changed_ = 1;
            }
        } while (steps < stepsPerTurn && mayStep());
    } catch (const ExceptionKesto& error) {
        // The error ends here, so turn goes on with the next machine. Failed allocations are
        // turned into a run-time error for the same effect; other exceptions travel up to run and
        // end the loop.
        fail(error);
    } catch (const std::bad_alloc&) {
        fail(ExceptionRuntime(msgOutOfMemory));
    }
}

} // namespace KwKesto
