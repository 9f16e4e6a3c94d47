/*
 * Creates the model objects the translators ask for: one-variable scopes, the "this" variable,
 * external aliases and elementary types. Whatever a function makes is added to a Pool, and the
 * overloads taking a ZelParser only pass on its pool. Failed lookups and wrong object kinds are
 * reported through semanticAssert.
 */
#include "frontend/TranslatorHelpers.h"

#include <memory>

#include "base/ExceptionKesto.h"
#include "frontend/Messages.h"
#include "frontend/TokenKinds.h"
#include "frontend/ZelParser.h"
#include "model/Messages.h"
#include "model/Pool.h"
#include "model/TypePointer.h"
#include "model/TypeString.h"
#include "model/TypeSystem.h"
#include "model/Variable.h"

namespace KwKesto {

std::string toLowerCopy(const std::string& text) {
    std::string out(text);
    // The range test is plain ASCII and so independent of the locale: "Z" (90) becomes 90 - 65 +
    // 97 = 122, "z".
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

Scope<Variable>* newScopedVariable(Pool& pool, const std::string& name, Memory* memory, Type* type) {
    Scope<Variable>* scope = pool.add(new Scope<Variable>());
    Variable* variable = pool.add(new Variable(memory, name, type, varResult, accessNone));
    scope->add(name, variable);
    return scope;
}

Scope<Variable>* newScopedVariable(ZelParser& parser, const std::string& name, Memory* memory, Type* type) {
    return newScopedVariable(parser.pool(), name, memory, type);
}

void newThisVariable(Pool& pool, Memory* memory, Type* classType) {
    // Nothing is returned, so the given memory and the pool are the only links to the variable.
    // The class type is dereferenced and must not be null.
    pool.add(new Variable(memory, "this", classType->pointerType(), varThis, accessNone));
}

void newThisVariable(ZelParser& parser, Memory* memory, Type* classType) {
    newThisVariable(parser.pool(), memory, classType);
}

Scope<Variable>* declareExternal(Pool& pool, Scope<Variable>* current, const Scope<Variable>* outer,
                                 const std::string& name, Type* type, uint64_t flags) {
    // A missing outer scope is treated like a name that is not found, so one check covers both. It
    // has to stand before the alias is made, which dereferences the result.
    Variable* referenced = outer ? outer->lookup(name) : nullptr;
    semanticAssert(referenced != nullptr, msgUndeclaredIdentifier, name.c_str());
    Variable* alias = pool.add(referenced->makeAlias(name, type, flags));
    // To have several externals visible together, a caller passes the returned scope as current
    // for the next one.
    return pool.add(newVariableScope(current, name, alias));
}

Type* keywordType(uint32_t tokenKind, Pool& pool) {
    switch (tokenKind) {
    case tokKw_SINT: return sintType;
    case tokKw_INT: return intType;
    case tokKw_DINT: return dintType;
    case tokKw_LINT: return lintType;
    case tokKw_USINT: return usintType;
    case tokKw_UINT: return uintType;
    case tokKw_UDINT: return udintType;
    case tokKw_ULINT: return ulintType;
    case tokKw_REAL: return realType;
    case tokKw_LREAL: return lrealType;
    case tokKw_BOOL: return boolType;
    case tokKw_BYTE: return byteType;
    case tokKw_WORD: return wordType;
    case tokKw_DWORD: return dwordType;
    case tokKw_LWORD: return lwordType;
    case tokKw_TIME: return timeType;
    case tokKw_LTIME: return ltimeType;
    case tokKw_DATE: return dateType;
    case tokKw_LDATE: return ldateType;
    case tokKw_TIME_OF_DAY: case tokKw_TOD: return todType;
    case tokKw_LTIME_OF_DAY: case tokKw_LTOD: return ltodType;
    case tokKw_DATE_AND_TIME: case tokKw_DT: return dtType;
    case tokKw_LDATE_AND_TIME: case tokKw_LDT: return ldtType;
    case tokKw_CHAR: return charType;
    case tokKw_WCHAR: return wcharType;
    case tokKw_STRING: return pool.add(new TypeString(255));
    // Reached for WSTRING but also for every kind not listed above, so the caller must make sure
    // the token is an elementary type keyword.
    default: return pool.add(new TypeWstring(255));
    }
}

Variable* expectVariable(ProgramObject* object) {
    // The call goes through the pointer, so a null object must be ruled out by the caller.
    Variable* variable = object->asVariable();
    semanticAssert(variable != nullptr, msgExpectedVariable);
    return variable;
}

} // namespace KwKesto
