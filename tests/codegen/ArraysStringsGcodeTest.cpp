// Array initialisation to the array's size (padding, cutting, the warning,
// locations that leave the element type's own code untouched), the string
// factories and the G-code block emitters.
#include "CodegenTestSupport.h"
#include "codegen/ArraysStringsGcode.h"
#include "codegen/CodeSupport.h"
#include "codegen/Constants.h"
#include "model/Memory.h"
#include "vm/StackmachineInterpreter.h"
#include "vm/cmd/Gcode.h"

using namespace KwKestoTest;

namespace {

const SourceRange agLoc = rangeAt(7);
const std::string mismatch = "[warning] Size of array does not match initialization";

// Code that pushes the list in order, one constant after another, so the first value lies lowest
// on the stack and the last on top. An empty list gives empty code.
Code values(std::vector<int64_t> list, const Type& type) {
    Code out;
    for (int64_t v : list) {
        Code c;
        out = joinCode(out, genConstInteger(c, v, type, agLoc));
    }
    return out;
}

} // namespace

// The given values are taken to be on the stack already, so genArrayInit emits only the difference
// to the array's size: constants for the missing elements, a negative SpAdd for surplus ones, and
// nothing for an exact fit.
TEST(ArraysStringsGcode, ArrayInitialisationPadsOrCutsToTheSize) {
    auto* struct3 = new TypeStruct();
    struct3->addMember("a", intType);
    struct3->addMember("b", intType);
    struct3->addMember("c", intType);
    // Frees the structure when the test ends, also after an early return.
    std::unique_ptr<Type> ownStruct(struct3);
    Code initial;
    genConstInteger(initial, 7, *intType, SourceRange());
    // An INT whose own initial value is 7; padding must use it instead of INT's default 0.
    std::unique_ptr<Type> seven(cloneTypeWithInitialValue(intType, initial));
    // Bounds are inclusive: 1 to 5 is five elements, 0 to 3 is four.
    TypeArray ints5(intType, {{1, 5}});
    TypeArray sevens4(seven.get(), {{0, 3}});
    // The given count is in elements, not words: 4 given for 2 leaves 2 surplus structures of 3
    // words, hence SpAdd -6.
    TypeArray structs2(struct3, {{1, 2}});
    // Several dimensions are filled as one flat run of 2 * 3 = 6 elements, so 5 given leaves one
    // to pad.
    TypeArray grid(dintType, {{1, 2}, {1, 3}});
    struct Case {
        const char* what;
        TypeArray* array;
        int32_t given;
        std::string listing;
        bool warns;
    };
    const std::vector<Case> cases = {
        {"5 INT given 3", &ints5, 3, "ConstInt 0\nConstInt 0\n", true},
        {"element's own initial value", &sevens4, 1, "ConstInt 7\nConstInt 7\nConstInt 7\n", true},
        {"2 structures of 3 words given 4", &structs2, 4, "SpAdd -6\n", true},
        {"exact", &ints5, 5, "", false},
        {"2 x 3 given 6", &grid, 6, "", false},
        {"2 x 3 given 5", &grid, 5, "ConstDint 0\n", true},
        {"none given", &grid, 0, "ConstDint 0\nConstDint 0\nConstDint 0\nConstDint 0\nConstDint 0\nConstDint 0\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, so the count below covers that case alone.
        LogCapture warnings({logWarning});
        Code code;
        genArrayInit(code, c.given, *c.array, agLoc);
        EXPECT_EQ(code.toString(), c.listing);
        EXPECT_EQ(warnings.count(mismatch), c.warns ? 1 : 0);
        // Every emitted instruction must carry the caller's location; for an exact fit the code is
        // empty and the walk has nothing to visit.
        for (CodeLeafWalk w(code); !w.done(); w.next())
            EXPECT_EQ(w.leaf()->location.toString(), agLoc.toString());
    }
    // The element types' own code is shared by every use and keeps no location.
    for (const Code& own : {intType->defaultValue(), seven->initialValue()})
        EXPECT_EQ(CodeLeafWalk(own).leaf()->location.toString(), "?");
}

TEST(ArraysStringsGcode, ArrayValuesOnTheMachine) {
    TypeArray ints5(intType, {{1, 5}});
    TypeArray dints2(dintType, {{1, 2}});
    LogCapture warnings({logWarning});
    Code pad, cut;
    genArrayInit(pad, 3, ints5, agLoc);
    genArrayInit(cut, 4, dints2, agLoc);
    // Padding goes above the three given values, so they keep their places and the zeros become
    // elements 4 and 5.
    EXPECT_EQ(runCode(joinCode(values({1, 2, 3}, *intType), pad)).words, (std::vector<uint64_t>{1, 2, 3, 0, 0}));
    // Cutting drops the topmost words, here 3 and 4, so the first elements survive.
    EXPECT_EQ(runCode(joinCode(values({1, 2, 3, 4}, *dintType), cut)).words, (std::vector<uint64_t>{1, 2}));
}

TEST(ArraysStringsGcode, StringFactories) {
    Code len, mid, concat;
    EXPECT_EQ(genLen(len, agLoc).toString(), "Len\n");
    EXPECT_EQ(genMid(mid, agLoc).toString(), "Mid\n");
    EXPECT_EQ(genConcat(concat, 3, agLoc).toString(), "Concat 3\n");
    for (const Code& c : {len, mid, concat})
        EXPECT_EQ(CodeLeafWalk(c).leaf()->location.toString(), agLoc.toString());
}

TEST(ArraysStringsGcode, GcodeBlockCarriesItsWordsAndRange) {
    GCode block(1, rangeAt(3, 2, "part.zel"));
    block.names = {"g", "x"};
    Code own, here;
    // The first call takes the location from the block's own range, the second the one handed to
    // it; the checks below tell them apart.
    genGcodeFromBlock(own, block);
    genGcode(here, block, agLoc);
    EXPECT_EQ(own.toString(), "Gcode 2\n");
    EXPECT_EQ(CodeLeafWalk(own).leaf()->location.toString(), "part.zel: 3.2-3.6");
    EXPECT_EQ(CodeLeafWalk(here).leaf()->location.toString(), agLoc.toString());
    // cmd points into the code held by own, which must outlive it.
    auto* cmd = dynamic_cast<CmdGcode*>(CodeLeafWalk(own).leaf());
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(cmd->block.level, 1);
    EXPECT_EQ(cmd->block.names, (std::vector<std::string>{"g", "x"}));
    // A copy: changing the record afterwards does not change the instruction.
    block.names.push_back("y");
    EXPECT_EQ(cmd->block.names.size(), 2u);

    // Run on a machine with a block sink: the words pair with the LREAL values.
    Code word1, word2;
    // The values are pushed in the order of the block's names: 1.0 for g, then 2.5 for x on top.
    genConstFloat(word1, 1.0, *lrealType, agLoc);
    genConstFloat(word2, 2.5, *lrealType, agLoc);
    RecordingSink sink;
    StackmachineInterpreter m(&sink);
    m.load(CodeLinked(joinCodes({word1, word2, own})));
    m.run();
    std::vector<const SinkEvent*> blocks;
    // The sink may record other events too, so only the blocks are picked out. The pointers into
    // sink.events stay valid because the machine does not run again.
    for (const SinkEvent& e : sink.events)
        if (e.what == "block")
            blocks.push_back(&e);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0]->level, 1);
    ASSERT_EQ(blocks[0]->words.size(), 2u);
    EXPECT_EQ(blocks[0]->words[0].address, "g");
    EXPECT_EQ(blocks[0]->words[0].value, 1.0);
    EXPECT_EQ(blocks[0]->words[1].address, "x");
    EXPECT_EQ(blocks[0]->words[1].value, 2.5);
    EXPECT_EQ(blocks[0]->range.toString(), "part.zel: 3.2-3.6");
    // The instruction has taken both values off the stack, leaving it as empty as at the start.
    EXPECT_EQ(m.spGet(), m.stackBase());
}
