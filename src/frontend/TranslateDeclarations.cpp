// Visit plans of the variable declaration blocks: each declaration places
// its variables in the memory area of the context at once and extends the
// current variable scope chain by one scope; VAR_EXTERNAL declares aliases
// of outer variables. Located declarations declare nothing: the program
// model has no storage for the I, Q and M areas.
#include "base/ExceptionKesto.h"
#include "frontend/Translator.h"
#include "frontend/TranslatorHelpers.h"
#include "model/Messages.h"
#include "model/TypeSystem.h"

namespace KwKesto {

namespace {

using namespace ZelParserAst;
using T = Translator;

// rd_block_var ::= "VAR" rd_block_var_mod access_spec_opt rd_decl_any_list "END_VAR" [335]:
// the enclosing construct has set the access class of its place.
Step varBlock(T&, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 1, -1);
    case -1:
        return T::visit(n, 2, -2);
    case -2:
        return T::visit(n, 3, -3);
    default:
        return T::done();
    }
}

// rd_block_var_mod [343] .. [346]
Step varModifier(T& t, AstNode& n, int32_t) {
    static constexpr uint64_t flags[] = {0, varConstant, 2, 4};
    t.declFlags = flags[n.production - 343];
    return T::done();
}

// access_spec ::= "PUBLIC" [0] | "PROTECTED" [1] | "PRIVATE" [2] | "INTERNAL" [3]
Step accessSpec(T& t, AstNode& n, int32_t) {
    t.declAccess = n.production;
    return T::done();
}

// VAR_INPUT [342], VAR_OUTPUT [347], VAR_IN_OUT [341], VAR_TEMP [348]
Step parameterBlock(T& t, AstNode& n, int32_t at) {
    if (at == atPass0) {
        const uint32_t p = n.production;
        t.declFlags = p == 342   ? uint64_t(varInput)
                       : p == 347 ? uint64_t(varOutput)
                       : p == 341 ? uint64_t(varInOut)
                                  : 0x100;
        t.declAccess = accessNone;
        return T::visit(n, 1, -1);
    }
    return T::done();
}

// rd_block_var_external ::= "VAR_EXTERNAL" ... [336] | "VAR_EXTERNAL" "CONSTANT" ... [337]
Step externalBlock(T& t, AstNode& n, int32_t at) {
    if (at == atPass0) {
        t.declFlags = n.production == 336 ? 0x80 : 0x81;
        return T::visit(n, n.production == 336 ? 1 : 2, -1);
    }
    return T::done();
}

// rd_block_var_external_3 ::= identifier ":" spec [340]: an alias of the
// outer variable of that name, sharing its storage.
Step external(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1:
        return T::visit(n, 2, -2);
    default: {
        t.variableScope =
            declareExternal(t.pool(), t.variableScope, t.outerVariables, T::lowerNameOf(n, 0), t.type, t.declFlags);
        return T::done();
    }
    }
}

void declare(T& t, Type* type, uint64_t flags) {
    t.variableScope = declareVariables(t.variableScope, t.names, t.declMemory, type, flags, t.declAccess, t.pool());
}

// rd_decl_any [349] .. [354]
Step declaration(T& t, AstNode& n, int32_t at) {
    // The children in the order of translation, then the kind of end.
    static constexpr int8_t orders[6][3] = {
        {3, 1, -1}, // "AT" direct_variable ":" spec_init
        {0, 4, 2},  // identifier "AT" direct_variable ":" spec_init
        {1, 0, 3},  // identifier incompl_location ":" spec_init
        {0, 2, -1}, // rd_identifier_list ":" spec_init
        {0, -1, -1},
        {0, -1, -1},
    };
    const uint32_t p = n.production;
    const int8_t* order = orders[p - 349];
    const int32_t step = -at;
    if (step >= 0 && step < 3 && order[step] >= 0)
        return T::visit(n, static_cast<size_t>(order[step]), static_cast<int16_t>(-(step + 1)));
    if (p == 352)
        declare(t, t.type, t.declFlags);
    else if (p == 353 || p == 354)
        declare(t, boolType, t.declFlags | (p == 353 ? varRisingEdge : varFallingEdge));
    return T::done();
}

// rd_identifier_list ::= rd_identifier_list_2 [357]
Step identifierList(T& t, AstNode& n, int32_t at) {
    if (at == atPass0) {
        t.names.clear();
        return T::visit(n, 0, -1);
    }
    return T::done();
}

// rd_identifier_list_2 ::= identifier [358] | rd_identifier_list_2 "," identifier [359]
void identifierListItem(T& t, AstNode& n, size_t item) {
    t.names.push_back(T::lowerNameOf(n, item));
}

constexpr PlanRow rows[] = {
    {335, nt_rd_block_var, varBlock},
    {343, nt_rd_block_var_mod, varModifier},
    {344, nt_rd_block_var_mod, varModifier},
    {345, nt_rd_block_var_mod, varModifier},
    {346, nt_rd_block_var_mod, varModifier},
    {0, nt_access_spec, accessSpec},
    {1, nt_access_spec, accessSpec},
    {2, nt_access_spec, accessSpec},
    {3, nt_access_spec, accessSpec},
    // access_spec_opt ::= (empty) [4]: the place's default stays.
    {4, nt_access_spec_opt, nothing},
    {5, nt_access_spec_opt, passOn},
    {342, nt_rd_block_var_input, parameterBlock},
    {347, nt_rd_block_var_output, parameterBlock},
    {341, nt_rd_block_var_in_out, parameterBlock},
    {348, nt_rd_block_var_temp, parameterBlock},
    {336, nt_rd_block_var_external, externalBlock},
    {337, nt_rd_block_var_external, externalBlock},
    {338, nt_rd_block_var_external_2, nothing},
    {339, nt_rd_block_var_external_2, visitInOrder<0, 1>},
    {340, nt_rd_block_var_external_3, external},
    {355, nt_rd_decl_any_list, nothing},
    {356, nt_rd_decl_any_list, visitInOrder<0, 1>},
    {349, nt_rd_decl_any, declaration},
    {350, nt_rd_decl_any, declaration},
    {351, nt_rd_decl_any, declaration},
    {352, nt_rd_decl_any, declaration},
    {353, nt_rd_decl_any, declaration},
    {354, nt_rd_decl_any, declaration},
    {357, nt_rd_identifier_list, identifierList},
    {358, nt_rd_identifier_list_2, eachListItem<identifierListItem>},
    {359, nt_rd_identifier_list_2, eachListItem<identifierListItem>},
    {252, nt_incompl_location, nothing},
    {253, nt_incompl_location, nothing},
    {254, nt_incompl_location, nothing},
};

} // namespace

std::span<const PlanRow> declarationPlans() {
    return rows;
}

} // namespace KwKesto
