// The execution form of the loaded code and its loop. Every item gets one
// fixed-size record: its operation with operands resolved (jump targets as
// item indexes), and, where the following items form a frequent sequence,
// one fused record that covers all of them (labels in front included).
// The loop keeps pc and sp in registers and dispatches by computed goto.
//
// The instructions stay the truth: a fused record checks everything its
// items would check before it changes anything, and when a check fails, or
// fewer steps are left in the turn than it covers, its first item runs
// alone through execute, which raises the error at that item. So errors,
// locations, pc and the steps of a turn are those of item-by-item stepping.
#include <array>
#include <climits>
#include <cstdint>
#include <iterator>
#include <typeinfo>
#include <utility>

#include "vm/Stackmachine.h"
#include "vm/cmd/Arith.h"
#include "vm/cmd/Cast.h"
#include "vm/cmd/Compare.h"
#include "vm/cmd/Range.h"
#include "vm/cmd/Control.h"
#include "vm/cmd/Memory.h"

namespace KwKesto {

namespace {

// The operations of the records; the loop's table of labels follows this
// order. K is a constant word, M the word at a constant address.
#define KESTO_EXEC_OPS(X)                                                                  \
    X(End)           /* one past the last item */                                          \
    X(Item)          /* the item through its execute */                                    \
    X(Nop)           /* a label */                                                         \
    X(Skip)          /* constants and operations that give back the top word */            \
    X(Push)          /* push a */                                                          \
    X(Unary)         /* top := fn(top) */                                                  \
    X(Binary)        /* pop b, a; push fn(a, b) */                                         \
    X(BinaryZ)       /* the same, refused when b & a is 0 */                               \
    X(BinaryK)       /* top := fn(top, K b) */                                             \
    X(BinaryM)       /* top := fn(top, M a) */                                             \
    X(BinaryLoad)    /* pop b, a; push the word at fn(a, b) */                             \
    X(BinaryKLoad)   /* top := the word at fn(top, K b) */                                 \
    X(BinaryStore)   /* pop b, a, v; the word at fn(a, b) := v */                          \
    X(BinaryStoreK)  /* pop b, a; M a := fn(a, b) */                                       \
    X(LoadK)         /* push M a */                                                        \
    X(LoadKUnary)    /* push fn(M a) */                                                    \
    X(LoadKBinaryK)  /* push fn(M a, K b) */                                               \
    X(LoadKBinaryM)  /* push fn(M a, M b) */                                               \
    X(PushLoadK)     /* push K a, then M b (through fn when there is one) */               \
    X(UpdateK)       /* M a := fn(M a, K b) */                                             \
    X(StoreK)        /* pop into M a */                                                    \
    X(LoadFp)        /* push the word at fp + a */                                         \
    X(StoreFp)       /* pop into the word at fp + a */                                     \
    X(Load)          /* top := the word at top */                                          \
    X(Store)         /* pop address, pop value into it */                                  \
    X(Fp)            /* push fp */                                                         \
    X(Jump)          /* pc := target */                                                    \
    X(BranchTrue)    /* pop; jump when its low byte is not 0 */                            \
    X(BranchFalse)                                                                         \
    X(BranchIf)      /* pop b, a; jump when the low byte of fn(a, b) is not 0 */           \
    X(BranchIfNot)                                                                         \
    X(BranchIfK)     /* pop a; jump when the low byte of fn(a, K b) is not 0 */            \
    X(BranchIfMK)    /* jump when the low byte of fn(M a, K b) is not 0 */                 \
    X(BranchIfFK)    /* jump when the low byte of fn(word fp + a, K b) is not 0 */         \
    X(LoadFpBinaryK) /* push fn(word fp + a, K b) */                                       \
    X(BinaryStoreFp) /* pop b, a; the word at fp + a := fn(a, b) */                        \
    X(RangeCheck)    /* refused unless fn(top, a, b) */                                    \
    X(RangeCheckLint)                                                                      \
    X(IndexStoreLint) /* RangeCheckLint, then pop b, a, v; the word at a + b := v */       \
    X(IndexLoadLint)  /* RangeCheckLint, then pop b, a; push the word at a + b */          \
    X(SpAdd)         /* sp += a */                                                         \
    X(Dup)           /* push the top word */                                               \
    X(Copy)          /* push the word at sp + a */                                         \
    X(CopyTo)        /* the word at sp + b := the word at sp + a */                        \
    X(CopyToSpAdd)   /* the same, then sp += target */                                     \
    X(CallTable)     /* push the word at sp + a, call the entry at word (its word) + b */  \
    X(JumpSub)       /* call target */                                                     \
    X(JumpSubInd)    /* pop the entry pc, call it */                                       \
    X(Return)

// The operations that apply a binary function, each also stamped with the
// frequent functions inlined: X(shape, name, (function)).
#define KESTO_EXEC_FNS(Shape, X)                                                                                       \
    X(Shape, AddLint, (binaryWord<elem::Lint, rule::Add>))                                                            \
    X(Shape, SubLint, (binaryWord<elem::Lint, rule::Sub>))                                                            \
    X(Shape, MulLint, (binaryWord<elem::Lint, rule::Mul>))                                                            \
    X(Shape, AddDint, (binaryWord<elem::Dint, rule::Add>))                                                            \
    X(Shape, SubDint, (binaryWord<elem::Dint, rule::Sub>))                                                            \
    X(Shape, MulDint, (binaryWord<elem::Dint, rule::Mul>))                                                            \
    X(Shape, LtLint, (binaryWord<elem::Lint, rule::Lt>))                                                              \
    X(Shape, LeLint, (binaryWord<elem::Lint, rule::Le>))                                                              \
    X(Shape, GtLint, (binaryWord<elem::Lint, rule::Gt>))                                                              \
    X(Shape, GeLint, (binaryWord<elem::Lint, rule::Ge>))                                                              \
    X(Shape, EqLint, (binaryWord<elem::Lint, rule::Eq>))                                                              \
    X(Shape, NeLint, (binaryWord<elem::Lint, rule::Ne>))                                                              \
    X(Shape, LtDint, (binaryWord<elem::Dint, rule::Lt>))                                                              \
    X(Shape, LeDint, (binaryWord<elem::Dint, rule::Le>))                                                              \
    X(Shape, GtDint, (binaryWord<elem::Dint, rule::Gt>))                                                              \
    X(Shape, GeDint, (binaryWord<elem::Dint, rule::Ge>))                                                              \
    X(Shape, EqDint, (binaryWord<elem::Dint, rule::Eq>))                                                              \
    X(Shape, NeDint, (binaryWord<elem::Dint, rule::Ne>))                                                              \
    X(Shape, ToLeLint, (rule::BranchLtEq::takenWords<st::S64>))                                                       \
    X(Shape, ToGeLint, (rule::BranchGtEq::takenWords<st::S64>))                                                       \
    X(Shape, ToLeDint, (rule::BranchLtEq::takenWords<st::S32>))                                                       \
    X(Shape, ToGeDint, (rule::BranchGtEq::takenWords<st::S32>))
// The operations that apply a binary function.
#define KESTO_EXEC_SHAPES(X, ...) \
    X(Binary, __VA_ARGS__) \
    X(BinaryK, __VA_ARGS__) \
    X(BinaryM, __VA_ARGS__) \
    X(BinaryLoad, __VA_ARGS__) \
    X(BinaryKLoad, __VA_ARGS__) \
    X(BinaryStore, __VA_ARGS__) \
    X(BinaryStoreK, __VA_ARGS__) \
    X(LoadKBinaryK, __VA_ARGS__) \
    X(LoadKBinaryM, __VA_ARGS__) \
    X(UpdateK, __VA_ARGS__) \
    X(BranchIf, __VA_ARGS__) \
    X(BranchIfNot, __VA_ARGS__) \
    X(BranchIfK, __VA_ARGS__) \
    X(BranchIfMK, __VA_ARGS__) \
    X(BranchIfFK, __VA_ARGS__) \
    X(LoadFpBinaryK, __VA_ARGS__) \
    X(BinaryStoreFp, __VA_ARGS__)
#define KESTO_EXEC_SPECIAL(X) KESTO_EXEC_SHAPES(KESTO_EXEC_FNS, X)

enum ExecOp : uint16_t {
#define KESTO_EXEC_ENUM(Name) op##Name,
#define KESTO_EXEC_SPECIAL_ENUM(Shape, Name, Fn) op##Shape##_##Name,
    KESTO_EXEC_OPS(KESTO_EXEC_ENUM) KESTO_EXEC_SPECIAL(KESTO_EXEC_SPECIAL_ENUM)
#undef KESTO_EXEC_ENUM
#undef KESTO_EXEC_SPECIAL_ENUM
};

// The operation with the function inlined, or op.
uint16_t execSpecial(uint16_t op, const void* fn) {
    struct Special {
        uint16_t shape;
        const void* fn;
        uint16_t op;
    };
#define KESTO_EXEC_SPECIAL_ROW(Shape, Name, Fn) \
    {op##Shape, reinterpret_cast<const void*>(&KESTO_UNPAREN Fn), op##Shape##_##Name},
    static const Special table[] = {KESTO_EXEC_SPECIAL(KESTO_EXEC_SPECIAL_ROW)};
#undef KESTO_EXEC_SPECIAL_ROW
    // The rows run shape by shape, each shape through the same functions.
    size_t functions = 0;
    while (functions < std::size(table) && table[functions].shape == table[0].shape)
        ++functions;
    size_t f = 0;
    while (f < functions && table[f].fn != fn)
        ++f;
    if (f == functions)
        return op;
    for (size_t row = f; row < std::size(table); row += functions)
        if (table[row].shape == op)
            return table[row].op;
    return op;
}

// What the builder knows of one item.
struct ItemForm {
    enum Kind : uint8_t {
        other,
        label,
        constant,
        unary,
        binary,
        branchIf,
        rangeCheck,
        ld1,
        st1,
        fp,
        jump,
        branchTrue,
        branchFalse,
        spAdd,
        dup1,
        copy1,
        copyTo1,
        jumpSub,
        jumpSubInd,
        ret,
    };
    Kind kind = other;
    uint64_t word = 0;
    uint64_t zeroMask = 0;
    const void* fn = nullptr;
    int64_t a = 0, b = 0;
    // Jump target, -1 when unknown.
    int64_t target = -1;
};

// Labels that one record takes in front of its instructions, and the
// longest run of like instructions one record takes.
constexpr size_t maxLabels = 16;
constexpr size_t maxChain = 64;

// Record flag: the jump's operation leaves its result in the word below
// the operands (what a compare before BranchTrue writes); for a range check,
// the constants after it leave the last one (target) above the top.
constexpr uint8_t writesResult = 1;

int64_t labelTarget(const Label* label) { return label ? label->pc : -1; }

ItemForm itemForm(CodeItem* item) {
    ItemForm f;
    Cmd* cmd = item->asCmd();
    if (!cmd) {
        f.kind = ItemForm::label;
        return f;
    }
    const std::type_info& type = typeid(*cmd);
    if (type == typeid(CmdLd)) {
        if (static_cast<CmdLd*>(cmd)->n() == 1)
            f.kind = ItemForm::ld1;
    } else if (type == typeid(CmdSt)) {
        if (static_cast<CmdSt*>(cmd)->n() == 1)
            f.kind = ItemForm::st1;
    } else if (type == typeid(CmdFp)) {
        f.kind = ItemForm::fp;
    } else if (type == typeid(CmdJump)) {
        f.kind = ItemForm::jump;
        f.target = labelTarget(static_cast<CmdJump*>(cmd)->label);
    } else if (type == typeid(CmdBranchTrue)) {
        f.kind = ItemForm::branchTrue;
        f.target = labelTarget(static_cast<CmdBranchTrue*>(cmd)->label);
    } else if (type == typeid(CmdBranchFalse)) {
        f.kind = ItemForm::branchFalse;
        f.target = labelTarget(static_cast<CmdBranchFalse*>(cmd)->label);
    } else if (type == typeid(CmdSpAdd)) {
        f.kind = ItemForm::spAdd;
        f.a = static_cast<CmdSpAdd*>(cmd)->n();
    } else if (type == typeid(CmdDup)) {
        if (static_cast<CmdDup*>(cmd)->n() == 1)
            f.kind = ItemForm::dup1;
    } else if (type == typeid(CmdCopy)) {
        auto* c = static_cast<CmdCopy*>(cmd);
        if (c->n() == 1) {
            f.kind = ItemForm::copy1;
            f.a = c->offset();
        }
    } else if (type == typeid(CmdCopyTo)) {
        auto* c = static_cast<CmdCopyTo*>(cmd);
        if (c->n() == 1) {
            f.kind = ItemForm::copyTo1;
            f.a = c->srcOffset();
            f.b = c->dstOffset();
        }
    } else if (type == typeid(CmdJumpSub)) {
        f.kind = ItemForm::jumpSub;
        f.target = labelTarget(static_cast<CmdJumpSub*>(cmd)->label);
    } else if (type == typeid(CmdJumpSubInd)) {
        f.kind = ItemForm::jumpSubInd;
    } else if (type == typeid(CmdReturn)) {
        f.kind = ItemForm::ret;
    } else {
        const ExecForm e = cmd->execForm();
        switch (e.kind) {
        case ExecForm::generic:
            break;
        case ExecForm::constant:
            f.kind = ItemForm::constant;
            f.word = e.word;
            break;
        case ExecForm::unary:
            f.kind = ItemForm::unary;
            f.fn = reinterpret_cast<const void*>(e.unaryFn);
            break;
        case ExecForm::binary:
            f.kind = ItemForm::binary;
            f.fn = reinterpret_cast<const void*>(e.binaryFn);
            f.zeroMask = e.zeroMask;
            break;
        case ExecForm::branchIf:
            f.kind = ItemForm::branchIf;
            f.fn = reinterpret_cast<const void*>(e.binaryFn);
            f.target = labelTarget(e.label);
            break;
        case ExecForm::rangeCheck:
            f.kind = ItemForm::rangeCheck;
            f.fn = reinterpret_cast<const void*>(e.inRange);
            f.a = e.lo;
            f.b = e.hi;
            break;
        }
    }
    // A jump whose label the linker dropped runs through execute.
    if (f.target < 0 && (f.kind == ItemForm::jump || f.kind == ItemForm::branchTrue ||
                         f.kind == ItemForm::branchFalse || f.kind == ItemForm::branchIf ||
                         f.kind == ItemForm::jumpSub))
        f.kind = ItemForm::other;
    return f;
}

template <class E, class Rule>
const void* fnOf() {
    return reinterpret_cast<const void*>(&binaryWord<E, Rule>);
}

uint64_t callUnary(const void* fn, uint64_t w) { return reinterpret_cast<uint64_t (*)(uint64_t)>(fn)(w); }

// Matches the frequent sequences at the start of the items.
// The forms of the items near the one being matched, made when first asked
// for: the builder's memory does not grow with the program.
class FormWindow {
public:
    explicit FormWindow(const CodeLinked& code) : code_(code) { index_.fill(SIZE_MAX); }
    const ItemForm& operator[](size_t i) const {
        const size_t slot = i % window;
        if (index_[slot] != i) {
            forms_[slot] = i < code_.size() ? itemForm(code_.item(i)) : ItemForm();
            index_[slot] = i;
        }
        return forms_[slot];
    }

private:
    // More than the items one match looks at.
    static constexpr size_t window = 512;
    const CodeLinked& code_;
    mutable std::array<ItemForm, window> forms_;
    mutable std::array<size_t, window> index_;
};

class ExecMatcher {
public:
    explicit ExecMatcher(const CodeLinked& code) : forms_(code), n_(code.size()) {}

    bool is(size_t i, ItemForm::Kind kind) const { return i < n_ && forms_[i].kind == kind; }
    // An item that changes nothing and never fails.
    bool nothing(size_t i) const { return is(i, ItemForm::label) || (is(i, ItemForm::spAdd) && forms_[i].a == 0); }
    // The address of a word of the frame: Fp, constant, AddLint.
    bool frameAddress(size_t p) const {
        return is(p, ItemForm::fp) && is(p + 1, ItemForm::constant) && is(p + 2, ItemForm::binary) &&
               forms_[p + 2].fn == fnOf<elem::Lint, rule::Add>();
    }
    // A conditional jump at p: a branchIf item, or a binary operation that
    // can not fail and BranchTrue. Sets the record's function and target.
    // The binary operation leaves its result in the word the jump pops.
    size_t branchAt(size_t p, Stackmachine::ExecRecord& r) const {
        if (is(p, ItemForm::branchIf)) {
            r.fn = forms_[p].fn;
            r.target = static_cast<int32_t>(forms_[p].target);
            return 1;
        }
        if (safeBinary(p) && is(p + 1, ItemForm::branchTrue)) {
            r.fn = forms_[p].fn;
            r.target = static_cast<int32_t>(forms_[p + 1].target);
            r.flags = writesResult;
            return 2;
        }
        return 0;
    }

    // A value pushed by the items from p: a constant (its conversions
    // folded in) or, with load, the word at a constant address.
    struct Operand {
        bool constant = false, memory = false;
        uint64_t word = 0;
        size_t length = 0;
    };
    Operand operand(size_t p, bool load) const {
        Operand o;
        if (!is(p, ItemForm::constant))
            return o;
        o.constant = true;
        o.word = forms_[p].word;
        o.length = 1;
        while (is(p + o.length, ItemForm::unary) && o.length < maxChain)
            o.word = callUnary(forms_[p + o.length++].fn, o.word);
        if (load && o.word != 0 && is(p + o.length, ItemForm::ld1)) {
            o.constant = false;
            o.memory = true;
            ++o.length;
        }
        return o;
    }
    // A binary operation at p that can not fail.
    bool safeBinary(size_t p) const { return is(p, ItemForm::binary) && !forms_[p].zeroMask; }
    // A binary operation at p that does not fail with b.
    bool binaryWith(size_t p, uint64_t b) const {
        return is(p, ItemForm::binary) && !(forms_[p].zeroMask && !(b & forms_[p].zeroMask));
    }
    // A 64-bit operation at p that gives back a for every a with this b.
    bool identity(size_t p, uint64_t b) const {
        if (!is(p, ItemForm::binary))
            return false;
        const void* fn = forms_[p].fn;
        return (b == 0 && (fn == fnOf<elem::Lint, rule::Add>() || fn == fnOf<elem::Lint, rule::Sub>())) ||
               (b == 1 && fn == fnOf<elem::Lint, rule::Mul>());
    }

    // The record for the items from j: operation, operands and the number
    // of items; opItem when they run through execute.
    size_t match(size_t j, Stackmachine::ExecRecord& r) const;

private:
    FormWindow forms_;
    size_t n_;
};

size_t ExecMatcher::match(size_t j, Stackmachine::ExecRecord& r) const {
    const ItemForm& f = forms_[j];
    auto takeTarget = [&r](const ItemForm& g) { r.target = static_cast<int32_t>(g.target); };
    switch (f.kind) {
    case ItemForm::constant: {
        const Operand x = operand(j, true);
        size_t p = j + x.length;
        if (x.memory) {
            r.a = x.word;
            const Operand y = operand(p, false);
            const size_t q = p + y.length;
            if (y.constant && binaryWith(q, y.word)) {
                r.b = y.word;
                r.fn = forms_[q].fn;
                if (is(q + 1, ItemForm::constant) && forms_[q + 1].word == x.word && is(q + 2, ItemForm::st1)) {
                    r.op = opUpdateK;
                    return q + 3 - j;
                }
                r.op = opLoadKBinaryK;
                return q + 1 - j;
            }
            const Operand z = operand(p, true);
            if (z.memory && safeBinary(p + z.length)) {
                r.op = opLoadKBinaryM;
                r.b = z.word;
                r.fn = forms_[p + z.length].fn;
                return p + z.length + 1 - j;
            }
            if (y.constant && is(q, ItemForm::branchIf)) {
                r.op = opBranchIfMK;
                r.b = y.word;
                r.fn = forms_[q].fn;
                takeTarget(forms_[q]);
                return q + 1 - j;
            }
            if (safeBinary(p)) {
                r.op = opBinaryM;
                r.fn = forms_[p].fn;
                return p + 1 - j;
            }
            if (is(p, ItemForm::unary)) {
                r.op = opLoadKUnary;
                r.fn = forms_[p].fn;
                return p + 1 - j;
            }
            r.op = opLoadK;
            return p - j;
        }
        if (identity(p, x.word)) {
            // Constants with operations that change nothing, one after another;
            // the last constant stays in the word above the top.
            size_t k = p + 1 - j;
            r.a = x.word;
            for (Operand y = operand(j + k, false); y.constant && identity(j + k + y.length, y.word) && k < maxChain;
                 y = operand(j + k, false)) {
                k += y.length + 1;
                r.a = y.word;
            }
            r.op = opSkip;
            return k;
        }
        if (const size_t b = branchAt(p, r)) {
            r.op = opBranchIfK;
            r.b = x.word;
            return p + b - j;
        }
        if (binaryWith(p, x.word)) {
            r.b = x.word;
            r.fn = forms_[p].fn;
            if (is(p + 1, ItemForm::ld1)) {
                r.op = opBinaryKLoad;
                return p + 2 - j;
            }
            r.op = opBinaryK;
            return p + 1 - j;
        }
        r.a = x.word;
        if (const Operand y = operand(p, true); y.memory) {
            // An address and then an index (the first part of an element's address).
            r.op = opPushLoadK;
            r.b = y.word;
            if (is(p + y.length, ItemForm::unary)) {
                r.fn = forms_[p + y.length].fn;
                return p + y.length + 1 - j;
            }
            return p + y.length - j;
        }
        if (x.word != 0 && is(p, ItemForm::st1)) {
            r.op = opStoreK;
            return p + 1 - j;
        }
        r.op = opPush;
        return p - j;
    }
    case ItemForm::fp:
        if (frameAddress(j) && is(j + 3, ItemForm::st1)) {
            r.op = opStoreFp;
            r.a = forms_[j + 1].word;
            return 4;
        }
        if (frameAddress(j) && is(j + 3, ItemForm::ld1)) {
            // The word of the frame, then maybe a constant operand or a jump on it.
            r.op = opLoadFp;
            r.a = forms_[j + 1].word;
            const Operand y = operand(j + 4, false);
            const size_t q = j + 4 + y.length;
            if (y.constant) {
                if (const size_t b = branchAt(q, r)) {
                    r.op = opBranchIfFK;
                    r.b = y.word;
                    return q + b - j;
                }
                if (binaryWith(q, y.word)) {
                    r.op = opLoadFpBinaryK;
                    r.b = y.word;
                    r.fn = forms_[q].fn;
                    return q + 1 - j;
                }
            }
            return 4;
        }
        r.op = opFp;
        return 1;
    case ItemForm::unary:
        r.op = opUnary;
        r.fn = f.fn;
        return 1;
    case ItemForm::binary:
        r.fn = f.fn;
        if (f.zeroMask) {
            r.op = opBinaryZ;
            r.a = f.zeroMask;
            return 1;
        }
        if (is(j + 1, ItemForm::branchTrue) || is(j + 1, ItemForm::branchFalse)) {
            r.op = forms_[j + 1].kind == ItemForm::branchTrue ? opBranchIf : opBranchIfNot;
            r.flags = writesResult;
            takeTarget(forms_[j + 1]);
            return 2;
        }
        if (is(j + 1, ItemForm::constant) && forms_[j + 1].word != 0 && is(j + 2, ItemForm::st1)) {
            r.op = opBinaryStoreK;
            r.a = forms_[j + 1].word;
            return 3;
        }
        if (is(j + 1, ItemForm::st1)) {
            r.op = opBinaryStore;
            return 2;
        }
        if (frameAddress(j + 1) && is(j + 4, ItemForm::st1)) {
            r.op = opBinaryStoreFp;
            r.a = forms_[j + 2].word;
            return 5;
        }
        if (is(j + 1, ItemForm::ld1)) {
            r.op = opBinaryLoad;
            return 2;
        }
        r.op = opBinary;
        return 1;
    case ItemForm::branchIf:
        r.op = opBranchIf;
        r.fn = f.fn;
        takeTarget(f);
        return 1;
    case ItemForm::rangeCheck: {
        r.op = opRangeCheck;
        r.fn = f.fn;
        r.a = static_cast<uint64_t>(f.a);
        r.b = static_cast<uint64_t>(f.b);
        // Constants with operations that change nothing after it (the
        // handler checks their room on the stack too).
        size_t k = 1;
        for (Operand y = operand(j + k, false);
             y.constant && identity(j + k + y.length, y.word) && k < maxChain &&
             static_cast<int64_t>(y.word) >= INT32_MIN && static_cast<int64_t>(y.word) <= INT32_MAX;
             y = operand(j + k, false)) {
            k += y.length + 1;
            r.flags = writesResult;
            r.target = static_cast<int32_t>(static_cast<int64_t>(y.word));
        }
        if (f.fn == reinterpret_cast<const void*>(&CmdAssertRangeLint::inRange)) {
            r.op = opRangeCheckLint;
            // The checked index added to the array's address, and the element stored or loaded.
            if (is(j + k, ItemForm::binary) && forms_[j + k].fn == fnOf<elem::Lint, rule::Add>() &&
                (is(j + k + 1, ItemForm::st1) || is(j + k + 1, ItemForm::ld1))) {
                r.op = forms_[j + k + 1].kind == ItemForm::st1 ? opIndexStoreLint : opIndexLoadLint;
                k += 2;
            }
        }
        return k;
    }
    case ItemForm::spAdd: {
        // Moves the same way one after another check as one.
        int64_t n = f.a;
        size_t k = 1;
        while (is(j + k, ItemForm::spAdd) && (forms_[j + k].a < 0) == (n < 0) && k < maxChain)
            n += forms_[j + k++].a;
        r.op = opSpAdd;
        r.a = static_cast<uint64_t>(n);
        return k;
    }
    case ItemForm::copy1:
        r.op = opCopy;
        r.a = static_cast<uint64_t>(f.a);
        // A method call through the object's table: the object, its table,
        // the entry at a constant offset, the call.
        if (is(j + 1, ItemForm::dup1) && is(j + 2, ItemForm::ld1) && is(j + 3, ItemForm::constant) &&
            is(j + 4, ItemForm::binary) && forms_[j + 4].fn == fnOf<elem::Lint, rule::Add>() &&
            is(j + 5, ItemForm::ld1) && is(j + 6, ItemForm::jumpSubInd)) {
            r.op = opCallTable;
            r.b = forms_[j + 3].word;
            return 7;
        }
        return 1;
    case ItemForm::copyTo1:
        r.op = opCopyTo;
        r.a = static_cast<uint64_t>(f.a);
        r.b = static_cast<uint64_t>(f.b);
        if (is(j + 1, ItemForm::spAdd) && forms_[j + 1].a >= INT32_MIN && forms_[j + 1].a <= INT32_MAX) {
            r.op = opCopyToSpAdd;
            r.target = static_cast<int32_t>(forms_[j + 1].a);
            return 2;
        }
        return 1;
    default:
        // The instructions that run alone.
        static constexpr std::pair<ItemForm::Kind, uint16_t> alone[] = {
            {ItemForm::ld1, opLoad},         {ItemForm::st1, opStore},       {ItemForm::jump, opJump},
            {ItemForm::branchTrue, opBranchTrue}, {ItemForm::branchFalse, opBranchFalse},
            {ItemForm::jumpSub, opJumpSub}, {ItemForm::dup1, opDup},        {ItemForm::jumpSubInd, opJumpSubInd},
            {ItemForm::ret, opReturn},
        };
        r.op = opItem;
        for (const auto& [kind, op] : alone)
            if (f.kind == kind) {
                r.op = op;
                takeTarget(f);
            }
        return 1;
    }
}

} // namespace

static_assert(sizeof(Stackmachine::ExecRecord) == 32, "an execution record fills half a cache line");

void Stackmachine::execBuild() {
    exec_.clear();
    if (!execOn_)
        return;
    const size_t n = code_.size();
    const ExecMatcher matcher(code_);
    exec_.resize(n + 1);
    for (size_t i = 0; i <= n; ++i) {
        ExecRecord& r = exec_[i];
        r = ExecRecord{0, 0, nullptr, -1, 1, 0, opItem};
        if (i == n) {
            r.op = opEnd;
            continue;
        }
        // Labels (and SpAdd 0, which can not fail) in front count one step each.
        size_t j = i;
        while (matcher.nothing(j) && j - i < maxLabels)
            ++j;
        const size_t k = j < n ? matcher.match(j, r) : 1;
        if (j == n || r.op == opItem) {
            // A label before an item that runs through execute steps alone.
            r.op = j > i ? opNop : opItem;
            continue;
        }
        r.steps = static_cast<uint8_t>(j - i + k);
        if (r.fn)
            r.op = execSpecial(r.op, r.fn);
    }
}

// Without cross-jumping GCC keeps one dispatch jump per operation, which
// the branch predictor tells apart.
[[gnu::optimize("no-crossjumping")]] int64_t Stackmachine::execRun(int64_t maxSteps, uint64_t limit, bool turn) {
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
    const ExecRecord* const records = exec_.data();
    uint64_t* const mem = block_;
    int64_t pc = pc_, sp = sp_, left = maxSteps;
    // The record running; pc is its index only where the code says so.
    const ExecRecord* r = records + pc;
    using Unary = uint64_t (*)(uint64_t);
    using Binary = uint64_t (*)(uint64_t, uint64_t);
    using RangeTest = bool (*)(uint64_t, int64_t, int64_t);
    static const void* const castDintLint = CmdCastDintLint::wordFunction();
    constexpr auto addLint = &binaryWord<elem::Lint, rule::Add>;

    // The word at an address for a one-word access, null when the mapping
    // refuses it.
    auto call = [&](int64_t target, int64_t returnPc) {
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
    if (const int64_t at = (address); static_cast<uint64_t>(at) < static_cast<uint64_t>(blockWords)) [[likely]]         \
        name = mem + at;                                                                                               \
    else if (!(name = sharedWord(at)))                                                                                 \
        KESTO_REFUSE();
#define KESTO_NEED(condition)                                                                                          \
    if (!(condition)) [[unlikely]]                                                                                     \
    KESTO_REFUSE()
#define KESTO_FALL()                                                                                                   \
    r += r->steps;                                                                                                     \
    KESTO_NEXT()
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
#define KESTO_LOAD_K(from)                                                                                             \
    mem[sp] = r->a;                                                                                                    \
    mem[sp] = *(from)
#define KESTO_APPLY_K()                                                                                                \
    mem[sp + 1] = r->b;                                                                                                \
    mem[sp] = fn(mem[sp], r->b)

// The bodies of the operations that apply a binary function fn: the loop has
// one with the record's function and one per frequent function inlined.
#define KESTO_BODY_Binary(FN) \
    { \
        const auto fn = FN; \
        KESTO_NEED(sp >= 2); \
        mem[sp - 2] = fn(mem[sp - 2], mem[sp - 1]); \
        --sp; \
        KESTO_FALL(); \
    }
#define KESTO_BODY_BinaryK(FN) \
    { \
        const auto fn = FN; \
        KESTO_NEED(sp >= 1 && sp < blockWords); \
        mem[sp] = r->b; \
        mem[sp - 1] = fn(mem[sp - 1], r->b); \
        KESTO_FALL(); \
    }
#define KESTO_BODY_BinaryM(FN) \
    { \
        const auto fn = FN; \
        KESTO_NEED(sp >= 1 && sp < blockWords); \
        KESTO_WORD(from, static_cast<int64_t>(r->a)); \
        KESTO_LOAD_K(from); \
        mem[sp - 1] = fn(mem[sp - 1], mem[sp]); \
        KESTO_FALL(); \
    }
#define KESTO_BODY_BinaryLoad(FN) \
    { \
        const auto fn = FN; \
        KESTO_NEED(sp >= 2); \
        KESTO_ADDRESS(from, fn(mem[sp - 2], mem[sp - 1])); \
        mem[sp - 2] = static_cast<uint64_t>(address); \
        mem[sp - 2] = *from; \
        --sp; \
        KESTO_FALL(); \
    }
#define KESTO_BODY_BinaryKLoad(FN) \
    { \
        const auto fn = FN; \
        KESTO_NEED(sp >= 1 && sp < blockWords); \
        KESTO_ADDRESS(from, fn(mem[sp - 1], r->b)); \
        mem[sp] = r->b; \
        mem[sp - 1] = static_cast<uint64_t>(address); \
        mem[sp - 1] = *from; \
        KESTO_FALL(); \
    }
#define KESTO_BODY_BinaryStore(FN) \
    { \
        const auto fn = FN; \
        KESTO_NEED(sp >= 3); \
        KESTO_ADDRESS(to, fn(mem[sp - 2], mem[sp - 1])); \
        mem[sp - 2] = static_cast<uint64_t>(address); \
        *to = mem[sp - 3]; \
        sp -= 3; \
        KESTO_FALL(); \
    }
#define KESTO_BODY_BinaryStoreK(FN) \
    { \
        const auto fn = FN; \
        KESTO_NEED(sp >= 2); \
        KESTO_WORD(to, static_cast<int64_t>(r->a)); \
        mem[sp - 2] = fn(mem[sp - 2], mem[sp - 1]); \
        mem[sp - 1] = r->a; \
        *to = mem[sp - 2]; \
        sp -= 2; \
        KESTO_FALL(); \
    }
#define KESTO_BODY_LoadKBinaryK(FN) \
    { \
        const auto fn = FN; \
        KESTO_NEED(sp < blockWords - 1); \
        KESTO_WORD(from, static_cast<int64_t>(r->a)); \
        KESTO_LOAD_K(from); \
        KESTO_APPLY_K(); \
        ++sp; \
        KESTO_FALL(); \
    }
#define KESTO_BODY_LoadKBinaryM(FN) \
    { \
        const auto fn = FN; \
        KESTO_NEED(sp < blockWords - 1); \
        KESTO_WORD(from, static_cast<int64_t>(r->a)); \
        KESTO_WORD(second, static_cast<int64_t>(r->b)); \
        KESTO_LOAD_K(from); \
        mem[sp + 1] = r->b; \
        mem[sp + 1] = *second; \
        mem[sp] = fn(mem[sp], mem[sp + 1]); \
        ++sp; \
        KESTO_FALL(); \
    }
#define KESTO_BODY_UpdateK(FN) \
    { \
        const auto fn = FN; \
        KESTO_NEED(sp < blockWords - 1); \
        KESTO_WORD(cell, static_cast<int64_t>(r->a)); \
        KESTO_LOAD_K(cell); \
        KESTO_APPLY_K(); \
        mem[sp + 1] = r->a; \
        *cell = mem[sp]; \
        KESTO_FALL(); \
    }
#define KESTO_BODY_BranchIf(FN) \
    { \
        const auto fn = FN; \
        KESTO_NEED(sp >= 2); \
        sp -= 2; \
        const uint64_t taken = fn(mem[sp], mem[sp + 1]); \
        if (r->flags & writesResult) \
            mem[sp] = taken; \
        KESTO_BRANCH(static_cast<uint8_t>(taken) != 0); \
    }
#define KESTO_BODY_BranchIfNot(FN) \
    { \
        const auto fn = FN; \
        KESTO_NEED(sp >= 2); \
        sp -= 2; \
        const uint64_t taken = fn(mem[sp], mem[sp + 1]); \
        mem[sp] = taken; \
        KESTO_BRANCH(static_cast<uint8_t>(taken) == 0); \
    }
#define KESTO_BODY_BranchIfK(FN) \
    { \
        const auto fn = FN; \
        KESTO_NEED(sp >= 1 && sp < blockWords); \
        mem[sp] = r->b; \
        --sp; \
        const uint64_t taken = fn(mem[sp], r->b); \
        if (r->flags & writesResult) \
            mem[sp] = taken; \
        KESTO_BRANCH(static_cast<uint8_t>(taken) != 0); \
    }
#define KESTO_BODY_BranchIfMK(FN) \
    { \
        const auto fn = FN; \
        KESTO_NEED(sp < blockWords - 1); \
        KESTO_WORD(from, static_cast<int64_t>(r->a)); \
        KESTO_LOAD_K(from); \
        mem[sp + 1] = r->b; \
        KESTO_BRANCH(static_cast<uint8_t>(fn(mem[sp], r->b)) != 0); \
    }
#define KESTO_BODY_BranchIfFK(FN) \
    { \
        const auto fn = FN; \
        const int64_t address = static_cast<int64_t>(static_cast<uint64_t>(fp_) + r->a); \
        KESTO_NEED(sp < blockWords - 1 && address != 0); \
        KESTO_WORD(from, address); \
        KESTO_FRAME_WORD(address); \
        mem[sp] = *from; \
        mem[sp + 1] = r->b; \
        const uint64_t taken = fn(mem[sp], r->b); \
        if (r->flags & writesResult) \
            mem[sp] = taken; \
        KESTO_BRANCH(static_cast<uint8_t>(taken) != 0); \
    }
#define KESTO_BODY_LoadFpBinaryK(FN) \
    { \
        const auto fn = FN; \
        const int64_t address = static_cast<int64_t>(static_cast<uint64_t>(fp_) + r->a); \
        KESTO_NEED(sp < blockWords - 1 && address != 0); \
        KESTO_WORD(from, address); \
        KESTO_FRAME_WORD(address); \
        mem[sp] = *from; \
        KESTO_APPLY_K(); \
        ++sp; \
        KESTO_FALL(); \
    }
#define KESTO_BODY_BinaryStoreFp(FN) \
    { \
        const auto fn = FN; \
        const int64_t address = static_cast<int64_t>(static_cast<uint64_t>(fp_) + r->a); \
        KESTO_NEED(sp >= 2 && sp < blockWords && address != 0); \
        KESTO_WORD(to, address); \
        mem[sp - 2] = fn(mem[sp - 2], mem[sp - 1]); \
        mem[sp - 1] = st::Addr::toWord(fp_); \
        mem[sp] = r->a; \
        mem[sp - 1] = static_cast<uint64_t>(address); \
        *to = mem[sp - 2]; \
        sp -= 2; \
        KESTO_FALL(); \
    }

    if (left <= 0)
        goto done;
    KESTO_NEXT();

overrun:
    left += r->steps;
    if (left <= 0)
        goto done;
    goto single;
refused:
LItem:
    left += r->steps;
single:
    --left;
    sp_ = sp;
    execItem(r - records);
    sp = sp_;
    pc = pc_;
    // An item that loaded other code into the machine ends this call.
    if ((execTurn_ && (!running_ || blockedCounters_ || sectionLo_ > execLimit_)) || left <= 0 ||
        exec_.data() != records) [[unlikely]]
        goto donePc;
    KESTO_JUMP_CHECKED();

LEnd:
    left += r->steps;
    pc = r - records;
pcOut:
    // pc is outside the code: a run is over, a turn's next step raises.
    if ((!execTurn_ && pc >= 0) || left <= 0)
        goto donePc;
    pc_ = pc;
    sp_ = sp;
    step();
    goto donePc;

LNop:
    KESTO_FALL();

LSkip:
    KESTO_NEED(sp >= 1 && sp < blockWords);
    mem[sp] = r->a;
    KESTO_FALL();

LPush:
    KESTO_NEED(sp < blockWords);
    mem[sp++] = r->a;
    KESTO_FALL();

LUnary:
    KESTO_NEED(sp >= 1);
    mem[sp - 1] = reinterpret_cast<Unary>(r->fn)(mem[sp - 1]);
    KESTO_FALL();

LBinaryZ:
    KESTO_NEED(sp >= 2 && (mem[sp - 1] & r->a) != 0);
    mem[sp - 2] = reinterpret_cast<Binary>(r->fn)(mem[sp - 2], mem[sp - 1]);
    --sp;
    KESTO_FALL();

LLoadK : {
    KESTO_NEED(sp < blockWords);
    KESTO_WORD(from, static_cast<int64_t>(r->a));
    KESTO_LOAD_K(from);
    ++sp;
    KESTO_FALL();
}

LLoadKUnary : {
    KESTO_NEED(sp < blockWords);
    KESTO_WORD(from, static_cast<int64_t>(r->a));
    mem[sp] = r->a;
    mem[sp] = reinterpret_cast<Unary>(r->fn)(*from);
    ++sp;
    KESTO_FALL();
}

LPushLoadK : {
    KESTO_NEED(sp < blockWords - 1);
    KESTO_WORD(from, static_cast<int64_t>(r->b));
    mem[sp] = r->a;
    mem[sp + 1] = r->b;
    mem[sp + 1] = *from;
    // The conversion of the index, inlined for a DINT index of a LINT address.
    if (r->fn == castDintLint)
        mem[sp + 1] = st::S64::toWord(st::S32::fromWord(mem[sp + 1]));
    else if (r->fn)
        mem[sp + 1] = reinterpret_cast<Unary>(r->fn)(mem[sp + 1]);
    sp += 2;
    KESTO_FALL();
}

LStoreK : {
    KESTO_NEED(sp >= 1 && sp < blockWords);
    KESTO_WORD(to, static_cast<int64_t>(r->a));
    mem[sp] = r->a;
    *to = mem[--sp];
    KESTO_FALL();
}

LLoadFp : {
    const int64_t address = static_cast<int64_t>(static_cast<uint64_t>(fp_) + r->a);
    KESTO_NEED(sp < blockWords - 1 && address != 0);
    KESTO_WORD(from, address);
    KESTO_FRAME_WORD(address);
    mem[sp] = *from;
    ++sp;
    KESTO_FALL();
}

LStoreFp : {
    const int64_t address = static_cast<int64_t>(static_cast<uint64_t>(fp_) + r->a);
    KESTO_NEED(sp >= 1 && sp < blockWords - 1 && address != 0);
    KESTO_WORD(to, address);
    KESTO_FRAME_WORD(address);
    *to = mem[--sp];
    KESTO_FALL();
}

LLoad : {
    KESTO_NEED(sp >= 1);
    KESTO_ADDRESS(from, mem[sp - 1]);
    mem[sp - 1] = *from;
    KESTO_FALL();
}

LStore : {
    KESTO_NEED(sp >= 2);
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
    r = records + r->target;
    KESTO_NEXT();

LBranchTrue:
    KESTO_NEED(sp >= 1);
    --sp;
    KESTO_BRANCH(static_cast<uint8_t>(mem[sp]) != 0);

LBranchFalse:
    KESTO_NEED(sp >= 1);
    --sp;
    KESTO_BRANCH(static_cast<uint8_t>(mem[sp]) == 0);

#define KESTO_RANGE_LINT(depth)                                                                                        \
    KESTO_NEED(sp >= (depth) && sp < blockWords && static_cast<int64_t>(r->a) <= static_cast<int64_t>(mem[sp - 1]) &&   \
               static_cast<int64_t>(mem[sp - 1]) <= static_cast<int64_t>(r->b));                                         \
    if (r->flags & writesResult)                                                                                       \
        mem[sp] = static_cast<uint64_t>(static_cast<int64_t>(r->target))

LRangeCheckLint:
    KESTO_RANGE_LINT(1);
    KESTO_FALL();

LIndexStoreLint : {
    KESTO_NEED(sp >= 3);
    KESTO_ADDRESS(to, addLint(mem[sp - 2], mem[sp - 1]));
    KESTO_RANGE_LINT(3);
    mem[sp - 2] = static_cast<uint64_t>(address);
    *to = mem[sp - 3];
    sp -= 3;
    KESTO_FALL();
}

LIndexLoadLint : {
    KESTO_NEED(sp >= 2);
    KESTO_ADDRESS(from, addLint(mem[sp - 2], mem[sp - 1]));
    KESTO_RANGE_LINT(2);
    mem[sp - 2] = static_cast<uint64_t>(address);
    mem[sp - 2] = *from;
    --sp;
    KESTO_FALL();
}
#undef KESTO_RANGE_LINT

LRangeCheck:
    KESTO_NEED(sp >= 1 && sp < blockWords &&
               reinterpret_cast<RangeTest>(r->fn)(mem[sp - 1], static_cast<int64_t>(r->a), static_cast<int64_t>(r->b)));
    if (r->flags & writesResult)
        mem[sp] = static_cast<uint64_t>(static_cast<int64_t>(r->target));
    KESTO_FALL();

LSpAdd : {
    const int64_t n = static_cast<int64_t>(r->a);
    KESTO_NEED(n <= blockWords - sp && n >= -sp);
    sp += n;
    KESTO_FALL();
}

LDup:
    KESTO_NEED(sp >= 1 && sp < blockWords);
    mem[sp] = mem[sp - 1];
    ++sp;
    KESTO_FALL();

LCopy : {
    const int64_t from = sp + static_cast<int64_t>(r->a);
    KESTO_NEED(sp < blockWords && static_cast<uint64_t>(from) < static_cast<uint64_t>(blockWords));
    mem[sp] = mem[from];
    ++sp;
    KESTO_FALL();
}

LCopyTo : {
    const int64_t from = sp + static_cast<int64_t>(r->a), to = sp + static_cast<int64_t>(r->b);
    KESTO_NEED(static_cast<uint64_t>(from) < static_cast<uint64_t>(blockWords) &&
               static_cast<uint64_t>(to) < static_cast<uint64_t>(blockWords));
    mem[to] = mem[from];
    KESTO_FALL();
}

LCopyToSpAdd : {
    const int64_t from = sp + static_cast<int64_t>(r->a), to = sp + static_cast<int64_t>(r->b);
    const int64_t n = r->target;
    KESTO_NEED(static_cast<uint64_t>(from) < static_cast<uint64_t>(blockWords) &&
               static_cast<uint64_t>(to) < static_cast<uint64_t>(blockWords) && n <= blockWords - sp && n >= -sp);
    mem[to] = mem[from];
    sp += n;
    KESTO_FALL();
}

LCallTable : {
    const int64_t from = sp + static_cast<int64_t>(r->a);
    KESTO_NEED(sp < blockWords - 3 && static_cast<uint64_t>(from) < static_cast<uint64_t>(blockWords));
    const int64_t object = static_cast<int64_t>(mem[from]);
    KESTO_NEED(object != 0);
    KESTO_WORD(table, object);
    // The table word as the steps would read it: after the object's two copies.
    const uint64_t tableWord = object == sp || object == sp + 1 ? static_cast<uint64_t>(object) : *table;
    const int64_t entry = static_cast<int64_t>(addLint(tableWord, r->b));
    KESTO_NEED(entry != 0);
    KESTO_WORD(target, entry);
    mem[sp] = static_cast<uint64_t>(object);
    mem[sp + 1] = static_cast<uint64_t>(object);
    mem[sp + 1] = tableWord;
    mem[sp + 2] = r->b;
    mem[sp + 1] = static_cast<uint64_t>(entry);
    mem[sp + 1] = *target;
    ++sp;
    pc = st::Addr::fromWord(mem[sp]);
    call(pc, (r - records) + r->steps);
    KESTO_JUMP_CHECKED();
}

LJumpSub:
    KESTO_NEED(sp < blockWords - 2);
    call(r->target, (r - records) + r->steps);
    r = records + r->target;
    KESTO_NEXT();

LJumpSubInd : {
    KESTO_NEED(sp >= 1 && sp - 1 < blockWords - 2);
    pc = st::Addr::fromWord(mem[--sp]);
    call(pc, (r - records) + r->steps);
    KESTO_JUMP_CHECKED();
}

LReturn : {
    const int64_t fp = fp_;
    KESTO_NEED(fp >= 0 && fp < blockWords - 2);
    sp = fp;
    fp_ = st::Addr::fromWord(mem[fp]);
    pc = st::Addr::fromWord(mem[fp + 2]);
    KESTO_JUMP_CHECKED();
}

#define KESTO_EXEC_GENERIC_HANDLER(Shape, Unused)                                                                      \
    L##Shape : KESTO_BODY_##Shape(reinterpret_cast<Binary>(r->fn));
    KESTO_EXEC_SHAPES(KESTO_EXEC_GENERIC_HANDLER, )
#undef KESTO_EXEC_GENERIC_HANDLER
#define KESTO_EXEC_SPECIAL_HANDLER(Shape, Name, Fn)                                                                    \
    L##Shape##_##Name : KESTO_BODY_##Shape(&KESTO_UNPAREN Fn);
    KESTO_EXEC_SPECIAL(KESTO_EXEC_SPECIAL_HANDLER)
#undef KESTO_EXEC_SPECIAL_HANDLER

done:
    pc = r - records;
donePc:
    pc_ = pc;
    sp_ = sp;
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
