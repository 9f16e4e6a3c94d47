// The private copy of a shared piece of code: locating the copy leaves the
// original alone, and jumps inside the piece follow their copied labels.
#include "CodegenTestSupport.h"
#include "codegen/CodeSupport.h"
#include "codegen/StackControl.h"

using namespace KwKestoTest;

TEST(CodeSupport, CopyIsPrivateAndKeepsItsOwnJumps) {
    Label* skip = new Label;
    Code jump, one, two, placed;
    genJump(jump, skip, SourceRange());
    genConstInteger(one, 1, *dintType, SourceRange());
    genItem(placed, skip, SourceRange());
    genConstInteger(two, 2, *dintType, SourceRange());
    const Code piece = joinCodes({jump, one, placed, two});

    Code copy = copyCode(piece);
    copy.setLocation(rangeAt(7));
    EXPECT_NE(copy.toString(), piece.toString()); // the label has a new id
    for (CodeLeafWalk w(piece); !w.done(); w.next())
        EXPECT_EQ(w.leaf()->location.toString(), "?");
    // Two copies run side by side, each jumping to its own label (one rope
    // joined twice would share one label, which linking places once).
    EXPECT_EQ(runCode(joinCode(copy, copyCode(piece))).words, (std::vector<uint64_t>{2, 2}));
}
