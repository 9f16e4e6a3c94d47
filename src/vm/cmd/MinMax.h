// The MIN and MAX instructions of the 27 elementary types (CmdMinLreal,
// CmdMaxLdt, ...), stamped from MinMax.def. Each keeps the smallest or
// largest of count values; the listing does not show the count.
#pragma once

#include <string>

#include "vm/cmd/Shapes.h"

namespace KwKesto {

// The value on top is the first running result; a value below replaces it
// only when strictly smaller (MIN) or larger (MAX), so a NaN below the top
// never wins and a NaN on top always does.
#define KESTO_BASES_CmdSelectOf(X, How) How CmdCloneable<X, Cmd>;

template <class Derived, class E, class Rule>
class CmdSelectOf : public CmdCloneable<Derived> {
public:
    explicit CmdSelectOf(int64_t count) : count_(count) {}

    int64_t count() const { return count_; }
    std::string toString() const override { return Derived::mnemonic; }
    void execute(Stackmachine& m) final {
        using S = typename E::stack;
        auto r = m.pop<S>();
        for (int64_t i = 1; i < count_; ++i) {
            const auto v = m.pop<S>();
            if (Rule::replaces(v, r))
                r = v;
        }
        m.push<S>(r);
    }

private:
    int64_t count_;
};

namespace rule {

struct Min {
    template <class V>
    static bool replaces(V v, V r) {
        return v < r;
    }
};

struct Max {
    template <class V>
    static bool replaces(V v, V r) {
        return r < v;
    }
};

} // namespace rule

#define KESTO_OP KESTO_OP_STAMP
#include "vm/cmd/MinMax.def"
#undef KESTO_OP

} // namespace KwKesto
