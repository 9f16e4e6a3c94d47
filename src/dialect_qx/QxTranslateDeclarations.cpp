// Visit plans of the variable blocks: the enclosing construct sets the
// block context (memory, default access, type scope, flags, the scope of
// VAR_EXTERNAL); each declaration places its variables in the memory at
// once and extends the current variable scope chain by one scope, so a
// later declaration of a name shadows an earlier one. VAR_EXTERNAL declares
// aliases of outer variables. Located declarations are refused: the program
// model has no storage for the I, Q and M areas.
#include <string>

#include "base/ExceptionKesto.h"
#include "dialect_qx/ZelQxTranslator.h"
#include "frontend/ConstantEvaluation.h"
#include "frontend/TranslatorHelpers.h"
#include "model/Messages.h"
#include "model/TypeSystem.h"

namespace KwKesto {

namespace {

using namespace ZelQxParserAst;
using T = ZelQxTranslator;

// rd_block_var ::= "VAR" rd_block_var_mod access_spec_opt rd_decl_any_list "END_VAR" [311]:
// the modifier's flags, the specifier's access when there is one.
Step varBlock(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        t.word = -1;
        return T::visit(n, 1, -1);
    case -1:
        t.block.flags = static_cast<uint64_t>(t.word);
        t.word = -1;
        return T::visit(n, 2, -2);
    case -2:
        if (t.word >= 0)
            t.block.access = static_cast<uint32_t>(t.word);
        return T::visit(n, 3, -3);
    default:
        return T::done();
    }
}

// rd_block_var_mod ::= (empty) [319] | "CONSTANT" [320] | "RETAIN" [321] | "NON_RETAIN" [322]
Step varModifier(T& t, AstNode& n, int32_t) {
    static constexpr int64_t flags[] = {0, varConstant, 2, 4};
    t.word = flags[n.production - 319];
    return T::done();
}

// access_spec ::= "PUBLIC" [0] | "PROTECTED" [1] | "PRIVATE" [2] | "INTERNAL" [3]
Step accessSpec(T& t, AstNode& n, int32_t) {
    t.word = n.production;
    return T::done();
}

// VAR_INPUT [318], VAR_OUTPUT [323], VAR_IN_OUT [317], VAR_TEMP [324]: the
// enclosing construct has set the whole context.
// rd_block_var_external ::= "VAR_EXTERNAL" ... [312] | "VAR_EXTERNAL" "CONSTANT" ... [313]
Step externalBlock(T& t, AstNode& n, int32_t at) {
    if (at == atPass0) {
        t.block.flags = n.production == 312 ? 0x80 : 0x81;
        t.block.access = accessNone;
        return T::visit(n, n.production == 312 ? 1 : 2, -1);
    }
    return T::done();
}

// rd_block_var_external_3 ::= identifier ":" spec [316]: an alias of the
// outer variable of that name, sharing its storage.
Step external(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1:
        return T::visit(n, 2, -2);
    default: {
        const std::string name = T::lowerNameOf(n, 0);
        t.currentVariableScope =
            declareExternal(t.pool(), t.currentVariableScope, t.block.externals, name, t.type, t.block.flags);
        return T::done();
    }
    }
}

// The names of the last identifier list, kept while its type is translated.
void declare(T& t, Type* type, uint64_t flags) {
    t.currentVariableScope = qxDeclareVariables(t.currentVariableScope, t.keptNames.back(), t.block.memory, type,
                                                flags, t.block.access, t.parser);
}

// A located declaration, its location translated last: refused, as the
// variable it asks for has no storage. The name is the one written, or
// the location.
void locatedRefuse(T& t, AstNode& n) {
    std::string name = n.production == 326 ? T::lowerNameOf(n, 0) : t.location;
    semanticAssert(0, msgVariableUnbound, name.c_str());
}

// rd_decl_any [325] .. [330]
Step declaration(T& t, AstNode& n, int32_t at) {
    // The children in the order of translation.
    static constexpr int8_t orders[6][3] = {
        {3, 1, -1}, // "AT" direct_variable ":" spec_init
        {0, 4, 2},  // identifier "AT" direct_variable ":" spec_init
        {1, 0, 3},  // identifier incompl_location ":" spec_init
        {0, 2, -1}, // rd_identifier_list ":" spec_init
        {0, -1, -1},
        {0, -1, -1},
    };
    const uint32_t p = n.production;
    const int8_t* order = orders[p - 325];
    const int32_t step = -at;
    // The names are kept from the list's visit to the end of the type's.
    if (step == 1 && p >= 328)
        t.keptNames.push_back(std::move(t.names));
    if (step >= 0 && step < 3 && order[step] >= 0)
        return T::visit(n, static_cast<size_t>(order[step]), static_cast<int16_t>(-(step + 1)));
    if (p == 328)
        declare(t, t.type, t.block.flags);
    else if (p == 329 || p == 330)
        declare(t, boolType, t.block.flags | (p == 329 ? varRisingEdge : varFallingEdge));
    else if (p == 325 || p == 326)
        locatedRefuse(t, n);
    if (p >= 328)
        t.keptNames.pop_back();
    return T::done();
}

// rd_identifier_list ::= rd_identifier_list_2 [333]
Step identifierList(T& t, AstNode& n, int32_t at) {
    if (at == atPass0) {
        t.names.clear();
        return T::visit(n, 0, -1);
    }
    return T::done();
}

// rd_identifier_list_2 ::= identifier [334] | rd_identifier_list_2 "," identifier [335]
void identifierListItem(T& t, AstNode& n, size_t item) {
    t.names.push_back(T::lowerNameOf(n, item));
}

// direct_variable ::= "%" location_prefix size_prefix direct_variable_2 [107]:
// the size, the area, then the address parts in source order.
Step directVariable(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 2, -1);
    case -1:
        return T::visit(n, 1, -2);
    case -2: {
        const std::string area = qxToLowerCopy(t.area), size = qxToLowerCopy(t.size);
        t.location = "%" + t.area + t.size;
        t.directVariable = t.pool().add(new Variable(static_cast<uint8_t>(area[0]),
                                                     static_cast<uint8_t>(size.empty() ? 0 : size[0]), 0,
                                                     t.block.access));
        return T::visit(n, 3, -3);
    }
    default:
        return T::done();
    }
}

// direct_variable_2 ::= integer [108] | direct_variable_2 "." integer [109]
void addressPart(T& t, AstNode&, size_t item) {
    const int32_t part = evalConstDint(t.value.code, *t.value.type);
    t.directVariable->addAddressPart(static_cast<uint32_t>(part));
    if (item != 0)
        t.location += '.';
    t.location += std::to_string(part);
}

// location_prefix ::= "I" [266] | "Q" [267] | "M" [268]
Step locationPrefix(T& t, AstNode& n, int32_t) {
    t.area = T::token(n, 0).text;
    return T::done();
}

// size_prefix ::= (empty) [350] | "X" [351] | "B" [352] | "W" [353] | "D" [354] | "L" [355]
Step sizePrefix(T& t, AstNode& n, int32_t) {
    t.size = n.children.empty() ? std::string() : T::token(n, 0).text;
    return T::done();
}

// gdecl ::= rd_block_var [183] | function_declaration [184] | data_type_declaration [185]
//         | classdecl [186] | interfacedecl [187] | nsdecl [188]: a program-level
// VAR block allocates in the declaration context's memory, internal unless
// it says otherwise.
Step gdecl(T& t, AstNode& n, int32_t at) {
    if (at != atPass0)
        return T::done();
    t.block = QxBlockContext{accessInternal, t.decl.variableMemory, t.currentTypeScope, 0, nullptr};
    return T::visit(n, 0, -1);
}

constexpr QxPlanRow rows[] = {
    {183, nt_gdecl, gdecl},
    {184, nt_gdecl, gdecl},
    {185, nt_gdecl, gdecl},
    {186, nt_gdecl, gdecl},
    {187, nt_gdecl, gdecl},
    {188, nt_gdecl, gdecl},
    {311, nt_rd_block_var, varBlock},
    {319, nt_rd_block_var_mod, varModifier},
    {320, nt_rd_block_var_mod, varModifier},
    {321, nt_rd_block_var_mod, varModifier},
    {322, nt_rd_block_var_mod, varModifier},
    {0, nt_access_spec, accessSpec},
    {1, nt_access_spec, accessSpec},
    {2, nt_access_spec, accessSpec},
    {3, nt_access_spec, accessSpec},
    // access_spec_opt ::= (empty) [4]: the construct's default stays.
    {4, nt_access_spec_opt, qxNothing},
    {5, nt_access_spec_opt, qxPassOn},
    {318, nt_rd_block_var_input, qxPassOnSecond},
    {323, nt_rd_block_var_output, qxPassOnSecond},
    {317, nt_rd_block_var_in_out, qxPassOnSecond},
    {324, nt_rd_block_var_temp, qxPassOnSecond},
    {312, nt_rd_block_var_external, externalBlock},
    {313, nt_rd_block_var_external, externalBlock},
    {314, nt_rd_block_var_external_2, qxNothing},
    {315, nt_rd_block_var_external_2, qxVisitInOrder<0, 1>},
    {316, nt_rd_block_var_external_3, external},
    {331, nt_rd_decl_any_list, qxNothing},
    {332, nt_rd_decl_any_list, qxVisitInOrder<0, 1>},
    {325, nt_rd_decl_any, declaration},
    {326, nt_rd_decl_any, declaration},
    {327, nt_rd_decl_any, declaration},
    {328, nt_rd_decl_any, declaration},
    {329, nt_rd_decl_any, declaration},
    {330, nt_rd_decl_any, declaration},
    {333, nt_rd_identifier_list, identifierList},
    {334, nt_rd_identifier_list_2, eachListItem<identifierListItem, T>},
    {335, nt_rd_identifier_list_2, eachListItem<identifierListItem, T>},
    {107, nt_direct_variable, directVariable},
    {108, nt_direct_variable_2, eachListItem<addressPart, T>},
    {109, nt_direct_variable_2, eachListItem<addressPart, T>},
    {266, nt_location_prefix, locationPrefix},
    {267, nt_location_prefix, locationPrefix},
    {268, nt_location_prefix, locationPrefix},
    {350, nt_size_prefix, sizePrefix},
    {351, nt_size_prefix, sizePrefix},
    {352, nt_size_prefix, sizePrefix},
    {353, nt_size_prefix, sizePrefix},
    {354, nt_size_prefix, sizePrefix},
    {355, nt_size_prefix, sizePrefix},
    {230, nt_incompl_location, qxNothing},
    {231, nt_incompl_location, qxNothing},
    {232, nt_incompl_location, qxNothing},
};

} // namespace

std::span<const QxPlanRow> qxDeclarationPlans() {
    return rows;
}

} // namespace KwKesto
