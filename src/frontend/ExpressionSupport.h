// What the translators of ZEL and of the ZelQx dialect build alike, apart
// from their walks: expression results, operators with their typing, names,
// l-values (members, elements, dereference, THIS), literals, argument lists
// and calls, assignments and the values of G-code words.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codegen/CmdFactory.h"
#include "model/Code.h"
#include "model/Scope.h"

namespace KwKesto {

class AParamList;
class Function;
class Pool;
class Type;
class TypeArray;
class TypeScif;
class MethodUser;
class Variable;

// An expression's result: its type, code that pushes its value, and code
// that pushes the address of the storage it names (empty when it names
// none). constant is the CONSTANT variable whose storage the address lies
// in (the variable, or an element or member of it), null otherwise: such
// storage is never written or referenced.
struct ValueResult {
    Type* type = nullptr;
    Code code;
    Code address;
    Variable* constant = nullptr;
};

// A binary operator: its operation, whether the left operand is translated
// first (which decides which of two faulty operands is reported), whether
// its result is BOOL, and how the operands combine: by default both in
// their common type, left, its conversion, right, its conversion and the
// operation.
struct BinaryOperator;
using Combine = ValueResult (*)(const BinaryOperator& op, ValueResult& left, ValueResult& right,
                                const SourceRange& range);
struct BinaryOperator {
    uint16_t production;
    CmdOperation operation;
    bool leftFirst;
    bool comparison;
    Combine combine = nullptr;
};

// + - * / with the typing of dates and times; ** with the right operand
// cast to the left one's type.
ValueResult combineTyped(const BinaryOperator& op, ValueResult& left, ValueResult& right, const SourceRange& range);
ValueResult combinePower(const BinaryOperator& op, ValueResult& left, ValueResult& right, const SourceRange& range);
// The operator's result from its two translated operands; no address.
ValueResult combineOperands(const BinaryOperator& op, ValueResult& left, ValueResult& right, const SourceRange& range);
// The row of the production; a production without one is a fault of the
// caller's tables.
const BinaryOperator& operatorOf(std::span<const BinaryOperator> operators, uint32_t production);

// The operand negated (minus) or inverted (NOT) in its own type, or
// unchanged ("+"); never an address.
void applyUnary(ValueResult& operand, bool minus, bool inversion, const SourceRange& range);
// REF of the operand: a new pointer type to its type (pooled), whose value
// is the operand's address; "Invalid location" without one.
ValueResult referenceTo(Pool& pool, const ValueResult& operand);
// A variable or an enumeration value named by the lower-cased name.
ValueResult namedValue(Scope<Variable>* variables, Scope<Type>* types, const std::string& name,
                       const SourceRange& range);
// The value of the enumeration type named typeName in types.
ValueResult enumValue(Scope<Type>* types, const std::string& typeName, const std::string& valueName,
                      const SourceRange& range);
// THIS: the current object, whose address is the word below the frame
// pointer. "Invalid use of THIS outside of method" without a class.
ValueResult thisValue(Type* methodClass);
// pointer^: the pointee, checked for null and loaded without location.
ValueResult dereferenced(const ValueResult& pointer);
// structure.name, its access judged for the context; an interface has no
// data members.
ValueResult memberOf(const ValueResult& structure, const std::string& name, Type* accessContext,
                     const SourceRange& range);
// The element of the array at the linear index (an "<addr>" value).
ValueResult elementOf(const ValueResult& array, const Code& linearIndex, const SourceRange& range);
// A subscript's value as an "<addr>" index.
Code subscriptIndex(const ValueResult& subscript, const SourceRange& range);
// The linear index with the subscript of the dimension added: before is
// the index of the dimensions before it (unused for dimension 0), each
// subscript checked against its bounds.
Code subscriptStep(TypeArray& array, uint32_t dimension, const Code& before, const Code& index,
                   const SourceRange& range);
// "Expected %d array-dimensions, but %d are given." unless they match.
void checkSubscriptCount(TypeArray& array, uint32_t given);

// The name of the index-th keyword that doubles as an identifier, in the
// grammars' order: I, Q, X, B, W, L, XOR, OR, AND, MOD.
const char* keywordIdentifier(size_t index);

// Literals: one character is a CHAR or WCHAR constant, any other count a
// string type of its own with that capacity (pooled); the empty literal is
// given capacity 1, the smallest a string type holds, with length 0.
ValueResult characterString(Pool& pool, const std::string& text, bool wide, const SourceRange& range);
// A literal string cast to the named type of a typed string literal.
ValueResult castString(const ValueResult& literal, Type* named);
// BOOL#digits: "Invalid boolean literal" for other than a single 0 or 1.
ValueResult booleanDigits(const std::string& digits, const SourceRange& range, bool hideText);
// TRUE, FALSE.
ValueResult booleanValue(bool value, const SourceRange& range);
// A time or date literal from its text as scanned.
ValueResult timeValue(const std::string& text, const SourceRange& range, bool hideText);
// NULL: address 0 of the null-pointer type.
ValueResult nullValue();
// The number converted implicitly to the type named before "#".
ValueResult typedNumber(const ValueResult& number, Type* named, const SourceRange& range);

// A constant variable handed to a call: its position among the positional
// arguments, or the formal name it is given under.
struct ConstantArgument {
    uint32_t position;
    std::string formal;
    Variable* variable;
};

// A call whose arguments are being translated: its argument list, and the
// arguments that are constant variables, which the call checks against
// the callee's in-out parameters.
struct CallSite {
    AParamList* list;
    std::vector<ConstantArgument> constants;
};

// A new call site with a pooled, undecided argument list.
CallSite newCallSite(Pool& pool);
// An input argument, positional when formal is empty. A constant goes
// without its address and is noted for the in-out check.
void addInputArgument(CallSite& site, const ValueResult& argument, const std::string& formal);
// formal => target: the target needs an address and must not be constant.
void addOutputArgument(CallSite& site, const ValueResult& target, const std::string& formal);
// A constant variable handed to an in-out parameter is refused.
void checkConstantArguments(Function& callee, const CallSite& site);
// The call of a function by name; a method named plainly in a method's body
// is called on the current object. No address. Both calls empty the site's
// list: its arguments then live in the call's code only.
ValueResult functionCallValue(Function& function, CallSite& site, Type* methodClass, const SourceRange& range);
// object.method(...) (through the method table) or SUPER.method(...)
// (directly, on the current object: object is then empty).
ValueResult methodCallValue(TypeScif& type, MethodUser& method, const std::string& name, CallSite& site,
                            const ValueResult* object, const SourceRange& range);

// target := value (attempt false) or target ?= value: the converted value,
// the target's address and a store of its size.
Code assignmentCode(const ValueResult& target, const ValueResult& value, bool attempt, const SourceRange& range);
// A call as a statement: its result dropped, also when it has no words.
Code callStatementCode(const ValueResult& call, const SourceRange& range);

// The value as an LREAL, as a G-code word takes it.
void toLreal(ValueResult& value, const SourceRange& range);
// A G-code variable: the variable named (lower-cased), loaded.
ValueResult gcodeVariable(Scope<Variable>* variables, Scope<Type>* types, const std::string& name,
                          const SourceRange& range);

} // namespace KwKesto
