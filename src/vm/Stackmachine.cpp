// The machine's registers, stepping, signals, sections, shared memory and
// resources; the typed stack and memory operations are inline in the header.
#include "vm/Stackmachine.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

#include "base/ExceptionKesto.h"

namespace KwKesto {

Stackmachine::Stackmachine() {
    // Fresh anonymous pages are zero and mapped lazily, so a machine costs no
    // up-front clearing of its 16 MiB (the evaluator makes one per constant).
    // (calloc clears memory it takes back from the heap, which it does once
    // a freed block has raised its mapping threshold.)
    void* block = mmap(nullptr, blockWords * sizeof(uint64_t), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED)
        throw std::bad_alloc();
    block_ = static_cast<uint64_t*>(block);
    // The qualified name fixes the call to this class's restart: an override in a derived machine
    // does not run during construction.
    Stackmachine::restart();
}

Stackmachine::~Stackmachine() {
    // Resource destructors run here, while the block is still mapped; left to member destruction
    // they would run after munmap.
    resources_.clear();
    munmap(block_, blockWords * sizeof(uint64_t));
}

void Stackmachine::memoryRange(int64_t address) {
    // The noreturn promise rests on runtimeAssert throwing for a zero condition; if it returned,
    // reaching the next line would be undefined behaviour.
    runtimeAssert(0, msgMemoryRange, static_cast<long long>(address));
    __builtin_unreachable();
}

void Stackmachine::stackOverflow() {
    runtimeAssert(0, msgStackOverflow);
    __builtin_unreachable();
}

void Stackmachine::pcRange(int64_t pc) const {
    char text[128];
    snprintf(text, sizeof text, msgPcRange, static_cast<long long>(pc));
    // The location is that of the item before pc_, which exists when pc_ is just past the end:
    // with 100 items and pc 100 it is item 99. A pc of 500 or -1 gives an empty range.
    throw ExceptionRuntime(text, currentLocation());
}

// Finds the address to report as well as the mapping. An own-block area that is too long reports
// the first word past the block: address 0x1FFFFF with n 2 gives 0x200000. An address in neither
// area, or a negative n, reports the address itself.
uint64_t* Stackmachine::mapSlow(int64_t address, int64_t n) {
    int64_t bad = address;
    if (n >= 0) {
        if (address >= 0 && address < blockWords) {
            bad = blockWords;
        } else if (address >= sharedBase) {
            uint64_t offset = static_cast<uint64_t>(address - sharedBase);
            if (offset < sharedSize_ || (offset == sharedSize_ && n == 0)) {
                // Comparing n with the words left avoids an overflow in offset + n. With 10 shared
                // words, offset 8 and n 4, only 2 are left, so the error names sharedBase + 10. An
                // empty area exactly at the end is accepted.
                if (static_cast<uint64_t>(n) <= sharedSize_ - offset)
                    return sharedData_ + offset;
                bad = sharedBase + static_cast<int64_t>(sharedSize_);
            }
        }
    }
    memoryRange(bad);
}

void Stackmachine::traceCopy(int64_t dst, int64_t src, int64_t n) const {
    Log::print(logDebugStackOp, trcCopy, static_cast<unsigned>(dst), static_cast<unsigned>(src), static_cast<int>(n));
}

void Stackmachine::pcSet(int64_t pc) {
    if (trace_ & traceStackOp) [[unlikely]]
        Log::print(logDebugStackOp, trcRegisterSet, "pc", static_cast<int>(pc));
    // No range check here: step tests pc before it fetches the next item, so a bad jump target
    // raises there and not in the jump.
    pc_ = pc;
}

void Stackmachine::spAdd(int64_t n) {
    if (trace_ & traceStackOp) [[unlikely]]
        Log::print(logDebugStackOp, trcRegisterAdd, "sp", static_cast<int>(n));
    stackCheck(n);
    // stackCheck bounds the top, this the bottom: sp 5 with n -6 reports address -1. The limit is
    // word 0, not stackBaseAddress, so sp may move down into the statics.
    if (n < -sp_)
        memoryRange(sp_ + n);
    sp_ += n;
}

void Stackmachine::spSet(int64_t address) {
    if (trace_ & traceStackOp) [[unlikely]]
        Log::print(logDebugStackOp, trcRegisterSet, "sp", static_cast<int>(address));
    // blockWords itself is accepted: it means a full stack, and the next push raises the overflow.
    if (address < 0 || address > blockWords)
        memoryRange(address);
    sp_ = address;
}

int64_t Stackmachine::fpGet() { return fp_; }

void Stackmachine::fpAdd(int64_t n) {
    if (trace_ & traceStackOp) [[unlikely]]
        Log::print(logDebugStackOp, trcRegisterAdd, "fp", static_cast<int>(n));
    // fp may hold any value, since it is only a base for addresses; load, store and copy check the
    // address they are finally given.
    fp_ += n;
}

void Stackmachine::fpSet(int64_t address) {
    if (trace_ & traceStackOp) [[unlikely]]
        Log::print(logDebugStackOp, trcRegisterSet, "fp", static_cast<int>(address));
    fp_ = address;
}

void Stackmachine::load(const CodeLinked& code) {
    // Must come first: it drops the old instruction pointers and execution records along with the
    // code they were built from, and resets the registers for the new program.
    unload();
    code_ = code;
    cmds_.resize(code_.size());
    for (size_t i = 0; i < code_.size(); ++i)
        cmds_[i] = code_.item(i)->asCmd();
    execBuild();
}

void Stackmachine::unload() {
    cmds_.clear();
    exec_.clear();
    code_ = CodeLinked();
    restart();
}

void Stackmachine::restart() {
    // The natives' state belongs to the run that ends here (open files among it).
    resources_.clear();
    // Only run state is reset. The words of the block, the enable mask, the shared memory and
    // nextResource_ keep their values, so a handle left in program memory by an earlier run finds
    // no resource.
    sp_ = fp_ = stackBaseAddress;
    pc_ = 0;
    running_ = beginPending_ = endPending_ = 1;
    signalReset();
    // Assigned directly because sectionsSet refuses to lower the upper section.
    sectionLo_ = sectionHi_ = 0;
    traceRefresh();
}

void Stackmachine::traceRefresh() {
    trace_ = 0;
    if (!traceOn_)
        return;
    // One read of the categories: this runs every turn.
    const uint64_t categories = Log::categories();
    const auto on = [categories](uint32_t category) { return (categories >> (category % 64)) & 1; };
    if (on(logDebugStackmachine))
        trace_ |= traceStep;
    if (on(logDebugStackOp))
        trace_ |= traceStackOp;
    if (on(logDebugGCode))
        trace_ |= traceGcode;
}

void Stackmachine::step() {
    const int64_t pc = pc_;
    // The unsigned cast turns a negative pc into a huge value, so one comparison covers both ends.
    if (static_cast<uint64_t>(pc) >= cmds_.size()) [[unlikely]]
        pcRange(pc);
    if (trace_ & traceStep) [[unlikely]]
        traceStepLine(pc);
    if (beginPending_) [[unlikely]] {
        stepBegin();
        // Cleared only after stepBegin returns; if that throws, the hook is still pending at the
        // next step.
        beginPending_ = 0;
    }
    execItem(pc);
}

void Stackmachine::execItem(int64_t pc) {
    // Advanced before execution so that a jump can overwrite it and currentLocation, which looks
    // at pc_ - 1, names the running item. A label has a null entry and costs a step that does
    // nothing else.
    pc_ = pc + 1;
    if (Cmd* cmd = cmds_[static_cast<size_t>(pc)]) {
#ifndef NDEBUG
        const int64_t spBefore = sp_;
        stackReset_ = 0;
#endif
        try {
            cmd->execute(*this);
        } catch (ExceptionRuntime& error) {
            // An instruction may already have moved pc_, so the location comes from the
            // instruction itself; one set closer to the error is kept.
            error.setLocationIfUnset(cmd->location);
            throw;
        }
#ifndef NDEBUG
        stackEffectCheck(*cmd, spBefore);
#endif
    }
    // Runs stepEnd once, after the step that halts the machine; later steps find endPending_
    // cleared until restart sets it again.
    if (!running_ && endPending_) [[unlikely]] {
        stepEnd();
        endPending_ = 0;
    }
}

void Stackmachine::stackEffectCheck(const Cmd& cmd, int64_t spBefore) const {
    const int64_t declared = cmd.stackEffect();
    // A push that declares 1 must move sp from 0x100000 to 0x100001. Instructions with a varying
    // effect, and steps in which jumpToEnd reset sp, are exempt.
    if (declared == stackEffectVaries || stackReset_ || sp_ - spBefore == declared)
        return;
    fprintf(stderr, "'%s' moved sp by %lld, its table declares %lld\n", cmd.toString().c_str(),
            static_cast<long long>(sp_ - spBefore), static_cast<long long>(declared));
    assert(!"instruction table declares a different stack effect");
}

void Stackmachine::traceStepLine(int64_t pc) const {
    const CodeItem* item = code_.item(static_cast<size_t>(pc));
    int64_t topInt = 0;
    double topFloat = 0;
    // A word carries no type, so the top is printed both as integer and as double; both stay 0
    // when sp is not above the stack base.
    if (sp_ > stackBaseAddress && sp_ <= blockWords) {
        topInt = static_cast<int64_t>(block_[sp_ - 1]);
        topFloat = std::bit_cast<double>(block_[sp_ - 1]);
    }
    Log::print(logDebugStackmachine, trcStep, static_cast<int>(pc), static_cast<unsigned>(sp_),
               static_cast<unsigned>(fp_), item->location.valid ? static_cast<int>(item->location.begin.line) : -1,
               static_cast<long long>(topInt), topFloat, item->toString().c_str());
}

void Stackmachine::run() {
    traceRefresh();
    // Only pc ends this loop, not halt. The first item goes through step because beginPending_ is
    // set, as do all items under a step or stack trace; a negative pc goes there to raise the
    // range error.
    while (pc_ < static_cast<int64_t>(cmds_.size())) {
        if (execOn_ && !(trace_ & (traceStep | traceStackOp)) && !beginPending_ && pc_ >= 0)
            execRun(INT64_MAX, 0, false);
        else
            step();
    }
}

int64_t Stackmachine::stepTurn(int64_t maxSteps, uint64_t limit) {
    // Whatever the execution form does not handle is done as one ordinary step, whatever maxSteps
    // is. The first call after a restart therefore returns 1, and a pc out of range raises inside
    // step.
    if (!execOn_ || (trace_ & (traceStep | traceStackOp)) || beginPending_ || pc_ < 0 ||
        pc_ >= static_cast<int64_t>(exec_.size())) [[unlikely]] {
        step();
        return 1;
    }
    return execRun(maxSteps, limit, true);
}

void Stackmachine::jumpToEnd() {
    // With 100 items pc becomes 99. Called from an instruction, this replaces the pc that execItem
    // had already advanced.
    pc_ = static_cast<int64_t>(cmds_.size()) - 1;
    sp_ = fp_ = stackBaseAddress;
    stackReset_ = 1;
}

void Stackmachine::enableSet(uint64_t mask) {
    if (Log::categoryTest(logDebugSema))
        Log::print(logDebugSema, trcEnableSet, static_cast<unsigned long long>(mask));
    // The counters stay as they are: one below 1 still blocks the machine after its bit is
    // cleared, and signal has no effect on it until the bit is set again.
    enableMask_ = mask;
}

void Stackmachine::signal(uint32_t i) {
    runtimeAssert(i < signalCounters, msgSignalNumber, i);
    if ((enableMask_ >> i) & 1) {
        // blockedCounters_ changes only when a counter crosses between 0 and 1. From 1, two waits
        // give 0 and -1 but count one blocked counter; the first signal gives 0 and changes
        // nothing, the second gives 1 and releases it.
        if (++signals_[i] == 1)
            --blockedCounters_;
        if (Log::categoryTest(logDebugSema))
            Log::print(logDebugSema, trcSignal, static_cast<int>(i), signals_[i]);
    } else if (Log::categoryTest(logDebugSema)) {
        Log::print(logDebugSema, trcSignalSuppressed, static_cast<int>(i));
    }
}

void Stackmachine::wait(uint32_t i) {
    runtimeAssert(i < signalCounters, msgSignalNumber, i);
    if ((enableMask_ >> i) & 1) {
        if (--signals_[i] == 0)
            ++blockedCounters_;
        if (Log::categoryTest(logDebugSema))
            Log::print(logDebugSema, trcWait, static_cast<int>(i), signals_[i]);
    } else if (Log::categoryTest(logDebugSema)) {
        Log::print(logDebugSema, trcWaitSuppressed, static_cast<int>(i));
    }
}

int32_t Stackmachine::signalCount(uint32_t i) const {
    runtimeAssert(i < signalCounters, msgSignalNumber, i);
    return signals_[i];
}

void Stackmachine::signalReset() {
    if (Log::categoryTest(logDebugSema))
        Log::print(logDebugSema, trcSignalReset);
    for (int32_t& count : signals_)
        count = 1;
    blockedCounters_ = 0;
}

void Stackmachine::gcodeExecute(int32_t level, const GBlock& words) { gcodeTrace(level, words); }

void Stackmachine::gcodeTrace(int32_t level, const GBlock& words) const {
    if (!(trace_ & traceGcode))
        return;
    std::string text;
    char number[64];
    // A negative level prints no prefix, level 0 prints "/ " and level 2 prints "/2 "; a word x of
    // 1.5 follows as "x=1.50 ".
    if (level >= 0) {
        text += '/';
        if (level != 0)
            text += std::to_string(level);
        text += ' ';
    }
    for (const GWord& word : words) {
        snprintf(number, sizeof number, "%.2f", word.value);
        text += word.address;
        text += '=';
        text += number;
        text += ' ';
    }
    Log::print(logDebugGCode, trcGcode, text.c_str());
}

void Stackmachine::sectionsSet(uint64_t lo, uint64_t hi) {
    runtimeAssert(lo <= hi, msgSectionRange, static_cast<unsigned long long>(lo), static_cast<unsigned long long>(hi));
    // The upper section may never fall, while the lower one may: after (2, 5), (1, 5) is accepted
    // and (4, 4) raises. Both checks precede the assignments, so a refused call leaves the range
    // unchanged.
    runtimeAssert(hi >= sectionHi_, msgSectionDrop, static_cast<unsigned long long>(sectionHi_),
                  static_cast<unsigned long long>(hi));
    sectionLo_ = lo;
    sectionHi_ = hi;
}

void Stackmachine::attachSharedMemory(uint64_t* data, uint64_t words, const std::vector<Variable*>& variables) {
    sharedData_ = data;
    sharedSize_ = data ? words : 0;
    // Names are merged into the map, a repeated name taking the newer address; offset 3 becomes
    // 0x80000003.
    for (const Variable* variable : variables)
        sharedAddresses_[variable->name()] = static_cast<uint64_t>(sharedBase) + variable->offset();
}

SourceRange Stackmachine::currentLocation() const {
    if (pc_ < 1 || pc_ > static_cast<int64_t>(code_.size()))
        return SourceRange();
    return code_.item(static_cast<size_t>(pc_ - 1))->location;
}

uint64_t Stackmachine::resourceAdd(std::unique_ptr<Resource> resource) {
    uint64_t handle = nextResource_++;
    resources_.emplace(handle, std::move(resource));
    return handle;
}

Stackmachine::Resource* Stackmachine::resourceFind(uint64_t handle) const {
    auto it = resources_.find(handle);
    // The machine keeps ownership; the pointer dies with resourceRemove, restart, unload or the
    // machine.
    return it == resources_.end() ? nullptr : it->second.get();
}

std::unique_ptr<Stackmachine::Resource> Stackmachine::resourceRemove(uint64_t handle) {
    auto it = resources_.find(handle);
    if (it == resources_.end())
        return nullptr;
    // Moved out before the erase, which would otherwise destroy the resource; the caller now
    // decides how long it lives.
    std::unique_ptr<Resource> resource = std::move(it->second);
    resources_.erase(it);
    return resource;
}

} // namespace KwKesto
