/*
 * Executes constant, stack, control-flow and G-code instructions one at a time, with no program
 * loaded or linked, and compares listings, resulting words, registers and error messages with
 * hand-written expectations. The table-driven cases go through runOn, which resets the machine,
 * pushes the input words, executes and reads the stack back. Registers stay as the instruction
 * left them, so a test can look at pc or the running state right afterwards. The instructions
 * exercised for the control and memory families are finally compared with the tables themselves.
 */
#include "VmTestSupport.h"

#include <cmath>
#include <limits>
#include <set>

#include "vm/cmd/Const.h"
#include "vm/cmd/Control.h"
#include "vm/cmd/Gcode.h"
#include "vm/StackmachineInterpreter.h"
#include "vm/cmd/Memory.h"

using namespace KwKestoTest;

namespace {

constexpr int64_t instrBase = Stackmachine::stackBaseAddress;

// Runs one instruction on a machine whose stack holds the given words and
// returns the stack afterwards; checks the declared stack effect.
std::vector<int64_t> runOn(Cmd& cmd, Stackmachine& m, const std::vector<int64_t>& stack) {
    // Puts sp and fp back to instrBase and pc to 0 but keeps the words below the stack. The
    // expectations rely on this: Fp pushes instrBase, an untaken branch shows pc 0, and Ld still
    // finds the words stored at 100 and 101.
    m.restart();
    for (int64_t w : stack)
        m.push<st::S64>(w);
    int64_t sp = m.spGet();
    cmd.execute(m);
    // An instruction with a varying effect has no number to compare, so only the returned words
    // show whether sp moved correctly.
    if (cmd.stackEffect() != stackEffectVaries) {
        EXPECT_EQ(m.spGet() - sp, cmd.stackEffect()) << cmd.toString();
    }
    std::vector<int64_t> out;
    // sp is the first free address, so the bound is exclusive and an empty stack gives an empty
    // vector.
    for (int64_t a = instrBase; a < m.spGet(); ++a)
        out.push_back(m.load<st::S64>(a));
    return out;
}

} // namespace

// Every row of the type table stamps a constant that lists its value and
// pushes it with the row's stack type.
TEST(ConstInstructions, EveryRowPushesItsValue) {
    Stackmachine m;
    int rows = 0;
// The row's Kind number doubles as the test value, converted to the row's C++ type, so a new row
// needs no sample of its own.
#define KESTO_TYPE(Suffix, Kind, Value, Stack)                                                   \
    {                                                                                            \
        ++rows;                                                                                  \
        CmdConst##Suffix c(static_cast<Value>(Kind));                                            \
        EXPECT_EQ(c.toString(), std::string("Const" #Suffix " ") + std::to_string(Kind));        \
        EXPECT_EQ(c.stackEffect(), 1);                                                           \
        m.restart();                                                                             \
        c.execute(m);                                                                            \
        EXPECT_EQ(m.spGet(), instrBase + 1);                                                     \
        EXPECT_EQ(m.pop<st::Stack>(), static_cast<Value>(Kind)) << #Suffix;                      \
    }
#include "vm/cmd/ElementaryTypes.def"
#undef KESTO_TYPE
    EXPECT_EQ(rows, 27);
}

TEST(ConstInstructions, ListingTexts) {
    struct Case {
        std::unique_ptr<Cmd> cmd;
        const char* text;
    };
    // Listings print a signed 64-bit integer: the largest ULINT shows as -1, and reals are cut
    // toward zero, so -0.5 gives 0 and -7.9 gives -7. NaN, infinity and 2^63 do not fit and show
    // the smallest integer, while 9.2e18 is still below 2^63 and prints in full. A std::vector
    // could not be filled from this list, because unique_ptr cannot be copied.
    Case cases[] = {
        {std::make_unique<CmdConstBool>(1), "ConstBool 1"},
        {std::make_unique<CmdConstChar>(65), "ConstChar 65"},
        {std::make_unique<CmdConstLint>(-1), "ConstLint -1"},
        {std::make_unique<CmdConstSint>(-1), "ConstSint -1"},
        {std::make_unique<CmdConstUdint>(4294967295u), "ConstUdint 4294967295"},
        {std::make_unique<CmdConstUlint>(18446744073709551615u), "ConstUlint -1"},
        {std::make_unique<CmdConstLword>(0x8000000000000000u), "ConstLword -9223372036854775808"},
        {std::make_unique<CmdConstReal>(1.5f), "ConstReal 1"},
        {std::make_unique<CmdConstLreal>(2.75), "ConstLreal 2"},
        {std::make_unique<CmdConstLreal>(-0.5), "ConstLreal 0"},
        {std::make_unique<CmdConstLitr>(-7.9), "ConstLitr -7"},
        {std::make_unique<CmdConstLreal>(std::nan("")), "ConstLreal -9223372036854775808"},
        {std::make_unique<CmdConstReal>(INFINITY), "ConstReal -9223372036854775808"},
        {std::make_unique<CmdConstLreal>(9223372036854775808.0), "ConstLreal -9223372036854775808"},
        {std::make_unique<CmdConstLreal>(-9223372036854775808.0), "ConstLreal -9223372036854775808"},
        {std::make_unique<CmdConstLreal>(9.2e18), "ConstLreal 9200000000000000000"},
        {std::make_unique<CmdConstWchar>(0xFFFF), "ConstWchar 65535"},
        {std::make_unique<CmdConstLtime>(-5000000000), "ConstLtime -5000000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.cmd->toString(), c.text);

    // Only the listing drops the fraction; the pushed value must keep it.
    Stackmachine m;
    CmdConstReal real(1.5f);
    real.execute(m);
    EXPECT_EQ(m.pop<st::F32>(), 1.5f);
}

TEST(ConstInstructions, CloneKeepsValueAndLocation) {
    CmdConstDint original(7);
    original.setLocation(rangeAt(6));
    // A nonzero count makes a copied one visible: the clone has no holders yet and must start at
    // 0.
    original.refCount = 3;
    std::unique_ptr<CodeItem> copy(original.clone());
    EXPECT_EQ(copy->refCount, 0u);
    EXPECT_EQ(copy->toString(), "ConstDint 7");
    EXPECT_EQ(copy->location.toString(), "t.zel: 6.1-6.5");
    ASSERT_NE(copy->asCmd(), nullptr);
    EXPECT_EQ(copy->asLabel(), nullptr);
    EXPECT_TRUE(copy->isResolved());
    Stackmachine m;
    copy->asCmd()->execute(m);
    EXPECT_EQ(m.pop<st::S32>(), 7);
}

// The memory and control-flow families: one or more cases per table row,
// each checking the listing, the result and the declared stack effect.
TEST(StackInstructions, EveryRowBehavesAsItsTableSays) {
    Stackmachine m;
    m.store<st::S64>(100, 11);
    m.store<st::S64>(101, 12);
    Label target;
    // Nothing is linked here, so the label gets its position by hand; ConstLabel and the jumps
    // read it from there.
    target.pc = 42;
    std::set<std::string> covered;
    auto check = [&](Cmd&& cmd, const std::string& text, std::vector<int64_t> before, std::vector<int64_t> after) {
        SCOPED_TRACE(text);
        EXPECT_EQ(cmd.toString(), text);
        EXPECT_EQ(runOn(cmd, m, before), after);
        // The first word of the listing is the key compared with the table names below. Without a
        // blank, as in "Halt", find gives npos and substr takes the whole text.
        covered.insert(text.substr(0, text.find(' ')));
    };
    check(CmdLd(2), "Ld 2", {7, 100}, {7, 11, 12});
    check(CmdSt(2), "St 2", {7, 21, 22, 100}, {7});
    // The word order is kept: 21 went to address 100 and 22 to 101.
    EXPECT_EQ(m.load<st::S64>(101), 22);
    check(CmdSpAdd(-2), "SpAdd -2", {1, 2, 3}, {1});
    check(CmdSpAdd(0), "SpAdd 0", {1}, {1});
    check(CmdDup(2), "Dup 2", {1, 2, 3}, {1, 2, 3, 2, 3});
    check(CmdCopy(-3, 1), "Copy -3 1", {1, 2, 3}, {1, 2, 3, 1});
    check(CmdCopy(-1, 1), "Copy -1 1", {1, 2}, {1, 2, 2});
    check(CmdFill(1, 0), "Fill 1 0", {1, 2}, {1, 2});
    check(CmdFill(2, 3), "Fill 2 3", {1, 2, 3}, {1, 2, 3, 2, 3, 2, 3, 2, 3});
    check(CmdFill(3, 2), "Fill 3 2", {1, 2, 3}, {1, 2, 3, 1, 2, 3, 1, 2, 3});
    // Source and destination overlap. Copying upward word by word would overwrite the 2 before
    // reading it and leave {1, 1, 1}.
    check(CmdCopyTo(-3, -2, 2), "CopyTo -3 -2 2", {1, 2, 3}, {1, 1, 2});
    check(CmdMux(1, 3), "Mux 1 3", {10, 20, 30, 2}, {30});
    check(CmdMux(1, 3), "Mux 1 3", {10, 20, 30, 0}, {10});
    check(CmdMux(1, 3), "Mux 1 3", {10, 20, 30, 1}, {20});
    // With two words per value, selector 1 skips the first pair and keeps {3, 4}.
    check(CmdMux(2, 2), "Mux 2 2", {1, 2, 3, 4, 1}, {3, 4});
    check(CmdFp(), "Fp", {5}, {5, instrBase});
    check(CmdCheckNonNull(), "CheckNonNull ", {9}, {9});
    check(CmdConstLabel(&target), "ConstLabel Label " + std::to_string(target.id), {}, {42});
    check(CmdJump(&target), "Jump Label " + std::to_string(target.id), {1}, {1});
    EXPECT_EQ(m.pcGet(), 42);
    check(CmdBranchTrue(&target), "BranchTrue Label " + std::to_string(target.id), {1, 0x200}, {1});
    EXPECT_EQ(m.pcGet(), 0); // only the low byte counts: 0x200 is FALSE
    check(CmdBranchTrue(&target), "BranchTrue Label " + std::to_string(target.id), {2}, {});
    EXPECT_EQ(m.pcGet(), 42);
    check(CmdBranchFalse(&target), "BranchFalse Label " + std::to_string(target.id), {1}, {});
    EXPECT_EQ(m.pcGet(), 0);
    check(CmdBranchFalse(&target), "BranchFalse Label " + std::to_string(target.id), {0}, {});
    EXPECT_EQ(m.pcGet(), 42);
    // A call pushes three words: the caller's fp, the target's pc and the pc to return to, here 0
    // from the reset.
    check(CmdJumpSub(&target), "JumpSub Label " + std::to_string(target.id), {7}, {7, instrBase, 42, 0});
    check(CmdJumpSubInd(), "JumpSubInd", {7, 9}, {7, instrBase, 9, 0});
    check(CmdHalt(), "Halt", {3}, {3});
    EXPECT_FALSE(m.isRunning());

    // Return from a frame at base + 1 with two locals, back to pc 11.
    m.restart();
    // Return finds its frame through fp, which runOn cannot set up, so this case is built by hand
    // and entered in covered separately.
    CmdReturn ret;
    for (int64_t w : {int64_t(5), instrBase, int64_t(30), int64_t(11), int64_t(100), int64_t(101)})
        m.push<st::S64>(w);
    m.fpSet(instrBase + 1);
    ret.execute(m);
    // sp falls back to the frame's start, dropping the locals and the three call words; the 5
    // below stays for the caller.
    EXPECT_EQ(m.spGet(), instrBase + 1);
    EXPECT_EQ(m.fpGet(), instrBase);
    EXPECT_EQ(m.pcGet(), 11);
    EXPECT_EQ(ret.toString(), "Return");
    EXPECT_EQ(ret.stackEffect(), stackEffectVaries);
    covered.insert("Return");

    std::set<std::string> rows;
#undef KESTO_CMD_OPS
#undef KESTO_CMD_NONE
#undef KESTO_CMD_LABEL
#define KESTO_CMD_OPS(Name, Text, Operands, Effect) rows.insert(#Name);
#define KESTO_CMD_NONE(Name, Text, Effect) rows.insert(#Name);
#define KESTO_CMD_LABEL(Name, Text, Effect) rows.insert(#Name);
#include "vm/cmd/Control.def"
#include "vm/cmd/Memory.def"
    // Equality works both ways: a table row without a check above fails the test, and so does a
    // checked name that no table has.
    EXPECT_EQ(covered, rows);
}

TEST(StackInstructions, Failures) {
    Stackmachine m;
    struct Case {
        std::unique_ptr<Cmd> cmd;
        std::vector<int64_t> stack;
        const char* text;
    };
    // The block has 0x200000 words and the stack starts at 0x100000, so SpAdd by 0x100001 is one
    // word too many. Ld 3 from 0x1FFFFE reports the word past the end, not its start address. Ld
    // 0x200000 breaks both limits and must report the stack. The larger Fill needs 2^60 words, a
    // product that would wrap to 0 in 32 bits.
    Case cases[] = {
        {std::make_unique<CmdLd>(1), {0}, "?: NULL-Pointer Exception"},
        {std::make_unique<CmdSt>(1), {5, 0}, "?: NULL-Pointer Exception"},
        {std::make_unique<CmdCheckNonNull>(), {0}, "?: Null-Pointer Exception"},
        {std::make_unique<CmdMux>(1, 3), {1, 2, 3, 3}, "?: MUX selector 3 out of range (3 values)"},
        {std::make_unique<CmdMux>(1, 2), {1, 2, -1}, "?: MUX selector 18446744073709551615 out of range (2 values)"},
        {std::make_unique<CmdLd>(1), {0x200000}, "?: Memory access out of range (address 2097152)"},
        {std::make_unique<CmdLd>(3), {0x1FFFFE}, "?: Memory access out of range (address 2097152)"},
        {std::make_unique<CmdSt>(1), {5, 0x80000000}, "?: Memory access out of range (address 2147483648)"},
        {std::make_unique<CmdLd>(0x200000), {7}, "?: Stack overflow"},
        {std::make_unique<CmdDup>(0x100000), {7}, "?: Stack overflow"},
        {std::make_unique<CmdFill>(1, 0x100000), {7}, "?: Stack overflow"},
        {std::make_unique<CmdFill>(0x40000000, 0x40000000), {7}, "?: Stack overflow"},
        {std::make_unique<CmdSpAdd>(0x100001), {}, "?: Stack overflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd->toString());
        // The texts start with "?" because these instructions were given no location.
        EXPECT_EQ(runtimeErrorText([&] {
                      m.restart();
                      for (int64_t w : c.stack)
                          m.push<st::S64>(w);
                      c.cmd->execute(m);
                  }),
                  c.text);
    }
}

TEST(GcodeInstruction, PopsTheValuesIntoSourceOrder) {
    GCode block(-1, rangeAt(2));
    block.names = {"g", "x", "f"};
    auto original = std::make_unique<CmdGcode>(block);
    original->setLocation(rangeAt(3));
    std::unique_ptr<CodeItem> copy(original->clone());
    original.reset(); // the clone owns its own record
    EXPECT_EQ(copy->toString(), "Gcode 3");

    RecordingSink sink;
    StackmachineInterpreter m(&sink);
    // Pushed in source order, the last value is on top, so the instruction has to fill its words
    // from the end for g to receive 1.0.
    m.push<st::F64>(1.0);
    m.push<st::F64>(10.0);
    m.push<st::F64>(100.0);
    Cmd* cmd = copy->asCmd();
    EXPECT_EQ(cmd->stackEffect(), -3);
    cmd->execute(m);
    EXPECT_EQ(m.spGet(), instrBase);
    // Stops the test here if no event arrived, since the next line indexes the list.
    ASSERT_EQ(sink.events.size(), 1u);
    const GBlock& words = sink.events[0].words;
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].address, "g");
    EXPECT_EQ(words[0].value, 1.0);
    EXPECT_EQ(words[1].address, "x");
    EXPECT_EQ(words[1].value, 10.0);
    EXPECT_EQ(words[2].address, "f");
    EXPECT_EQ(words[2].value, 100.0);
    EXPECT_EQ(sink.events[0].level, -1);
}
