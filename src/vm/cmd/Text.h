// The texts of values that the print instructions write and the ToString
// instructions push (Text.def): printf formats with the fields of dates and
// times split from their nanoseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "vm/Stackmachine.h"
#include "vm/cmd/String.h"

namespace KwKesto {

// Holds every text but a string's whole (the widest, a LREAL of 1e308 with
// six decimals, takes 317 bytes); a string's text is at most its capacity.
inline constexpr size_t textBufferSize = 512;

namespace text {

// Each writes the text and a terminating zero into out and returns the
// text's length.
size_t signedText(int64_t v, char* out);
size_t unsignedText(uint64_t v, char* out);
size_t hexText(uint64_t v, char* out);
size_t fixedText(double v, char* out);

template <class S>
struct Decimal {
    static size_t format(Stackmachine& m, char* out) {
        const auto v = m.pop<S>();
        if constexpr (std::is_signed_v<typename S::type>)
            return signedText(v, out);
        else
            return unsignedText(v, out);
    }
};

template <class S>
struct Hex {
    static size_t format(Stackmachine& m, char* out) { return hexText(m.pop<S>(), out); }
};

template <class S>
struct Fixed {
    static size_t format(Stackmachine& m, char* out) { return fixedText(m.pop<S>(), out); }
};

// The rules that pop their value themselves, formatted out of line.
#define KESTO_TEXT_RULE(Name)                                                                                          \
    struct Name {                                                                                                      \
        static size_t format(Stackmachine& m, char* out);                                                              \
    };
// "+" or "-", seconds and nanoseconds of the magnitude: "-0.250000000".
KESTO_TEXT_RULE(Duration)
// Hours (not reduced to a day), minutes, seconds, nanoseconds.
KESTO_TEXT_RULE(TimeOfDay)
// The calendar date and the nanoseconds beyond its whole second: "2024-03-05 (+0)".
KESTO_TEXT_RULE(Date)
// "2024-03-05-13:45:07.000000000".
KESTO_TEXT_RULE(DateTime)
KESTO_TEXT_RULE(Character)
// A string value of the standard capacity.
KESTO_TEXT_RULE(Chars)
#undef KESTO_TEXT_RULE

} // namespace text

// Writes n bytes of text to the buffered standard output, without flushing.
void printText(const char* text, size_t n);
// Pushes the text as a STRING of the standard capacity: its first bytes up
// to the capacity, zero words behind them, then the length.
void pushText(Stackmachine& m, const char* text, size_t n);

// Where a text instruction puts the text of the value it pops, and how many
// words that adds to the stack.
struct ToStdout {
    static constexpr int64_t words = 0;
    static void take(Stackmachine&, const char* text, size_t n) { printText(text, n); }
};

struct ToStack {
    static constexpr int64_t words = stringWords;
    static void take(Stackmachine& m, const char* text, size_t n) { pushText(m, text, n); }
};

// Pops Words words, formats them by Rule and hands the text to Sink.
template <class Derived, class Rule, int64_t Words, class Sink>
class CmdTextOf : public CmdOperands<Derived, 0> {
public:
    void execute(Stackmachine& m) final {
        char text[textBufferSize];
        const size_t n = Rule::format(m, text);
        Sink::take(m, text, n);
    }
    int64_t stackEffect() const final { return Sink::words - Words; }
};

// Class Cmd<Family><Suffix> of a row of Text.def, listed "<Family><Suffix> ".
#define KESTO_TEXT_CMD(Family, Sink, Suffix, Rule, Words)                                                              \
    class Cmd##Family##Suffix final : public CmdTextOf<Cmd##Family##Suffix, text::Rule, Words, Sink> {                 \
    public:                                                                                                            \
        static constexpr const char* mnemonic = #Family #Suffix " ";                                                   \
        KESTO_CMD_KEY(Cmd##Family##Suffix)                                                                             \
    };                                                                                                                 \
    KESTO_EXTERN CmdTextOf<Cmd##Family##Suffix, text::Rule, Words, Sink>;                                              \
    KESTO_BASES_OPERANDS(Cmd##Family##Suffix, 0, KESTO_EXTERN)

#define KESTO_TEXT_CMD_DEFINE(Family, Sink, Suffix, Rule, Words)                   \
    KESTO_CMD_KEY_DEFINE(Cmd##Family##Suffix)                                      \
    KESTO_INSTANTIATE CmdTextOf<Cmd##Family##Suffix, text::Rule, Words, Sink>;     \
    KESTO_BASES_OPERANDS(Cmd##Family##Suffix, 0, KESTO_INSTANTIATE)

} // namespace KwKesto
