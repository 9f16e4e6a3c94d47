// Helpers of the function tests: arguments built by hand (constants,
// strings, variables of a program's static data), calls compiled as the
// translator asks for them (result type, then code), the standard
// functions of a fresh symbol table, and code run on a real machine.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codegen/CodegenTestSupport.h"
#include "codegen/Emitters.h"
#include "functions/Function.h"
#include "functions/IntrinsicRegistry.h"
#include "model/Memory.h"
#include "model/SymbolTable.h"
#include "model/Variable.h"
#include "vm/CmdCases.h"

namespace KwKestoTest {

// The range every test call is compiled at, and its text in errors.
inline const SourceRange callRange = rangeAt(9, 3, "call.zel");
inline const std::string atCall = "call.zel: 9.3-9.7: ";

// One actual argument: value, address (empty for no l-value) and type.
struct Arg {
    Code value;
    Code address;
    Type* type;
    // The static variable behind the argument, if any.
    Variable* variable = nullptr;
};

inline Arg constant(int64_t v, Type* type) {
    Code c;
    genConstInteger(c, v, *type, SourceRange());
    return {c, Code(), type};
}

inline Arg floating(double v, Type* type) {
    Code c;
    genConstFloat(c, v, *type, SourceRange());
    return {c, Code(), type};
}

inline Arg text(const std::string& s, Type* type = stringType) {
    std::vector<uint16_t> chars(s.begin(), s.end());
    Code c;
    genStringLiteral(c, chars, *type, SourceRange());
    return {c, Code(), type};
}

inline std::unique_ptr<AParamList> positional(const std::vector<Arg>& args) {
    auto call = std::make_unique<AParamList>();
    for (const Arg& a : args)
        call->addNonformal(a.value, a.type, a.address);
    return call;
}

// The static data of a hand-built program and a machine to run it on; the
// variables keep their values after the run for inspection.
class TestProgram {
public:
    Arg variable(const std::string& name, Type* type) {
        variables_.push_back(std::make_unique<Variable>(&memory_, name, type, 0, accessNone));
        Variable* v = variables_.back().get();
        return {v->valueCode(SourceRange()), v->addressCode(), type, v};
    }
    // Code that stores the value into the variable.
    static Code assign(const Arg& variable, const Arg& value) {
        Code st;
        genSt(st, *variable.type, SourceRange());
        return joinCodes({value.value, variable.address, st});
    }
    // Runs the code from a fresh start; the error text, or "".
    std::string run(const Code& code) {
        try {
            machine.load(CodeLinked(code));
            machine.run();
        } catch (const ExceptionKesto& e) {
            return e.what();
        }
        return "";
    }
    // A static variable's first word (its address is its offset).
    uint64_t word(const Arg& variable) {
        return machine.load<st::U64>(static_cast<int64_t>(variable.variable->offset()));
    }
    // The words left on the stack.
    std::vector<uint64_t> stack() {
        std::vector<uint64_t> words;
        for (int64_t a = machine.stackBase(); a < machine.spGet(); ++a)
            words.push_back(machine.load<st::U64>(a));
        return words;
    }

    Stackmachine machine;

private:
    MemoryGlobal memory_;
    std::vector<std::unique_ptr<Variable>> variables_;
};

// A compiled call: its type and its code, asked in the translator's order.
struct Compiled {
    Type* type = nullptr;
    Code code;
};

inline Compiled compileCallOf(Function& function, AParamList& call) {
    Compiled c;
    c.type = function.resultType(call);
    genCall(c.code, function, call, callRange);
    return c;
}

// The semantic error that typing and compiling the call raise, "" for none.
inline std::string callError(Function& function, AParamList& call) {
    const std::string text = semanticErrorText([&] { compileCallOf(function, call); });
    return text == "(no error)" ? "" : text;
}

// The characters of a STRING value of capacity 255 left on the stack.
inline std::string stringOnStack(const std::vector<uint64_t>& words) {
    if (words.size() != 256)
        return "<" + std::to_string(words.size()) + " words>";
    std::string s;
    for (uint64_t i = 0; i < words[255] && i < 255; ++i)
        s += static_cast<char>(words[i]);
    return s;
}

// The standard functions of one compilation.
class Intrinsics {
public:
    Intrinsics() { registerIntrinsics(table); }
    Function& operator()(const std::string& name) {
        Function* f = table.functions()->lookup(name);
        EXPECT_NE(f, nullptr) << name;
        return *f;
    }
    SymbolTable table;
};

// A positional call of a standard function typed, compiled and run: the
// result type's name ("" when typing fails) and the words left, or the
// first error's text.
struct CallCase {
    const char* what;
    const char* function;
    std::vector<Arg> args;
    std::string type;
    std::vector<Word> words;
    std::string error = "";
};

struct CallOutcome {
    std::string type;
    std::vector<Word> words;
    std::string error;
};

// The type is that of resultType even when compileCall fails afterwards;
// empty when resultType fails.
inline CallOutcome callOutcome(Function& function, const std::vector<Arg>& args) {
    CallOutcome out;
    auto call = positional(args);
    Code code;
    out.error = semanticErrorText([&] {
        out.type = function.resultType(*call)->name();
        genCall(code, function, *call, callRange);
    });
    if (out.error != "(no error)")
        return out;
    TestProgram p;
    out.error = p.run(code);
    for (uint64_t w : p.stack())
        out.words.push_back(Word{w, 'i'});
    return out;
}

inline void expectCalls(Intrinsics& intrinsics, const std::vector<CallCase>& cases) {
    for (const CallCase& c : cases) {
        SCOPED_TRACE(std::string(c.function) + ": " + c.what);
        CallOutcome out = callOutcome(intrinsics(c.function), c.args);
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(out.type, c.type);
        if (c.error.empty()) {
            EXPECT_EQ(out.words, c.words);
        }
    }
}

// The listing of a positional call's code, or its error.
inline std::string callListing(Function& function, const std::vector<Arg>& args) {
    auto call = positional(args);
    const std::string error = callError(function, *call);
    return error.empty() ? compileCallOf(function, *call).code.toString() : error;
}

} // namespace KwKestoTest
