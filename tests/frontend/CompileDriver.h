// The driver of the translator's tests: ZEL text compiled through the
// compile front and run on an interpreter whose G-code processor double
// records every block that reaches it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "FrontendTestSupport.h"
#include "frontend/ZelParser.h"
#include "frontend/ZelScanner.h"
#include "functions/NativeSource.h"
#include "vm/StackmachineInterpreter.h"
#include "vm/VmTestSupport.h"

namespace KwKestoTest {

// Blocks and program events as RecordingSink keeps them, after the block
// hook (which may throw as a processor's errors do); asked for its natives,
// it counts the request and runs the hook.
class RecordingProcessor : public RecordingSink, public NativeSource {
public:
    void processBlock(int32_t level, const GBlock& words, const SourceRange& range) override {
        if (onBlock)
            onBlock();
        RecordingSink::processBlock(level, words, range);
    }
    void registerNatives(SymbolTable& table, std::vector<FunctionNative*>& natives) override {
        ++registrations;
        if (onRegister)
            onRegister(table);
        if (onNatives)
            onNatives(natives);
    }
    int registrations = 0;
    std::function<void()> onBlock;
    std::function<void(SymbolTable&)> onRegister;
    std::function<void(std::vector<FunctionNative*>&)> onNatives;
};

// Appends the natives of the call tests, new and without holder:
//   divmod(a, b : DINT; VAR_OUTPUT q, r : DINT; VAR_IN_OUT calls : DINT) : BOOL
//     q and r of a / b when b is not 0 (the result says so), calls + 1;
//   twice(x : LINT) : LINT.
void addTestNatives(std::vector<FunctionNative*>& natives);

// One program, compiled from text read as the file "t.zel".
class CompileRun {
public:
    // Compiles and loads; false, with error set to the exception's text,
    // when the compilation fails.
    bool compile(const std::string& source, const std::vector<Variable*>& variables = {});
    // Runs to the end; false, with error set, on a run-time error.
    bool run();
    // compile, then run.
    bool compileAndRun(const std::string& source, const std::vector<Variable*>& variables = {});
    // One line per block: the skip mark, "address=value" per word, "@" and
    // the range as line.column-line.column.
    std::vector<std::string> blocks() const;

    template <class S>
    typename S::type global(int64_t address) {
        return machine.load<S>(address);
    }

    RecordingProcessor processor;
    StackmachineInterpreter machine{&processor};
    CodeLinked code;
    std::string error;
};

// The compilation's error text, "" when the source compiles.
std::string compileError(const std::string& source);

// Scanner and parser of one translation without linking, kept alive so a
// test can look into the Program's scopes.
class Translation {
public:
    explicit Translation(const std::string& source);

    // Declared in the program-level scopes; null when absent.
    Variable* variable(const std::string& name) const;
    Type* type(const std::string& name) const;
    Program* program() const { return parser.program(); }

private:
    CodesInput input_;
    ZelScanner scanner_;

public:
    ZelParser parser;
    // The error's text; "" when the source translated.
    std::string error;
};

// A listing with the label ids left out ("Label", "Jump Label").
std::string listingOf(const CodeLinked& code);

} // namespace KwKestoTest
