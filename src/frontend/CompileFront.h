// The compile front: one ZEL source in, one linked program out. It declares
// the predefined names (the block sink's types and natives, the standard
// functions, the caller's variables), parses and translates the source and
// links the Program; every compile-time object is gone when it returns.
#pragma once

#include <string>
#include <vector>

#include "model/Code.h"

namespace KwKesto {

class BlockSink;
class ScannerInput;
class Variable;

// For "zel" the compiled input; for "zelqx" an empty program, the input
// unread; any other language is refused. The first error of the
// compilation reaches the caller as it was raised. The sink is asked for
// its natives when it is a NativeSource; the variables stay the caller's.
CodeLinked compileSource(ScannerInput& input, BlockSink* sink, const std::vector<Variable*>& variables,
                         const std::string& language);

// The same over the named file with its includes expanded.
CodeLinked compileSourceFile(const std::string& fileName, BlockSink* sink, const std::vector<Variable*>& variables,
                             const std::string& language);

} // namespace KwKesto
