// User functions built by hand as the translator builds them (frame,
// locals, body) and called through compileCall: positional and named
// arguments, outputs and in-outs bound and run on the machine, defaults of
// omitted arguments, every binding error, and the call's range.
#include "FunctionsTestSupport.h"

#include "codegen/CmdFactory.h"
#include "functions/FunctionUser.h"
#include "model/TypeFunction.h"

using namespace KwKestoTest;

namespace {

// Lies in another file than the call's range, so an error that named the declaration instead of
// the call would not match the expected text.
const SourceRange declaredAt = rangeAt(2, 1, "f.zel");

// The store finds the value below the address on the stack, so the value's code has to come first.
Code storeInto(Variable& v, const Code& value) {
    Code st;
    genSt(st, *v.type(), SourceRange());
    return joinCodes({value, v.addressCode(), st});
}

// Operand a is pushed before b, which matters where the operator is not commutative: oneByZero
// relies on it to divide 1 by 0.
Code binary(CmdOperation op, const Type& type, const Code& a, const Code& b) {
    Code instruction;
    genOperator(instruction, op, type, CmdArgs(), SourceRange());
    return joinCodes({a, b, instruction});
}

// 1 / 0 in INT.
Code oneByZero() {
    Code one, zero;
    genConstInteger(one, 1, *intType, SourceRange());
    genConstInteger(zero, 0, *intType, SourceRange());
    return binary(CmdOperation::Div, *intType, one, zero);
}

// FUNCTION f : INT
//   VAR_INPUT a : <inputType>; END_VAR
//   VAR_OUTPUT o : DINT; END_VAR
//   VAR_IN_OUT io : INT; END_VAR
//   VAR l : INT; END_VAR
//   l := a; f := a * 2; o := a + 100; io := io + l;
class HandFunction {
public:
    // The order of the add calls is the order of the parameters, which positional calls follow: a,
    // o, io. The input type is kept as a pointer, so a type made by the caller must outlive this
    // object.
    explicit HandFunction(Type* inputType = intType) {
        Variable* result = add("f", intType, varResult, &frame);
        Variable* a = add("a", inputType, varInput, &frame);
        Variable* o = add("o", dintType, varOutput, &frame);
        Variable* io = add("io", intType, varInOut, &frame);
        Variable* l = add("l", intType, 0, &locals);
        function = std::make_unique<FunctionUser>("f", nullptr, intType, &locals, &frame, declaredAt);
        Code reserve, two, hundred, widen;
        // Takes the size of the locals now, so every local must have been added before. The
        // reservation also has to run ahead of initCode, which writes into that space.
        genSpAdd(reserve, static_cast<int64_t>(locals.size()), SourceRange());
        genConstInteger(two, 2, *intType, SourceRange());
        genConstInteger(hundred, 100, *dintType, SourceRange());
        // The sum for o is computed in DINT, so a has to be converted after it is pushed and
        // before 100 follows it.
        genImplicitConversion(widen, *inputType, *dintType, SourceRange());
        Code aValue = a->valueCode(SourceRange());
        // The statements run in this order: l must have its value from a before io adds it.
        function->setBody(joinCodes({
            reserve,
            locals.initCode(),
            storeInto(*l, aValue),
            storeInto(*result, binary(CmdOperation::Mul, *intType, aValue, two)),
            storeInto(*o, binary(CmdOperation::Add, *dintType, joinCode(aValue, widen), hundred)),
            storeInto(*io, binary(CmdOperation::Add, *intType, io->valueCode(SourceRange()), l->valueCode(SourceRange()))),
        }));
    }

    // The vector holds pointers, not the variables themselves, so a returned address stays valid
    // when later additions make the vector grow.
    Variable* add(const std::string& name, Type* type, uint64_t flags, Memory* memory) {
        variables.push_back(std::make_unique<Variable>(memory, name, type, flags, accessNone));
        return variables.back().get();
    }

    // The call, then a jump over the function's code to the end.
    Code program(const Code& call) const {
        Label* end = new Label;
        Code endItem(end), jump;
        genJump(jump, end, SourceRange());
        return joinCodes({call, jump, function->code(), endItem});
    }

    // Members are destroyed in reverse order, so the function goes first, then the variables, then
    // the two memories they were placed in. Moving the memories below would reverse that.
    MemoryParam frame;
    MemoryLocal locals;
    std::vector<std::unique_ptr<Variable>> variables;
    std::unique_ptr<FunctionUser> function;
};

} // namespace

TEST(FunctionUser, InputsOutputAndInOutBindAndRun) {
    HandFunction f;
    TestProgram p;
    Arg x = p.variable("x", dintType);
    Arg y = p.variable("y", intType);
    AParamList call;
    call.addFormalInput("a", constant(7, intType).value, intType, Code());
    call.addFormalOutput("o", x.type, x.address);
    call.addFormalInput("io", y.value, y.type, y.address);
    Compiled c = compileCallOf(*f.function, call);
    EXPECT_EQ(c.type, intType);
    // With y = 5 and a = 7, the call yields 7 * 2 = 14, 7 + 100 = 107 in x and 5 + 7 = 12 in y.
    ASSERT_EQ(p.run(f.program(joinCode(TestProgram::assign(y, constant(5, intType)), c.code))), "");
    EXPECT_EQ(p.stack(), (std::vector<uint64_t>{14})); // the result, alone on the stack
    EXPECT_EQ(p.word(x), 107u);                        // o := a + 100
    EXPECT_EQ(p.word(y), 12u);                         // io := io + l, l = a
}

TEST(FunctionUser, OmittedArgumentsAndConversions) {
    TestProgram p;
    Arg x = p.variable("x", lrealType);
    {
        SCOPED_TRACE("f(): inputs and in-outs take their defaults, the output is dropped");
        HandFunction f;
        AParamList none;
        ASSERT_EQ(p.run(f.program(compileCallOf(*f.function, none).code)), "");
        EXPECT_EQ(p.stack(), (std::vector<uint64_t>{0}));
    }
    {
        SCOPED_TRACE("an input's own initial value");
        Code fortyTwo;
        genConstInteger(fortyTwo, 42, *intType, SourceRange());
        // Declared before the function that uses this type, and so destroyed after it. The omitted
        // input starts at 42, hence the result 84.
        std::unique_ptr<Type> withInitial(cloneTypeWithInitialValue(intType, fortyTwo));
        HandFunction f(withInitial.get());
        AParamList none;
        ASSERT_EQ(p.run(f.program(compileCallOf(*f.function, none).code)), "");
        EXPECT_EQ(p.stack(), (std::vector<uint64_t>{84}));
    }
    {
        SCOPED_TRACE("a SINT input widened, the DINT output widened to its LREAL target");
        HandFunction f;
        AParamList call;
        // The input -3 gives the result -6, and o = -3 + 100 = 97, which is stored in x as 97.0.
        call.addFormalInput("a", constant(-3, sintType).value, sintType, Code());
        call.addFormalOutput("o", x.type, x.address);
        ASSERT_EQ(p.run(f.program(compileCallOf(*f.function, call).code)), "");
        // A negative INT fills the whole word with its sign, so the expected value is widened to
        // 64 bits before it becomes unsigned.
        EXPECT_EQ(p.stack(), (std::vector<uint64_t>{uint64_t(int64_t(-6))}));
        EXPECT_EQ(std::bit_cast<double>(p.word(x)), 97.0);
    }
}

TEST(FunctionUser, PositionalCallsBindInputsOnly) {
    // FUNCTION g : LREAL  VAR_INPUT a : LREAL; b : INT; END_VAR  g := a;
    MemoryParam frame;
    MemoryLocal locals;
    Variable result(&frame, "g", lrealType, varResult, accessNone);
    Variable a(&frame, "a", lrealType, varInput, accessNone);
    Variable b(&frame, "b", intType, varInput, accessNone);
    FunctionUser g("g", nullptr, lrealType, &locals, &frame, declaredAt);
    // This function has no locals, so its body needs no reservation in front. It ignores b, which
    // is there to give the call a second argument to place.
    g.setBody(storeInto(result, a.valueCode(SourceRange())));
    auto call = positional({constant(3, intType), constant(1, intType)});
    Label* end = new Label;
    Code endItem(end), jump;
    genJump(jump, end, SourceRange());
    TestProgram p;
    ASSERT_EQ(p.run(joinCodes({compileCallOf(g, *call).code, jump, g.code(), endItem})), "");
    // The INT argument 3 must arrive as the LREAL 3.0, so the word is compared with the bit
    // pattern of that double and not with the integer 3.
    EXPECT_EQ(p.stack(), (std::vector<uint64_t>{std::bit_cast<uint64_t>(3.0)}));
    EXPECT_EQ(g.type()->name(), "Function  (a:lreal x b:int -> lreal)");
    // The function's code opens with a label, ahead of the body set above.
    EXPECT_EQ(g.code().toString().substr(0, 6), "Label ");
}

TEST(FunctionUser, EveryBindingError) {
    TestProgram p;
    Arg dintVar = p.variable("d", dintType);
    Arg intVar = p.variable("i", intType);
    Arg sintVar = p.variable("s", sintType);
    // A constant has no address, which makes it the argument for the cases that need a missing
    // left-hand side.
    Arg one = constant(1, intType);
    using Build = std::function<void(AParamList&)>;
    // The returned closures capture by value because they run later, in the loop over the cases,
    // when temporary arguments such as text("x") no longer exist.
    auto input = [](const char* name, const Arg& arg) {
        return [=](AParamList& l) { l.addFormalInput(name, arg.value, arg.type, arg.address); };
    };
    auto output = [](const char* name, const Arg& arg) {
        return [=](AParamList& l) { l.addFormalOutput(name, arg.type, arg.address); };
    };
    auto value = [](const Arg& arg) { return [=](AParamList& l) { l.addNonformal(arg.value, arg.type, arg.address); }; };
    struct ErrorCase {
        const char* what;
        std::vector<Build> arguments;
        std::string message;
    };
    // Omitted arguments are legal in calls by name, so these cases pass just what leads to the
    // error. Positional calls need the full count: the second case passes three values so that it
    // gets past the count check and fails at o, the second parameter.
    const std::vector<ErrorCase> cases = {
        {"two positional for three parameters", {value(one), value(one)},
         "Number of actual parameters (2) and number of formal parameters (3) do not match in non-formal function "
         "call."},
        {"an output given positionally", {value(one), value(intVar), value(intVar)},
         "Invalid definition of output variable in function call."},
        {"an unknown name", {input("a", one), input("x", one)}, "Use of undeclared formal parameter 'x' in formal call."},
        {"an input given as output", {output("a", intVar)}, "Invalid definition of input variable in function call."},
        {"an output given as input", {input("o", dintVar)}, "Invalid definition of output variable in function call."},
        {"an output without address", {output("o", one)},
         "Definition of output variable is not a valid left-hand-side value."},
        {"an in-out given as output", {output("io", intVar)}, "Invalid definition of inout variable in function call."},
        {"an in-out of another type", {input("io", dintVar)},
         "Mismatch type of actual and formal inout variable in function call."},
        {"an in-out without address", {input("io", one)},
         "Definition of inout variable is not a valid left-hand-side value."},
        {"an output target it cannot convert to", {output("o", sintVar)},
         "Invalid implicit conversion from type 'dint' to 'sint'."},
        {"an input it cannot convert", {input("a", text("x"))},
         "Invalid implicit conversion from type 'string[255]' to 'int'."},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        HandFunction f;
        AParamList call;
        for (const Build& b : c.arguments)
            b(call);
        EXPECT_EQ(callError(*f.function, call), semanticError(c.message));
    }
    // Positional arguments reach only inputs: an in-out as second parameter.
    MemoryParam frame;
    MemoryLocal locals;
    Variable r(&frame, "h", intType, varResult, accessNone), a(&frame, "a", intType, varInput, accessNone),
        b(&frame, "b", intType, varInOut, accessNone);
    FunctionUser h("h", nullptr, intType, &locals, &frame, declaredAt);
    // The count matches and the variable has an address of the right type, so what is refused is
    // passing an in-out by position.
    auto call = positional({one, intVar});
    EXPECT_EQ(callError(h, *call), semanticError("Invalid definition of inout variable in function call."));
}

TEST(FunctionUser, CallCarriesItsRangeButSharedCodeDoesNot) {
    HandFunction f;
    // An argument that divides by zero: the error is reported at the call.
    AParamList call;
    // The division is generated with an empty range, so the position in the error can come from
    // nowhere but the call.
    call.addFormalInput("a", oneByZero(), intType, Code());
    Compiled c = compileCallOf(*f.function, call);
    // Visits each instruction of the call, those of the argument included.
    for (CodeLeafWalk w(c.code); !w.done(); w.next())
        EXPECT_EQ(w.leaf()->location.toString(), callRange.toString()) << w.leaf()->toString();
    TestProgram p;
    EXPECT_EQ(p.run(f.program(c.code)), atCall + "Division by zero");
    // The omitted in-out and the result slot took copies of INT's default
    // value; the type's own instruction is shared and keeps no range.
    EXPECT_EQ(CodeLeafWalk(intType->defaultValue()).leaf()->location.toString(), "?");
}

// f(a := f(a := ... f(a := 1 / 0) ...)): each call stamps all of its
// code, the calls in its argument included, so every instruction, that of
// the inner calls too, ends with the outermost call's range, and so does
// the error raised in the innermost argument.
TEST(FunctionUser, NestedCallsCarryTheOutermostRange) {
    HandFunction f;
    Code nested = oneByZero();
    Code innerCall; // held here as well, like a piece another rope shares
    const uint32_t levels = 500;
    for (uint32_t level = 1; level <= levels; ++level) {
        AParamList call;
        // The code of the level before becomes the argument, so after the loop the division sits
        // inside 500 calls.
        call.addFormalInput("a", nested, intType, Code());
        f.function->resultType(call);
        // Each level has its own line number as range, so a stamp left over from an inner call
        // would show which level it came from.
        genCall(nested, *f.function, call, rangeAt(level, 3, "call.zel"));
        if (level == 10)
            innerCall = nested;
    }
    const std::string outermost = rangeAt(levels, 3, "call.zel").toString();
    size_t leaves = 0;
    for (CodeLeafWalk w(nested); !w.done(); w.next(), ++leaves)
        ASSERT_EQ(w.leaf()->location.toString(), outermost) << w.leaf()->toString();
    // Asks for more than 2500 instructions, which shows that the walk really went through the
    // nested calls and did not pass on a nearly empty rope.
    EXPECT_GT(leaves, 5 * levels);
    // This piece was complete at level 10, yet it must show the range of level 500: the later
    // calls stamp the shared instructions themselves, not copies of them.
    for (CodeLeafWalk w(innerCall); !w.done(); w.next())
        ASSERT_EQ(w.leaf()->location.toString(), outermost) << w.leaf()->toString();
    TestProgram p;
    EXPECT_EQ(p.run(f.program(nested)), outermost + ": Division by zero");
}

TEST(FunctionUser, VoidResultLeavesNothing) {
    MemoryParam frame;
    MemoryLocal locals;
    Variable r(&frame, "p", voidType, varResult, accessNone), a(&frame, "a", intType, varInput, accessNone);
    FunctionUser proc("p", nullptr, voidType, &locals, &frame, declaredAt);
    // Even with an empty body the return has work to do: the argument 5 must be off the stack
    // afterwards, and a void result puts nothing in its place.
    proc.setBody(Code());
    auto call = positional({constant(5, intType)});
    Label* end = new Label;
    Code endItem(end), jump;
    genJump(jump, end, SourceRange());
    TestProgram p;
    ASSERT_EQ(p.run(joinCodes({compileCallOf(proc, *call).code, jump, proc.code(), endItem})), "");
    EXPECT_TRUE(p.stack().empty());
}

TEST(FunctionUser, MethodSignatureLeavesOutThis) {
    MemoryParam frame;
    MemoryLocal locals;
    // The frame holds three variables here, the result, a and this, but the signature checked
    // below lists a alone.
    Variable r(&frame, "m", boolType, varResult, accessNone), a(&frame, "a", intType, varInput, accessNone),
        self(&frame, "this", intType->pointerType(), varThis, accessNone);
    // Of the three flags after the access just the first is set, which the checks below read back
    // as isOverride.
    MethodUser m("m", nullptr, boolType, &locals, &frame, accessProtected, true, false, false, declaredAt);
    EXPECT_EQ(m.type()->parameters().size(), 1u);
    EXPECT_EQ(m.type()->parameters()[0]->name(), "a");
    EXPECT_EQ(m.owner, nullptr);
    EXPECT_EQ(m.access, uint32_t(accessProtected));
    EXPECT_TRUE(m.isOverride);
    EXPECT_FALSE(m.isFinal || m.isAbstract);
    // The two labels need different ids, or a jump to the exit could not be told from one to the
    // entry.
    EXPECT_NE(m.entry()->id, m.exit()->id);
}
