// The operations of the machine's execution form, shared by its builder
// (StackmachineExecBuild.cpp) and its loop (StackmachineExec.cpp): one list,
// from which the enumeration, the loop's table of labels and the table of
// inlined functions are stamped.
#pragma once

#include <cstdint>

#include "vm/cmd/Arith.h"
#include "vm/cmd/Compare.h"
#include "vm/cmd/Range.h"

namespace KwKesto::exec {

// The operations of the records; the loop's table of labels follows this
// order. K is a constant word, M the word at a constant address.
#define KESTO_EXEC_OPS(X)                                                                  \
    X(End)           /* one past the last item */                                          \
    X(Item)          /* the item through its execute */                                    \
    X(Nop)           /* a label */                                                         \
    X(Skip)          /* constants and operations that give back the top word */            \
    X(Push)          /* push a */                                                          \
    X(Unary)         /* top := fn(top) */                                                  \
    X(Binary)        /* pop b, a; push fn(a, b) */                                         \
    X(BinaryZ)       /* the same, refused when b & a is 0 */                               \
    X(BinaryK)       /* top := fn(top, K b) */                                             \
    X(BinaryM)       /* top := fn(top, M a) */                                             \
    X(BinaryLoad)    /* pop b, a; push the word at fn(a, b) */                             \
    X(BinaryKLoad)   /* top := the word at fn(top, K b) */                                 \
    X(BinaryStore)   /* pop b, a, v; the word at fn(a, b) := v */                          \
    X(BinaryStoreK)  /* pop b, a; M a := fn(a, b) */                                       \
    X(LoadK)         /* push M a */                                                        \
    X(LoadKUnary)    /* push fn(M a) */                                                    \
    X(LoadKBinaryK)  /* push fn(M a, K b) */                                               \
    X(LoadKBinaryM)  /* push fn(M a, M b) */                                               \
    X(PushLoadK)     /* push K a, then M b (through fn when there is one) */               \
    X(UpdateK)       /* M a := fn(M a, K b) */                                             \
    X(StoreK)        /* pop into M a */                                                    \
    X(LoadFp)        /* push the word at fp + a */                                         \
    X(StoreFp)       /* pop into the word at fp + a */                                     \
    X(Load)          /* top := the word at top */                                          \
    X(Store)         /* pop address, pop value into it */                                  \
    X(Fp)            /* push fp */                                                         \
    X(Jump)          /* pc := target */                                                    \
    X(BranchTrue)    /* pop; jump when its low byte is not 0 */                            \
    X(BranchFalse)                                                                         \
    X(BranchIf)      /* pop b, a; jump when the low byte of fn(a, b) is not 0 */           \
    X(BranchIfNot)                                                                         \
    X(BranchIfK)     /* pop a; jump when the low byte of fn(a, K b) is not 0 */            \
    X(BranchIfMK)    /* jump when the low byte of fn(M a, K b) is not 0 */                 \
    X(BranchIfFK)    /* jump when the low byte of fn(word fp + a, K b) is not 0 */         \
    X(LoadFpBinaryK) /* push fn(word fp + a, K b) */                                       \
    X(BinaryStoreFp) /* pop b, a; the word at fp + a := fn(a, b) */                        \
    X(RangeCheck)    /* refused unless fn(top, a, b) */                                    \
    X(RangeCheckLint)                                                                      \
    X(IndexStoreLint) /* RangeCheckLint, then pop b, a, v; the word at a + b := v */       \
    X(IndexLoadLint)  /* RangeCheckLint, then pop b, a; push the word at a + b */          \
    X(PushIndexStoreLint) /* PushLoadK, then the IndexStoreLint record at r + target */   \
    X(ForLeDint)     /* UpdateK, then the BranchIfMK record at r + target on the same word */ \
    X(ForGeDint)                                                                           \
    X(ForLeLint)                                                                           \
    X(ForGeLint)                                                                           \
    X(SpAdd)         /* sp += a */                                                         \
    X(Dup)           /* push the top word */                                               \
    X(Copy)          /* push the word at sp + a */                                         \
    X(CopyTo)        /* the word at sp + b := the word at sp + a */                        \
    X(CopyToSpAdd)   /* the same, then sp += target */                                     \
    X(CallTable)     /* push the word at sp + a, call the entry at word (its word) + b */  \
    X(JumpSub)       /* call target */                                                     \
    X(JumpSubInd)    /* pop the entry pc, call it */                                       \
    X(Return)

// The frequent functions, inlined into every shape: X(shape, name, (function)).
#define KESTO_EXEC_FNS(Shape, X)                                                                                       \
    X(Shape, AddLint, (binaryWord<elem::Lint, rule::Add>))                                                            \
    X(Shape, SubLint, (binaryWord<elem::Lint, rule::Sub>))                                                            \
    X(Shape, MulLint, (binaryWord<elem::Lint, rule::Mul>))                                                            \
    X(Shape, AddDint, (binaryWord<elem::Dint, rule::Add>))                                                            \
    X(Shape, SubDint, (binaryWord<elem::Dint, rule::Sub>))                                                            \
    X(Shape, MulDint, (binaryWord<elem::Dint, rule::Mul>))                                                            \
    X(Shape, LtLint, (binaryWord<elem::Lint, rule::Lt>))                                                              \
    X(Shape, LeLint, (binaryWord<elem::Lint, rule::Le>))                                                              \
    X(Shape, GtLint, (binaryWord<elem::Lint, rule::Gt>))                                                              \
    X(Shape, GeLint, (binaryWord<elem::Lint, rule::Ge>))                                                              \
    X(Shape, EqLint, (binaryWord<elem::Lint, rule::Eq>))                                                              \
    X(Shape, NeLint, (binaryWord<elem::Lint, rule::Ne>))                                                              \
    X(Shape, LtDint, (binaryWord<elem::Dint, rule::Lt>))                                                              \
    X(Shape, LeDint, (binaryWord<elem::Dint, rule::Le>))                                                              \
    X(Shape, GtDint, (binaryWord<elem::Dint, rule::Gt>))                                                              \
    X(Shape, GeDint, (binaryWord<elem::Dint, rule::Ge>))                                                              \
    X(Shape, EqDint, (binaryWord<elem::Dint, rule::Eq>))                                                              \
    X(Shape, NeDint, (binaryWord<elem::Dint, rule::Ne>))                                                              \
    X(Shape, ToLeLint, (rule::BranchLtEq::takenWords<st::S64>))                                                       \
    X(Shape, ToGeLint, (rule::BranchGtEq::takenWords<st::S64>))                                                       \
    X(Shape, ToLeDint, (rule::BranchLtEq::takenWords<st::S32>))                                                       \
    X(Shape, ToGeDint, (rule::BranchGtEq::takenWords<st::S32>))
// The operations that apply a binary function fn, the shapes: each is
// stamped with the record's function and with every frequent function.
#define KESTO_EXEC_SHAPES(X, ...)                                                                                      \
    X(Binary, __VA_ARGS__)                                                                                             \
    X(BinaryK, __VA_ARGS__)                                                                                            \
    X(BinaryM, __VA_ARGS__)                                                                                            \
    X(BinaryLoad, __VA_ARGS__)                                                                                         \
    X(BinaryKLoad, __VA_ARGS__)                                                                                        \
    X(BinaryStore, __VA_ARGS__)                                                                                        \
    X(BinaryStoreK, __VA_ARGS__)                                                                                       \
    X(LoadKBinaryK, __VA_ARGS__)                                                                                       \
    X(LoadKBinaryM, __VA_ARGS__)                                                                                       \
    X(UpdateK, __VA_ARGS__)                                                                                            \
    X(BranchIf, __VA_ARGS__)                                                                                           \
    X(BranchIfNot, __VA_ARGS__)                                                                                        \
    X(BranchIfK, __VA_ARGS__)                                                                                          \
    X(BranchIfMK, __VA_ARGS__)                                                                                         \
    X(BranchIfFK, __VA_ARGS__)                                                                                         \
    X(LoadFpBinaryK, __VA_ARGS__)                                                                                      \
    X(BinaryStoreFp, __VA_ARGS__)
#define KESTO_EXEC_SPECIAL(X) KESTO_EXEC_SHAPES(KESTO_EXEC_FNS, X)

enum ExecOp : uint16_t {
#define KESTO_EXEC_ENUM(Name) op##Name,
#define KESTO_EXEC_SPECIAL_ENUM(Shape, Name, Fn) op##Shape##_##Name,
    KESTO_EXEC_OPS(KESTO_EXEC_ENUM) KESTO_EXEC_SPECIAL(KESTO_EXEC_SPECIAL_ENUM)
#undef KESTO_EXEC_ENUM
#undef KESTO_EXEC_SPECIAL_ENUM
};

// Record flag: the jump's operation leaves its result in the word below
// the operands (what a compare before BranchTrue writes); for a range check,
// the constants after it leave the last one (target) above the top.
constexpr uint8_t writesResult = 1;
// Record flags for its first item when it runs alone (a turn ends inside the
// record, or a check refused it): a label or SpAdd 0, or a constant whose
// word is a.
constexpr uint8_t firstNothing = 2, firstPushesA = 4;

} // namespace KwKesto::exec
