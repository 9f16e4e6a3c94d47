// The compile front and the machine records' compile operations, which
// reach the front from here: the records live below the front end, whose
// library is the one that can compile.
#include "frontend/CompileFront.h"

#include "base/ExceptionKesto.h"
#include "frontend/Messages.h"
#include "frontend/Program.h"
#include "frontend/ScannerInputFile.h"
#include "frontend/ZelParser.h"
#include "frontend/ZelScanner.h"
#include "functions/IntrinsicRegistry.h"
#include "functions/NativeSource.h"
#include "functions/SectionNatives.h"
#include "vm/Controller.h"
#include "vm/StackmachineEntry.h"
#include "vm/StackmachineInterpreter.h"

namespace KwKesto {

namespace {

LanguageCompiler zelqxCompiler = nullptr;

} // namespace

void zelqxCompilerSet(LanguageCompiler compiler) {
    zelqxCompiler = compiler;
}

CodeLinked compileWithPredefined(SymbolTable& table, BlockSink* sink, const std::vector<Variable*>& variables,
                                 const std::function<Program*()>& translate) {
    std::vector<FunctionNative*> natives;
    registerSectionFunctions(natives);
    // The front holds one reference on each native while it compiles; the
    // natives the program calls stay alive through their call instructions.
    // Natives not yet held when an error comes have no holder: deleted.
    size_t held = 0;
    auto release = [&] {
        for (size_t i = 0; i < natives.size(); ++i) {
            if (i < held)
                natives[i]->referenceRelease();
            else
                delete natives[i];
        }
    };
    Program* program = nullptr;
    try {
        if (auto* source = dynamic_cast<NativeSource*>(sink))
            source->registerNatives(table, natives);
        registerIntrinsics(table);
        for (FunctionNative* native : natives) {
            native->referenceAdd();
            ++held;
            table.addFunction(native, false);
        }
        for (Variable* variable : variables)
            table.addVariable(variable, false);
        program = translate();
    } catch (...) {
        release();
        throw;
    }
    release();
    return program ? CodeLinked(std::move(program->code)) : CodeLinked();
}

CodeLinked compileSource(ScannerInput& input, BlockSink* sink, const std::vector<Variable*>& variables,
                         const std::string& language) {
    if (language == "zelqx")
        return zelqxCompiler ? zelqxCompiler(input, sink, variables) : CodeLinked(Code());
    semanticAssert(language == "zel", msgInvalidLanguage, language.c_str());
    // The parser goes first, so the tokens outlive the tree.
    ZelScanner scanner(input, true);
    ZelParser parser;
    return compileWithPredefined(parser.symbolTable(), sink, variables, [&] {
        parser.blockTranslationEarlySet(true);
        parser.parse(scanner, ZelParser::programStartState);
        // Linking needs neither the tree nor the tokens.
        parser.treeRelease();
        scanner.clearTokens();
        return parser.program();
    });
}

CodeLinked compileSourceFile(const std::string& fileName, BlockSink* sink, const std::vector<Variable*>& variables,
                             const std::string& language) {
    ScannerInputFile input;
    input.open(fileName);
    return compileSource(input, sink, variables, language);
}

namespace {

BlockSink* sinkOf(Stackmachine* machine) {
    auto* interpreter = dynamic_cast<StackmachineInterpreter*>(machine);
    return interpreter ? interpreter->sink() : nullptr;
}

} // namespace

void StackmachineEntry::compile(ScannerInput& input) {
    compileWith([&] { return compileSource(input, sinkOf(machine_), owner_->variables(this), language_); });
}

void StackmachineEntry::compileFile(const std::string& fileName) {
    compileWith([&] { return compileSourceFile(fileName, sinkOf(machine_), owner_->variables(this), language_); });
}

} // namespace KwKesto
