// Argument lists: the call style decided by the first argument, the
// duplicate names across inputs and outputs, and lookups that miss.
#include "FunctionsTestSupport.h"

using namespace KwKestoTest;

namespace {

enum Step { positionalArg, inputArg, outputArg };

struct ListCase {
    const char* what;
    std::vector<std::pair<Step, const char*>> steps;
    std::string error; // of the last step; "" for none
};

} // namespace

TEST(ParamList, StyleAndDuplicateChecks) {
    const std::string mixing = semanticError("Invalid mixing of formal and nonformal parameters in function call.");
    const std::string twice = semanticError("Formal parameter defined twice in function call.");
    const std::string outputTwice = semanticError("Formal output parameter defined twice in function call.");
    const std::vector<ListCase> cases = {
        {"positional then named", {{positionalArg, ""}, {inputArg, "x"}}, mixing},
        {"named then positional", {{inputArg, "x"}, {positionalArg, ""}}, mixing},
        {"output then positional", {{outputArg, "x"}, {positionalArg, ""}}, mixing},
        {"positional then output", {{positionalArg, ""}, {outputArg, "x"}}, mixing},
        {"input twice", {{inputArg, "a"}, {inputArg, "a"}}, twice},
        {"input, then output of that name", {{inputArg, "a"}, {outputArg, "a"}}, outputTwice},
        {"output, then input of that name", {{outputArg, "a"}, {inputArg, "a"}}, twice},
        {"output twice", {{outputArg, "a"}, {outputArg, "a"}}, outputTwice},
        {"distinct names", {{inputArg, "b"}, {outputArg, "a"}}, ""},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.what);
        AParamList list;
        Arg one = constant(1, intType);
        std::string error;
        for (const auto& [step, name] : c.steps) {
            // Bindings are captured through init-captures (clang 14 can not capture them).
            error = semanticErrorText([&, step = step, &name = name] {
                if (step == positionalArg)
                    list.addNonformal(one.value, one.type, one.address);
                else if (step == inputArg)
                    list.addFormalInput(name, one.value, one.type, one.address);
                else
                    list.addFormalOutput(name, one.type, one.address);
            });
        }
        EXPECT_EQ(error, c.error.empty() ? "(no error)" : c.error);
        // The failed step left the list as it was: one argument, one style.
        EXPECT_EQ(list.nonformalCount() + list.formals().size(), c.error.empty() ? 2u : 1u);
        EXPECT_EQ(list.mode(), c.steps[0].first == positionalArg ? AParamList::modeNonformal : AParamList::modeFormal);
    }
}

TEST(ParamList, LookupsAndKinds) {
    AParamList empty;
    EXPECT_EQ(empty.mode(), AParamList::modeUndecided);
    EXPECT_EQ(empty.nonformal(0), nullptr);
    EXPECT_EQ(empty.formal("a"), nullptr);

    AParamList positionalList;
    Arg one = constant(1, intType), two = constant(2, lrealType);
    positionalList.addNonformal(one.value, one.type, one.address);
    positionalList.addNonformal(two.value, two.type, two.address);
    EXPECT_EQ(positionalList.nonformal(1)->type, lrealType);
    EXPECT_EQ(positionalList.nonformal(1)->kind, AParamList::kindPositional);
    EXPECT_EQ(positionalList.nonformal(2), nullptr);

    TestProgram p;
    Arg v = p.variable("v", intType);
    AParamList named;
    named.addFormalOutput("z", v.type, v.address);
    named.addFormalInput("a", one.value, one.type, one.address);
    EXPECT_EQ(named.formal("z")->kind, AParamList::kindFormalOutput);
    EXPECT_TRUE(named.formal("z")->value.empty());
    EXPECT_EQ(named.formal("a")->kind, AParamList::kindFormalInput);
    EXPECT_EQ(named.formal("b"), nullptr);
    EXPECT_EQ(named.nonformal(0), nullptr);
    // Named arguments are kept in byte order of their names.
    EXPECT_EQ(named.formals().begin()->first, "a");
    // An output without address is accepted here; the callee refuses it.
    named.addFormalOutput("y", intType, Code());
    EXPECT_TRUE(named.formal("y")->address.empty());
}
