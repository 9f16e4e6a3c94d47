// Reference conversions. An attempt walks at run time either the chain of
// base-class tables, from the object's own table up, or the chain of the
// interface tables of the object's class, comparing table addresses.
#include "codegen/ReferenceConversion.h"

#include "base/ExceptionKesto.h"
#include "codegen/Constants.h"
#include "codegen/Conversions.h"
#include "codegen/Messages.h"
#include "codegen/Operators.h"
#include "codegen/StackControl.h"
#include "model/TypeClass.h"
#include "model/TypePointer.h"
#include "model/TypeSystem.h"
#include "vm/cmd/Memory.h"

namespace KwKesto {

namespace {

const SourceRange none;

Code constant(int64_t value) {
    Code out;
    return genConstInteger(out, value, *addrType, none);
}

template <Code& (*Emit)(Code&, const Type&, const SourceRange&)>
Code onAddress() {
    Code out;
    return Emit(out, *addrType, none);
}

Code item(CodeItem* cmd) {
    Code out;
    return genItem(out, cmd, none);
}

Code dup() { return item(new CmdDup(1)); }
Code load() { return item(new CmdLd(1)); }
Code drop() { return item(new CmdSpAdd(-1)); }
Code place(Label* label) { return item(label); }

Code jump(Label* label) {
    Code out;
    return genJump(out, label, none);
}

Code branchIf(bool when, Label* label) {
    Code out;
    return when ? genBranchTrue(out, label, *boolType, none) : genBranchFalse(out, label, *boolType, none);
}

// Jumps when the top word (consumed) equals the code's value.
Code branchIfEqual(const Code& other, bool when, Label* label) {
    return joinCodes({other, onAddress<genEq>(), branchIf(when, label)});
}

// The class pointed to, or null.
TypeClass* classOf(Type& type) {
    if (!type.isPointer())
        return nullptr;
    Type* pointee = type.asPointer()->pointee();
    return pointee && pointee->isClass() ? pointee->asClass() : nullptr;
}

TypeInterface* interfaceOf(Type& type) { return type.isInterface() ? type.asInterface() : nullptr; }

// With the object's address p on top: p when its class is the target or
// derives from it, else 0.
Code classTest(TypeClass& target, Label* next, Label* found, Label* end) {
    return joinCodes({dup(), place(next), load(), dup(), branchIfEqual(target.vmtAddressCode(none), true, found),
                      dup(), branchIfEqual(constant(0), false, next), drop(), drop(), constant(0), jump(end),
                      place(found), drop(), place(end)});
}

// With p on top: the reference to the target's field in the object when
// its class's chain of interface tables holds the target's table, else 0.
Code interfaceTest(TypeInterface& target, Label* next, Label* missing, Label* end) {
    Code keep, copyTable;
    genCopy(copyTable, -2, 1, none);
    genCopyTo(keep, -1, -2, 1, none);
    return joinCodes({dup(), load(), dup(), place(next), constant(1), onAddress<genAdd>(), load(), dup(),
                      branchIfEqual(constant(0), true, missing), copyTable, onAddress<genAdd>(), dup(), load(),
                      branchIfEqual(target.vmtAddressCode(none), false, next), keep, drop(), constant(2),
                      onAddress<genAdd>(), load(), onAddress<genAdd>(), jump(end), place(missing), drop(), drop(),
                      drop(), constant(0), place(end)});
}

} // namespace

Code& genReferenceConversion(Code& out, const Code& value, const Code& address, Type& from, Type& to, bool attempt,
                             const SourceRange& loc) {
    if (!attempt) {
        if (from.isClass() && to.isInterface()) {
            semanticAssert(!address.empty(), msgObjectNotReferenced);
            const uint64_t slot = from.asClass()->checkImplements(to.asInterface());
            out = joinCodes({address, constant(static_cast<int64_t>(slot)), onAddress<genAdd>()});
            return out;
        }
        Code conversion;
        genImplicitConversion(conversion, from, to, loc);
        out = joinCode(value, conversion);
        return out;
    }
    TypeClass* sourceClass = classOf(from);
    TypeInterface* sourceInterface = interfaceOf(from);
    TypeClass* targetClass = classOf(to);
    TypeInterface* targetInterface = interfaceOf(to);
    if ((!sourceClass && !sourceInterface) || (!targetClass && !targetInterface)) {
        out = Code();
        return out;
    }
    Label* first = new Label;
    Label* second = new Label;
    Label* third = new Label;
    Label* skip = new Label;
    Code test = targetClass ? classTest(*targetClass, first, second, third)
                            : interfaceTest(*targetInterface, first, second, third);
    out = joinCodes({value, dup(), branchIfEqual(constant(0), true, skip),
                     sourceInterface ? sourceInterface->objectAddressCode() : Code(), test, place(skip)});
    return out;
}

} // namespace KwKesto
