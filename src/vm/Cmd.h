// The instruction base and the pieces every instruction family is stamped
// from: cloning through the copy constructor, signed word operands printed
// after the mnemonic, and a label operand that the linker remaps.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <string>

#include "model/Code.h"

namespace KwKesto {

class Stackmachine;

// Stack effect of an instruction whose movement of sp depends on run-time data.
inline constexpr int64_t stackEffectVaries = INT64_MIN;

// What the machine's execution form needs to run an instruction without its
// execute: a one-word constant, a pure function of the top word or words,
// or a conditional jump on two words. Anything else (kind generic) runs
// through execute.
struct ExecForm {
    enum Kind : uint8_t {
        generic,
        // Pushes word.
        constant,
        // Replaces the top word by unary(top); never fails.
        unary,
        // Pops b, a and pushes binary(a, b); it fails when zeroMask is not 0
        // and b & zeroMask is 0 (a zero divisor; the failure is left to
        // execute).
        binary,
        // Pops b, a and jumps to label when binary(a, b) is not 0.
        branchIf,
        // Fails unless inRange(top, lo, hi) (the failure is left to execute).
        rangeCheck,
    };
    Kind kind = generic;
    uint64_t word = 0;
    uint64_t zeroMask = 0;
    uint64_t (*unaryFn)(uint64_t) = nullptr;
    uint64_t (*binaryFn)(uint64_t, uint64_t) = nullptr;
    bool (*inRange)(uint64_t, int64_t, int64_t) = nullptr;
    int64_t lo = 0, hi = 0;
    const Label* label = nullptr;
};

// An instruction. execute runs after the machine has advanced pc past it and
// touches the machine only through its operations; errors are raised
// without location and stamped with the instruction's range by the step.
class Cmd : public CodeItem {
public:
    Cmd* asCmd() final { return this; }
    virtual void execute(Stackmachine& machine) = 0;
    // Words by which execute moves sp, or stackEffectVaries.
    virtual int64_t stackEffect() const = 0;
    virtual ExecForm execForm() const { return {}; }
};

template <class Derived, class Base = Cmd>
class CmdCloneable : public Base {
public:
    using Base::Base;
    CodeItem* clone() const override { return new Derived(static_cast<const Derived&>(*this)); }
};

// N signed 64-bit operands, listed in order after Derived::mnemonic.
template <class Derived, size_t N>
class CmdOperands : public CmdCloneable<Derived> {
public:
    template <class... A>
        requires(sizeof...(A) == N)
    explicit CmdOperands(A... a) : op{static_cast<int64_t>(a)...} {}

    std::string toString() const override {
        std::string text = Derived::mnemonic;
        for (int64_t v : op) {
            text += ' ';
            text += std::to_string(v);
        }
        return text;
    }

    std::array<int64_t, N> op;
};

// One label operand, listed as the label's own text.
template <class Derived>
class CmdLabelOperand : public CmdCloneable<Derived> {
public:
    explicit CmdLabelOperand(Label* target) : label(target) {}

    bool isResolved() const override { return label && label->pc != -1; }
    void remapLabels(const LabelMap& map) override {
        auto it = map.find(label);
        label = it == map.end() ? nullptr : it->second;
    }
    std::string toString() const override { return std::string(Derived::mnemonic) + ' ' + labelText(); }
    // The label's own text, "Label ?" once the linker dropped it.
    std::string labelText() const { return label ? label->toString() : std::string("Label ?"); }

    Label* label;
};

// The key function of a stamped class: declared in the class, defined in the
// family's source, so the vtable and the family template's virtual members
// are compiled once there instead of in every file that builds instructions.
#define KESTO_CMD_KEY(Name) ~Name() override;
#define KESTO_CMD_KEY_DEFINE(Name) Name::~Name() = default;
// The template bases of a stamped class are declared instantiated elsewhere
// (KESTO_EXTERN) and instantiated in the family's source (KESTO_INSTANTIATE);
// each shape lists its bases in a macro KESTO_BASES_<shape>(class, how).
#define KESTO_EXTERN extern template class
#define KESTO_INSTANTIATE template class
#define KESTO_BASES_OPERANDS(X, N, How) \
    How CmdOperands<X, N>;              \
    How CmdCloneable<X, Cmd>;

// Row macros of the instruction tables (vm/cmd/*.def). Each stamps the class
// Cmd<Name> with its listing text and stack effect; execute is the family's.
//   KESTO_CMD_OPS(Name, text, (operand names), effect over the operands)
//   KESTO_CMD_NONE(Name, text, effect)
//   KESTO_CMD_LABEL(Name, text, effect)
#define KESTO_UNPAREN(...) __VA_ARGS__
#define KESTO_NARGS(...) KESTO_NARGS_(__VA_ARGS__, 3, 2, 1, 0)
#define KESTO_NARGS_(a, b, c, n, ...) n
#define KESTO_ACCESSORS(...) KESTO_NARGS_(__VA_ARGS__, KESTO_ACC3, KESTO_ACC2, KESTO_ACC1, )(__VA_ARGS__)
#define KESTO_ACC1(a) \
    int64_t a() const { return op[0]; }
#define KESTO_ACC2(a, b) \
    KESTO_ACC1(a)        \
    int64_t b() const { return op[1]; }
#define KESTO_ACC3(a, b, c) \
    KESTO_ACC2(a, b)        \
    int64_t c() const { return op[2]; }

#define KESTO_CMD_OPS(Name, Text, Operands, Effect)                                           \
    class Cmd##Name final : public CmdOperands<Cmd##Name, KESTO_NARGS Operands> {             \
    public:                                                                                   \
        static constexpr const char* mnemonic = Text;                                         \
        using CmdOperands::CmdOperands;                                                       \
        void execute(Stackmachine& machine) override;                                         \
        int64_t stackEffect() const override {                                                \
            [[maybe_unused]] const auto& [KESTO_UNPAREN Operands] = op;                       \
            return Effect;                                                                    \
        }                                                                                     \
        KESTO_ACCESSORS Operands                                                              \
    };

#define KESTO_CMD_NONE(Name, Text, Effect)                                 \
    class Cmd##Name final : public CmdOperands<Cmd##Name, 0> {             \
    public:                                                                \
        static constexpr const char* mnemonic = Text;                      \
        void execute(Stackmachine& machine) override;                      \
        int64_t stackEffect() const override { return Effect; }           \
    };

#define KESTO_CMD_LABEL(Name, Text, Effect)                                \
    class Cmd##Name final : public CmdLabelOperand<Cmd##Name> {            \
    public:                                                                \
        static constexpr const char* mnemonic = Text;                      \
        using CmdLabelOperand::CmdLabelOperand;                            \
        void execute(Stackmachine& machine) override;                      \
        int64_t stackEffect() const override { return Effect; }           \
    };

} // namespace KwKesto
