// Stack, branch and call emitters. The typed ones take their class from the
// factory's range families; the rest create their one instruction.
#include "codegen/StackControl.h"

#include "base/ExceptionKesto.h"
#include "codegen/CmdFactory.h"
#include "codegen/Conversions.h"
#include "codegen/Messages.h"
#include "model/Type.h"
#include "model/TypeSystem.h"
#include "vm/cmd/Control.h"
#include "vm/cmd/Memory.h"
#include "vm/cmd/String.h"

namespace KwKesto {

namespace {

// The branch C to the label after the condition's conversion to BOOL.
template <class C>
Code& genConditional(Code& out, Label* label, Type& conditionType, const SourceRange& loc) {
    // Checked before the branch is created, so a missing target stops here with an error; out is
    // assigned only at the end and stays untouched.
    semanticAssert(label != nullptr, msgUndefinedControlFlow);
    Code branch;
    genItem(branch, new C(label), loc);
    Code condition;
    genImplicitConversion(condition, conditionType, *boolType, loc);
    // The conversion has to run first: it turns the condition on top of the stack into the BOOL
    // that the branch pops. That word is gone whether or not the jump is taken, so a caller that
    // still needs it duplicates it beforehand.
    out = joinCode(condition, branch);
    return out;
}

} // namespace

Code& genPop(Code& out, const Type& type, const SourceRange& loc) {
    // Negative because dropping lowers sp: a one-word value gives -1.
    return genSpAdd(out, -wordsOperand(type.size()), loc);
}

Code& genDup(Code& out, const Type& type, const SourceRange& loc) {
    return genItem(out, new CmdDup(wordsOperand(type.size())), loc);
}

// Offsets count from sp, so -1 is the top word. With p, t, o on the stack (o on top), offset -2
// and n = 1 push another t.
Code& genCopy(Code& out, int64_t offset, uint64_t n, const SourceRange& loc) {
    return genItem(out, new CmdCopy(offset, n), loc);
}

// Overwrites in place and leaves the depth as it was. With t below x, offsets -1 and -2 and n = 1
// give x, x, and the caller then drops the spare top word.
Code& genCopyTo(Code& out, int64_t sourceOffset, int64_t targetOffset, uint64_t n, const SourceRange& loc) {
    return genItem(out, new CmdCopyTo(sourceOffset, targetOffset, n), loc);
}

Code& genMux(Code& out, const Type& type, uint64_t count, const SourceRange& loc) {
    return genItem(out, new CmdMux(wordsOperand(type.size()), count), loc);
}

Code& genCheckNonNull(Code& out, const SourceRange& loc) { return genItem(out, new CmdCheckNonNull(), loc); }

Code& genAssertRange(Code& out, int64_t lo, int64_t hi, const Type& type, const SourceRange& loc) {
    // The bounds travel inside the instruction, so only the tested value has to be on the stack. A
    // kind without such an instruction yields null, which the next line turns into an error naming
    // the type.
    Cmd* cmd = newTypedCmd(CmdOperation::AssertRange, type.kind(), CmdArgs{lo, hi});
    semanticAssert(cmd != nullptr, msgRangeCheckType, type.name().c_str());
    return genItem(out, cmd, loc);
}

Code& genCaseBranch(Code& out, Label* label, const Type& type, const SourceRange& loc) {
    // The two zeros only fill the slots ahead of the label; the bounds are popped at run time, hi
    // first.
    Cmd* cmd = newTypedCmd(CmdOperation::BranchInRange, type.kind(), CmdArgs{0, 0, label});
    semanticAssert(cmd != nullptr, msgCaseSelectorType, type.name().c_str());
    return genItem(out, cmd, loc);
}

Code& genBranchLtEq(Code& out, Label* label, const Type& type, const SourceRange& loc) {
    // As in genCaseBranch, the zeros are fillers. Both operands must already have this one type,
    // since nothing is converted here.
    Cmd* cmd = newTypedCmd(CmdOperation::BranchLtEq, type.kind(), CmdArgs{0, 0, label});
    semanticAssert(cmd != nullptr, msgLoopTestType, type.name().c_str());
    return genItem(out, cmd, loc);
}

Code& genBranchGtEq(Code& out, Label* label, const Type& type, const SourceRange& loc) {
    Cmd* cmd = newTypedCmd(CmdOperation::BranchGtEq, type.kind(), CmdArgs{0, 0, label});
    semanticAssert(cmd != nullptr, msgLoopTestType, type.name().c_str());
    return genItem(out, cmd, loc);
}

Code& genJump(Code& out, Label* label, const SourceRange& loc) {
    semanticAssert(label != nullptr, msgUndefinedControlFlow);
    return genItem(out, new CmdJump(label), loc);
}

Code& genBranchTrue(Code& out, Label* label, Type& conditionType, const SourceRange& loc) {
    return genConditional<CmdBranchTrue>(out, label, conditionType, loc);
}

Code& genBranchFalse(Code& out, Label* label, Type& conditionType, const SourceRange& loc) {
    return genConditional<CmdBranchFalse>(out, label, conditionType, loc);
}

Code& genJumpSub(Code& out, Label* label, const SourceRange& loc) { return genItem(out, new CmdJumpSub(label), loc); }

// Takes no label, so the code address must be the top word when the instruction runs.
Code& genJumpSubInd(Code& out, const SourceRange& loc) { return genItem(out, new CmdJumpSubInd(), loc); }

Code& genReturn(Code& out, const SourceRange& loc) { return genItem(out, new CmdReturn(), loc); }

Code& genHalt(Code& out, const SourceRange& loc) { return genItem(out, new CmdHalt(), loc); }

Code& genUtcTimestamp(Code& out, const SourceRange& loc) { return genItem(out, new CmdUtcTimestamp(), loc); }

Code& genUtcDate(Code& out, const SourceRange& loc) { return genItem(out, new CmdUtcDate(), loc); }

} // namespace KwKesto
