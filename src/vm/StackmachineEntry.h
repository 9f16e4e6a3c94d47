// The controller's record of one machine: its name in reports, the state of
// its program and the last error. Every change of state made here is
// reported to the kernel interface at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/ExceptionKesto.h"
#include "model/Code.h"

namespace KwKesto {

class Controller;
class ScannerInput;
class Stackmachine;

class StackmachineEntry {
public:
    enum State : uint32_t {
        stateUndefined = 0, // no program
        stateStopped = 1,   // loaded, not started
        stateRunning = 2,
        stateFinished = 3, // the program halted
        stateError = 4,    // the error is stored
    };

    StackmachineEntry(const StackmachineEntry&) = delete;
    StackmachineEntry& operator=(const StackmachineEntry&) = delete;

    Controller* owner() const { return owner_; }
    Stackmachine* machine() const { return machine_; }
    const std::string& name() const { return name_; }
    uint32_t state() const { return state_; }
    // Set when the controller changed the state itself; reported at the end of its turn.
    bool changed() const { return changed_; }
    const ExceptionKesto* error() const { return error_.get(); }

    // Compile the source (the file) with the machine's sink and the
    // controller's predefined variables of this machine, then load. On an
    // ExceptionKesto the machine keeps its code, the error is stored (state
    // 4) and rethrown. The front end library defines both: linking them
    // needs it.
    void compile(ScannerInput& input);
    void compileFile(const std::string& fileName);
    // The input language compile and compileFile hand to the front ("zel"
    // unless set).
    const std::string& language() const { return language_; }
    void languageSet(const std::string& language) { language_ = language; }
    // Drops the stored error, then loads what the front returns; the error
    // handling of compile.
    void compileWith(const std::function<CodeLinked()>& front);
    // The last steps of compiling: loads the linked program (unload, restart
    // and sink reset included), logs its listing under debugCode, state 1.
    void load(const CodeLinked& code);
    // Stores a clone of the error, state 4.
    void setError(const ExceptionKesto& error);
    // Unloads the machine and drops the error, state 0.
    void reset();
    // Stopped: running. Finished: restart from the first instruction, running.
    void start();

private:
    friend class Controller;
    StackmachineEntry(Controller* owner, Stackmachine* machine, const std::string& name)
        : owner_(owner), machine_(machine), name_(name) {}
    void report();

    Controller* owner_;
    Stackmachine* machine_;
    uint32_t state_ = stateUndefined;
    uint8_t changed_ = 0;
    std::unique_ptr<ExceptionKesto> error_;
    std::string name_;
    std::string language_ = "zel";
};

} // namespace KwKesto
