// The loop of the machine's execution form. Every item has one fixed-size
// record (built by StackmachineExecBuild.cpp): its operation with operands
// resolved, or, where a frequent sequence starts, one record that covers it.
// pc and sp stay in registers; dispatch is by computed goto.
//
// The instructions stay the truth: a fused record checks everything its
// items would check before it changes anything, and when a check fails, or
// fewer steps are left in the turn than it covers, its first item runs
// alone through execute, which raises the error at that item. It writes
// every word its items would leave at and above the stack top. So errors,
// locations, pc, memory and the steps of a turn are those of item-by-item
// stepping.
#include <cstdint>

#include "vm/Stackmachine.h"
#include "vm/StackmachineExecOps.h"
#include "vm/cmd/Cast.h"

namespace KwKesto {

using namespace exec;

// Without cross-jumping GCC keeps one dispatch jump per operation, which
// the branch predictor tells apart (clang keeps them as they are).
#if defined(__clang__)
#define KESTO_EXEC_LOOP
#else
#define KESTO_EXEC_LOOP [[gnu::optimize("no-crossjumping")]]
#endif
// Runs from pc_ until maxSteps are used up, the code ends or, in a turn, the machine must stop,
// and returns the number of steps run. A record's steps are charged when it is dispatched, so a
// path that does not run the record has to give them back.
KESTO_EXEC_LOOP int64_t Stackmachine::execRun(int64_t maxSteps, uint64_t limit, bool turn) {
    static const void* const labels[] = {
#define KESTO_EXEC_LABEL(Name) &&L##Name,
#define KESTO_EXEC_SPECIAL_LABEL(Shape, Name, Fn) &&L##Shape##_##Name,
        KESTO_EXEC_OPS(KESTO_EXEC_LABEL) KESTO_EXEC_SPECIAL(KESTO_EXEC_SPECIAL_LABEL)
#undef KESTO_EXEC_LABEL
#undef KESTO_EXEC_SPECIAL_LABEL
    };
    // What only the slow paths need stays in the machine, so that calls out
    // of the loop keep its registers.
    execMaxSteps_ = maxSteps;
    execLimit_ = limit;
    execTurn_ = turn;
    // Kept to compare with exec_.data() after an item has run: a different pointer means the
    // records were replaced, and r and target indices no longer apply.
    const ExecRecord* const records = exec_.data();
    uint64_t* const mem = block_;
    // These are working copies. They go back to pc_ and sp_ before a slow call that needs them and
    // at the end; fp_ is not copied, so it needs no such care.
    int64_t pc = pc_, sp = sp_, left = maxSteps;
    // The record running; pc is its index only where the code says so.
    const ExecRecord* r = records + pc;
    using Unary = uint64_t (*)(uint64_t);
    using Binary = uint64_t (*)(uint64_t, uint64_t);
    using RangeTest = bool (*)(uint64_t, int64_t, int64_t);
    // Compared with a record's fn, so that this one conversion can run inline instead of through
    // the pointer.
    static const void* const castDintLint = CmdCastDintLint::wordFunction();
    constexpr auto addLint = &binaryWord<elem::Lint, rule::Add>;

    // The frame header of a call at the stack top; the record checked its room.
    auto call = [&](int64_t target, int64_t returnPc) {
        // The header is three words: old fp, target, return pc, and fp points at the first. With
        // sp 100 and fp 40, word 100 holds 40, word 101 the target, word 102 the return pc; then
        // fp is 100 and sp 103. LReturn reads words fp and fp + 2 back, so the layout must stay
        // the same in both.
        const int64_t oldFp = fp_;
        fp_ = sp;
        mem[sp] = st::Addr::toWord(oldFp);
        mem[sp + 1] = st::Addr::toWord(target);
        mem[sp + 2] = st::Addr::toWord(returnPc);
        sp += 3;
    };

// The next record, when its steps are left; else its first item alone.
#define KESTO_NEXT()                                                                                                   \
    do {                                                                                                               \
        left -= r->steps;                                                                                              \
        if (left < 0) [[unlikely]]                                                                                     \
            goto overrun;                                                                                              \
        goto* labels[r->op];                                                                                           \
    } while (0)
// The record's items run one by one from its first.
#define KESTO_REFUSE() goto refused
// The word at an address for a one-word access; refused when the mapping
// refuses the address.
#define KESTO_WORD(name, address)                                                                                      \
    uint64_t* name;                                                                                                    \
    if (const int64_t at = (address); static_cast<uint64_t>(at) < uint64_t(blockWords)) [[likely]]                     \
        name = mem + at;                                                                                               \
    else if (!(name = sharedWord(at)))                                                                                 \
        KESTO_REFUSE();
// Must stand before the first write of a handler: after a refusal the first item runs again from
// the unchanged stack.
#define KESTO_NEED(condition)                                                                                          \
    if (!(condition)) [[unlikely]]                                                                                     \
    KESTO_REFUSE()
// A record's step count is also its length in records, because each item has one. A record at
// index 10 that covers 3 items goes on at 13, past the records of the items it has already done.
#define KESTO_FALL()                                                                                                   \
    r += r->steps;                                                                                                     \
    KESTO_NEXT()
// The target is an index from the start of the code, not a distance from r. When the branch is not
// taken, the covered items are skipped as in KESTO_FALL.
#define KESTO_BRANCH(taken)                                                                                            \
    r = (taken) ? records + r->target : r + r->steps;                                                                  \
    KESTO_NEXT()
// To pc, which may be outside the code.
#define KESTO_JUMP_CHECKED()                                                                                           \
    if (static_cast<uint64_t>(pc) >= exec_.size() - 1) [[unlikely]]                                                    \
        goto pcOut;                                                                                                    \
    r = records + pc;                                                                                                  \
    KESTO_NEXT()

// The word at an address that a step computed and pops: refused when it is
// null (the null load or store) or the mapping refuses it; address holds it.
#define KESTO_ADDRESS(name, value)                                                                                     \
    const int64_t address = static_cast<int64_t>(value);                                                               \
    KESTO_NEED(address != 0);                                                                                          \
    KESTO_WORD(name, address)

// What the steps leave at sp and above: Fp, constant a, AddLint (the
// word's address with a above it); constant a, Ld 1 (the word at a); and a
// constant b with a binary operation on the top.
#define KESTO_FRAME_WORD(address)                                                                                      \
    mem[sp] = st::Addr::toWord(fp_);                                                                                   \
    mem[sp + 1] = r->a;                                                                                                \
    mem[sp] = static_cast<uint64_t>(address)
// The two writes are not redundant: the address may be the very slot the constant is pushed to.
// With sp and a both 50, word 50 first becomes 50 and the load then reads that 50, not the older
// word.
#define KESTO_LOAD_K(from)                                                                                             \
    mem[sp] = r->a;                                                                                                    \
    mem[sp] = *(from)
// The constant stays in the word above the result, where its push would have left it.
#define KESTO_APPLY_K()                                                                                                \
    mem[sp + 1] = r->b;                                                                                                \
    mem[sp] = fn(mem[sp], r->b)

// The bodies of the operations that apply a binary function fn: the loop has
// one with the record's function and one per frequent function inlined.
#define KESTO_BODY_Binary                                                                                              \
    KESTO_NEED(sp >= 2);                                                                                               \
    mem[sp - 2] = fn(mem[sp - 2], mem[sp - 1]);                                                                        \
    --sp;                                                                                                              \
    KESTO_FALL();
// The push and the pop cancel out, so sp stays, but a free word is still required for the
// constant. With 7 on top, b 5 and an addition, the top becomes 12 and the word above it is 5.
#define KESTO_BODY_BinaryK                                                                                             \
    KESTO_NEED(sp >= 1 && sp < blockWords);                                                                            \
    mem[sp] = r->b;                                                                                                    \
    mem[sp - 1] = fn(mem[sp - 1], r->b);                                                                               \
    KESTO_FALL();
// The second operand comes from address a and passes through the free word at sp, where it
// remains.
#define KESTO_BODY_BinaryM                                                                                             \
    KESTO_NEED(sp >= 1 && sp < blockWords);                                                                            \
    KESTO_WORD(from, static_cast<int64_t>(r->a));                                                                      \
    KESTO_LOAD_K(from);                                                                                                \
    mem[sp - 1] = fn(mem[sp - 1], mem[sp]);                                                                            \
    KESTO_FALL();
// The function's result is an address. It is written into the result slot before the load, so that
// an address naming that slot reads itself, as it would item by item.
#define KESTO_BODY_BinaryLoad                                                                                          \
    KESTO_NEED(sp >= 2);                                                                                               \
    KESTO_ADDRESS(from, fn(mem[sp - 2], mem[sp - 1]));                                                                 \
    mem[sp - 2] = static_cast<uint64_t>(address);                                                                      \
    mem[sp - 2] = *from;                                                                                               \
    --sp;                                                                                                              \
    KESTO_FALL();
// The constant is written before the load as well: if the computed address is sp, the word loaded
// is b.
#define KESTO_BODY_BinaryKLoad                                                                                         \
    KESTO_NEED(sp >= 1 && sp < blockWords);                                                                            \
    KESTO_ADDRESS(from, fn(mem[sp - 1], r->b));                                                                        \
    mem[sp] = r->b;                                                                                                    \
    mem[sp - 1] = static_cast<uint64_t>(address);                                                                      \
    mem[sp - 1] = *from;                                                                                               \
    KESTO_FALL();
// From the bottom the stack holds the value, then the two operands of the address. The store comes
// last, so it wins over the address word when both go to the same slot.
#define KESTO_BODY_BinaryStore                                                                                         \
    KESTO_NEED(sp >= 3);                                                                                               \
    KESTO_ADDRESS(to, fn(mem[sp - 2], mem[sp - 1]));                                                                   \
    mem[sp - 2] = static_cast<uint64_t>(address);                                                                      \
    *to = mem[sp - 3];                                                                                                 \
    sp -= 3;                                                                                                           \
    KESTO_FALL();
// No free word is needed: after the operation has popped one operand, the constant address takes
// that operand's slot. Both words stay behind above the new top.
#define KESTO_BODY_BinaryStoreK                                                                                        \
    KESTO_NEED(sp >= 2);                                                                                               \
    KESTO_WORD(to, static_cast<int64_t>(r->a));                                                                        \
    mem[sp - 2] = fn(mem[sp - 2], mem[sp - 1]);                                                                        \
    mem[sp - 1] = r->a;                                                                                                \
    *to = mem[sp - 2];                                                                                                 \
    sp -= 2;                                                                                                           \
    KESTO_FALL();
// Needs two free words, one for the loaded word and one for the constant, although just one stays
// on the stack. With 10 at address a, b 3 and an addition, it pushes 13.
#define KESTO_BODY_LoadKBinaryK                                                                                        \
    KESTO_NEED(sp < blockWords - 1);                                                                                   \
    KESTO_WORD(from, static_cast<int64_t>(r->a));                                                                      \
    KESTO_LOAD_K(from);                                                                                                \
    KESTO_APPLY_K();                                                                                                   \
    ++sp;                                                                                                              \
    KESTO_FALL();
// Both addresses are mapped before anything is written, so a bad second address still refuses the
// whole record. The second load comes after the first has been written, because b may name the
// slot at sp and must then read the word just loaded.
#define KESTO_BODY_LoadKBinaryM                                                                                        \
    KESTO_NEED(sp < blockWords - 1);                                                                                   \
    KESTO_WORD(from, static_cast<int64_t>(r->a));                                                                      \
    KESTO_WORD(second, static_cast<int64_t>(r->b));                                                                    \
    KESTO_LOAD_K(from);                                                                                                \
    mem[sp + 1] = r->b;                                                                                                \
    mem[sp + 1] = *second;                                                                                             \
    mem[sp] = fn(mem[sp], mem[sp + 1]);                                                                                \
    ++sp;                                                                                                              \
    KESTO_FALL();
// Reads the word at a, applies the function with b and writes it back; sp does not move. With 4 in
// the cell, b 1 and an addition, the cell becomes 5, and 5 and a remain in the two words above the
// top.
#define KESTO_BODY_UpdateK                                                                                             \
    KESTO_NEED(sp < blockWords - 1);                                                                                   \
    KESTO_WORD(cell, static_cast<int64_t>(r->a));                                                                      \
    KESTO_LOAD_K(cell);                                                                                                \
    KESTO_APPLY_K();                                                                                                   \
    mem[sp + 1] = r->a;                                                                                                \
    *cell = mem[sp];                                                                                                   \
    KESTO_FALL();
// Only the low byte of the result decides. The result word itself is written just for records
// flagged writesResult; without the flag the first operand stays in that slot, and writing there
// would change what memory holds afterwards.
#define KESTO_BODY_BranchIf                                                                                            \
    KESTO_NEED(sp >= 2);                                                                                               \
    sp -= 2;                                                                                                           \
    const uint64_t taken = fn(mem[sp], mem[sp + 1]);                                                                   \
    if (r->flags & writesResult)                                                                                       \
        mem[sp] = taken;                                                                                               \
    KESTO_BRANCH(static_cast<uint8_t>(taken) != 0);
// Jumps when the low byte is zero. Unlike BranchIf it writes the result word without asking for
// the flag.
#define KESTO_BODY_BranchIfNot                                                                                         \
    KESTO_NEED(sp >= 2);                                                                                               \
    sp -= 2;                                                                                                           \
    const uint64_t taken = fn(mem[sp], mem[sp + 1]);                                                                   \
    mem[sp] = taken;                                                                                                   \
    KESTO_BRANCH(static_cast<uint8_t>(taken) == 0);
// The constant goes to the word above the operand before sp drops, so the operand's slot is free
// to take the result when the flag asks for it.
#define KESTO_BODY_BranchIfK                                                                                           \
    KESTO_NEED(sp >= 1 && sp < blockWords);                                                                            \
    mem[sp] = r->b;                                                                                                    \
    --sp;                                                                                                              \
    const uint64_t taken = fn(mem[sp], r->b);                                                                          \
    if (r->flags & writesResult)                                                                                       \
        mem[sp] = taken;                                                                                               \
    KESTO_BRANCH(static_cast<uint8_t>(taken) != 0);
// The stack height is the same before and after. The loaded word and the constant stay above the
// top, and no result is written over them.
#define KESTO_BODY_BranchIfMK                                                                                          \
    KESTO_NEED(sp < blockWords - 1);                                                                                   \
    KESTO_WORD(from, static_cast<int64_t>(r->a));                                                                      \
    KESTO_LOAD_K(from);                                                                                                \
    mem[sp + 1] = r->b;                                                                                                \
    KESTO_BRANCH(static_cast<uint8_t>(fn(mem[sp], r->b)) != 0);
// The sum is made in unsigned words so that a negative offset wraps as intended: with fp 100 and a
// holding the word of -3, the address is 97. An address of zero is refused before the mapping is
// asked.
#define KESTO_BODY_BranchIfFK                                                                                          \
    const int64_t address = static_cast<int64_t>(static_cast<uint64_t>(fp_) + r->a);                                   \
    KESTO_NEED(sp < blockWords - 1 && address != 0);                                                                   \
    KESTO_WORD(from, address);                                                                                         \
    KESTO_FRAME_WORD(address);                                                                                         \
    mem[sp] = *from;                                                                                                   \
    mem[sp + 1] = r->b;                                                                                                \
    const uint64_t taken = fn(mem[sp], r->b);                                                                          \
    if (r->flags & writesResult)                                                                                       \
        mem[sp] = taken;                                                                                               \
    KESTO_BRANCH(static_cast<uint8_t>(taken) != 0);
// Two words must be free for fp and the offset; the same two then hold the loaded word and the
// constant. One of them stays on the stack as the result.
#define KESTO_BODY_LoadFpBinaryK                                                                                       \
    const int64_t address = static_cast<int64_t>(static_cast<uint64_t>(fp_) + r->a);                                   \
    KESTO_NEED(sp < blockWords - 1 && address != 0);                                                                   \
    KESTO_WORD(from, address);                                                                                         \
    KESTO_FRAME_WORD(address);                                                                                         \
    mem[sp] = *from;                                                                                                   \
    KESTO_APPLY_K();                                                                                                   \
    ++sp;                                                                                                              \
    KESTO_FALL();
// The operation frees one word, so fp goes to sp - 1 and the offset to sp; that is why one free
// word is enough here. The address then replaces fp, and the result is stored from sp - 2.
#define KESTO_BODY_BinaryStoreFp                                                                                       \
    const int64_t address = static_cast<int64_t>(static_cast<uint64_t>(fp_) + r->a);                                   \
    KESTO_NEED(sp >= 2 && sp < blockWords && address != 0);                                                            \
    KESTO_WORD(to, address);                                                                                           \
    mem[sp - 2] = fn(mem[sp - 2], mem[sp - 1]);                                                                        \
    mem[sp - 1] = st::Addr::toWord(fp_);                                                                               \
    mem[sp] = r->a;                                                                                                    \
    mem[sp - 1] = static_cast<uint64_t>(address);                                                                      \
    *to = mem[sp - 2];                                                                                                 \
    sp -= 2;                                                                                                           \
    KESTO_FALL();

    // With no steps to run, nothing is dispatched and the call returns 0.
    if (left <= 0)
        goto done;
    KESTO_NEXT();

overrun:
    // The usual end of the budget comes through here too. With 0 left, the charge is undone and
    // the loop ends at r. With 2 left and a record of 3 steps, left goes to -1 and back to 2, and
    // the first item runs alone.
    left += r->steps;
    if (left <= 0)
        goto done;
    goto single;
refused:
LItem:
    // Takes back the charge for the whole record, since single charges one step for the one item
    // it runs. Nothing of the record has been done at this point.
    left += r->steps;
single:
    // A constant that finds the stack full does not take the short way below; it goes on to
    // execItem, which deals with the full stack.
    --left;
    // A first item that is a label or a constant runs here as its execute would.
    if ((r->flags & firstNothing) || ((r->flags & firstPushesA) && sp < blockWords)) {
        if (r->flags & firstPushesA)
            mem[sp++] = r->a;
        // The next item has a record of its own, even in the middle of a sequence that was
        // refused, so the loop can go on from there.
        ++r;
        if (left <= 0)
            goto done;
        KESTO_NEXT();
    }
    // execItem works on the machine's members and may throw straight out of this function, so sp_
    // has to be right before the call.
    sp_ = sp;
    execItem(r - records);
    sp = sp_;
    // The item may have jumped, called or returned, so its pc is read back rather than counted on
    // from r. From here until the next dispatch pc is valid and r is stale, hence donePc and not
    // done.
    pc = pc_;
    // An item that loaded other code into the machine ends this call.
    if ((execTurn_ && (!running_ || blockedCounters_ || sectionLo_ > execLimit_)) || left <= 0 ||
        exec_.data() != records) [[unlikely]]
        goto donePc;
    // The item may have set any pc, so it is checked against the code before it is used as an
    // index.
    KESTO_JUMP_CHECKED();

LEnd:
    // The end record stands for no item, so its charge is given back and the step count covers
    // only what ran.
    left += r->steps;
    pc = r - records;
pcOut:
    // pc is outside the code: a run is over, a turn's next step raises.
    if ((!execTurn_ && pc >= 0) || left <= 0)
        goto donePc;
    // Reached in a turn, and in a run whose pc is negative; a run whose pc is at or past the end
    // has simply finished. step reads the members, so both copies are written back first.
    pc_ = pc;
    sp_ = sp;
    step();
    goto donePc;

LNop:
    KESTO_FALL();

LSkip:
    // Nothing remains on the stack; the constant is just left above the top. The operand and the
    // free word are still required, because the items would have failed without them.
    KESTO_NEED(sp >= 1 && sp < blockWords);
    mem[sp] = r->a;
    KESTO_FALL();

LPush:
    // sp is the index of the next free word, so sp equal to blockWords means a full stack.
    KESTO_NEED(sp < blockWords);
    mem[sp++] = r->a;
    KESTO_FALL();

LUnary:
    KESTO_NEED(sp >= 1);
    mem[sp - 1] = reinterpret_cast<Unary>(const_cast<void*>(r->fn))(mem[sp - 1]);
    KESTO_FALL();

LBinaryZ:
    // The record's a is a mask for the bits of the upper operand that count. If these are all
    // zero, the function is not called and the item runs alone. With mask 255, the word 256 counts
    // as zero, while 257 does not.
    KESTO_NEED(sp >= 2 && (mem[sp - 1] & r->a) != 0);
    mem[sp - 2] = reinterpret_cast<Binary>(const_cast<void*>(r->fn))(mem[sp - 2], mem[sp - 1]);
    --sp;
    KESTO_FALL();

LLoadK : {
    // One free word is enough, as the loaded word replaces its own address.
    KESTO_NEED(sp < blockWords);
    KESTO_WORD(from, static_cast<int64_t>(r->a));
    KESTO_LOAD_K(from);
    ++sp;
    KESTO_FALL();
}

LLoadKUnary : {
    KESTO_NEED(sp < blockWords);
    KESTO_WORD(from, static_cast<int64_t>(r->a));
    // Written before the load because from may point at this slot; the function must then get a as
    // its operand.
    mem[sp] = r->a;
    mem[sp] = reinterpret_cast<Unary>(const_cast<void*>(r->fn))(*from);
    ++sp;
    KESTO_FALL();
}

LPushLoadK : {
    // Pushes the constant a and then the word at address b, converted if the record has a
    // function. a is in place before the load, so b equal to sp loads a.
    KESTO_NEED(sp < blockWords - 1);
    KESTO_WORD(from, static_cast<int64_t>(r->b));
    mem[sp] = r->a;
    mem[sp + 1] = r->b;
    mem[sp + 1] = *from;
    // The conversion of the index, inlined for a DINT index of a LINT address.
    if (r->fn == castDintLint)
        mem[sp + 1] = st::S64::toWord(st::S32::fromWord(mem[sp + 1]));
    else if (r->fn)
        mem[sp + 1] = reinterpret_cast<Unary>(const_cast<void*>(r->fn))(mem[sp + 1]);
    sp += 2;
    KESTO_FALL();
}

LPushIndexStoreLint : {
    // PushLoadK leaves the element's array address and index above the top
    // (sp + 2 after it); the store's record (range, its constant) follows it.
    const ExecRecord* const s = r + r->target;
    // The test below is unsigned and covers three words at once. With sp 50, the addresses 50, 51
    // and 52 are refused; 49 gives -1, which wraps to a huge number and passes.
    const int64_t index = static_cast<int64_t>(r->b);
    // An index word at the words the steps write first is left to them.
    KESTO_NEED(sp >= 1 && sp < blockWords - 2 && static_cast<uint64_t>(index - sp) > 2);
    KESTO_WORD(from, index);
    // The index is kept in a local, since the range and the address have to be checked before the
    // first word is written.
    uint64_t value = *from;
    if (r->fn == castDintLint)
        value = st::S64::toWord(st::S32::fromWord(value));
    else if (r->fn)
        value = reinterpret_cast<Unary>(const_cast<void*>(r->fn))(value);
    // Both bounds belong to the range, and the comparison is signed: with bounds 0 and 9, an index
    // of 9 passes, while -1 and 10 are refused.
    KESTO_NEED(static_cast<int64_t>(s->a) <= static_cast<int64_t>(value) &&
               static_cast<int64_t>(value) <= static_cast<int64_t>(s->b));
    // The element's address is the array address plus the index: 1000 and 5 give 1005.
    KESTO_ADDRESS(to, addLint(r->a, value));
    // From here on nothing can refuse. The words are written in the order of the items, some of
    // them twice, so that the last write to a slot is the one the items would leave.
    mem[sp] = r->a;
    mem[sp + 1] = r->b;
    mem[sp + 1] = value;
    if (s->flags & writesResult)
        mem[sp + 2] = static_cast<uint64_t>(static_cast<int64_t>(s->target));
    // Comes before the store, which may itself go to this slot or to one of the words just
    // written.
    mem[sp] = static_cast<uint64_t>(address);
    *to = mem[sp - 1];
    // Array address and index were never counted in sp, so only the stored value is popped.
    --sp;
    KESTO_FALL();
}

// UpdateK of a counter, then BranchIfMK on the same word (one mapping).
#define KESTO_FOR(Name, Update, Test)                                                                                  \
    LFor##Name : {                                                                                                     \
        const ExecRecord* const s = r + r->target;                                                                     \
        KESTO_NEED(sp < blockWords - 1);                                                                               \
        KESTO_WORD(cell, static_cast<int64_t>(r->a));                                                                  \
        constexpr auto update = &KESTO_UNPAREN Update;                                                                 \
        constexpr auto test = &KESTO_UNPAREN Test;                                                                     \
        mem[sp] = r->a;                                                                                                \
        mem[sp] = *cell;                                                                                               \
        mem[sp + 1] = r->b;                                                                                            \
        mem[sp] = update(mem[sp], r->b);                                                                               \
        mem[sp + 1] = r->a;                                                                                            \
        *cell = mem[sp];                                                                                               \
        mem[sp] = s->a;                                                                                                \
        mem[sp] = *cell;                                                                                               \
        mem[sp + 1] = s->b;                                                                                            \
        r = static_cast<uint8_t>(test(mem[sp], s->b)) != 0 ? records + s->target : r + r->steps;                       \
        KESTO_NEXT();                                                                                                  \
    }
    // Each handler adds b to the counter, stores it and tests the new value against the limit in
    // the second record s. With counter 4, step 1 and limit 10, the cell becomes 5 and, as 5 is at
    // most 10, control goes to the target of s; from 10 it becomes 11 and falls through. The Ge
    // forms test the other way, for loops that count down.
    KESTO_FOR(LeDint, (binaryWord<elem::Dint, rule::Add>), (rule::BranchLtEq::takenWords<st::S32>))
    KESTO_FOR(GeDint, (binaryWord<elem::Dint, rule::Add>), (rule::BranchGtEq::takenWords<st::S32>))
    KESTO_FOR(LeLint, (binaryWord<elem::Lint, rule::Add>), (rule::BranchLtEq::takenWords<st::S64>))
    KESTO_FOR(GeLint, (binaryWord<elem::Lint, rule::Add>), (rule::BranchGtEq::takenWords<st::S64>))
#undef KESTO_FOR

LStoreK : {
    // The address needs a free word although it is popped again at once. It is written before the
    // store, so a store to that same slot leaves the value there.
    KESTO_NEED(sp >= 1 && sp < blockWords);
    KESTO_WORD(to, static_cast<int64_t>(r->a));
    mem[sp] = r->a;
    *to = mem[--sp];
    KESTO_FALL();
}

LLoadFp : {
    // The offset is relative to the current frame and is added as an unsigned word, so a negative
    // one wraps to an address below fp.
    const int64_t address = static_cast<int64_t>(static_cast<uint64_t>(fp_) + r->a);
    // The frame address takes two words while it is being built, fp and the offset, so two must be
    // free even though just one word is pushed.
    KESTO_NEED(sp < blockWords - 1 && address != 0);
    KESTO_WORD(from, address);
    KESTO_FRAME_WORD(address);
    // Read after the address is in the slot: if the frame address is sp itself, the word loaded is
    // that address.
    mem[sp] = *from;
    ++sp;
    KESTO_FALL();
}

LStoreFp : {
    const int64_t address = static_cast<int64_t>(static_cast<uint64_t>(fp_) + r->a);
    // Besides the value to be stored, two free words are needed for building the address above it.
    KESTO_NEED(sp >= 1 && sp < blockWords - 1 && address != 0);
    KESTO_WORD(to, address);
    KESTO_FRAME_WORD(address);
    *to = mem[--sp];
    KESTO_FALL();
}

LLoad : {
    KESTO_NEED(sp >= 1);
    // The address is taken from the top and the loaded word replaces it, so the height of the
    // stack is unchanged.
    KESTO_ADDRESS(from, mem[sp - 1]);
    mem[sp - 1] = *from;
    KESTO_FALL();
}

LStore : {
    KESTO_NEED(sp >= 2);
    // The address lies on top with the value below it. Both are popped, but their words stay in
    // memory unless the store hits them.
    KESTO_ADDRESS(to, mem[sp - 1]);
    *to = mem[sp - 2];
    sp -= 2;
    KESTO_FALL();
}

LFp:
    KESTO_NEED(sp < blockWords);
    mem[sp++] = st::Addr::toWord(fp_);
    KESTO_FALL();

LJump:
    // pc is not updated here; it is worked out from r when the loop ends.
    r = records + r->target;
    KESTO_NEXT();

LBranchTrue:
    KESTO_NEED(sp >= 1);
    // The condition is popped whether or not the branch is taken. Only its low byte is tested, so
    // a word of 256 counts as false.
    --sp;
    KESTO_BRANCH(static_cast<uint8_t>(mem[sp]) != 0);

LBranchFalse:
    KESTO_NEED(sp >= 1);
    --sp;
    KESTO_BRANCH(static_cast<uint8_t>(mem[sp]) == 0);

// Checks the top word against a and b, bounds included, without popping it. depth is the number of
// operands the whole record needs. For flagged records the word above the top receives target,
// here a constant and not a jump; it is widened with its sign, so -1 fills all 64 bits.
#define KESTO_RANGE_LINT(depth)                                                                                        \
    KESTO_NEED(sp >= (depth) && sp < blockWords && static_cast<int64_t>(r->a) <= static_cast<int64_t>(mem[sp - 1]) && \
               static_cast<int64_t>(mem[sp - 1]) <= static_cast<int64_t>(r->b));                                       \
    if (r->flags & writesResult)                                                                                       \
        mem[sp] = static_cast<uint64_t>(static_cast<int64_t>(r->target))

LRangeCheckLint:
    KESTO_RANGE_LINT(1);
    KESTO_FALL();

LIndexStoreLint : {
    // Tested ahead of the range macro because the address is computed first and reads sp - 2.
    KESTO_NEED(sp >= 3);
    KESTO_ADDRESS(to, addLint(mem[sp - 2], mem[sp - 1]));
    // Holds the last check and then possibly the first write, so it must stay after the address
    // has been mapped and before the other writes.
    KESTO_RANGE_LINT(3);
    // With value 9, array address 1000 and index 5 on the stack, this slot becomes 1005, word 1005
    // becomes 9 and three words are popped.
    mem[sp - 2] = static_cast<uint64_t>(address);
    *to = mem[sp - 3];
    sp -= 3;
    KESTO_FALL();
}

LIndexLoadLint : {
    // Takes the array address and the index and leaves the element in the slot of the address, one
    // word less in all.
    KESTO_NEED(sp >= 2);
    KESTO_ADDRESS(from, addLint(mem[sp - 2], mem[sp - 1]));
    KESTO_RANGE_LINT(2);
    // The address is written first and then overwritten by the load, which matters when the
    // element is this very slot.
    mem[sp - 2] = static_cast<uint64_t>(address);
    mem[sp - 2] = *from;
    --sp;
    KESTO_FALL();
}
#undef KESTO_RANGE_LINT

LRangeCheck:
    // The general form of the check: the record's function compares the word with the bounds. The
    // checked word stays on the stack.
    KESTO_NEED(sp >= 1 && sp < blockWords &&
               reinterpret_cast<RangeTest>(const_cast<void*>(r->fn))(mem[sp - 1], static_cast<int64_t>(r->a), static_cast<int64_t>(r->b)));
    if (r->flags & writesResult)
        mem[sp] = static_cast<uint64_t>(static_cast<int64_t>(r->target));
    KESTO_FALL();

LSpAdd : {
    const int64_t n = static_cast<int64_t>(r->a);
    // Compares n with the room on either side instead of adding first, so a huge n cannot overflow
    // the sum. With 10 words free, 10 fills the stack and 11 is refused; with sp 4, -4 empties it.
    // Words gained this way keep their old contents.
    KESTO_NEED(n <= blockWords - sp && n >= -sp);
    sp += n;
    KESTO_FALL();
}

LDup:
    // Needs a word to copy as well as room for the copy.
    KESTO_NEED(sp >= 1 && sp < blockWords);
    mem[sp] = mem[sp - 1];
    ++sp;
    KESTO_FALL();

LCopy : {
    // The offset counts from sp before the push, so -1 names the top word. The unsigned comparison
    // refuses an index below zero together with one past the block.
    const int64_t from = sp + static_cast<int64_t>(r->a);
    KESTO_NEED(sp < blockWords && static_cast<uint64_t>(from) < static_cast<uint64_t>(blockWords));
    mem[sp] = mem[from];
    ++sp;
    KESTO_FALL();
}

LCopyTo : {
    // Both offsets count from the same sp, which does not move. The bounds are those of the block,
    // not of the stack top.
    const int64_t from = sp + static_cast<int64_t>(r->a), to = sp + static_cast<int64_t>(r->b);
    KESTO_NEED(static_cast<uint64_t>(from) < static_cast<uint64_t>(blockWords) &&
               static_cast<uint64_t>(to) < static_cast<uint64_t>(blockWords));
    mem[to] = mem[from];
    KESTO_FALL();
}

LCopyToSpAdd : {
    const int64_t from = sp + static_cast<int64_t>(r->a), to = sp + static_cast<int64_t>(r->b);
    // In this record target is the signed number of words by which sp moves.
    const int64_t n = r->target;
    KESTO_NEED(static_cast<uint64_t>(from) < static_cast<uint64_t>(blockWords) &&
               static_cast<uint64_t>(to) < static_cast<uint64_t>(blockWords) && n <= blockWords - sp && n >= -sp);
    // The copy uses indices from before the move, and the checks for both parts are done by now,
    // so the move cannot fail after the copy.
    mem[to] = mem[from];
    sp += n;
    KESTO_FALL();
}

LCallTable : {
    // A call through a table: the word at this offset is the object's address, the object's first
    // word is the table's address, and the table's word at b is the pc to call. With object 500,
    // word 500 holding 800, b 3 and word 803 holding 42, it calls 42.
    const int64_t from = sp + static_cast<int64_t>(r->a);
    // Four words are needed: one for the object's address, which stays on the stack, and three for
    // the frame header above it.
    KESTO_NEED(sp < blockWords - 3 && static_cast<uint64_t>(from) < static_cast<uint64_t>(blockWords));
    const int64_t object = static_cast<int64_t>(mem[from]);
    KESTO_NEED(object != 0);
    KESTO_WORD(table, object);
    // The table word as the steps would read it: after the object's two copies.
    const uint64_t tableWord = object == sp || object == sp + 1 ? static_cast<uint64_t>(object) : *table;
    // The table word already allows for an object that lies in the slots about to be written, so
    // the entry is the one the items would find.
    const int64_t entry = static_cast<int64_t>(addLint(tableWord, r->b));
    KESTO_NEED(entry != 0);
    // Mapped now but read only after the writes below, since the entry may itself be one of those
    // slots.
    KESTO_WORD(target, entry);
    mem[sp] = static_cast<uint64_t>(object);
    mem[sp + 1] = static_cast<uint64_t>(object);
    mem[sp + 1] = tableWord;
    mem[sp + 2] = r->b;
    // The entry's address replaces the table word and is then replaced by the word it points to,
    // as the addition and the load would do it.
    mem[sp + 1] = static_cast<uint64_t>(entry);
    mem[sp + 1] = *target;
    // Keeps the object's address below the frame. With sp 60 before, word 60 holds the object, fp
    // becomes 61 and sp 64.
    ++sp;
    pc = st::Addr::fromWord(mem[sp]);
    // The return pc is the index after the last covered item, not after r, so the items fused into
    // this record do not run again on return.
    call(pc, (r - records) + r->steps);
    KESTO_JUMP_CHECKED();
}

LJumpSub:
    // The frame header takes the words sp to sp + 2, and all three must lie in the block.
    KESTO_NEED(sp < blockWords - 2);
    call(r->target, (r - records) + r->steps);
    r = records + r->target;
    KESTO_NEXT();

LJumpSubInd : {
    // The header starts in the slot of the popped target, so its room is counted from sp - 1.
    KESTO_NEED(sp >= 1 && sp - 1 < blockWords - 2);
    // Read before the call, which overwrites this word with the old fp.
    pc = st::Addr::fromWord(mem[--sp]);
    call(pc, (r - records) + r->steps);
    KESTO_JUMP_CHECKED();
}

LReturn : {
    // A copy, because fp_ is overwritten before the return pc is read from the same header.
    const int64_t fp = fp_;
    KESTO_NEED(fp >= 0 && fp < blockWords - 2);
    // Drops the header and whatever lies above it; what was on the stack below the frame is on top
    // again.
    sp = fp;
    fp_ = st::Addr::fromWord(mem[fp]);
    pc = st::Addr::fromWord(mem[fp + 2]);
    // The pc comes from a memory word that the program may have changed, so it is checked like
    // that of an indirect call.
    KESTO_JUMP_CHECKED();
}

// Each shape shares one body between its handlers; they differ only in where fn comes from. Here
// it is read from the record at run time.
#define KESTO_EXEC_GENERIC_HANDLER(Shape, Unused)                                                                      \
    L##Shape : {                                                                                                       \
        const auto fn = reinterpret_cast<Binary>(const_cast<void*>(r->fn));                                                               \
        KESTO_BODY_##Shape                                                                                             \
    }
    KESTO_EXEC_SHAPES(KESTO_EXEC_GENERIC_HANDLER, )
#undef KESTO_EXEC_GENERIC_HANDLER
#define KESTO_EXEC_SPECIAL_HANDLER(Shape, Name, Fn)                                                                    \
    L##Shape##_##Name : {                                                                                              \
        const auto fn = &KESTO_UNPAREN Fn;                                                                             \
        KESTO_BODY_##Shape                                                                                             \
    }
    KESTO_EXEC_SPECIAL(KESTO_EXEC_SPECIAL_HANDLER)
#undef KESTO_EXEC_SPECIAL_HANDLER

done:
    // Paths that come here have r at the next record to run but may hold an old pc.
    pc = r - records;
donePc:
    // Written back on both ways out, so the next call goes on exactly where this one stopped.
    pc_ = pc;
    sp_ = sp;
    // Charges for records that did not run have been given back by now, so the difference is the
    // number of steps taken.
    return execMaxSteps_ - left;

#undef KESTO_NEXT
#undef KESTO_REFUSE
#undef KESTO_WORD
#undef KESTO_ADDRESS
#undef KESTO_FRAME_WORD
#undef KESTO_LOAD_K
#undef KESTO_APPLY_K
#undef KESTO_NEED
#undef KESTO_FALL
#undef KESTO_BRANCH
#undef KESTO_JUMP_CHECKED
#undef KESTO_BODY_Binary
#undef KESTO_BODY_BinaryK
#undef KESTO_BODY_BinaryM
#undef KESTO_BODY_BinaryLoad
#undef KESTO_BODY_BinaryKLoad
#undef KESTO_BODY_BinaryStore
#undef KESTO_BODY_BinaryStoreK
#undef KESTO_BODY_LoadKBinaryK
#undef KESTO_BODY_UpdateK
#undef KESTO_BODY_BranchIf
#undef KESTO_BODY_BranchIfNot
#undef KESTO_BODY_BranchIfK
#undef KESTO_BODY_BranchIfMK
#undef KESTO_BODY_BranchIfFK
#undef KESTO_BODY_LoadFpBinaryK
#undef KESTO_BODY_BinaryStoreFp
}

} // namespace KwKesto
