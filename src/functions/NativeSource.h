// What the compile front asks of a machine's block sink besides blocks:
// the G-code processor brings its own types and native functions into each
// compilation of its machine's programs.
#pragma once

#include <vector>

namespace KwKesto {

class FunctionNative;
class SymbolTable;

class NativeSource {
public:
    virtual ~NativeSource() = default;
    // Declares the source's types in the table (owned by it) and appends its
    // natives, new and without holder, to natives; the front declares them
    // and holds them while the compilation runs.
    virtual void registerNatives(SymbolTable& table, std::vector<FunctionNative*>& natives) = 0;
};

} // namespace KwKesto
