// The code of method calls built from methods as the translator builds them:
// THIS, the entry through the table or direct, an in-out target located
// once below the result, and the result moved down at the end.
#include <gtest/gtest.h>

#include "codegen/Emitters.h"
#include "functions/FunctionUser.h"
#include "model/Memory.h"
#include "model/TypeClass.h"
#include "model/TypeSystem.h"
#include "model/Variable.h"

using namespace KwKesto;

namespace {

// The listing without label ids.
std::string listing(const Code& code) {
    std::string text;
    for (CodeLeafWalk w(code); !w.done(); w.next()) {
        const std::string line = w.leaf()->toString();
        text += line.starts_with("JumpSub Label") ? "JumpSub Label\n" : line + "\n";
    }
    return text;
}

Code constant(int64_t value, const Type& type) {
    Code out;
    return genConstInteger(out, value, type, SourceRange());
}

// METHOD run : INT with one parameter (of the given direction) named a, in
// an interface I and in a class cls implementing it.
class Calls : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initTypeSystem(); }

    explicit Calls(uint64_t direction = varInput)
        : classRun(method(classFrame, direction, &klass)), prototype(method(prototypeFrame, direction, &interface)) {
        interface.complete({prototype.get()}, &statics);
        klass.complete(&attributes, {classRun.get()}, &statics);
    }

    std::unique_ptr<MethodUser> method(MemoryParam& frame, uint64_t direction, Type* self) {
        variables.push_back(std::make_unique<Variable>(&frame, "run", intType, varResult, accessNone));
        variables.push_back(std::make_unique<Variable>(&frame, "a", intType, direction, accessNone));
        variables.push_back(std::make_unique<Variable>(&frame, "this", self->pointerType(), varThis, accessNone));
        return std::make_unique<MethodUser>("run", nullptr, intType, &locals, &frame, accessPublic, false, false,
                                            false, SourceRange());
    }

    MemoryGlobal statics;
    MemoryObject attributes;
    MemoryLocal locals;
    MemoryParam classFrame;
    MemoryParam prototypeFrame;
    std::vector<std::unique_ptr<Variable>> variables;
    TypeInterface interface{"I", {}};
    TypeClass klass{"cls", nullptr, {&interface}, false, false};
    std::unique_ptr<MethodUser> classRun;
    std::unique_ptr<MethodUser> prototype;
};

class InOutCalls : public Calls {
protected:
    InOutCalls() : Calls(varInOut) {}
};

// obj.run(5), then SUPER-style run(5) straight to the entry: the result
// slot, the argument, THIS copied from below them, the transfer, and the
// epilogue dropping THIS, the argument and the object's address.
TEST_F(Calls, ThroughTheTableOrDirect) {
    AParamList call;
    call.addNonformal(constant(5, *intType), intType, Code());
    const std::string offset = std::to_string(klass.layout().methodOffsets.at("run"));
    const std::string epilogue = "SpAdd -1\nSpAdd -1\nCopyTo -1 -2 1\nSpAdd -1\n";
    EXPECT_EQ(listing(klass.compileMethodCall("run", call, SourceRange(), false)),
              "ConstInt 0\nConstInt 5\nCopy -3 1\nDup 1\nLd 1\nConstLint " + offset +
                  "\nAddLint \nLd 1\nJumpSubInd\n" + epilogue);
    EXPECT_EQ(listing(klass.compileMethodCall("run", call, SourceRange(), true)),
              "ConstInt 0\nConstInt 5\nCopy -3 1\nJumpSub Label\n" + epilogue);
}

// itf.run(5): THIS is the object of the reference found below the frame,
// checked for null; the entry comes from the table its field holds.
TEST_F(Calls, ThroughAnInterfaceReference) {
    AParamList call;
    call.addNonformal(constant(5, *intType), intType, Code());
    const std::string offset = std::to_string(interface.methodOffsets().at("run"));
    EXPECT_EQ(listing(interface.compileMethodCall("run", call, SourceRange(), false)),
              "ConstInt 0\nConstInt 5\n"
              "Copy -3 1\nLd 1\nCheckNonNull \nDup 1\nLd 1\nConstLint 2\nAddLint \nLd 1\nSubLint \n"
              "Copy -4 1\nLd 1\nLd 1\nConstLint " +
                  offset + "\nAddLint \nLd 1\nJumpSubInd\nSpAdd -1\nSpAdd -1\nCopyTo -1 -2 1\nSpAdd -1\n");
}

// obj.run(itf.run(obj.run(...))), through the table, directly and through
// the interface in turn: every instruction, the inner calls' and the
// objects' addresses included, ends with the outermost call's range.
TEST_F(Calls, NestedCallsCarryTheOutermostRange) {
    Variable object(&statics, "obj", &klass, 0, accessNone);
    const uint32_t levels = 300;
    Code nested = constant(1, *intType);
    for (uint32_t level = 1; level <= levels; ++level) {
        AParamList call;
        call.addNonformal(nested, intType, Code());
        SourcePosition at;
        at.file = "m.zel";
        at.line = level;
        const SourceRange range(at, at);
        TypeScif& type = level % 3 == 0 ? static_cast<TypeScif&>(interface) : klass;
        nested = joinCode(object.addressCode(), type.compileMethodCall("run", call, range, level % 3 == 1));
    }
    // The outermost object's address comes first and lies outside any call.
    const uint64_t outside = object.addressCode().itemCount();
    uint64_t leaves = 0, outermost = 0;
    for (CodeLeafWalk w(nested); !w.done(); w.next(), ++leaves)
        outermost += w.leaf()->location.valid && w.leaf()->location.begin.line == levels;
    EXPECT_GT(leaves, 8 * levels);
    EXPECT_EQ(outermost, leaves - outside);
}

// obj.run(a := target): the target's address is pushed first; the argument
// is loaded from it and the result stored back through it.
TEST_F(InOutCalls, LocateTheirTargetOnce) {
    Variable target(&statics, "target", intType, 0, accessNone);
    AParamList call;
    call.addFormalInput("a", target.valueCode(SourceRange()), intType, target.addressCode());
    EXPECT_EQ(listing(klass.compileMethodCall("run", call, SourceRange(), true)),
              "ConstLint " + std::to_string(target.offset()) +
                  "\nConstInt 0\nCopy -2 1\nLd 1\nCopy -4 1\nJumpSub Label\nSpAdd -1\nCopy -3 1\nSt 1\n"
                  "CopyTo -1 -3 1\nSpAdd -2\n");
}

} // namespace
