// The emitters of stack moves, range checks, jumps, branches, calls and the
// calendar instructions. Sizes are in 8-byte words; a Type argument stands
// for its size or selects the instruction class by its kind. genSpAdd,
// genFp, genLd and genSt are the model's (model/Emit.h).
#pragma once

#include <cstdint>

#include "model/Emit.h"

namespace KwKesto {

class Type;

// Drops one value of the type.
Code& genPop(Code& out, const Type& type, const SourceRange& loc);
// Pushes a copy of the value of the type on top.
Code& genDup(Code& out, const Type& type, const SourceRange& loc);
// Pushes a copy of the n words from sp + offset.
Code& genCopy(Code& out, int64_t offset, uint64_t n, const SourceRange& loc);
// Copies n words from sp + sourceOffset to sp + targetOffset.
Code& genCopyTo(Code& out, int64_t sourceOffset, int64_t targetOffset, uint64_t n, const SourceRange& loc);
// Pops a selector K and keeps value K of the count values of the type below it.
Code& genMux(Code& out, const Type& type, uint64_t count, const SourceRange& loc);
// "Null-Pointer Exception" at run time when the address on top is 0.
Code& genCheckNonNull(Code& out, const SourceRange& loc);
// The integer on top must lie in lo..hi. Integer kinds only (USINT .. LINT).
Code& genAssertRange(Code& out, int64_t lo, int64_t hi, const Type& type, const SourceRange& loc);
// Pops hi, lo and a value; jumps when lo <= value <= hi. Numeric kinds and
// enumerations; others fail with "Selector in CASE construct has invalid
// type '%s'.".
Code& genCaseBranch(Code& out, Label* label, const Type& type, const SourceRange& loc);
// Pop b and a; jump when a <= b (a >= b). Numeric kinds only.
Code& genBranchLtEq(Code& out, Label* label, const Type& type, const SourceRange& loc);
Code& genBranchGtEq(Code& out, Label* label, const Type& type, const SourceRange& loc);
// The jumps and conditional branches refuse a null label; the branches
// first convert their condition implicitly to BOOL.
Code& genJump(Code& out, Label* label, const SourceRange& loc);
Code& genBranchTrue(Code& out, Label* label, Type& conditionType, const SourceRange& loc);
Code& genBranchFalse(Code& out, Label* label, Type& conditionType, const SourceRange& loc);
// Calls the code at the label, or at the code address popped.
Code& genJumpSub(Code& out, Label* label, const SourceRange& loc);
Code& genJumpSubInd(Code& out, const SourceRange& loc);
Code& genReturn(Code& out, const SourceRange& loc);
Code& genHalt(Code& out, const SourceRange& loc);
// Six calendar fields (year deepest) <-> seconds since 1970.
Code& genUtcTimestamp(Code& out, const SourceRange& loc);
Code& genUtcDate(Code& out, const SourceRange& loc);

// The whole call as the function compiles it: arguments, transfer and
// result (Function::compileCall, unchanged). A template, so the emitters
// need not know the function classes built on top of them.
template <class F, class P>
Code& genCall(Code& out, F& function, P& call, const SourceRange& loc) {
    out = function.compileCall(call, loc);
    return out;
}

} // namespace KwKesto
