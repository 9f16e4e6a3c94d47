// Small helpers the translators share: case folding of names, the
// compiler's own temporaries and THIS, and the variable view of a name.
#pragma once

#include <string>

#include "model/Scope.h"

namespace KwKesto {

class Memory;
class Pool;
class ProgramObject;
class Type;
class Variable;
class ZelParser;

// A to Z lowered; every other byte, 0x80 and above included, unchanged.
std::string toLowerCopy(const std::string& text);

// A new parentless scope declaring one new variable (flags 0x1000, no
// access class) placed in the memory at once; both go to the pool (the
// parser's), the scope first.
Scope<Variable>* newScopedVariable(Pool& pool, const std::string& name, Memory* memory, Type* type);
Scope<Variable>* newScopedVariable(ZelParser& parser, const std::string& name, Memory* memory, Type* type);

// The variable "this", a pointer to the class or interface type (flags
// 0x1070), placed in the memory and pooled; it is declared in no scope.
void newThisVariable(Pool& pool, Memory* memory, Type* classType);
void newThisVariable(ZelParser& parser, Memory* memory, Type* classType);

// The object as a variable; "Expected variable." for anything else.
Variable* expectVariable(ProgramObject* object);

} // namespace KwKesto
