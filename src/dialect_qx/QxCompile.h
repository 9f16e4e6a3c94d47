// The compile front of the ZelQx dialect: one source in, one linked program
// out, over the same predefined names as ZEL's front.
#pragma once

#include <vector>

#include "model/Code.h"

namespace KwKesto {

class BlockSink;
class ScannerInput;
class Variable;

// Scans, parses and translates the input and links the Program; the first
// error reaches the caller as it was raised.
CodeLinked compileQxSource(ScannerInput& input, BlockSink* sink, const std::vector<Variable*>& variables);

} // namespace KwKesto
