// The current object, method visibility and reference conversions for the
// translator.
#include "frontend/ClassSupport.h"

#include "base/ExceptionKesto.h"
#include "codegen/Emitters.h"
#include "frontend/Messages.h"
#include "functions/FunctionUser.h"
#include "model/TypeClass.h"
#include "model/TypePointer.h"
#include "model/TypeSystem.h"
#include "model/Variable.h"

namespace KwKesto {

namespace {

// A pointer to a class, or an interface: what an assignment attempt tests.
bool isObjectReference(Type& type) {
    // An interface counts as it stands; a class counts only behind a pointer, so a plain class
    // object is no reference.
    if (type.isInterface())
        return true;
    if (!type.isPointer())
        return false;
    Type* pointee = type.asPointer()->pointee();
    // A pointer type can lack a pointee, and such a pointer is refused as an attempt operand.
    return pointee && pointee->isClass();
}

} // namespace

Code thisAddressCode() {
    const SourceRange none;
    Code fp, below, add, load;
    genFp(fp, none);
    // The cast precedes the minus so that an unsigned size cannot wrap; a size of 1 gives the
    // constant -1.
    genConstInteger(below, -static_cast<int64_t>(addrType->size()), *addrType, none);
    genAdd(add, *addrType, none);
    genLd(load, *addrType, none);
    return joinCodes({fp, below, add, load});
}

// Any other access value passes unchecked, and only the two restricted ones dereference the owner.
void checkMethodAccess(const MethodUser& method, Type* context) {
    if (method.access == accessPrivate || method.access == accessProtected)
        checkMemberAccess(method.access, method.name, *method.owner, context);
}

Code referenceConversion(const Code& value, const Code& address, Type& from, Type& to, bool attempt,
                         const SourceRange& range) {
    // Only an attempt is tested here; a plain assignment goes to genReferenceConversion
    // unexamined.
    if (attempt)
        semanticAssert(isObjectReference(from) && isObjectReference(to), msgAttemptOperands, from.name().c_str(),
                       to.name().c_str());
    Code out;
    return genReferenceConversion(out, value, address, from, to, attempt, range);
}

} // namespace KwKesto
