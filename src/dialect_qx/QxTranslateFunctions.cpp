// Visit plans of FUNCTION declarations and of what functions share with
// methods: result type, parameter and variable blocks. A function sees the
// functions declared before it, not itself; the code after it sees it. Its
// variable scope chain starts at its result variable, so the program's
// variables reach it only through VAR_EXTERNAL.
#include "codegen/Emitters.h"
#include "dialect_qx/ZelQxTranslator.h"
#include "functions/FunctionUser.h"
#include "model/TypeSystem.h"

namespace KwKesto {

namespace {

using namespace ZelQxParserAst;
using T = ZelQxTranslator;

// function_declaration ::= "FUNCTION" identifier typereturn function_declaration_2
//                          function_body "END_FUNCTION" [173]
Step function(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        t.frames.emplace_back();
        t.frames.back().outerVariables = t.currentVariableScope;
        t.frames.back().outerFunctions = t.currentFunctionScope;
        t.frames.back().types = t.currentTypeScope;
        return T::visit(n, 1, -1);
    case -1:
        t.block.types = t.frames.back().types;
        return T::visit(n, 2, -2);
    case -2:
        frameBegin(t, T::lowerNameOf(n, 1), t.type);
        t.frames.back().exit = t.newLabel();
        return T::visit(n, 3, -3);
    case -3: {
        QxFrame& frame = t.frames.back();
        frame.function = t.pool().add(new FunctionUser(frame.name, t.currentVariableScope, frame.result, frame.locals,
                                                       frame.params, T::rangeOf(n)));
        frame.declared = t.pool().add(newFunctionScope(frame.outerFunctions, frame.name, frame.function));
        // The body sees the functions before this one, not this one.
        t.stmt = QxStatementContext{t.decl.accessContext, frame.exit,  t.decl.currentClass,
                                    frame.outerFunctions,  frame.types, t.currentVariableScope};
        t.statementCode = Code();
        return T::visit(n, 4, -4);
    }
    default: {
        QxFrame& frame = t.frames.back();
        frameEnd(t, *frame.function, T::rangeOf(n));
        t.currentVariableScope = frame.outerVariables;
        t.currentFunctionScope = frame.declared;
        t.frames.pop_back();
        return T::done();
    }
    }
}

// typereturn ::= (empty) [410] | ":" non_generic_type_name [411]: the type
// named in the block's type scope, which the declaration set.
Step returnType(T& t, AstNode& n, int32_t at) {
    if (n.production == 410) {
        t.type = voidType;
        return T::done();
    }
    return at == atPass0 ? T::visit(n, 1, -1) : T::done();
}

// function_declaration_3 [176] .. [181], and a method prototype's
// methodproto_2 [284] .. [286]: parameters in the frame, VAR and VAR_TEMP
// in the locals (VAR private unless it says otherwise), VAR_EXTERNAL as
// aliases of the variables outside.
Step declarationBlock(T& t, AstNode& n, int32_t at) {
    if (at != atPass0)
        return T::done();
    const QxFrame& frame = t.frames.back();
    const uint32_t p = n.production >= 284 ? n.production - 284 + 176 : n.production;
    static constexpr uint64_t flags[] = {varInput, varOutput, varInOut, 0, 0x80, 0x100};
    t.block = QxBlockContext{p == 179 ? uint32_t(accessPrivate) : uint32_t(accessNone),
                             p <= 178 ? static_cast<Memory*>(frame.params)
                             : p == 180 ? nullptr
                                        : static_cast<Memory*>(frame.locals),
                             frame.types, flags[p - 176], frame.outerVariables};
    return T::visit(n, 0, -1);
}

constexpr QxPlanRow rows[] = {
    {173, nt_function_declaration, function},
    {410, nt_typereturn, returnType},
    {411, nt_typereturn, returnType},
    {174, nt_function_declaration_2, qxNothing},
    {175, nt_function_declaration_2, qxVisitInOrder<0, 1>},
    {176, nt_function_declaration_3, declarationBlock},
    {177, nt_function_declaration_3, declarationBlock},
    {178, nt_function_declaration_3, declarationBlock},
    {179, nt_function_declaration_3, declarationBlock},
    {180, nt_function_declaration_3, declarationBlock},
    {181, nt_function_declaration_3, declarationBlock},
    {282, nt_methodproto_1, qxNothing},
    {283, nt_methodproto_1, qxVisitInOrder<0, 1>},
    {284, nt_methodproto_2, declarationBlock},
    {285, nt_methodproto_2, declarationBlock},
    {286, nt_methodproto_2, declarationBlock},
    {167, nt_function_body, qxPassOn},
    {273, nt_method_body, qxPassOn},
};

} // namespace

void frameBegin(ZelQxTranslator& t, const std::string& name, Type* result) {
    QxFrame& frame = t.frames.back();
    frame.name = name;
    frame.result = result;
    frame.params = t.pool().add(new MemoryParam());
    frame.locals = t.pool().add(new MemoryLocal());
    frame.resultScope = t.parser.newScopedVariable(name, frame.params, result);
    t.currentVariableScope = frame.resultScope;
}

void frameEnd(ZelQxTranslator& t, FunctionUser& function, const SourceRange& range) {
    QxFrame& frame = t.frames.back();
    function.setBody(subprogramBody(*frame.locals, t.statementCode, frame.exit, range));
    t.functionCode = joinCode(t.functionCode, function.code());
    t.statementCode = Code();
}

std::span<const QxPlanRow> qxFunctionPlans() {
    return rows;
}

} // namespace KwKesto
