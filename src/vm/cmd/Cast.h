// The conversion instructions, stamped from Cast.def: one class per pair of
// source and target type (CmdCastDintReal, CmdCastLrealUlint, CmdCastDtTod,
// ...), and the reshaping of string and class values on the stack.
#pragma once

#include <cstdint>
#include <string>

#include "vm/Stackmachine.h"
#include "vm/cmd/ElementaryTypes.h"
#include "vm/cmd/Numeric.h"
#include "vm/cmd/String.h"

namespace KwKesto {

namespace cast {

inline constexpr int64_t nanosecondsPerDay = 86400000000000;

struct Convert {
    template <class T, class V>
    static T apply(V v) {
        return static_cast<T>(v);
    }
};

struct NonZero {
    template <class T, class V>
    static T apply(V v) {
        return v != 0;
    }
};

struct Trunc32 {
    template <class T, class V>
    static T apply(V v) {
        return static_cast<T>(truncOrMin<int32_t>(v));
    }
};

struct Trunc64 {
    template <class T, class V>
    static T apply(V v) {
        return static_cast<T>(truncOrMin<int64_t>(v));
    }
};

struct Modulo64 {
    template <class T, class V>
    static T apply(V v) {
        return static_cast<T>(truncModulo64(v));
    }
};

// Pops and pushes the whole word.
struct Bits {};

struct DayStart {
    template <class T, class V>
    static T apply(V v) {
        return v / nanosecondsPerDay * nanosecondsPerDay;
    }
};

struct TimeOfDay {
    template <class T, class V>
    static T apply(V v) {
        return v % nanosecondsPerDay;
    }
};

} // namespace cast

template <class Derived, class From, class To, class Rule>
class CmdCastOf : public CmdOperands<Derived, 0> {
public:
    void execute(Stackmachine& m) final {
        if constexpr (std::is_same_v<Rule, cast::Bits>)
            m.push<st::U64>(m.pop<st::U64>());
        else
            m.push<typename To::stack>(Rule::template apply<typename To::stack::type>(m.pop<typename From::stack>()));
    }
    int64_t stackEffect() const final { return 0; }
    ExecForm execForm() const final {
        ExecForm form;
        form.kind = ExecForm::unary;
        form.unaryFn = &word;
        return form;
    }

    static const void* wordFunction() { return reinterpret_cast<const void*>(&word); }

private:
    static uint64_t word(uint64_t w) {
        if constexpr (std::is_same_v<Rule, cast::Bits>)
            return w;
        else
            return To::stack::toWord(
                Rule::template apply<typename To::stack::type>(From::stack::fromWord(w)));
    }
};

#define KESTO_CAST(From, To, Rule)                                                                                     \
    class CmdCast##From##To final : public CmdCastOf<CmdCast##From##To, elem::From, elem::To, cast::Rule> {            \
    public:                                                                                                            \
        static constexpr const char* mnemonic = "Cast" #From #To " ";                                                  \
        KESTO_CMD_KEY(CmdCast##From##To)                                                                               \
    };                                                                                                                 \
    KESTO_EXTERN CmdCastOf<CmdCast##From##To, elem::From, elem::To, cast::Rule>;                                       \
    KESTO_BASES_OPERANDS(CmdCast##From##To, 0, KESTO_EXTERN)
#include "vm/cmd/Cast.def"
#undef KESTO_CAST

// STRING or WSTRING of capacity maxLengthFrom to one of maxLengthTo: the
// character words stay in place, the room grows or shrinks at its top and
// the length becomes the smaller of the old one and maxLengthTo. With
// widenChars (STRING to WSTRING) the kept characters are rewritten as their
// 8-bit codes, so a WSTRING never sees the upper bits of a character word.
// Listed "CastStr <from> <to>".
class CmdCastStrStr final : public CmdCloneable<CmdCastStrStr> {
public:
    CmdCastStrStr(int32_t maxLengthFrom, int32_t maxLengthTo, bool widenChars)
        : maxLengthFrom(maxLengthFrom), maxLengthTo(maxLengthTo), widenChars(widenChars) {}

    std::string toString() const override {
        return "CastStr " + std::to_string(maxLengthFrom) + ' ' + std::to_string(maxLengthTo);
    }
    void execute(Stackmachine& m) override;
    int64_t stackEffect() const override { return int64_t(maxLengthTo) - maxLengthFrom; }

    int32_t maxLengthFrom;
    int32_t maxLengthTo;
    bool widenChars;
};

} // namespace KwKesto
