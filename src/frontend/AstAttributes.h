// The plain attributes the translator keeps on syntax-tree nodes: pointers
// into the program model or the pool, and numbers, which the node neither
// owns nor frees. Each node class derives from AstAttributes<its id>; the
// translator gives a non-terminal its attributes by specialising the
// template in this header, before the node classes are stamped, e.g.
//     template <> struct AstAttributes<nt_gterm> { Type* type = nullptr; };
#pragma once

#include <cstdint>
#include <vector>

namespace KwKesto {

class ClassMethod;
class Function;
class FunctionUser;
class Label;
class Memory;
class MemoryLocal;
class MemoryObject;
class MemoryParam;
class MethodUser;
class Namespace;
class StructInit;
class Type;
class TypeArray;
class TypeClass;
class TypeEnum;
class TypeInterface;
class TypeScif;
class TypeStruct;
class Variable;
template <class T> class Scope;

// The translator's context that declarations replace for their contents;
// functions, classes, interfaces and namespaces keep the one they found and
// give it back when they end.
struct TranslatorContext {
    // Scopes in which names are declared and resolved now; the labels of
    // the body being walked.
    Scope<Variable>* variableScope = nullptr;
    Scope<Type>* typeScope = nullptr;
    Scope<Function>* functionScope = nullptr;
    Scope<Label>* labelScope = nullptr;
    // Declaration context: where declared variables go, the scope type
    // names and constant expressions resolve in, the class whose code is
    // translated (null outside classes), the outer scope of VAR_EXTERNAL,
    // and the access class (4: none) and flags of the block being translated.
    Memory* declMemory = nullptr;
    Scope<Type>* lookupTypes = nullptr;
    Type* accessContext = nullptr;
    Scope<Variable>* outerVariables = nullptr;
    uint32_t declAccess = 4;
    uint64_t declFlags = 0;
    // Statement context: the targets of CONTINUE, EXIT and RETURN (null
    // where there is none), and the words the CASE selectors around the
    // statement keep on the stack, counted from the innermost loop's body.
    Label* continueTarget = nullptr;
    Label* exitTarget = nullptr;
    Label* returnTarget = nullptr;
    uint64_t caseWords = 0;
    // The class of the method being translated; null outside methods.
    Type* methodClass = nullptr;
    // The node under which NAMESPACE declarations find or make their path.
    Namespace* currentNamespace = nullptr;
};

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
// A G-code block translated as soon as it was reduced: its code is in code
// and its subtree is gone.
template <> struct AstAttributes<nt_statement_decl> { bool translated = false; };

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

// A function: the label scope of its body (pass 0), the context it found
// and, while it is translated, its return type, areas, exit label and the
// function itself.
template <> struct AstAttributes<nt_function_declaration> {
    Scope<Label>* labels = nullptr;
    TranslatorContext outer;
    Type* result = nullptr;
    MemoryParam* frame = nullptr;
    MemoryLocal* locals = nullptr;
    Label* exitLabel = nullptr;
    FunctionUser* function = nullptr;
    Scope<Function>* declared = nullptr;
};

// A class as its methods see it: the context at the class, the member
// scope root (pass 0), the object memory, the lists its parts fill, the
// class, the scope of the methods whose bodies are translated so far, and
// the type scope that declares the class for what follows it.
struct AstClassDecl {
    TranslatorContext outer;
    Scope<Variable>* members = nullptr;
    MemoryObject* memory = nullptr;
    TypeClass* base = nullptr;
    bool isFinal = false;
    bool isAbstract = false;
    std::vector<ClassMethod*>* methods = nullptr;
    std::vector<TypeInterface*>* interfaces = nullptr;
    TypeClass* type = nullptr;
    Scope<Function>* methodScope = nullptr;
    Scope<Type>* declared = nullptr;
};
template <> struct AstAttributes<nt_classdecl> : AstClassDecl {};

// A method: its label scope (pass 0), what pass 1 makes and pass 2 uses,
// and the label scope around it while pass 0 walks its body.
template <> struct AstAttributes<nt_methoddecl> {
    Scope<Label>* labels = nullptr;
    Scope<Label>* outerLabels = nullptr;
    Type* result = nullptr;
    bool isOverride = false;
    bool isFinal = false;
    bool isAbstract = false;
    MemoryParam* frame = nullptr;
    MemoryLocal* locals = nullptr;
    Scope<Variable>* resultScope = nullptr;
    MethodUser* method = nullptr;
    Label* exitLabel = nullptr;
};

// A method prototype of an interface: its return type and frame.
template <> struct AstAttributes<nt_methodproto> {
    Type* result = nullptr;
    MemoryParam* frame = nullptr;
};

// An interface as its method prototypes see it.
struct AstInterfaceDecl {
    TranslatorContext outer;
    std::vector<ClassMethod*>* methods = nullptr;
    std::vector<TypeInterface*>* extended = nullptr;
    TypeInterface* type = nullptr;
};
template <> struct AstAttributes<nt_interfacedecl> : AstInterfaceDecl {};

// A namespace: the context it found, and the context each of its members
// starts from.
struct AstNamespaceDecl {
    TranslatorContext outer;
    TranslatorContext members;
    AstNamespaceDecl* enclosing = nullptr;
};
template <> struct AstAttributes<nt_nsdecl> : AstNamespaceDecl {};

// Calls: the callee while the arguments are translated.
template <> struct AstAttributes<nt_function_call> { Function* function = nullptr; };
struct AstMethodCall {
    TypeScif* type = nullptr;
    MethodUser* method = nullptr;
};
template <> struct AstAttributes<nt_method_call_dynamic> : AstMethodCall {};
template <> struct AstAttributes<nt_method_call_static> : AstMethodCall {};

// IF: its labels; the ELSIF parts: the IF's end and their own body label.
template <> struct AstAttributes<nt_if_statement> {
    Label* thenLabel = nullptr;
    Label* endLabel = nullptr;
    Label* elseLabel = nullptr;
};
struct AstElsif {
    Label* endLabel = nullptr;
    Label* bodyLabel = nullptr;
};
template <> struct AstAttributes<nt_if_statement_2> : AstElsif {};
template <> struct AstAttributes<nt_if_statement_3> : AstElsif {};

// CASE: its labels and the context it replaces for its contents; the
// selections: the selector's type, the CASE's end and the group's body.
template <> struct AstAttributes<nt_case_statement> {
    Label* endLabel = nullptr;
    Label* elseLabel = nullptr;
    Scope<Label>* outerLabels = nullptr;
    uint64_t outerCaseWords = 0;
};
struct AstCaseGroup {
    Type* selector = nullptr;
    Label* endLabel = nullptr;
    Label* bodyLabel = nullptr;
};
template <> struct AstAttributes<nt_case_statement_2> : AstCaseGroup {};
template <> struct AstAttributes<nt_case_statement_4> : AstCaseGroup {};
template <> struct AstAttributes<nt_case_statement_5> : AstCaseGroup {};
template <> struct AstAttributes<nt_case_list_element> : AstCaseGroup {};

// Loops: their labels (a FOR's body is its top) and the statement context
// their bodies replace; a FOR's control variable.
struct AstLoop {
    Label* continueLabel = nullptr;
    Label* exitLabel = nullptr;
    Label* topLabel = nullptr;
    Label* testLabel = nullptr;
    Label* outerContinue = nullptr;
    Label* outerExit = nullptr;
    uint64_t outerCaseWords = 0;
};
template <> struct AstAttributes<nt_while_statement> : AstLoop {};
template <> struct AstAttributes<nt_repeat_statement> : AstLoop {};
template <> struct AstAttributes<nt_for_statement> : AstLoop {
    Variable* control = nullptr;
};

} // namespace KwKesto::ZelParserAst
