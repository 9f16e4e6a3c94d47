// Visit plans of calls: functions by name, methods through an object or
// SUPER, and their arguments. Each call collects its arguments in a new
// argument list on the call stack (nested calls push their own), asks the
// callee for the result type and then for the code of the whole call. A
// CONSTANT variable never reaches the callee as an address, so nothing the
// callee stores can land in it.
#include "base/ExceptionKesto.h"
#include "codegen/Emitters.h"
#include "frontend/ClassSupport.h"
#include "frontend/Messages.h"
#include "frontend/Translator.h"
#include "frontend/TranslatorHelpers.h"
#include "functions/FunctionNative.h"
#include "functions/FunctionUser.h"
#include "model/Memory.h"
#include "model/TypeClass.h"

namespace KwKesto {

namespace {

using namespace ZelParserAst;
using T = Translator;

// A new argument list, the current one until the call's arguments are done.
void callBegin(T& t) {
    t.calls.push_back(CallSite{t.pool().add(new AParamList()), {}});
}

CallSite callEnd(T& t) {
    CallSite site = std::move(t.calls.back());
    t.calls.pop_back();
    return site;
}

// The parameter frame of a callee that has one (user functions, methods,
// natives): the result, then the parameters in order.
const std::vector<Variable*>* frameOf(Function& callee) {
    if (auto* user = dynamic_cast<FunctionUser*>(&callee))
        return &user->frame()->variables();
    if (auto* native = dynamic_cast<FunctionNative*>(&callee))
        return &native->frame()->variables();
    return nullptr;
}

// A constant variable handed to an in-out parameter is refused; given to
// anything else, the callee only reads it.
void checkConstantArguments(Function& callee, const CallSite& site) {
    const std::vector<Variable*>* frame = frameOf(callee);
    if (!frame)
        return;
    for (const ConstantArgument& argument : site.constants) {
        const Variable* parameter = nullptr;
        for (size_t i = 1; i < frame->size() && !parameter; ++i)
            if (argument.formal.empty() ? i == argument.position + 1 : (*frame)[i]->name() == argument.formal)
                parameter = (*frame)[i];
        if (parameter && (parameter->flags() & varDirection) == varInOut)
            semanticAssert(false, msgConstantInOut, argument.variable->name().c_str(), parameter->name().c_str());
    }
}

// The result of a call: its code, the result type, no address.
void callResult(T& t, Type* result, const Code& code) {
    t.value = ValueResult{result, code, Code()};
}

// function_call ::= function_name "(" function_call_2 ")" [185]
Step functionCall(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_function_call>(n);
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1:
        node.function = lookupOrFail(t.functionScope, T::lowerNameOf(*n.children[0], 0));
        callBegin(t);
        return T::visit(n, 2, -2);
    default: {
        CallSite site = callEnd(t);
        Type* result = node.function->resultType(*site.list);
        checkConstantArguments(*node.function, site);
        Code code;
        // An earlier method of the class, named plainly in a method's body,
        // is called on the current object.
        if (auto* method = dynamic_cast<MethodUser*>(node.function)) {
            semanticAssert(t.methodClass != nullptr, msgThisOutsideMethod);
            code = joinCode(thisAddressCode(),
                            t.methodClass->asScif()->compileMethodCall(method->name, *site.list, T::rangeOf(n), false));
        } else {
            genCall(code, *node.function, *site.list, T::rangeOf(n));
        }
        callResult(t, result, code);
        return T::done();
    }
    }
}

// method_call_dynamic ::= expression_lhs "." identifier "(" function_call_2 ")" [300]:
// the name, the object, then the arguments; the call consumes the object's
// address, which the code pushes first.
Step dynamicMethodCall(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_method_call_dynamic>(n);
    switch (at) {
    case atPass0:
        return T::visit(n, 2, -1);
    case -1:
        return T::visit(n, 0, -2);
    case -2:
        node.type = t.value.type->asScif();
        node.method = node.type->methodOrFail(T::lowerNameOf(n, 2));
        checkMethodAccess(*node.method, t.accessContext);
        t.operands.push_back(std::move(t.value));
        callBegin(t);
        return T::visit(n, 4, -3);
    default: {
        CallSite site = callEnd(t);
        ValueResult object = t.operandPop();
        Type* result = node.method->resultType(*site.list);
        semanticAssert(!object.address.empty(), msgInvalidLocation);
        checkConstantArguments(*node.method, site);
        Code call = node.type->compileMethodCall(T::lowerNameOf(n, 2), *site.list, T::rangeOf(n), false);
        callResult(t, result, joinCode(object.address, call));
        return T::done();
    }
    }
}

// method_call_static ::= "SUPER" "." identifier "(" function_call_2 ")" [301]:
// the base class's method, called directly on the current object.
Step superMethodCall(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_method_call_static>(n);
    switch (at) {
    case atPass0:
        return T::visit(n, 2, -1);
    case -1:
        semanticAssert(t.methodClass != nullptr, msgSuperOutsideMethod);
        node.type = t.methodClass->asClass()->base();
        semanticAssert(node.type != nullptr, msgSuperWithoutBase);
        node.method = node.type->methodOrFail(T::lowerNameOf(n, 2));
        checkMethodAccess(*node.method, t.accessContext);
        callBegin(t);
        return T::visit(n, 4, -2);
    default: {
        CallSite site = callEnd(t);
        Type* result = node.method->resultType(*site.list);
        checkConstantArguments(*node.method, site);
        Code call = node.type->compileMethodCall(T::lowerNameOf(n, 2), *site.list, T::rangeOf(n), true);
        callResult(t, result, joinCode(thisAddressCode(), call));
        return T::done();
    }
    }
}

// An input argument of the innermost call, positional without a name. A
// constant goes without its address and is noted for the in-out check.
void addInput(T& t, const std::string& formal) {
    CallSite& site = t.calls.back();
    ValueResult& argument = t.value;
    const Code address = argument.constant ? Code() : argument.address;
    if (formal.empty())
        site.list->addNonformal(argument.code, argument.type, address);
    else
        site.list->addFormalInput(formal, argument.code, argument.type, address);
    if (argument.constant)
        site.constants.push_back(
            ConstantArgument{formal.empty() ? site.list->nonformalCount() - 1 : 0, formal, argument.constant});
}

// param_assignment ::= expression [330] | identifier ":=" expression [331]
//                    | identifier "=>" expression_lhs [332]
Step argument(T& t, AstNode& n, int32_t at) {
    const uint32_t p = n.production;
    switch (at) {
    case atPass0:
        return T::visit(n, 0, p == 330 ? -2 : -1);
    case -1:
        return T::visit(n, 2, -3);
    case -2:
        addInput(t, std::string());
        return T::done();
    default: {
        const std::string formal = T::lowerNameOf(n, 0);
        if (p == 331) {
            addInput(t, formal);
            return T::done();
        }
        semanticAssert(!t.value.address.empty(), msgInvalidLocation);
        if (t.value.constant)
            semanticAssert(false, msgConstantWrite, t.value.constant->name().c_str());
        t.calls.back().list->addFormalOutput(formal, t.value.type, t.value.address);
        return T::done();
    }
    }
}

constexpr PlanRow rows[] = {
    {185, nt_function_call, functionCall},
    {199, nt_function_name, passOn},
    {186, nt_function_call_2, nothing},
    {187, nt_function_call_2, passOn},
    {188, nt_function_call_3, passOn},
    {189, nt_function_call_3, visitInOrder<0, 2>},
    {330, nt_param_assignment, argument},
    {331, nt_param_assignment, argument},
    {332, nt_param_assignment, argument},
    {298, nt_method_call, passOn},
    {299, nt_method_call, passOn},
    {300, nt_method_call_dynamic, dynamicMethodCall},
    {301, nt_method_call_static, superMethodCall},
};

} // namespace

std::span<const PlanRow> callPlans() {
    return rows;
}

} // namespace KwKesto
