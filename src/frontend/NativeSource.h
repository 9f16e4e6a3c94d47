// What the compile front asks of a machine's block sink besides blocks:
// the G-code processor brings its own types and native functions into each
// compilation of its machine's programs.
#pragma once

namespace KwKesto {

class SymbolTable;

class NativeSource {
public:
    virtual ~NativeSource() = default;
    // Declares the source's types and natives in the table's root scopes.
    // Natives stay alive while the table is; call instructions that the
    // program keeps hold their own references.
    virtual void registerNatives(SymbolTable& table) = 0;
};

} // namespace KwKesto
