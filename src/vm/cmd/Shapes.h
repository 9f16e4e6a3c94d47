// The shapes of the typed instruction families: each pops its operands in
// the stack type of its elementary type E and pushes the result of its rule,
// as a BOOL (U1) when the rule answers a bool, else in the same stack type.
#pragma once

#include <type_traits>

#include "vm/Stackmachine.h"
#include "vm/cmd/TypeSets.h"

namespace KwKesto {

template <class S, class R>
inline void pushResult(Stackmachine& m, R result) {
    if constexpr (std::is_same_v<R, bool>)
        m.push<st::U1>(result);
    else
        m.push<S>(result);
}

// Rule::apply(values), or Rule::applyTyped<E>(values) for the rules that
// tell types of one value type apart (BOOL and BYTE are both bytes).
template <class E, class Rule, class... V>
inline auto applyRule(V... v) {
    if constexpr (requires { Rule::template applyTyped<E>(v...); })
        return Rule::template applyTyped<E>(v...);
    else
        return Rule::apply(v...);
}

// The word that pushResult writes for a result.
template <class S, class R>
inline uint64_t resultWord(R result) {
    if constexpr (std::is_same_v<R, bool>)
        return st::U1::toWord(result);
    else
        return S::toWord(result);
}

// The rule on the words of a and b, as the execution form calls it.
template <class E, class Rule>
uint64_t binaryWord(uint64_t a, uint64_t b) {
    using S = typename E::stack;
    return resultWord<S>(applyRule<E, Rule>(S::fromWord(a), S::fromWord(b)));
}

// The bits of a word of stack type S that are all 0 exactly when its value
// is zero (for the reals: +0.0 and -0.0).
template <class S>
constexpr uint64_t zeroMaskOf() {
    using V = typename S::type;
    if constexpr (std::is_floating_point_v<V>)
        return sizeof(V) == 8 ? ~uint64_t(0) >> 1 : 0x7FFFFFFF;
    else
        return sizeof(V) == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * sizeof(V))) - 1;
}

// b is the operand on top (pushed last), a the one below it.
#define KESTO_BASES_CmdBinaryOf(X, How) KESTO_BASES_OPERANDS(X, 0, How)
#define KESTO_BASES_CmdUnaryOf(X, How) KESTO_BASES_OPERANDS(X, 0, How)

template <class Derived, class E, class Rule>
class CmdBinaryOf : public CmdOperands<Derived, 0> {
public:
    void execute(Stackmachine& m) final {
        using S = typename E::stack;
        const auto b = m.pop<S>();
        const auto a = m.pop<S>();
        pushResult<S>(m, applyRule<E, Rule>(a, b));
    }
    // Rules that never fail, or fail only on a zero divisor, run without
    // execute in the machine's execution form.
    ExecForm execForm() const final {
        ExecForm form;
        if constexpr (requires { Rule::execPure; }) {
            form.kind = ExecForm::binary;
            if constexpr (Rule::zeroRefused)
                form.zeroMask = zeroMaskOf<typename E::stack>();
            form.binaryFn = &binaryWord<E, Rule>;
        }
        return form;
    }
};

template <class Derived, class E, class Rule>
class CmdUnaryOf : public CmdOperands<Derived, 0> {
public:
    void execute(Stackmachine& m) final {
        using S = typename E::stack;
        pushResult<S>(m, applyRule<E, Rule>(m.pop<S>()));
    }
};

} // namespace KwKesto
