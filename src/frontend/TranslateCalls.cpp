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
    t.calls.push_back(newCallSite(t.pool()));
}

CallSite callEnd(T& t) {
    CallSite site = std::move(t.calls.back());
    t.calls.pop_back();
    return site;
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
        t.value = functionCallValue(*node.function, site, t.methodClass, T::rangeOf(n));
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
        t.value = methodCallValue(*node.type, *node.method, T::lowerNameOf(n, 2), site, &object, T::rangeOf(n));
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
        t.value = methodCallValue(*node.type, *node.method, T::lowerNameOf(n, 2), site, nullptr, T::rangeOf(n));
        return T::done();
    }
    }
}

// param_assignment ::= expression [330] | identifier ":=" expression [331]
//                    | identifier "=>" expression_lhs [332]
Step argument(T& t, AstNode& n, int32_t at) {
    return argumentPlan(t, n, at, 330, 331);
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
