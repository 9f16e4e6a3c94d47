// The plain attributes the translator keeps on syntax-tree nodes: pointers
// into the program model or the pool, and numbers, which the node neither
// owns nor frees. Each node class derives from AstAttributes<its id>; the
// translator gives a non-terminal its attributes by specialising the
// template in this header, before the node classes are stamped, e.g.
//     template <> struct AstAttributes<nt_gterm> { Type* type = nullptr; };
#pragma once

#include <cstdint>

namespace KwKesto {

class Label;
class StructInit;
class Type;
class TypeArray;
class TypeEnum;
class TypeStruct;
template <class T> class Scope;

} // namespace KwKesto

namespace KwKesto::ZelParserAst {

enum AstNonTerminal : uint32_t {
#define ZEL_NONTERMINAL(id, name, owned) nt_##name = id,
#include "frontend/AstNodes.def"
#undef ZEL_NONTERMINAL
};

template <uint32_t NonTerminal> struct AstAttributes {};

// The label scope of a program's item list, restored before each item.
template <> struct AstAttributes<nt_statement_decl_list> { Scope<Label>* labels = nullptr; };

// Literals with a type name before "#": the named type.
struct AstNamedType {
    Type* named = nullptr;
};
template <> struct AstAttributes<nt_integer_literal> : AstNamedType {};
template <> struct AstAttributes<nt_real_literal> : AstNamedType {};
template <> struct AstAttributes<nt_bit_string_literal> : AstNamedType {};

template <> struct AstAttributes<nt_spec_subrange> { Type* base = nullptr; };
// The type scope in force around the values, and the enumeration.
template <> struct AstAttributes<nt_spec_enum> {
    Scope<Type>* outerTypes = nullptr;
    TypeEnum* type = nullptr;
};
// The structure whose members are being declared.
struct AstStructure {
    TypeStruct* structure = nullptr;
};
template <> struct AstAttributes<nt_spec_struct_2> : AstStructure {};
template <> struct AstAttributes<nt_structure_element_declaration> : AstStructure {};
template <> struct AstAttributes<nt_spec_init> { Type* specType = nullptr; };
// A declared type with an initial value: its scope and the copy it names.
template <> struct AstAttributes<nt_type_spec_init> {
    Scope<Type>* scope = nullptr;
    Type* copy = nullptr;
};
// The types of the bounds; their code is in code (lower) and code2 (upper).
template <> struct AstAttributes<nt_subrange> {
    Type* loType = nullptr;
    Type* hiType = nullptr;
};

// Initial values: the type to produce, the array being filled with the
// element count so far, the structure initialiser being collected.
struct AstTarget {
    Type* target = nullptr;
};
template <> struct AstAttributes<nt_init> : AstTarget {};
template <> struct AstAttributes<nt_init_array> : AstTarget {};
template <> struct AstAttributes<nt_init_struct> : AstTarget {};
template <> struct AstAttributes<nt_init_array_2> { TypeArray* array = nullptr; };
template <> struct AstAttributes<nt_init_array_elements> {
    TypeArray* array = nullptr;
    int64_t count = 0;
};
struct AstStructInit {
    StructInit* init = nullptr;
};
template <> struct AstAttributes<nt_init_struct_2> : AstStructInit {};
template <> struct AstAttributes<nt_init_struct_element> : AstStructInit {};

// The indexed array and the dimension of the last subscript so far; the
// linear index so far is in code.
template <> struct AstAttributes<nt_subscript_list_2> {
    TypeArray* array = nullptr;
    int32_t dimension = 0;
};

} // namespace KwKesto::ZelParserAst
