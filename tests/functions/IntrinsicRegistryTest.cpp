// The catalogue: every standard function and overload registered in
// order, each compilation with objects of its own over shared, unchanged
// overload sequences, and every call with its own copy of a sequence, so
// run-time errors name the call that failed.
#include "FunctionsTestSupport.h"

#include <map>
#include <set>
#include <typeindex>

#include "functions/FunctionIntrinsic.h"

using namespace KwKestoTest;

namespace {

// The two ranges differ only in their line, 3 against 4, so an error text that starts with one of
// them tells which of two calls failed.
const SourceRange firstCall = rangeAt(3, 1, "a.zel");
const SourceRange secondCall = rangeAt(4, 1, "a.zel");

// Reaches the overloads behind a name. The cast is to a reference, so an entry of another kind
// throws std::bad_cast and fails the test at once instead of handing back a null pointer.
FunctionIntrinsic& intrinsic(Intrinsics& fn, const std::string& name) {
    return dynamic_cast<FunctionIntrinsic&>(fn(name));
}

} // namespace

TEST(IntrinsicRegistry, EveryFunctionAndOverloadInOrder) {
    Intrinsics fn;
    // Two parallel sequences: the function at position i is registered under the name at position
    // i, which the loop checks through f->name.
    const auto& functions = fn.table.functions()->items();
    const auto& names = fn.table.functions()->names();
    // Ends the test on a wrong size, because the landmarks below index the names up to 409 and
    // would read past the end of a shorter table.
    ASSERT_EQ(functions.size(), 410u);
    std::map<std::type_index, int> perClass;
    size_t overloads = 0, instructions = 0;
    for (size_t i = 0; i < functions.size(); ++i) {
        auto* f = dynamic_cast<FunctionIntrinsic*>(functions[i]);
        ASSERT_NE(f, nullptr) << names[i];
        EXPECT_EQ(f->name, names[i]);
        // Names have to be free of ASCII capitals; digits and underscores pass, as in "atan2" and
        // "day_of_week".
        for (char c : f->name)
            EXPECT_FALSE(c >= 'A' && c <= 'Z') << f->name;
        // typeid looks at the object behind the pointer, so this counts the distinct concrete
        // classes, not FunctionIntrinsic itself.
        ++perClass[typeid(*f)];
        overloads += f->overloads().size();
        for (const IntrinsicOverload& o : f->overloads()) {
            EXPECT_NE(intrinsicType(o.kind), nullptr) << f->name;
            instructions += o.code.itemCount();
        }
    }
    EXPECT_EQ(perClass.size(), 36u);
    // The terms add up to 547 overloads. The 675 instructions below are more than that because an
    // overload may need several, as the fourth one of bcd_to_dint does: it decodes the LWORD and
    // then casts to DINT.
    EXPECT_EQ(overloads, 16u + 16 + 64 + 64 + 81 + 16 + 162 + 70 + 58);
    EXPECT_EQ(instructions, 675u);
    // Landmarks of the order: the groups' first and last members.
    const std::vector<std::pair<size_t, const char*>> landmarks = {
        {0, "sel"},
        {22, "day_of_week"},
        {23, "to_uint"},
        {49, "to_lreal"},
        {50, "lreal_to_real"},
        {271, "ldt_to_dt"},
        {272, "lreal_trunc_sint"},
        {274, "trunc_sint"},
        {295, "trunc_ulint"},
        {296, "byte_bcd_to_sint"},
        {297, "sint_to_bcd_byte"},
        {359, "ulint_to_bcd_lword"},
        {360, "bcd_to_sint"},
        {371, "to_bcd_lword"},
        {372, "atan2"},
        {385, "ror"},
        {386, "eq"},
        {391, "ge"},
        {392, "abs"},
        {407, "round"},
        {408, "print"},
        {409, "tostring"},
    };
    for (const auto& [index, name] : landmarks)
        EXPECT_EQ(names[index], name) << index;
    // Overload order within an entry.
    const auto& print = intrinsic(fn, "print").overloads();
    // The exact text of a sequence shows which overload stands at a position, so a changed order
    // within an entry is noticed here even when the totals above stay equal.
    EXPECT_EQ(print.front().code.toString(), "PrintLint \n");
    EXPECT_EQ(print.back().code.toString(), "PrintTime \n");
    EXPECT_EQ(intrinsic(fn, "trunc_int").overloads()[1].code.toString(), "CastRealInt \n");
    EXPECT_EQ(intrinsic(fn, "bcd_to_dint").overloads()[3].code.toString(), "BcdDecodeLword \nCastLwordDint \n");
    EXPECT_EQ(intrinsic(fn, "mod").overloads().back().code.toString(), "ModLiti \n");
}

// Two compilations live side by side: a function added to the first must not appear in the second,
// while both reach the same code nodes for their overloads.
TEST(IntrinsicRegistry, EachCompilationHasItsOwnDeclarations) {
    // Held by pointer so that it can be destroyed in the middle of the test while the second
    // compilation goes on.
    auto first = std::make_unique<Intrinsics>();
    Function* firstAdd = &(*first)("add");
    // A declaration of the first compilation only.
    struct Own final : Function {
        Own() : Function("own") {}
        Type* resultType(AParamList&) override { return voidType; }
        Code compileCall(AParamList&, const SourceRange&) override { return Code(); }
    };
    first->table.addFunction(new Own, true);
    Intrinsics second;
    EXPECT_EQ(second.table.functions()->lookup("own"), nullptr);
    EXPECT_EQ(second.table.functions()->items().size(), 410u);
    Function* secondAdd = &second("add");
    EXPECT_NE(firstAdd, secondAdd);
    // The overload sequences are shared, not rebuilt.
    EXPECT_EQ(intrinsic(*first, "add").overloads()[0].code.node(), intrinsic(second, "add").overloads()[0].code.node());
    // From here on firstAdd dangles and must not be used. The call that follows computes 1 + 2 = 3
    // with the second compilation's function, which shows that the shared sequences do not depend
    // on the compilation that is gone.
    first.reset();
    EXPECT_EQ(callOutcome(*secondAdd, {constant(1, intType), constant(2, intType)}).words,
              (std::vector<Word>{s16(3)}));
    // Registering twice into one table is refused like any repeated name.
    EXPECT_EQ(semanticErrorText([&] { registerIntrinsics(second.table); }),
              semanticError("Multiple declarations of 'sel' in scope."));
}

TEST(IntrinsicRegistry, RunTimeErrorsNameTheCallThatFailed) {
    Intrinsics fn;
    Function& div = fn("div");
    auto ok = positional({constant(6, dintType), constant(3, dintType)});
    auto zero = positional({constant(1, dintType), constant(0, dintType)});
    // Both calls go through one Function object, each resultType directly before its compileCall,
    // so compiling the second call must leave the code returned for the first untouched.
    div.resultType(*ok);
    Code good = div.compileCall(*ok, firstCall);
    div.resultType(*zero);
    Code bad = div.compileCall(*zero, secondCall);
    TestProgram p;
    // 6 / 3 passes and 1 / 0 fails. Running the pair in both orders shows that the reported place
    // belongs to the failing call and not to whichever call was compiled or placed last.
    EXPECT_EQ(p.run(joinCode(good, bad)), secondCall.toString() + ": Division by zero");
    EXPECT_EQ(p.run(joinCode(bad, good)), secondCall.toString() + ": Division by zero");
    // Each call holds its own instruction at its own range; the shared
    // sequence is never placed, counted or stamped.
    auto rangeOfDivision = [](const Code& code) {
        // Stays empty when no division is found, which then differs from both expected ranges;
        // with several divisions the last one would win.
        std::string range;
        for (CodeLeafWalk w(code); !w.done(); w.next())
            if (w.leaf()->toString() == "DivDint \n" || w.leaf()->toString() == "DivDint ")
                range = w.leaf()->location.toString();
        return range;
    };
    EXPECT_EQ(rangeOfDivision(good), firstCall.toString());
    EXPECT_EQ(rangeOfDivision(bad), secondCall.toString());
    // Index 4 is the DINT overload. The text check on the next line guards that assumption should
    // the overload order change.
    const IntrinsicOverload& shared = intrinsic(fn, "div").overloads()[4];
    EXPECT_EQ(shared.code.toString(), "DivDint \n");
    EXPECT_EQ(CodeLeafWalk(shared.code).leaf()->location.toString(), "?");
    // One reference means that only the overload itself holds the node. Had compileCall linked it
    // into good or bad, both still alive here, the count would be higher.
    EXPECT_EQ(shared.code.node()->refCount, 1u);
}
