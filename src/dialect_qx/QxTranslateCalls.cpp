// Visit plans of the dialect's calls: functions by name, methods through an
// object or SUPER, and their arguments. Each call collects its arguments in
// a new argument list on the call stack (nested calls push their own), then
// asks the callee for the result type and the code of the whole call.
#include "base/ExceptionKesto.h"
#include "dialect_qx/ZelQxTranslator.h"
#include "frontend/Messages.h"
#include "frontend/TranslatorHelpers.h"
#include "functions/FunctionUser.h"
#include "model/Namespace.h"
#include "model/TypeClass.h"

namespace KwKesto {

namespace {

using namespace ZelQxParserAst;
using T = ZelQxTranslator;

CallSite callEnd(T& t) {
    CallSite site = std::move(t.calls.back());
    t.calls.pop_back();
    return site;
}

template <class P>
P* plainAs(uintptr_t plain) {
    return reinterpret_cast<P*>(plain);
}

// function_call ::= function_name "(" function_call_2 ")" [168]: the
// function (plains[0]) resolved in the function scope alone.
Step functionCall(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_function_call>(n);
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1:
        node.plains[0] = reinterpret_cast<uintptr_t>(lookupOrFail(t.expr.functions, toLowerCopy(t.name)));
        t.calls.push_back(newCallSite(t.pool()));
        return T::visit(n, 2, -2);
    default: {
        CallSite site = callEnd(t);
        t.value = functionCallValue(*plainAs<Function>(node.plains[0]), site, t.expr.currentClass, T::rangeOf(n));
        return T::done();
    }
    }
}

// method_call_dynamic ::= expression_lhs "." identifier "(" function_call_2 ")" [276]:
// the name, the object (kept on the operand stack), the method (plains[0]
// its type, plains[1] the method), then the arguments.
Step dynamicMethodCall(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_method_call_dynamic>(n);
    switch (at) {
    case atPass0:
        return T::visit(n, 2, -1);
    case -1:
        return T::visit(n, 0, -2);
    case -2: {
        TypeScif* type = t.value.type->asScif();
        node.plains[0] = reinterpret_cast<uintptr_t>(type);
        node.plains[1] = reinterpret_cast<uintptr_t>(type->methodOrFail(T::lowerNameOf(n, 2)));
        t.operands.push_back(std::move(t.value));
        t.calls.push_back(newCallSite(t.pool()));
        return T::visit(n, 4, -3);
    }
    default: {
        CallSite site = callEnd(t);
        ValueResult object = t.operandPop();
        t.value = methodCallValue(*plainAs<TypeScif>(node.plains[0]), *plainAs<MethodUser>(node.plains[1]),
                                  T::lowerNameOf(n, 2), site, &object, T::rangeOf(n));
        return T::done();
    }
    }
}

// method_call_static ::= "SUPER" "." identifier "(" function_call_2 ")" [277]:
// the base class's method, called directly on the current object.
Step superMethodCall(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_method_call_static>(n);
    switch (at) {
    case atPass0:
        return T::visit(n, 2, -1);
    case -1: {
        semanticAssert(t.expr.currentClass != nullptr, msgSuperOutsideMethod);
        TypeClass* base = t.expr.currentClass->asClass()->base();
        semanticAssert(base != nullptr, msgSuperWithoutBase);
        node.plains[0] = reinterpret_cast<uintptr_t>(base);
        node.plains[1] = reinterpret_cast<uintptr_t>(base->methodOrFail(T::lowerNameOf(n, 2)));
        t.calls.push_back(newCallSite(t.pool()));
        return T::visit(n, 4, -2);
    }
    default: {
        CallSite site = callEnd(t);
        t.value = methodCallValue(*plainAs<TypeClass>(node.plains[0]), *plainAs<MethodUser>(node.plains[1]),
                                  T::lowerNameOf(n, 2), site, nullptr, T::rangeOf(n));
        return T::done();
    }
    }
}

// param_assignment ::= expression [306] | identifier ":=" expression [307]
//                    | identifier "=>" expression_lhs [308]: each adds one
// argument to the innermost call's list.
Step argument(T& t, AstNode& n, int32_t at) {
    return argumentPlan(t, n, at, 306, 307);
}

constexpr QxPlanRow rows[] = {
    {168, nt_function_call, functionCall},
    {182, nt_function_name, qxPassOn},
    {169, nt_function_call_2, qxNothing},
    {170, nt_function_call_2, qxPassOn},
    {171, nt_function_call_3, qxPassOn},
    {172, nt_function_call_3, visitInOrder<0, 2, T>},
    {306, nt_param_assignment, argument},
    {307, nt_param_assignment, argument},
    {308, nt_param_assignment, argument},
    {274, nt_method_call, qxPassOn},
    {275, nt_method_call, qxPassOn},
    {276, nt_method_call_dynamic, dynamicMethodCall},
    {277, nt_method_call_static, superMethodCall},
};

} // namespace

std::span<const QxPlanRow> qxCallPlans() {
    return rows;
}

} // namespace KwKesto
