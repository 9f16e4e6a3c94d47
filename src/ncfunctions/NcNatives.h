// The NC built-in functions: the types they share, their registration for
// one compilation and the reading of string arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KwKesto {

class FunctionNative;
class GProcessorNc2;
class Stackmachine;
class SymbolTable;
class TypeEnum;
class TypeStruct;

// The NC types of one compilation, owned by its symbol table. Filled in
// declaration order while the natives are registered.
struct NcTypes {
    TypeEnum* unitlength = nullptr;
    TypeEnum* unitangle = nullptr;
    TypeEnum* unittime = nullptr;
    TypeEnum* feedmodetype = nullptr;
    TypeEnum* feedinterpolationtype = nullptr;
    TypeEnum* tooltype = nullptr;
    TypeEnum* smoothingmaintype = nullptr;
    TypeEnum* smoothingsubtype = nullptr;
    TypeEnum* referencetype = nullptr;
    TypeStruct* trcparamtype = nullptr;
};

// Declares the NC types in the table and appends the NC natives, each bound
// to processor, to natives.
void registerNcNatives(GProcessorNc2& processor, SymbolTable& table, std::vector<FunctionNative*>& natives);

// The characters of a STRING or WSTRING parameter of native while it runs.
std::vector<uint16_t> stringParameterGet(const FunctionNative& native, Stackmachine& machine,
                                         const std::string& parameter);

} // namespace KwKesto
