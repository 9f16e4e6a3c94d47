// The current object, method visibility and reference conversions for the
// translator.
#include "frontend/ClassSupport.h"

#include "app/ExceptionKesto.h"
#include "codegen/Emitters.h"
#include "frontend/Messages.h"
#include "functions/FunctionUser.h"
#include "model/TypePointer.h"
#include "model/TypeScif.h"
#include "model/TypeSystem.h"
#include "model/Variable.h"

namespace KwKesto {

namespace {

[[noreturn]] void needsClassTypes(const char* construct) {
    semanticAssert(false, msgUnsupportedConstruct, construct);
    __builtin_unreachable();
}

// A pointer to a class, or an interface: what an assignment attempt tests.
bool isObjectReference(Type& type) {
    if (type.isInterface())
        return true;
    if (!type.isPointer())
        return false;
    Type* pointee = type.asPointer()->pointee();
    return pointee && pointee->isClass();
}

} // namespace

Code thisAddressCode() {
    const SourceRange none;
    Code fp, below, add, load;
    genFp(fp, none);
    genConstInteger(below, -static_cast<int64_t>(addrType->size()), *addrType, none);
    genAdd(add, *addrType, none);
    genLd(load, *addrType, none);
    return joinCodes({fp, below, add, load});
}

void checkMethodAccess(const MethodUser& method, const TypeScif& declaring, Type* context) {
    if (method.access != accessPrivate && method.access != accessProtected)
        return;
    if (context == &declaring)
        return;
    const char* access = accessText(method.access);
    const char* name = method.name.c_str();
    const std::string owner = declaring.name();
    const bool derived = context && context->isScif() && context->asScif()->derivesFrom(&declaring);
    if (derived)
        semanticAssert(method.access == accessProtected, msgAccessProtected, access, name, owner.c_str());
    else
        semanticAssert(false, msgAccessPublic, access, name, owner.c_str());
}

const TypeScif& declaringClassOf(const MethodUser&) {
    needsClassTypes("method of a class");
}

TypeScif* baseClassOf(Type&) {
    needsClassTypes("SUPER");
}

Code referenceConversion(const Code& value, const Code&, Type& from, Type& to, bool attempt, const SourceRange& range) {
    if (attempt) {
        semanticAssert(isObjectReference(from) && isObjectReference(to), msgAttemptOperands, from.name().c_str(),
                       to.name().c_str());
        needsClassTypes("assignment attempt");
    }
    if (from.isClass() && to.isInterface())
        needsClassTypes("interface reference to an object");
    Code conversion;
    genImplicitConversion(conversion, from, to, range);
    return joinCode(value, conversion);
}

} // namespace KwKesto
