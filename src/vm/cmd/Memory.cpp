// Behaviour of the memory and stack instructions. Every multi-word move goes
// through the machine's copy, so the address mapping applies to all of them.
#include "vm/cmd/Memory.h"

#include <algorithm>

#include "base/ExceptionKesto.h"
#include "vm/Stackmachine.h"

namespace KwKesto {

namespace {

// The failures, out of line so that a load or store checks with a compare
// and a branch only.
[[noreturn, gnu::cold]] void failNullLoadStore() {
    runtimeAssert(0, msgNullLoadStore);
    __builtin_unreachable();
}

[[noreturn, gnu::cold]] void failNullCheck() {
    runtimeAssert(0, msgNullCheck);
    __builtin_unreachable();
}

} // namespace

void CmdLd::execute(Stackmachine& m) {
    int64_t address = m.pop<st::Addr>();
    if (address == 0) [[unlikely]]
        failNullLoadStore();
    int64_t sp = m.spGet();
    m.stackCheck(n());
    m.copy(sp, address, n());
    m.spAdd(n());
}

void CmdSt::execute(Stackmachine& m) {
    int64_t address = m.pop<st::Addr>();
    if (address == 0) [[unlikely]]
        failNullLoadStore();
    m.spAdd(-n());
    m.copy(address, m.spGet(), n());
}

void CmdSpAdd::execute(Stackmachine& m) { m.spAdd(n()); }

void CmdDup::execute(Stackmachine& m) {
    int64_t sp = m.spGet();
    m.stackCheck(n());
    m.copy(sp, sp - n(), n());
    m.spAdd(n());
}

void CmdCopy::execute(Stackmachine& m) {
    int64_t sp = m.spGet();
    m.stackCheck(n());
    m.copy(sp, sp + offset(), n());
    m.spAdd(n());
}

void CmdFill::execute(Stackmachine& m) {
    const int64_t sp = m.spGet();
    int64_t words;
    if (__builtin_mul_overflow(n(), count(), &words)) [[unlikely]]
        words = INT64_MAX;
    m.stackCheck(words);
    // Doubling: each copy repeats everything from the first element on.
    for (int64_t done = 0; done < words;) {
        const int64_t step = std::min(done + n(), words - done);
        m.copy(sp + done, sp - n(), step);
        done += step;
    }
    m.spAdd(words);
}

void CmdCopyTo::execute(Stackmachine& m) {
    int64_t sp = m.spGet();
    m.copy(sp + dstOffset(), sp + srcOffset(), n());
}

void CmdMux::execute(Stackmachine& m) {
    uint64_t k = static_cast<uint64_t>(m.pop<st::Addr>());
    // A selector beyond the values would read above the stack top.
    runtimeAssert(count() > 0 && k < static_cast<uint64_t>(count()), msgMuxSelector,
                  static_cast<unsigned long long>(k), static_cast<long long>(count()));
    int64_t sp = m.spGet();
    if (k != 0)
        m.copy(sp - count() * size(), sp + (static_cast<int64_t>(k) - count()) * size(), size());
    m.spAdd((1 - count()) * size());
}

void CmdFp::execute(Stackmachine& m) { m.push<st::Addr>(m.fpGet()); }

void CmdCheckNonNull::execute(Stackmachine& m) {
    if (m.load<st::Addr>(m.spGet() - 1) == 0) [[unlikely]]
        failNullCheck();
}

void CmdConstLabel::execute(Stackmachine& m) { m.push<st::Addr>(label->pc); }

} // namespace KwKesto
