// The compiled program as the translator leaves it for linking: its three
// program-level scopes, its global memory, and one rope laid out as start,
// global initialisation, body, a jump over the function area, the function
// area, and a halt at the end.
#pragma once

#include "model/Code.h"
#include "model/Scope.h"

namespace KwKesto {

class Program {
public:
    // Creates the four labels (consecutive ids: start, end of body, function
    // area, end) and assembles the code; the added items carry no range.
    Program(Scope<Variable>* variables, Scope<Type>* types, Scope<Function>* functions, const Code& body,
            Memory* memory, const Code& functionCode);
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    virtual ~Program() = default;

    // Not owned: the scopes belong to the symbol table or the pool, the
    // memory to the pool; the labels are held by the code.
    Scope<Variable>* const variables;
    Scope<Type>* const types;
    Scope<Function>* const functions;
    Memory* const memory;
    Label* start = nullptr;
    Label* bodyEnd = nullptr;
    Label* functionArea = nullptr;
    Label* end = nullptr;
    Code code;
};

} // namespace KwKesto
