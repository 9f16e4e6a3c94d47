// Visit plans of FUNCTION declarations and of what functions share with
// methods: return type, parameter and variable blocks, body. A function
// sees what was declared before it, not itself; the code after it sees it.
#include "codegen/Emitters.h"
#include "frontend/Translator.h"
#include "frontend/TranslatorHelpers.h"
#include "functions/FunctionUser.h"
#include "model/TypeSystem.h"

namespace KwKesto {

Code subprogramBody(MemoryLocal& locals, const Code& statements, Label* exit, const SourceRange& declared) {
    Code reserve;
    genSpAdd(reserve, wordsOperand(locals.size()), SourceRange());
    return joinCodes({reserve, locals.initCode(), statements, placedLabel(exit, declared)});
}

namespace {

using namespace ZelParserAst;
using T = Translator;

// function_declaration ::= "FUNCTION" identifier typereturn function_declaration_2
//                          function_body "END_FUNCTION" [190]
Step function(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_function_declaration>(n);
    switch (at) {
    case atPass0:
        return T::visit(n, 1, -1);
    case -1:
        node.labels = t.pool().add(new Scope<Label>());
        node.outer = t.contextSave();
        t.labelScope = node.labels;
        return T::visit(n, 4, -2, atPass0);
    case -2:
        t.labelScope = node.outer.labelScope;
        return T::done();
    case atPass1:
        node.outer = t.contextSave();
        t.lookupTypes = t.typeScope;
        return T::visit(n, 2, -3);
    case -3: {
        node.result = t.type;
        node.frame = t.pool().add(new MemoryParam());
        node.locals = t.pool().add(new MemoryLocal());
        node.exitLabel = t.newLabel();
        t.variableScope = newScopedVariable(t.parser, T::lowerNameOf(n, 1), node.frame, node.result);
        t.frameMemory = node.frame;
        t.localMemory = node.locals;
        t.lookupTypes = node.outer.typeScope;
        t.outerVariables = node.outer.variableScope;
        return T::visit(n, 3, -4);
    }
    case -4: {
        const std::string name = T::lowerNameOf(n, 1);
        node.function = t.pool().add(
            new FunctionUser(name, t.variableScope, node.result, node.locals, node.frame, T::rangeOf(n)));
        node.declared = t.pool().add(newFunctionScope(node.outer.functionScope, name, node.function));
        // The body sees the functions before this one, not this one.
        t.functionScope = node.outer.functionScope;
        t.typeScope = node.outer.typeScope;
        t.returnTarget = node.exitLabel;
        t.caseWords = 0;
        t.methodClass = nullptr;
        t.labelScope = node.labels;
        return T::visit(n, 4, -5, atPass1);
    }
    default:
        node.function->setBody(subprogramBody(*node.locals, t.statementCode, node.exitLabel, T::rangeOf(n)));
        t.functionCode = joinCode(t.functionCode, node.function->code());
        t.contextRestore(node.outer);
        t.functionScope = node.declared;
        return T::done();
    }
}

// typereturn ::= (empty) [441] | ":" non_generic_type_name [442]: the type
// named in the lookup scope the declaration set.
Step returnType(T& t, AstNode& n, int32_t at) {
    if (n.production == 441) {
        t.type = voidType;
        return T::done();
    }
    return at == atPass0 ? T::visit(n, 1, -1) : T::done();
}

// function_declaration_3 [193] .. [198]: parameters in the frame, VAR and
// VAR_TEMP in the locals (VAR private unless it says otherwise),
// VAR_EXTERNAL as aliases of the outer variables.
Step declarationBlock(T& t, AstNode& n, int32_t at) {
    if (at != atPass0)
        return T::done();
    const uint32_t p = n.production;
    if (p <= 195)
        t.declMemory = t.frameMemory;
    else if (p != 197)
        t.declMemory = t.localMemory;
    if (p == 196)
        t.declAccess = accessPrivate;
    return T::visit(n, 0, -1);
}

constexpr PlanRow rows[] = {
    {190, nt_function_declaration, function},
    {441, nt_typereturn, returnType},
    {442, nt_typereturn, returnType},
    {191, nt_function_declaration_2, nothing},
    {192, nt_function_declaration_2, visitInOrder<0, 1>},
    {193, nt_function_declaration_3, declarationBlock},
    {194, nt_function_declaration_3, declarationBlock},
    {195, nt_function_declaration_3, declarationBlock},
    {196, nt_function_declaration_3, declarationBlock},
    {197, nt_function_declaration_3, declarationBlock},
    {198, nt_function_declaration_3, declarationBlock},
    // function_body ::= statement_list [184]: labels in pass 0, code in pass 1.
    {184, nt_function_body, passOnEachPass},
};

} // namespace

std::span<const PlanRow> functionPlans() {
    return rows;
}

} // namespace KwKesto
