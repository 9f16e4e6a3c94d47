/*
 * Compiles and runs ZEL text for tests, turning the library's exceptions into a false result and
 * an error text. CompileRun::compile links the source against its processor and loads the code
 * into the machine; only then can run execute it, while the processor records the blocks that
 * blocks() later prints. Translation stops after the parse and keeps the parser's program for
 * lookups. Two small native functions give the compiled programs something to call.
 */
#include "support/Regex.h"

#include "CompileDriver.h"

#include <cstdio>

#include "frontend/CompileFront.h"
#include "frontend/Program.h"
#include "functions/FunctionNative.h"
#include "model/TypeSystem.h"

namespace KwKestoTest {

namespace {

class DivMod final : public FunctionNative {
public:
    // execute finds the parameters by these names, so both places must agree; the result is stored
    // under the function's own name.
    DivMod() : FunctionNative("divmod", boolType, false) {
        addParameter("a", dintType, varInput);
        addParameter("b", dintType, varInput);
        addParameter("q", dintType, varOutput);
        addParameter("r", dintType, varOutput);
        addParameter("calls", dintType, varInOut);
    }
    void execute(Stackmachine& m, const SourceRange&) override {
        const int32_t a = parameterGet<st::S32>(m, "a");
        const int32_t b = parameterGet<st::S32>(m, "b");
        // A zero divisor is never divided by: the result is false and q and r become 0. With a = 7
        // and b = 2, q is 3 and r is 1. The call is counted in both cases.
        parameterSet<st::U1>(m, name, b != 0);
        parameterSet<st::S32>(m, "q", b != 0 ? a / b : 0);
        parameterSet<st::S32>(m, "r", b != 0 ? a % b : 0);
        parameterSet<st::S32>(m, "calls", parameterGet<st::S32>(m, "calls") + 1);
    }
};

class Twice final : public FunctionNative {
public:
    Twice() : FunctionNative("twice", lintType, false) { addParameter("x", lintType, varInput); }
    void execute(Stackmachine& m, const SourceRange&) override {
        parameterSet<st::S64>(m, name, 2 * parameterGet<st::S64>(m, "x"));
    }
};

} // namespace

void addTestNatives(std::vector<FunctionNative*>& natives) {
    natives.push_back(new DivMod);
    natives.push_back(new Twice);
}

bool CompileRun::compile(const std::string& source, const std::vector<Variable*>& variables) {
    CodesInput input(source);
    try {
        // When this throws, code and the machine keep what they held before. error is written on
        // failure only, so the return value tells whether it applies.
        code = compileSource(input, &processor, variables, "zel");
    } catch (const ExceptionKesto& e) {
        error = e.what();
        return false;
    }
    machine.load(code);
    return true;
}

bool CompileRun::run() {
    try {
        machine.run();
    } catch (const ExceptionKesto& e) {
        error = e.what();
        return false;
    }
    return true;
}

bool CompileRun::compileAndRun(const std::string& source, const std::vector<Variable*>& variables) {
    // A failed compilation skips the run, so error still holds the compiler's text.
    return compile(source, variables) && run();
}

std::vector<std::string> CompileRun::blocks() const {
    std::vector<std::string> out;
    for (const SinkEvent& event : processor.events) {
        if (event.what != "block")
            continue;
        std::string line;
        // A negative level means no skip mark; level 0 gives a bare "/ " and level 2 gives "/2 ".
        if (event.level >= 0)
            line += event.level ? "/" + std::to_string(event.level) + " " : "/ ";
        for (const GWord& word : event.words) {
            char value[64];
            // %g keeps six significant digits, so 2.50 prints as 2.5 and 1234567 as 1.23457e+06.
            snprintf(value, sizeof value, "%g", word.value);
            line += word.address + "=" + value + " ";
        }
        out.push_back(line + "@" + rangeText(event.range));
    }
    return out;
}

std::string compileError(const std::string& source) {
    CompileRun run;
    return run.compile(source) ? "" : run.error;
}

Translation::Translation(const std::string& source) : input_(source), scanner_(input_, true) {
    try {
        parser.parse(scanner_, ZelParser::programStartState);
    } catch (const ExceptionKesto& e) {
        error = e.what();
    }
}

Variable* Translation::variable(const std::string& name) const {
    // The program can be null after a failed parse, so lookups answer null then too.
    return program() ? program()->variables->lookup(name) : nullptr;
}

Type* Translation::type(const std::string& name) const {
    return program() ? program()->types->lookup(name) : nullptr;
}

std::string listingOf(const CodeLinked& code) {
    // Built once and shared by later calls.
    static const std::regex labelId("Label [0-9]+");
    return std::regex_replace(code.toString(), labelId, "Label");
}

} // namespace KwKestoTest
