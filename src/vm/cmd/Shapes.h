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
