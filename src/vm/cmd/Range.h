// Range checks and range branches (CmdAssertRangeUdint, CmdBranchInRangeEnum,
// CmdBranchLtEqLitr, CmdBranchGtEqUsint, ...), stamped from Range.def. The
// signed members compare signed, the unsigned ones unsigned, the reals as
// IEEE numbers: no comparison with a NaN holds, so a NaN never jumps.
#pragma once

#include <string>
#include <type_traits>

#include "vm/cmd/Compare.h"
#include "vm/cmd/Shapes.h"

namespace KwKesto {

[[noreturn, gnu::cold]] void failOutOfBounds(int64_t value, int64_t lo, int64_t hi);
[[noreturn, gnu::cold]] void failOutOfBounds(uint64_t value, uint64_t lo, uint64_t hi);

// Operands lo and hi, taken at the type's width; listed "AssertRange lo hi".
#define KESTO_BASES_CmdAssertRangeOf(X, How) KESTO_BASES_OPERANDS(X, 2, How)
#define KESTO_BASES_CmdBranchOf(X, How) \
    How CmdLabelOperand<X>;             \
    How CmdCloneable<X, Cmd>;

template <class Derived, class E, class Rule>
class CmdAssertRangeOf : public CmdOperands<Derived, 2> {
public:
    using CmdOperands<Derived, 2>::CmdOperands;

    int64_t lo() const { return this->op[0]; }
    int64_t hi() const { return this->op[1]; }
    std::string toString() const override {
        return std::string(Derived::operation) + ' ' + std::to_string(lo()) + ' ' + std::to_string(hi());
    }
    void execute(Stackmachine& m) final {
        using V = typename E::stack::type;
        const V v = m.load<typename E::stack>(m.spGet() - 1);
        const V l = static_cast<V>(lo()), h = static_cast<V>(hi());
        if (!inRange(E::stack::toWord(v), lo(), hi())) [[unlikely]] {
            if constexpr (std::is_signed_v<V>)
                failOutOfBounds(int64_t(v), int64_t(l), int64_t(h));
            else
                failOutOfBounds(uint64_t(v), uint64_t(l), uint64_t(h));
        }
    }
    ExecForm execForm() const final {
        ExecForm form;
        form.kind = ExecForm::rangeCheck;
        form.inRange = &inRange;
        form.lo = lo();
        form.hi = hi();
        return form;
    }

    // lo <= value <= hi at the type's width.
    static bool inRange(uint64_t word, int64_t lo, int64_t hi) {
        using V = typename E::stack::type;
        const V v = E::stack::fromWord(word);
        return static_cast<V>(lo) <= v && v <= static_cast<V>(hi);
    }
};

// A label operand, jumped to when Rule::taken holds for the popped values.
// Listed as the class name (or the operation alone) and the label's text.
template <class Derived, class E, class Rule>
class CmdBranchOf : public CmdLabelOperand<Derived> {
public:
    using CmdLabelOperand<Derived>::CmdLabelOperand;

    std::string toString() const override {
        return std::string(Rule::listsType ? Derived::name : Derived::operation) + ' ' + this->labelText();
    }
    void execute(Stackmachine& m) final {
        if (Rule::template taken<typename E::stack>(m))
            m.pcSet(this->label->pc);
    }
    ExecForm execForm() const final {
        ExecForm form;
        if constexpr (requires { &Rule::template takenWords<typename E::stack>; }) {
            form.kind = ExecForm::branchIf;
            form.binaryFn = &Rule::template takenWords<typename E::stack>;
            form.label = this->label;
        }
        return form;
    }
};

namespace rule {

struct AssertRange {};

struct BranchInRange {
    static constexpr bool listsType = true;
    template <class S>
    static bool taken(Stackmachine& m) {
        const auto hi = m.pop<S>();
        const auto lo = m.pop<S>();
        const auto v = m.pop<S>();
        return lo <= v && v <= hi;
    }
};

// Pop b, pop a; jump when the relation holds for a and b.
template <class Relation>
struct BranchOnRelation {
    static constexpr bool listsType = false;
    template <class S>
    static bool taken(Stackmachine& m) {
        const auto b = m.pop<S>();
        const auto a = m.pop<S>();
        return Relation::apply(a, b);
    }
    template <class S>
    static uint64_t takenWords(uint64_t a, uint64_t b) {
        return Relation::apply(S::fromWord(a), S::fromWord(b));
    }
};

struct BranchLtEq : BranchOnRelation<Le> {};
struct BranchGtEq : BranchOnRelation<Ge> {};

} // namespace rule

#define KESTO_OP KESTO_OP_STAMP
#include "vm/cmd/Range.def"
#undef KESTO_OP

} // namespace KwKesto
