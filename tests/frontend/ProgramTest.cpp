// The Program object's layout and labels, structure initialisers, and the
// translator's small helpers.
#include <gtest/gtest.h>

#include "CompileDriver.h"
#include "codegen/Emitters.h"
#include "frontend/Program.h"
#include "frontend/StructInit.h"
#include "frontend/TranslatorHelpers.h"
#include "model/TypeEnum.h"
#include "model/TypeStruct.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

// Checks Program, StructInit and the translator helpers by calling them directly on hand-made
// objects. Code fragments from the gen functions go into a Program, whose code is linked and
// compared as a listing. Refusals are checked by their exact error text. The suite set-up must run
// first, because the tests use the built-in types such as intType and lrealType.
class ProgramObject : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initTypeSystem(); }
};

TEST_F(ProgramObject, LayoutAndLabels) {
    MemoryGlobal memory;
    Scope<Variable> variables;
    Scope<Type> types;
    Scope<Function> functions;
    Program empty(&variables, &types, &functions, Code(), &memory, Code());
    // Ids are compared relative to start, so the test does not depend on how many labels were made
    // before.
    EXPECT_EQ(empty.bodyEnd->id, empty.start->id + 1);
    EXPECT_EQ(empty.functionArea->id, empty.start->id + 2);
    EXPECT_EQ(empty.end->id, empty.start->id + 3);
    CodeLinked linked(empty.code);
    EXPECT_EQ(listingOf(linked), "Label\nLabel\nJump Label\nLabel\nLabel\nHalt\n");
    EXPECT_EQ(empty.end->pc, -1); // linking works on clones
    // Items count from 0, so item 3 is the label right after the jump. Its pc equals its index,
    // which shows that labels take up a place in the linked code.
    EXPECT_EQ(linked.item(3)->asLabel()->pc, 3);
    for (CodeItem* item : linked.items())
        EXPECT_FALSE(item->location.valid);

    // Globals are initialised first, then the body; functions follow the jump.
    Variable a(&memory, "a", intType, 0, accessNone);
    Code body, functionCode;
    genConstInteger(body, 7, *lrealType, SourceRange());
    genHalt(functionCode, SourceRange());
    Program program(&variables, &types, &functions, body, &memory, functionCode);
    // Compared with the empty program, variable a adds the three items from ConstInt 0 to St 1.
    // The integer 7 comes out as ConstLreal because the body was generated for lrealType. The
    // first Halt is functionCode, the last one the program's own.
    EXPECT_EQ(listingOf(CodeLinked(program.code)), "Label\n"
                                                   "ConstInt 0\n"
                                                   "ConstLint 1\n"
                                                   "St 1\n"
                                                   "ConstLreal 7\n"
                                                   "Label\n"
                                                   "Jump Label\n"
                                                   "Label\n"
                                                   "Halt\n"
                                                   "Label\n"
                                                   "Halt\n");
}

TEST_F(ProgramObject, StructureInitialisers) {
    TypeStruct point;
    point.addMember("x", intType);
    point.addMember("y", intType);
    StructInit init(&point);
    Code one;
    genConstInteger(one, 1, *intType, SourceRange());
    init.addMember("x", one, nullptr);
    // A second value for a member is refused even when it is the same code.
    for (const char* name : {"x", "X"}) {
        try {
            init.addMember(name, one, nullptr);
            FAIL() << name;
        } catch (const ExceptionSemantic& e) {
            // Member names are case-sensitive: 'x' is known and already set, while 'X' was never
            // declared. The leading "?" stands where a located error prints its file and range.
            EXPECT_EQ(std::string(e.what()), std::string(name) == "x"
                                                 ? "?: Multiple definitions of member 'x' in initialization of "
                                                   "structure 'Struct (x:int; y:int)'"
                                                 : "?: Use of undeclared member 'X' in initialization of structure "
                                                   "'Struct (x:int; y:int)'");
        }
    }
    // Neither refused call left an entry behind.
    EXPECT_EQ(init.members.size(), 1u);
}

TEST_F(ProgramObject, Helpers) {
    // The bytes C3 84 are a capital letter in UTF-8 and stay as they are: only ASCII letters are
    // lowered.
    EXPECT_EQ(toLowerCopy("Ab\xC3\x84Z_9"), "ab\xC3\x84z_9");
    EXPECT_EQ(toLowerCopy(""), "");

    TypeEnum colors(dintType);
    EnumValue* red = colors.addValue("red");
    try {
        expectVariable(red);
        FAIL();
    } catch (const ExceptionSemantic& e) {
        EXPECT_STREQ(e.what(), "?: Expected variable.");
    }

    ZelParser parser;
    MemoryLocal memory;
    // Takes offset 0 in this memory, so the helpers' variables below must land at 1 and 2.
    Variable first(&memory, "first", intType, 0, accessNone);
    const size_t pooled = parser.pool().size();
    Scope<Variable>* scope = newScopedVariable(parser, "tmp", &memory, lrealType);
    // The two new pool entries are the scope and its variable, which is why the test deletes
    // neither.
    EXPECT_EQ(parser.pool().size(), pooled + 2);
    Variable* tmp = scope->lookup("tmp");
    ASSERT_NE(tmp, nullptr);
    EXPECT_EQ(expectVariable(tmp), tmp);
    EXPECT_EQ(scope->parent(), nullptr);
    EXPECT_EQ(tmp->flags(), 0x1000u);
    EXPECT_EQ(tmp->access(), accessNone);
    EXPECT_EQ(tmp->offset(), 1u);
    newThisVariable(parser, &memory, intType);
    // An assertion that stops the test, since the next line indexes element 2; the order is first,
    // tmp, this.
    ASSERT_EQ(memory.variables().size(), 3u);
    Variable* self = memory.variables()[2];
    EXPECT_EQ(self->name(), "this");
    // The same 0x1000 as for tmp, plus the bits 0x70 that newScopedVariable does not set.
    EXPECT_EQ(self->flags(), 0x1070u);
    EXPECT_EQ(self->type(), intType->pointerType());
    EXPECT_EQ(self->offset(), 2u);
}

} // namespace
