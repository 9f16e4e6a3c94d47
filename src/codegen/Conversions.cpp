// The conversion of one-word values comes from the factory's table of
// conversion classes (Cast.def); what is written here is only what that
// table cannot say: the pairs that need no instruction, the rounding before
// a real becomes an integer, and the reshaping of strings.
#include "codegen/Conversions.h"

#include "base/ExceptionKesto.h"
#include "codegen/CmdFactory.h"
#include "codegen/Messages.h"
#include "model/Emit.h"
#include "model/TypeClass.h"
#include "model/TypeRelations.h"
#include "model/TypeString.h"
#include "vm/cmd/Cast.h"

namespace KwKesto {

namespace {

// Pairs that keep the value as it is: a one-word type to itself, a pointer
// to a pointer, and WCHAR to CHAR, since every reader of a CHAR takes the
// low 8 bits of its word.
bool needsNoInstruction(uint32_t from, uint32_t to) {
    return (from == to && (kindIn(kindsElementary, from) || from == kindPointer)) ||
           (from == kindWchar && to == kindChar);
}

int32_t capacityOf(const Type& type) { return static_cast<const TypeStringBase&>(type).capacity(); }

bool isStringKind(uint32_t kind) { return kind == kindString || kind == kindWstring; }

// The character kind that belongs to a string kind.
uint32_t charKindOf(uint32_t stringKind) { return stringKind == kindString ? kindChar : kindWchar; }

// The code of a conversion that involves a string, or null when the pair
// has none: to a string of either kind, to the own character kind, and from
// the own character kind. Only STRING to WSTRING rewrites the characters.
Cmd* newStringConversion(const Type& from, const Type& to) {
    const uint32_t f = from.kind(), t = to.kind();
    if (isStringKind(f) && isStringKind(t))
        return new CmdCastStrStr(capacityOf(from), capacityOf(to), f == kindString && t == kindWstring);
    if (isStringKind(f) && t == charKindOf(f))
        return new CmdCastStrChar(capacityOf(from));
    if (isStringKind(t) && f == charKindOf(t))
        return new CmdCastCharStr(capacityOf(to));
    return nullptr;
}

} // namespace

Code& genCast(Code& out, Type& from, Type& to, const SourceRange& loc) {
    const uint32_t f = from.kind(), t = to.kind();
    out = Code();
    if (isStringKind(f) || isStringKind(t)) {
        Cmd* cmd = newStringConversion(from, to);
        semanticAssert(cmd != nullptr, msgInvalidCast, from.name().c_str(), to.name().c_str());
        return genItem(out, cmd, loc);
    }
    if (needsNoInstruction(f, t))
        return out;
    // An object resized to the target class: its table pointer and its
    // interface fields then address the target's tables.
    if (f == kindClass && t == kindClass) {
        TypeClass* target = to.asClass();
        Code cast;
        genItem(cast, new CmdCastClassClass(wordsOperand(from.size()), wordsOperand(target->size())), loc);
        out = joinCodes({target->vmtAddressCode(loc), cast, target->interfaceFieldsCode(loc)});
        return out;
    }
    Cmd* cmd = newCastCmd(f, t);
    semanticAssert(cmd != nullptr, msgInvalidCast, from.name().c_str(), to.name().c_str());
    Code cast;
    genItem(cast, cmd, loc);
    // A real becomes an integer rounded half away from zero, not truncated.
    if (kindIn(kindsInteger, t))
        if (Cmd* round = newTypedCmd(CmdOperation::Round, f)) {
            Code rounding;
            genItem(rounding, round, loc);
            cast = joinCode(rounding, cast);
        }
    out = cast;
    return out;
}

Code& genImplicitConversion(Code& out, Type& from, Type& to, const SourceRange& loc) {
    if (typeEquals(&from, &to)) {
        out = Code();
        return out;
    }
    const bool allowed = (from.isString() && to.isString()) || (from.isWstring() && to.isWstring()) ||
                         isImplicitlyConvertible(&from, &to);
    semanticAssert(allowed, msgInvalidImplicitConversion, from.name().c_str(), to.name().c_str());
    return genCast(out, from, to, loc);
}

} // namespace KwKesto
