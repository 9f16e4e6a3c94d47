// The constant instructions, one per elementary type: CmdConstLiti ..
// CmdConstWchar push their value with the type's stack type.
#pragma once

#include <cmath>
#include <string>
#include <type_traits>

#include "vm/Stackmachine.h"
#include "vm/cmd/ElementaryTypes.h"

namespace KwKesto {

// The number a constant lists: integers as signed 64-bit (64-bit unsigned
// values keep their bits), reals truncated toward zero, and a real that is
// NaN, infinite or outside the signed 64-bit range as INT64_MIN.
template <class V>
int64_t constListingValue(V value) {
    if constexpr (std::is_floating_point_v<V>) {
        double v = static_cast<double>(value);
        if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0))
            return INT64_MIN;
        return static_cast<int64_t>(v);
    } else {
        return static_cast<int64_t>(value);
    }
}

template <class Derived, class Elem>
class CmdConstOf : public CmdCloneable<Derived> {
public:
    using Value = typename Elem::value;
    explicit CmdConstOf(Value v) : value(v) {}

    std::string toString() const override {
        return std::string(Derived::mnemonic) + ' ' + std::to_string(constListingValue(value));
    }
    void execute(Stackmachine& machine) override { machine.push<typename Elem::stack>(value); }
    int64_t stackEffect() const override { return 1; }
    ExecForm execForm() const override {
        ExecForm form;
        form.kind = ExecForm::constant;
        form.word = Elem::stack::toWord(value);
        return form;
    }

    Value value;
};

#define KESTO_TYPE(Suffix, Kind, Value, Stack)                                         \
    class CmdConst##Suffix final : public CmdConstOf<CmdConst##Suffix, elem::Suffix> { \
    public:                                                                            \
        static constexpr const char* mnemonic = "Const" #Suffix;                       \
        using CmdConstOf::CmdConstOf;                                                  \
        KESTO_CMD_KEY(CmdConst##Suffix)                                                \
    };                                                                                 \
    KESTO_EXTERN CmdConstOf<CmdConst##Suffix, elem::Suffix>;                           \
    KESTO_EXTERN CmdCloneable<CmdConst##Suffix, Cmd>;
#include "vm/cmd/ElementaryTypes.def"
#undef KESTO_TYPE

} // namespace KwKesto
