// Helpers of the machine tests: a rope builder for hand-written programs and
// their address steps, a recording block sink and kernel interface, and a
// capture of log lines.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/ExceptionKesto.h"
#include "base/Log.h"
#include "model/Code.h"
#include "model/Memory.h"
#include "model/TypeSystem.h"
#include "model/Variable.h"
#include "vm/BlockSink.h"
#include "vm/KernelInterface.h"
#include "vm/Stackmachine.h"
#include "vm/StackmachineEntry.h"
#include "vm/cmd/Arith.h"
#include "vm/cmd/Const.h"
#include "vm/cmd/ElementaryTypes.h"
#include "vm/cmd/Memory.h"

namespace KwKestoTest {

using namespace KwKesto;

inline SourceRange rangeAt(uint32_t line, uint32_t column = 1, const char* file = "t.zel") {
    SourcePosition b;
    b.file = file;
    b.line = line;
    b.column = column;
    SourcePosition e = b;
    e.column = column + 4;
    return SourceRange(b, e);
}

// Builds a rope item by item. Labels can be made before they are placed;
// the builder holds them until then.
class ProgramBuilder {
public:
    template <class C, class... A>
    C* add(A... args) {
        C* cmd = new C(args...);
        code_ = joinCode(code_, Code(cmd));
        return cmd;
    }
    template <class C, class... A>
    C* addAt(uint32_t line, A... args) {
        C* cmd = add<C>(args...);
        cmd->setLocation(rangeAt(line));
        return cmd;
    }
    Label* label() {
        Label* l = new Label;
        held_.emplace_back(l);
        return l;
    }
    void place(Label* label) { code_ = joinCode(code_, Code(label)); }
    Label* placeNew() {
        Label* l = label();
        place(l);
        return l;
    }
    const Code& code() const { return code_; }
    CodeLinked link() const { return CodeLinked(code_); }

private:
    Code code_;
    std::vector<Code> held_;
};

// Pushes the address fp + offset.
inline void frameAddress(ProgramBuilder& p, int64_t offset) {
    p.add<CmdFp>();
    p.add<CmdConstLint>(offset);
    p.add<CmdAddLint>();
}

inline void storeGlobal(ProgramBuilder& p, int64_t address) {
    p.add<CmdConstLint>(address);
    p.add<CmdSt>(1);
}

inline void loadGlobal(ProgramBuilder& p, int64_t address) {
    p.add<CmdConstLint>(address);
    p.add<CmdLd>(1);
}

// Raises an error of any kind when executed.
class TestThrow final : public CmdOperands<TestThrow, 0> {
public:
    static constexpr const char* mnemonic = "Throw";
    explicit TestThrow(std::function<void()> fn = {}) : fn_(std::move(fn)) {}
    void execute(Stackmachine&) override { fn_(); }
    int64_t stackEffect() const override { return 0; }

private:
    std::function<void()> fn_;
};

struct SinkEvent {
    explicit SinkEvent(const char* kind, int32_t l = 0, const GBlock& w = {}, const SourceRange& r = {})
        : what(kind), level(l), words(w), range(r) {}
    std::string what; // "block", "start", "end", "reset"
    int32_t level;
    GBlock words;
    SourceRange range;
};

class RecordingSink : public BlockSink {
public:
    void processBlock(int32_t level, const GBlock& words, const SourceRange& range) override {
        events.emplace_back("block", level, words, range);
    }
    void programStart() override { events.emplace_back("start"); }
    void programEnd() override { events.emplace_back("end"); }
    void reset() override { events.emplace_back("reset"); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            out.push_back(e.what);
        return out;
    }
    std::vector<SinkEvent> events;
};

// A kernel interface that records what the controller asks of it. Hooks
// let a test act at a given point of a turn.
class RecordingKernel : public KernelInterface {
public:
    void start() override {
        ++starts;
        ready = true;
    }
    void stop() override {
        ++stops;
        ready = false;
    }
    void execute() override {
        ++executes;
        if (onExecute)
            onExecute();
    }
    void wait() override { ++waits; }
    void wake() override { ++wakes; }
    bool isReady() override {
        ++polls;
        return ready;
    }
    uint64_t sectionLimit() override { return limit; }
    void stackmachineStateChanged(StackmachineEntry& entry) override {
        reports.push_back(entry.name() + "=" + std::to_string(entry.state()));
        if (onReport)
            onReport(entry);
    }

    std::atomic<bool> ready{false};
    std::atomic<int> starts{0}, stops{0}, executes{0}, waits{0}, wakes{0}, polls{0};
    uint64_t limit = ~uint64_t(0);
    std::vector<std::string> reports;
    std::function<void()> onExecute;
    std::function<void(StackmachineEntry&)> onReport;
};

// Collects the log lines of the given categories while it lives and turns
// those categories on (and off again afterwards).
class LogCapture : public LogListener {
public:
    explicit LogCapture(std::vector<uint32_t> categories) : categories_(std::move(categories)) {
        for (uint32_t c : categories_)
            Log::categorySet(c, 1);
        Log::listenerAdd(this);
    }
    ~LogCapture() {
        Log::listenerRemove(this);
        for (uint32_t c : categories_)
            if (c > logInfo)
                Log::categorySet(c, 0);
    }
    void log(uint32_t category, const std::string& text) override {
        for (uint32_t c : categories_)
            if (c == category) {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(text);
            }
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& line) {
        for (const auto& l : lines())
            if (l == line)
                return true;
        return false;
    }
    int count(const std::string& line) {
        int n = 0;
        for (const auto& l : lines())
            n += l == line;
        return n;
    }

private:
    std::vector<uint32_t> categories_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The predefined types for the tests that build real variables.
struct PredefinedTypes {
    PredefinedTypes() { initTypeSystem(); }
    ~PredefinedTypes() { finiTypeSystem(); }
};

template <class Fn>
std::string runtimeErrorText(Fn fn) {
    try {
        fn();
    } catch (const ExceptionRuntime& e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace KwKestoTest
