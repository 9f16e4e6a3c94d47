// Declaration of the standard functions at the start of each compilation.
// The compile front calls registerIntrinsics once per program, before translating it.
#pragma once

namespace KwKesto {

class SymbolTable;

void registerIntrinsics(SymbolTable& table);

} // namespace KwKesto
