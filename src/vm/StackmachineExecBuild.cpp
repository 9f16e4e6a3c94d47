// The builder of the machine's execution form: the form of every item
// (from its instruction's execForm or its class), and the matcher that
// covers the frequent sequences with one record.
#include <array>
#include <climits>
#include <cstdint>
#include <iterator>
#include <typeinfo>
#include <utility>

#include "vm/Stackmachine.h"
#include "vm/StackmachineExecOps.h"
#include "vm/cmd/Control.h"
#include "vm/cmd/Memory.h"

namespace KwKesto {

namespace {

using namespace exec;

// The operation with the function inlined, or op.
uint16_t special(uint16_t op, const void* fn) {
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

// Labels that one record takes in front of its instructions, and the
// longest run of like instructions one record takes.
constexpr size_t maxLabels = 16;
constexpr size_t maxChain = 64;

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

int64_t labelTarget(const Label* label) { return label ? label->pc : -1; }

ItemForm itemForm(CodeItem* item) {
    ItemForm f;
    Cmd* cmd = item->asCmd();
    if (!cmd) {
        f.kind = ItemForm::label;
        return f;
    }
    // Table-stamped instructions say their form themselves; the rest are
    // told by class. type_info objects are compared by address: one per
    // class in this program, and a miss only leaves the item to execute.
    const ExecForm e = cmd->execForm();
    if (e.kind == ExecForm::generic) {
        const std::type_info* type = &typeid(*cmd);
        if (type == &typeid(CmdLd)) {
            if (static_cast<CmdLd*>(cmd)->n() == 1)
                f.kind = ItemForm::ld1;
        } else if (type == &typeid(CmdSt)) {
            if (static_cast<CmdSt*>(cmd)->n() == 1)
                f.kind = ItemForm::st1;
        } else if (type == &typeid(CmdFp)) {
            f.kind = ItemForm::fp;
        } else if (type == &typeid(CmdJump)) {
            f.kind = ItemForm::jump;
            f.target = labelTarget(static_cast<CmdJump*>(cmd)->label);
        } else if (type == &typeid(CmdBranchTrue)) {
            f.kind = ItemForm::branchTrue;
            f.target = labelTarget(static_cast<CmdBranchTrue*>(cmd)->label);
        } else if (type == &typeid(CmdBranchFalse)) {
            f.kind = ItemForm::branchFalse;
            f.target = labelTarget(static_cast<CmdBranchFalse*>(cmd)->label);
        } else if (type == &typeid(CmdSpAdd)) {
            f.kind = ItemForm::spAdd;
            f.a = static_cast<CmdSpAdd*>(cmd)->n();
        } else if (type == &typeid(CmdDup)) {
            if (static_cast<CmdDup*>(cmd)->n() == 1)
                f.kind = ItemForm::dup1;
        } else if (type == &typeid(CmdCopy)) {
            auto* c = static_cast<CmdCopy*>(cmd);
            if (c->n() == 1) {
                f.kind = ItemForm::copy1;
                f.a = c->offset();
            }
        } else if (type == &typeid(CmdCopyTo)) {
            auto* c = static_cast<CmdCopyTo*>(cmd);
            if (c->n() == 1) {
                f.kind = ItemForm::copyTo1;
                f.a = c->srcOffset();
                f.b = c->dstOffset();
            }
        } else if (type == &typeid(CmdJumpSub)) {
            f.kind = ItemForm::jumpSub;
            f.target = labelTarget(static_cast<CmdJumpSub*>(cmd)->label);
        } else if (type == &typeid(CmdJumpSubInd)) {
            f.kind = ItemForm::jumpSubInd;
        } else if (type == &typeid(CmdReturn)) {
            f.kind = ItemForm::ret;
        }
    } else {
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

uint64_t callUnary(const void* fn, uint64_t w) { return reinterpret_cast<uint64_t (*)(uint64_t)>(const_cast<void*>(fn))(w); }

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

// Matches the frequent sequences at the start of the items.
class ExecMatcher {
public:
    explicit ExecMatcher(const CodeLinked& code) : forms_(code), n_(code.size()) {}

    bool is(size_t i, ItemForm::Kind kind) const { return i < n_ && forms_[i].kind == kind; }
    // A constant at i that pushes word.
    bool pushes(size_t i, uint64_t word) const { return is(i, ItemForm::constant) && forms_[i].word == word; }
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
        // (The chains are bounded well below what steps holds; the test keeps it so.)
        if (j == n || r.op == opItem || j - i + k > UINT8_MAX) {
            // A label before an item that runs through execute steps alone.
            r.op = j > i ? opNop : opItem;
            continue;
        }
        r.steps = static_cast<uint8_t>(j - i + k);
        if (r.fn)
            r.op = special(r.op, r.fn);
        if (j > i)
            r.flags |= firstNothing;
        else if (matcher.pushes(j, r.a))
            r.flags |= firstPushesA;
    }
    // An element's address and its checked store (a[i] := v) as one record:
    // it reads the range from the store's record, which stays for the items
    // after the first.
    for (size_t i = 0; i < n; ++i) {
        ExecRecord& r = exec_[i];
        if (r.op != opPushLoadK)
            continue;
        const ExecRecord& s = exec_[i + r.steps];
        if (s.op == opIndexStoreLint && r.steps + s.steps <= UINT8_MAX) {
            r.op = opPushIndexStoreLint;
            r.target = r.steps;
            r.steps = static_cast<uint8_t>(r.steps + s.steps);
        }
    }
    // A FOR loop's counter update and its end test on the same word as one
    // record; it reads the test from the test's record.
    static constexpr struct {
        uint16_t update, test, fused;
    } loops[] = {
        {opUpdateK_AddDint, opBranchIfMK_ToLeDint, opForLeDint},
        {opUpdateK_AddDint, opBranchIfMK_ToGeDint, opForGeDint},
        {opUpdateK_AddLint, opBranchIfMK_ToLeLint, opForLeLint},
        {opUpdateK_AddLint, opBranchIfMK_ToGeLint, opForGeLint},
    };
    for (size_t i = 0; i < n; ++i) {
        ExecRecord& r = exec_[i];
        for (const auto& loop : loops) {
            const ExecRecord& s = exec_[i + r.steps];
            if (r.op == loop.update && s.op == loop.test && s.a == r.a && r.steps + s.steps <= UINT8_MAX) {
                r.op = loop.fused;
                r.target = r.steps;
                r.steps = static_cast<uint8_t>(r.steps + s.steps);
                break;
            }
        }
    }
}

} // namespace KwKesto
