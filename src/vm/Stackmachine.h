// The stack machine that runs linked code: a 16 MiB block of 8-byte words
// (statics, then the stack from word 0x100000), pc, sp and fp, sixteen
// signal counters with an enable mask, a section range and owned resources.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/Log.h"
#include "model/Code.h"
#include "model/Variable.h"
#include "vm/Cmd.h"
#include "vm/GWord.h"
#include "vm/Messages.h"
#include "vm/StackTypes.h"

namespace KwKesto {

// Every access goes through the address mapping: words 0 .. 0x1FFFFF of the
// own block, or from 0x80000000 the controller's shared block up to its
// size. Anything else, a stack that would grow past the block, and a pc
// outside the code raise an ExceptionRuntime at the executing instruction.
class Stackmachine {
public:
    static constexpr int64_t blockWords = 0x200000;
    static constexpr int64_t stackBaseAddress = 0x100000;
    static constexpr int64_t sharedBase = 0x80000000;
    static constexpr int signalCounters = 16;

    // State that a native keeps per machine between steps. The machine owns
    // it; program memory holds only its handle, checked on every lookup.
    class Resource {
    public:
        virtual ~Resource() = default;
    };

    Stackmachine();
    Stackmachine(const Stackmachine&) = delete;
    Stackmachine& operator=(const Stackmachine&) = delete;
    virtual ~Stackmachine();

    // Typed access, T one of st::F64 .. st::Addr: a value fills its whole
    // word and is read back with its own width. Stack-operation traces
    // follow the categories sampled by traceRefresh.
    template <class T>
    void push(typename T::type value) {
        if (static_cast<uint64_t>(sp_) >= static_cast<uint64_t>(blockWords)) [[unlikely]]
            stackOverflow();
        block_[sp_++] = T::toWord(value);
        if (trace_ & traceStackOp) [[unlikely]]
            traceValue<T, true>(value);
    }

    template <class T>
    typename T::type pop() {
        if (sp_ <= 0) [[unlikely]]
            memoryRange(sp_ - 1);
        typename T::type value = T::fromWord(block_[--sp_]);
        if (trace_ & traceStackOp) [[unlikely]]
            traceValue<T, false>(value);
        return value;
    }

    template <class T>
    typename T::type load(int64_t address) {
        return T::fromWord(*wordsAt(address, 1));
    }

    template <class T>
    void store(int64_t address, typename T::type value) {
        *wordsAt(address, 1) = T::toWord(value);
    }

    // Moves n words from src to dst (the areas may overlap).
    void copy(int64_t dst, int64_t src, int64_t n) {
        if (trace_ & traceStackOp) [[unlikely]]
            traceCopy(dst, src, n);
        if (n < 0) [[unlikely]]
            memoryRange(dst);
        uint64_t* to = wordsAt(dst, n);
        const uint64_t* from = wordsAt(src, n);
        if (n == 1)
            *to = *from;
        else
            std::memmove(to, from, static_cast<size_t>(n) * sizeof(uint64_t));
    }

    // Raises "Stack overflow" unless n more words fit above sp.
    void stackCheck(int64_t n) const {
        if (n > blockWords - sp_) [[unlikely]]
            stackOverflow();
    }

    int64_t pcGet() const { return pc_; }
    void pcSet(int64_t pc);
    int64_t spGet() const { return sp_; }
    int64_t stackBase() const { return stackBaseAddress; }
    void spAdd(int64_t n);
    void spSet(int64_t address);
    virtual int64_t fpGet();
    virtual void fpAdd(int64_t n);
    virtual void fpSet(int64_t address);

    // Takes the linked code (sharing its items) after unload.
    void load(const CodeLinked& code);
    void unload();
    // Back to the start of the code; releases every resource.
    virtual void restart();
    void step();
    // Steps until pc reaches the end of the code.
    void run();
    // The controller's steps of one turn: at least one step and at most
    // maxSteps, ending early after a step that leaves the machine not
    // running, blocked or with its lower section above limit. Returns the
    // steps made. Fused records of the execution form count one step per
    // instruction and run only while that many steps are left.
    int64_t stepTurn(int64_t maxSteps, uint64_t limit);
    // One record of the execution form, built at load for every item (and
    // one past the last): the operation, the items it covers and operands.
    struct ExecRecord {
        uint64_t a;
        uint64_t b;
        const void* fn;
        int32_t target;
        uint8_t steps;
        uint8_t flags;
        uint16_t op;
    };
    bool isRunning() const { return running_; }
    // The halt instruction's effect.
    void halt() { running_ = 0; }
    // To the last item with an empty stack, so the next step ends the program.
    void jumpToEnd();

    uint64_t enableGet() const { return enableMask_; }
    void enableSet(uint64_t mask);
    void signal(uint32_t i);
    void wait(uint32_t i);
    int32_t signalCount(uint32_t i) const;
    // True while any counter is below 1.
    bool isBlocked() const { return blockedCounters_ != 0; }
    void signalReset();

    virtual void gcodeExecute(int32_t level, const GBlock& words);
    virtual void stepBegin() {}
    virtual void stepEnd() {}

    void sectionsSet(uint64_t lo, uint64_t hi);
    uint64_t sectionLo() const { return sectionLo_; }
    uint64_t sectionHi() const { return sectionHi_; }

    void attachSharedMemory(uint64_t* data, uint64_t words, const std::vector<Variable*>& variables);
    // Variable name to shared word address (0x80000000 plus its offset).
    const std::map<std::string, uint64_t>& sharedAddresses() const { return sharedAddresses_; }

    // The range of the item at pc - 1; not valid when there is none.
    SourceRange currentLocation() const;
    void gcodeTrace(int32_t level, const GBlock& words) const;

    // Takes ownership and returns the handle (never 0, never reused).
    uint64_t resourceAdd(std::unique_ptr<Resource> resource);
    // Null when the handle names no resource of this machine.
    Resource* resourceFind(uint64_t handle) const;
    std::unique_ptr<Resource> resourceRemove(uint64_t handle);
    size_t resourceCount() const { return resources_.size(); }

    const CodeLinked& code() const { return code_; }

    // Samples the log categories of the traces; the controller does it
    // every turn, construction, restart and run do it too.
    void traceRefresh();
    bool traceOn() const { return traceOn_; }

protected:
    enum : uint32_t { traceStep = 1, traceStackOp = 2, traceGcode = 4 };

    // Resolves an access that the fast path refused: the shared block, or
    // the error. n < 0 is never valid.
    virtual uint64_t* mapSlow(int64_t address, int64_t n);
    [[noreturn]] static void memoryRange(int64_t address);

    uint8_t traceOn_ = 1;
    // Cleared by machines that must see every operation through their
    // virtual members: they step item by item.
    uint8_t execOn_ = 1;
    // Lowest own-block address the fast path accepts.
    int64_t floor_ = 0;

private:
    uint64_t* wordsAt(int64_t address, int64_t n) {
        if (static_cast<uint64_t>(address) - static_cast<uint64_t>(floor_) <
                static_cast<uint64_t>(blockWords - floor_) &&
            n >= 0 && n <= blockWords - address) [[likely]]
            return block_ + address;
        return mapSlow(address, n);
    }

    template <class T, bool Push>
    [[gnu::cold, gnu::noinline]] void traceValue(typename T::type value) const;
    [[gnu::cold, gnu::noinline]] void traceCopy(int64_t dst, int64_t src, int64_t n) const;
    [[gnu::cold, gnu::noinline]] void traceStepLine(int64_t pc) const;
    void execBuild();
    // Runs the execution form from pc for at most maxSteps steps; with
    // turn, ends early as stepTurn does and raises at a pc out of range,
    // else ends when pc leaves the code.
    int64_t execRun(int64_t maxSteps, uint64_t limit, bool turn);
    // The part of step after the checks: the item at pc with pc advanced.
    void execItem(int64_t pc);
    uint64_t* sharedWord(int64_t address) const {
        const uint64_t offset = static_cast<uint64_t>(address) - static_cast<uint64_t>(sharedBase);
        return address >= sharedBase && offset < sharedSize_ ? sharedData_ + offset : nullptr;
    }
    [[noreturn]] static void stackOverflow();
    [[noreturn]] void pcRange(int64_t pc) const;
    void stackEffectCheck(const Cmd& cmd, int64_t spBefore) const;

    uint64_t* block_;
    uint64_t* sharedData_ = nullptr;
    uint64_t sharedSize_ = 0;
    std::map<std::string, uint64_t> sharedAddresses_;
    CodeLinked code_;
    // The instruction of each item, null for labels: step makes one call.
    std::vector<Cmd*> cmds_;
    // The execution form: one record per item and an end record.
    std::vector<ExecRecord> exec_;
    // The arguments of the running execRun.
    uint8_t execTurn_ = 0;
    int64_t execMaxSteps_ = 0;
    uint64_t execLimit_ = 0;
    int64_t sp_ = 0, fp_ = 0, pc_ = 0;
    uint8_t running_ = 0, beginPending_ = 0, endPending_ = 0;
    // Set when sp was reset inside an instruction (jumpToEnd): the debug
    // check of the declared stack effect skips that step.
    uint8_t stackReset_ = 0;
    uint32_t trace_ = 0;
    uint64_t enableMask_ = ~uint64_t(0);
    int32_t signals_[signalCounters];
    // How many counters are below 1, kept by signal, wait and signalReset.
    int blockedCounters_ = 0;
    uint64_t sectionLo_ = 0, sectionHi_ = 0;
    std::map<uint64_t, std::unique_ptr<Resource>> resources_;
    uint64_t nextResource_ = 1;
};

template <class T, bool Push>
void Stackmachine::traceValue(typename T::type value) const {
    constexpr st::TraceClass kind = Push ? T::pushTrace : T::popTrace;
    if constexpr (kind == st::TraceClass::Float)
        Log::print(logDebugStackOp, Push ? trcPushFloat : trcPopFloat, T::name, static_cast<double>(value));
    else if constexpr (kind == st::TraceClass::Unsigned)
        Log::print(logDebugStackOp, Push ? trcPushUnsigned : trcPopUnsigned, T::name,
                   static_cast<unsigned long>(value));
    else
        Log::print(logDebugStackOp, Push ? trcPushSigned : trcPopSigned, T::name, static_cast<long>(value));
}

} // namespace KwKesto
