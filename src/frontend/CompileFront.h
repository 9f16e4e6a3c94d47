// The compile front: one ZEL source in, one linked program out. It declares
// the predefined names (the block sink's types and natives, the standard
// functions, the caller's variables), parses and translates the source and
// links the Program; every compile-time object is gone when it returns.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "model/Code.h"

namespace KwKesto {

class BlockSink;
class Program;
class ScannerInput;
class SymbolTable;
class Variable;

// The compiler of the dialect "zelqx", which lives above this library: the
// program registers it at start-up. Without one, "zelqx" compiles to an
// empty program, the input unread.
using LanguageCompiler = CodeLinked (*)(ScannerInput& input, BlockSink* sink, const std::vector<Variable*>& variables);
void zelqxCompilerSet(LanguageCompiler compiler);

// The frame of every compilation: the predefined names (the sink's natives
// when it is a NativeSource, the standard functions, the section natives,
// the caller's variables) declared in the table, then translate, which
// parses and translates and returns the Program (null when there is none);
// the Program's code linked. The natives the program calls stay alive
// through their call instructions; the rest are released on every way out.
CodeLinked compileWithPredefined(SymbolTable& table, BlockSink* sink, const std::vector<Variable*>& variables,
                                 const std::function<Program*()>& translate);

// For "zel" the compiled input; for "zelqx" the registered dialect
// compiler's result; any other language is refused. The first error of the
// compilation reaches the caller as it was raised. The sink is asked for
// its natives when it is a NativeSource; the variables stay the caller's.
CodeLinked compileSource(ScannerInput& input, BlockSink* sink, const std::vector<Variable*>& variables,
                         const std::string& language);

// The same over the named file with its includes expanded.
CodeLinked compileSourceFile(const std::string& fileName, BlockSink* sink, const std::vector<Variable*>& variables,
                             const std::string& language);

} // namespace KwKesto
