// Every row of the instruction tables: the class it stamps lists its name,
// clones with its operands and location, and moves sp by exactly the stack
// effect it declares when a machine steps it. The number of classes per
// family is the one the design lists.
#include "CmdCases.h"

#include <map>
#include <set>
#include <span>

#include "vm/cmd/Arith.h"
#include "vm/cmd/Bcd.h"
#include "vm/cmd/Cast.h"
#include "vm/cmd/Compare.h"
#include "vm/cmd/Logic.h"
#include "vm/cmd/Math.h"
#include "vm/cmd/MinMax.h"
#include "vm/cmd/Print.h"
#include "vm/cmd/Range.h"
#include "vm/cmd/Shift.h"
#include "vm/cmd/ToString.h"

using namespace KwKestoTest;

namespace {

// A class's instance with operands that any stack of ones satisfies.
template <class C>
Cmd* sample(Label* label) {
    if constexpr (std::is_constructible_v<C, Label*>)
        return new C(label);
    else if constexpr (std::is_constructible_v<C>)
        return new C();
    else if constexpr (std::is_constructible_v<C, int64_t>)
        return new C(3);
    else
        return new C(0, 5);
}

struct Row {
    const char* name;
    Cmd* (*make)(Label*);
};

// Static tables of plain function pointers, one per family: one function per
// class, and no giant function that the sanitizers would take minutes to
// instrument.
#define KESTO_ROW(Shape, Op, Effect, Suffix) {#Op #Suffix, sample<Cmd##Op##Suffix>},
#define KESTO_OP(Op, Shape, Types, Effect) Types(KESTO_ROW, Shape, Op, Effect)
const Row arithRows[] = {
#include "vm/cmd/Arith.def"
};
const Row logicRows[] = {
#include "vm/cmd/Logic.def"
};
const Row minMaxRows[] = {
#include "vm/cmd/MinMax.def"
};
const Row compareRows[] = {
#include "vm/cmd/Compare.def"
};
const Row mathRows[] = {
#include "vm/cmd/Math.def"
};
const Row bcdRows[] = {
#include "vm/cmd/Bcd.def"
};
const Row shiftRows[] = {
#include "vm/cmd/Shift.def"
};
const Row rangeRows[] = {
#include "vm/cmd/Range.def"
};
#undef KESTO_OP
#undef KESTO_ROW

#pragma push_macro("KESTO_CMD_OPS")
#undef KESTO_CMD_OPS
#define KESTO_CMD_OPS(Name, Text, Operands, Effect)
#define KESTO_CAST(From, To, Rule) {"Cast" #From #To, sample<CmdCast##From##To>},
const Row castRows[] = {
#include "vm/cmd/Cast.def"
};
#undef KESTO_CAST
#undef KESTO_CMD_OPS
#pragma pop_macro("KESTO_CMD_OPS")

#define KESTO_TEXT(Suffix, Rule, Words) {"Print" #Suffix, sample<CmdPrint##Suffix>},
const Row printRows[] = {
#include "vm/cmd/Text.def"
};
#undef KESTO_TEXT
#define KESTO_TEXT(Suffix, Rule, Words) {"ToString" #Suffix, sample<CmdToString##Suffix>},
const Row toStringRows[] = {
#include "vm/cmd/Text.def"
};
#undef KESTO_TEXT

struct Family {
    const char* name;
    std::span<const Row> rows;
};

const Family families[] = {{"Arith", arithRows},     {"Logic", logicRows}, {"MinMax", minMaxRows},
                           {"Compare", compareRows}, {"Math", mathRows},   {"Bcd", bcdRows},
                           {"Shift", shiftRows},     {"Range", rangeRows}, {"Cast", castRows},
                           {"Print", printRows},     {"ToString", toStringRows}};

} // namespace

TEST(FamilyTables, EveryRowListsClonesAndMovesSpAsDeclared) {
    std::map<std::string, int> classes;
    std::set<std::string> names;
    StdoutCapture capture; // the print rows write their samples
    Stackmachine m;
    for (const Family& family : families) {
        for (const Row& row : family.rows) {
            SCOPED_TRACE(row.name);
            const std::string name = row.name;
            ++classes[family.name];
            EXPECT_TRUE(names.insert(name).second) << "stamped twice";

            ProgramBuilder p;
            Label* target = p.label();
            Cmd* cmd = row.make(target);
            Code code(cmd);
            cmd->setLocation(rangeAt(caseLine));
            p.place(target);
            code = joinCode(code, p.code());

            // The class name and a blank, but for the range families, which
            // list their operands and leave the type out where it is shared.
            std::string expected = name + " ";
            if (name.starts_with("AssertRange"))
                expected = "AssertRange 0 5";
            else if (name.starts_with("BranchInRange"))
                expected = name + " " + target->toString();
            else if (name.starts_with("BranchLtEq") || name.starts_with("BranchGtEq"))
                expected = name.substr(0, 10) + " " + target->toString();
            const std::string text = cmd->toString();
            EXPECT_EQ(text, expected);
            std::unique_ptr<CodeItem> copy(cmd->clone());
            EXPECT_EQ(copy->toString(), text);
            EXPECT_EQ(copy->location.toString(), "t.zel: 7.1-7.5");
            EXPECT_EQ(copy->refCount, 0u);

            m.load(CodeLinked(code));
            for (int i = 0; i < 600; ++i)
                m.push<st::S64>(1);
            const int64_t sp = m.spGet();
            m.step();
            EXPECT_EQ(m.spGet() - sp, cmd->stackEffect());
        }
    }
    capture.text();
    // Arithmetic 63, logic 18 and NOT 5, MIN/MAX 54, relations 162, ABS 12
    // with the eleven real functions 33 (ACOS, ATAN and ROUND included) and
    // NEG 12, BCD 8, shifts 16, ranges 45, one-word casts 269 and CHAR to
    // WCHAR, print and ToString 29 each.
    const std::map<std::string, int> design = {{"Arith", 63}, {"Logic", 23}, {"MinMax", 54},  {"Compare", 162},
                                               {"Math", 57},  {"Bcd", 8},    {"Shift", 16},   {"Range", 45},
                                               {"Cast", 270}, {"Print", 29}, {"ToString", 29}};
    EXPECT_EQ(classes, design);
}
