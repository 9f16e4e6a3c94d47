// The model's emitters. Constants are chosen by kind from the table of
// elementary types, so each kind maps to the class stamped for it.
#include "model/Emit.h"

#include <algorithm>

#include "base/ExceptionKesto.h"
#include "model/Messages.h"
#include "model/Type.h"
#include "vm/cmd/Arith.h"
#include "vm/cmd/Const.h"
#include "vm/Stackmachine.h"
#include "vm/cmd/Memory.h"

namespace KwKesto {

static_assert(stackWords == Stackmachine::blockWords - Stackmachine::stackBaseAddress);

namespace {

template <class C, class... A>
Code& emit(Code& out, const SourceRange& loc, A... operands) {
    return genItem(out, new C(operands...), loc);
}

} // namespace

CodeItem* newConstantOfKind(uint32_t kind, int64_t value) {
    // BOOL is 1 for any nonzero value; every other kind keeps the value's
    // low bits, or its conversion for the float kinds.
    switch (kind) {
#define KESTO_TYPE(Suffix, Kind, Value, Stack) \
    case Kind:                                 \
        return new CmdConst##Suffix(Kind == kindBool ? Value(value != 0) : static_cast<Value>(value));
#include "vm/cmd/ElementaryTypes.def"
#undef KESTO_TYPE
    default:
        return nullptr;
    }
}

Code& genItem(Code& out, CodeItem* item, const SourceRange& loc) {
    item->setLocation(loc);
    out = Code(item);
    return out;
}

Code& genRepeat(Code& out, const Code& piece, int64_t n, uint64_t pieceWords) {
    Code result;
    const uint64_t pieceItems = piece.itemCount(repeatItemLimit + 1);
    if (n > 1 && static_cast<uint64_t>(n) > repeatItemLimit / std::max<uint64_t>(pieceItems, 1)) {
        // The operands saturate; the machine then refuses the fill as a stack overflow.
        const int64_t words = wordsOperand(pieceWords);
        Code fill;
        emit<CmdFill>(fill, SourceRange(), words, n - 1);
        result = joinCode(piece, fill);
    } else {
        for (int64_t i = 0; i < n; ++i)
            result = joinCode(result, piece);
    }
    out = std::move(result);
    return out;
}

Code genValueBeyondStack(uint64_t words) {
    Code out;
    return emit<CmdSpAdd>(out, SourceRange(), wordsOperand(words));
}

Code& genConstInteger(Code& out, int64_t value, const Type& type, const SourceRange& loc) {
    CodeItem* item = newConstantOfKind(type.kind(), value);
    semanticAssert(item != nullptr, msgNoIntegerConstant);
    return genItem(out, item, loc);
}

Code& genSpAdd(Code& out, int64_t n, const SourceRange& loc) { return emit<CmdSpAdd>(out, loc, n); }

Code& genFp(Code& out, const SourceRange& loc) { return emit<CmdFp>(out, loc); }

Code& genLd(Code& out, const Type& type, const SourceRange& loc) { return emit<CmdLd>(out, loc, wordsOperand(type.size())); }

Code& genSt(Code& out, const Type& type, const SourceRange& loc) { return emit<CmdSt>(out, loc, wordsOperand(type.size())); }

Code& genAddAddress(Code& out, const SourceRange& loc) { return emit<CmdAddLint>(out, loc); }

} // namespace KwKesto
