// Small helpers the translators share: case folding of names, the
// compiler's own temporaries and THIS, and the variable view of a name.
#pragma once

#include <cstdint>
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

// VAR_EXTERNAL name : type: the variable of the name in outer ("Undeclared
// Identifier" when there is none or no outer scope) aliased under the name
// with the type and flags (the alias refuses another type, and a constant
// variable behind a non-constant alias), declared alone in a new pooled
// scope below current, which is returned.
Scope<Variable>* declareExternal(Pool& pool, Scope<Variable>* current, const Scope<Variable>* outer,
                                 const std::string& name, Type* type, uint64_t flags);

// The type an elementary type keyword (a token kind of TokenKinds.def)
// names: the predefined type, or a new pooled STRING or WSTRING of
// capacity 255 each time.
Type* keywordType(uint32_t tokenKind, Pool& pool);

// The object as a variable; "Expected variable." for anything else.
Variable* expectVariable(ProgramObject* object);

} // namespace KwKesto
