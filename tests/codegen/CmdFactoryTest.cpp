// The instruction factory: every operation and kind it answers gives the
// class of that operation and kind, with the operands handed to it; every
// class of the typed families and conversions is reachable.
#include "CodegenTestSupport.h"
#include "codegen/CmdFactory.h"

using namespace KwKestoTest;

namespace {

// The type name in the class names of the factory's kinds: the elementary
// ones, the enumeration and the two string types of the text families.
std::string factorySuffix(uint32_t kind) {
    if (kind == kindEnum)
        return "Enum";
    if (kind == kindString)
        return "String";
    if (kind == kindWstring)
        return "Wstring";
    return suffixOfKind(kind);
}

// The range families list their operands, and the type only for CASE.
bool listsType(CmdOperation op) {
    return op != CmdOperation::AssertRange && op != CmdOperation::BranchLtEq && op != CmdOperation::BranchGtEq;
}

} // namespace

TEST(CmdFactory, EachEntryIsTheClassOfItsOperationAndKind) {
    int typed = 0;
    for (size_t i = 0; i < cmdOperationCount; ++i) {
        const auto op = static_cast<CmdOperation>(i);
        int kinds = 0;
        for (uint32_t kind = 0; kind < 64; ++kind) {
            std::unique_ptr<Cmd> cmd(newTypedCmd(op, kind));
            if (!cmd)
                continue;
            ++kinds;
            SCOPED_TRACE(std::string(operationName(op)) + " " + std::to_string(kind));
            ASSERT_LE(kind, uint32_t(kindPointer));
            const std::string text = cmd->toString();
            const std::string name = operationName(op) + (listsType(op) ? factorySuffix(kind) : std::string());
            EXPECT_TRUE(text.starts_with(name + " ")) << text;
        }
        EXPECT_GT(kinds, 0) << operationName(op);
        typed += kinds;
    }
    // 428 classes of the operator, shift and range families, 29 print and
    // 29 ToString classes.
    EXPECT_EQ(typed, 428 + 29 + 29);

    int casts = 0;
    for (uint32_t from = 0; from < 64; ++from)
        for (uint32_t to = 0; to < 64; ++to)
            if (std::unique_ptr<Cmd> cmd{newCastCmd(from, to)}) {
                ++casts;
                EXPECT_EQ(cmd->toString(), "Cast" + factorySuffix(from) + factorySuffix(to) + " ");
            }
    EXPECT_EQ(casts, 270);
}

TEST(CmdFactory, OperandsReachTheConstructors) {
    Label label;
    std::unique_ptr<Cmd> min(newTypedCmd(CmdOperation::Min, kindDint, CmdArgs{4}));
    EXPECT_EQ(min->stackEffect(), -3);
    std::unique_ptr<Cmd> range(newTypedCmd(CmdOperation::AssertRange, kindUdint, CmdArgs{1, 9}));
    EXPECT_EQ(range->toString(), "AssertRange 1 9");
    std::unique_ptr<Cmd> branch(newTypedCmd(CmdOperation::BranchInRange, kindEnum, CmdArgs{0, 0, &label}));
    EXPECT_EQ(branch->toString(), "BranchInRangeEnum " + label.toString());
    std::unique_ptr<Cmd> print(newTypedCmd(CmdOperation::Print, kindString));
    EXPECT_EQ(print->stackEffect(), -256);
    EXPECT_EQ(newTypedCmd(CmdOperation::Add, kindTime), nullptr);
    EXPECT_EQ(newCastCmd(kindString, kindString), nullptr);
    EXPECT_EQ(newCastCmd(kindDint, 1000), nullptr);
}
