// Stack, branch and call emitters: their listings, the kinds the typed ones
// accept, the refusals, and a CASE selection and a loop test run on the
// machine.
#include <functional>

#include "CodegenTestSupport.h"
#include "codegen/CodeSupport.h"
#include "codegen/Operators.h"
#include "codegen/StackControl.h"

using namespace KwKestoTest;

namespace {

const SourceRange scLoc = rangeAt(7);

Code constant(int64_t v, const Type& t) {
    Code c;
    return genConstInteger(c, v, t, scLoc);
}

// Putting the label into code also hands over its ownership, so each label made with new is placed
// exactly once. Branches and jumps merely refer to it.
Code placed(Label* label) {
    Code c;
    return genItem(c, label, scLoc);
}

} // namespace

TEST(StackControl, ListingsOfTheEmitters) {
    KindTypes types;
    TypeString string80(80);
    // The cases below only refer to this label, so the code that owns it has to live until the
    // last of them has run.
    Label* target = new Label;
    Code keep = placed(target); // owns the label
    // The expected listings use the label's own text, so they do not depend on how labels are
    // named.
    const std::string l = target->toString();
    struct Case {
        std::string what;
        std::function<void(Code&)> emit;
        std::string listing; // or the error text
    };
    // A string of capacity 80 takes 81 words, which is the size seen in the pop, load and mux
    // rows. The "true literal" row makes two instructions, since an integer literal is first cast
    // to BOOL. The "false null" row has two faults, a missing label and a BYTE condition, and
    // expects the message about the label: the target is checked before the type.
    const std::vector<Case> cases = {
        {"pop string", [&](Code& c) { genPop(c, string80, scLoc); }, "SpAdd -81\n"},
        {"load string", [&](Code& c) { genLd(c, string80, scLoc); }, "Ld 81\n"},
        {"dup lreal", [&](Code& c) { genDup(c, *lrealType, scLoc); }, "Dup 1\n"},
        {"copy", [&](Code& c) { genCopy(c, -2, 1, scLoc); }, "Copy -2 1\n"},
        {"copy to", [&](Code& c) { genCopyTo(c, -1, -2, 1, scLoc); }, "CopyTo -1 -2 1\n"},
        {"mux", [&](Code& c) { genMux(c, string80, 3, scLoc); }, "Mux 81 3\n"},
        {"null check", [&](Code& c) { genCheckNonNull(c, scLoc); }, "CheckNonNull \n"},
        {"range usint", [&](Code& c) { genAssertRange(c, 1, 10, *usintType, scLoc); }, "AssertRange 1 10\n"},
        {"range addr", [&](Code& c) { genAssertRange(c, -5, 5, *addrType, scLoc); }, "AssertRange -5 5\n"},
        {"range real", [&](Code& c) { genAssertRange(c, 1, 10, *realType, scLoc); },
         semanticError("Range check is not defined for type 'real'.")},
        {"case real", [&](Code& c) { genCaseBranch(c, target, *realType, scLoc); }, "BranchInRangeReal " + l + "\n"},
        {"case literal", [&](Code& c) { genCaseBranch(c, target, *integerLiteralType, scLoc); },
         "BranchInRangeLiti " + l + "\n"},
        {"case enum", [&](Code& c) { genCaseBranch(c, target, *types.enumeration, scLoc); },
         "BranchInRangeEnum " + l + "\n"},
        {"case string", [&](Code& c) { genCaseBranch(c, target, string80, scLoc); },
         semanticError("Selector in CASE construct has invalid type 'string[80]'.")},
        {"case time", [&](Code& c) { genCaseBranch(c, target, *timeType, scLoc); },
         semanticError("Selector in CASE construct has invalid type 'time'.")},
        {"loop le", [&](Code& c) { genBranchLtEq(c, target, *dintType, scLoc); }, "BranchLtEq " + l + "\n"},
        {"loop ge", [&](Code& c) { genBranchGtEq(c, target, *lrealType, scLoc); }, "BranchGtEq " + l + "\n"},
        {"loop bool", [&](Code& c) { genBranchGtEq(c, target, *boolType, scLoc); },
         semanticError("Loop bound test is not defined for type 'bool'.")},
        {"jump", [&](Code& c) { genJump(c, target, scLoc); }, "Jump " + l + "\n"},
        {"jump null", [&](Code& c) { genJump(c, nullptr, scLoc); },
         semanticError("Control-flow to undefined location.")},
        {"true bool", [&](Code& c) { genBranchTrue(c, target, *boolType, scLoc); }, "BranchTrue " + l + "\n"},
        {"false bool", [&](Code& c) { genBranchFalse(c, target, *boolType, scLoc); }, "BranchFalse " + l + "\n"},
        {"true literal", [&](Code& c) { genBranchTrue(c, target, *integerLiteralType, scLoc); },
         "CastLitiBool \nBranchTrue " + l + "\n"},
        {"false byte", [&](Code& c) { genBranchFalse(c, target, *byteType, scLoc); },
         semanticError("Invalid implicit conversion from type 'byte' to 'bool'.")},
        {"false null", [&](Code& c) { genBranchFalse(c, nullptr, *byteType, scLoc); },
         semanticError("Control-flow to undefined location.")},
        {"call", [&](Code& c) { genJumpSub(c, target, scLoc); }, "JumpSub " + l + "\n"},
        // Not checked here: linking refuses a call to nowhere.
        {"call null", [&](Code& c) { genJumpSub(c, nullptr, scLoc); }, "JumpSub Label ?\n"},
        {"call indirect", [&](Code& c) { genJumpSubInd(c, scLoc); }, "JumpSubInd\n"},
        {"return", [&](Code& c) { genReturn(c, scLoc); }, "Return\n"},
        {"halt", [&](Code& c) { genHalt(c, scLoc); }, "Halt\n"},
        {"timestamp", [&](Code& c) { genUtcTimestamp(c, scLoc); }, "UtcTimestamp\n"},
        {"date", [&](Code& c) { genUtcDate(c, scLoc); }, "UtcDate\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(listingOrError([&](Code& out) {
                      c.emit(out);
                      // All instructions are visited, not just the first, because an inserted cast
                      // must carry the location too.
                      for (CodeLeafWalk w(out); !w.done(); w.next())
                          EXPECT_EQ(w.leaf()->location.toString(), scLoc.toString());
                  }),
                  c.listing);
    }
}

TEST(StackControl, CaseSelectionAndRangeCheckOnTheMachine) {
    // CASE 7 OF 1..5: 100 | 6..9: 200 END_CASE, as the translator lays it out.
    auto select = [](int64_t selector) {
        // The branches and jumps are made before their labels are placed; they need only the
        // pointer, and the target is settled by where the label stands in the joined code.
        Label* first = new Label;
        Label* second = new Label;
        Label* end = new Label;
        Code branch1, branch2, jump1, jump2, fallThrough;
        // The branch takes the selector and both bounds off the stack, which is why the selector
        // is pushed again before the second branch.
        genCaseBranch(branch1, first, *dintType, scLoc);
        genCaseBranch(branch2, second, *dintType, scLoc);
        // Reached when no range matches. Without it, control would run on into the first branch
        // body and push 100.
        genJump(fallThrough, end, scLoc);
        genJump(jump1, end, scLoc);
        genJump(jump2, end, scLoc);
        return runCode(joinCodes({constant(selector, *dintType), constant(1, *dintType), constant(5, *dintType),
                                  branch1, constant(selector, *dintType), constant(6, *dintType),
                                  constant(9, *dintType), branch2, fallThrough, placed(first),
                                  constant(100, *dintType), jump1, placed(second), constant(200, *dintType), jump2,
                                  placed(end)}))
            .words;
    };
    // The result is the whole stack, so these lines also show that the branches leave nothing
    // behind. For 7, the test against 1..5 fails, the one against 6..9 jumps to the second label,
    // and 200 is pushed. For 10, both tests fail and the stack stays empty.
    EXPECT_EQ(select(3), std::vector<uint64_t>{100});
    EXPECT_EQ(select(7), std::vector<uint64_t>{200});
    EXPECT_EQ(select(10), std::vector<uint64_t>{});

    Code check;
    // The check leaves the value on the stack when it passes, and the upper bound belongs to the
    // range: 10 stays, 11 stops the run.
    genAssertRange(check, 1, 10, *intType, scLoc);
    EXPECT_EQ(runCode(joinCode(constant(10, *intType), check)).words, std::vector<uint64_t>{10});
    EXPECT_EQ(runCode(joinCode(constant(11, *intType), check)).error,
              "t.zel: 7.1-7.5: Out of bounds. 11 exceeds range 1..10.");
}

TEST(StackControl, CountingLoopOnTheMachine) {
    // sum := 0; FOR i := 1 TO 4 DO sum := sum + i; END_FOR with sum and i
    // kept on the stack, i on top.
    Label* top = new Label;
    Label* done = new Label;
    Code copyI, exit, copyBoth, add, storeSum, dropSum, addOne, back;
    // Offsets count from the top of the stack: -1 is the top word, here i. The comparison uses up
    // its operands, so it works on a copy.
    genCopy(copyI, -1, 1, scLoc);
    // Leaves the loop once i is at least 5, the first value past the bound 4, so the body still
    // runs for i = 4.
    genBranchGtEq(exit, done, *dintType, scLoc);
    // Copies two words starting at the second from the top, that is sum and i in their order, as
    // operands for the addition.
    genCopy(copyBoth, -2, 2, scLoc);
    genAdd(add, *dintType, scLoc);
    // After the addition the stack holds sum, i and the new sum, so the old sum is the third word
    // from the top, at -3. The copy leaves its source in place, and the next instruction drops it.
    genCopyTo(storeSum, -1, -3, 1, scLoc);
    genSpAdd(dropSum, -1, scLoc);
    genJump(back, top, scLoc);
    // The addition is joined in twice: once for sum + i, and once for i + 1, which replaces i
    // directly because i is on top by then. At the label the stack must again hold exactly sum and
    // i, or the offsets would be wrong on the next round.
    const Code loop = joinCodes({constant(0, *dintType), constant(1, *dintType), placed(top), copyI,
                                 constant(5, *dintType), exit, copyBoth, add, storeSum, dropSum,
                                 constant(1, *dintType), add, back, placed(done)});
    // Words are listed from the bottom: sum = 1 + 2 + 3 + 4 = 10, then i = 5, the value that ended
    // the loop.
    EXPECT_EQ(runCode(loop).words, (std::vector<uint64_t>{10, 5}));
}

namespace {

// A callable as the function classes present it to genCall.
struct FakeFunction {
    // It has no base class, so genCall depends only on this member. The constants are made with
    // the file's own range, so the range received has to be recorded separately to be checked.
    Code compileCall(const std::vector<int64_t>& args, const SourceRange& range) {
        seen = range.toString();
        Code out;
        // Arguments are appended in order, so the first one ends up lowest on the stack.
        for (int64_t a : args)
            out = joinCode(out, constant(a, *dintType));
        return out;
    }
    std::string seen;
};

} // namespace

TEST(StackControl, CallIsWhatTheFunctionCompiles) {
    FakeFunction f;
    std::vector<int64_t> args{4, 2};
    Code code;
    genCall(code, f, args, scLoc);
    // The listing holds just the two constants, so genCall adds no instruction of its own around
    // what the function compiles.
    EXPECT_EQ(code.toString(), "ConstDint 4\nConstDint 2\n");
    EXPECT_EQ(f.seen, scLoc.toString());
}
