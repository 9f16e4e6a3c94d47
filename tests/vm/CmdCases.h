// Table-driven cases for single instructions run on a real machine: the
// operands are pushed by constant instructions, the instruction under test
// runs at line 7 of "t.zel", and the words left on the stack (or the error
// text) are compared with the case. Also a capture of standard output.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VmTestSupport.h"
#include "support/ProcessRun.h"
#include "vm/cmd/Const.h"

namespace KwKestoTest {

constexpr uint32_t caseLine = 7;
inline const std::string caseRange = "t.zel: 7.1-7.5: ";

// One stack word as a case states it: its bits and how to compare them
// (floating-point words compare NaN equal to any NaN, zeros by sign).
struct Word {
    uint64_t bits;
    char kind; // 'i' bits, 'd' double, 'f' float in the low half

    bool operator==(const Word& o) const {
        if (kind == 'd' && o.kind == 'd' && std::isnan(std::bit_cast<double>(bits)))
            return std::isnan(std::bit_cast<double>(o.bits));
        if (kind == 'f' && o.kind == 'f' && std::isnan(std::bit_cast<float>(uint32_t(bits))))
            return std::isnan(std::bit_cast<float>(uint32_t(o.bits)));
        return bits == o.bits;
    }
};

inline std::ostream& operator<<(std::ostream& os, const Word& w) {
    if (w.kind == 'd')
        return os << std::bit_cast<double>(w.bits) << " (0x" << std::hex << w.bits << std::dec << ")";
    if (w.kind == 'f')
        return os << std::bit_cast<float>(uint32_t(w.bits)) << "f";
    return os << "0x" << std::hex << w.bits << std::dec;
}

template <class S>
Word word(typename S::type v) {
    return {S::toWord(v), 'i'};
}
inline Word f64(double v) { return {st::F64::toWord(v), 'd'}; }
inline Word f32(float v) { return {st::F32::toWord(v), 'f'}; }
inline Word s64(int64_t v) { return word<st::S64>(v); }
inline Word s32(int32_t v) { return word<st::S32>(v); }
inline Word s16(int16_t v) { return word<st::S16>(v); }
inline Word s8(int8_t v) { return word<st::S8>(v); }
inline Word u64(uint64_t v) { return word<st::U64>(v); }
inline Word u32(uint32_t v) { return word<st::U32>(v); }
inline Word u16(uint16_t v) { return word<st::U16>(v); }
inline Word u8(uint8_t v) { return word<st::U8>(v); }
inline Word u1(bool v) { return word<st::U1>(v); }
inline Word raw(uint64_t bits) { return {bits, 'i'}; }

using CmdFactory = std::function<Cmd*(Label*)>;

template <class C, class... A>
CmdFactory make(A... args) {
    return [=](Label*) -> Cmd* { return new C(args...); };
}

// The instructions of a case: usually one, or a short sequence such as the
// rounding and the conversion that an explicit conversion emits.
struct CmdSequence {
    CmdSequence(CmdFactory one) : items{std::move(one)} {}
    CmdSequence(std::initializer_list<CmdFactory> list) : items(list) {}
    std::vector<CmdFactory> items;
};

struct CmdRun {
    std::vector<Word> stack; // from the stack base up, all as bit words
    std::string error;       // the runtime error's text, empty without one
    bool jumped = false;     // the instruction jumped to its label
};

// Pushes the words, runs the instructions at line 7 and, behind them, a
// marker that a jump to the label (placed after the marker) skips.
inline CmdRun runCmd(const CmdSequence& cmds, const std::vector<Word>& in) {
    constexpr uint64_t marker = 0x5EED;
    ProgramBuilder p;
    Label* target = p.label();
    for (const Word& w : in)
        p.add<CmdConstUlint>(w.bits);
    Code body;
    for (const CmdFactory& factory : cmds.items) {
        Cmd* cmd = factory(target);
        cmd->setLocation(rangeAt(caseLine));
        body = joinCode(body, Code(cmd));
    }
    ProgramBuilder tail;
    tail.add<CmdConstUlint>(marker);
    tail.place(target);
    Stackmachine m;
    m.load(CodeLinked(joinCode(joinCode(p.code(), body), tail.code())));
    CmdRun run;
    try {
        m.run();
    } catch (const ExceptionRuntime& e) {
        run.error = e.what();
        return run;
    }
    int64_t top = m.spGet();
    if (top > m.stackBase() && m.load<st::U64>(top - 1) == marker)
        --top;
    else
        run.jumped = true;
    for (int64_t a = m.stackBase(); a < top; ++a)
        run.stack.push_back(raw(m.load<st::U64>(a)));
    return run;
}

// A case: the instruction, the words pushed before it, and either the words
// it leaves (floating-point results compared by value) or its error message.
struct CmdCase {
    const char* what;
    CmdSequence cmd;
    std::vector<Word> in;
    std::vector<Word> out;
    const char* error = nullptr;
};

inline void runCases(const std::vector<CmdCase>& cases) {
    for (const CmdCase& c : cases) {
        SCOPED_TRACE(c.what);
        CmdRun run = runCmd(c.cmd, c.in);
        if (c.error) {
            EXPECT_EQ(run.error, caseRange + c.error);
            continue;
        }
        ASSERT_EQ(run.error, "");
        ASSERT_EQ(run.stack.size(), c.out.size());
        for (size_t i = 0; i < c.out.size(); ++i) {
            Word got = run.stack[i];
            got.kind = c.out[i].kind;
            if (got.kind == 'f')
                got.bits &= 0xFFFFFFFF;
            EXPECT_EQ(got, c.out[i]) << "word " << i;
        }
    }
}

// The words of a STRING value of the capacity holding the text, the words
// behind it filled with fill.
inline std::vector<Word> stringValue(const std::string& text, int64_t capacity, uint64_t fill = 0) {
    std::vector<Word> w;
    for (int64_t i = 0; i < capacity; ++i)
        w.push_back(raw(i < int64_t(text.size()) ? static_cast<unsigned char>(text[size_t(i)]) : fill));
    w.push_back(s64(int64_t(text.size())));
    return w;
}

inline std::vector<Word> operator+(std::vector<Word> a, const std::vector<Word>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Redirects file descriptor 1 to a temporary file while it lives; text()
// flushes and returns everything written so far.
class StdoutCapture {
public:
    StdoutCapture() : file_(dir_.file("stdout")) {
        fflush(stdout);
        saved_ = dup(1);
        FILE* f = fopen(file_.c_str(), "wb");
        dup2(fileno(f), 1);
        fclose(f);
    }
    ~StdoutCapture() { restore(); }
    std::string text() {
        restore();
        return fileRead(file_);
    }

private:
    void restore() {
        if (saved_ < 0)
            return;
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
    }
    TempDir dir_;
    std::string file_;
    int saved_ = -1;
};

} // namespace KwKestoTest
