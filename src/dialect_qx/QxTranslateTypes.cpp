// Visit plans of type names, type descriptions, TYPE declarations and
// initial values. Type descriptions leave their Type in the type slot;
// initial values leave code that pushes one value of the target type in
// the value slot. Names resolve in the block's type scope (t.block.types),
// initial values and bounds in the expression context made from it.
#include <algorithm>
#include <cstdint>

#include "base/ExceptionKesto.h"
#include "codegen/Emitters.h"
#include "dialect_qx/ZelQxTranslator.h"
#include "frontend/ConstantEvaluation.h"
#include "frontend/StructInit.h"
#include "frontend/TranslatorHelpers.h"
#include "model/Messages.h"
#include "model/TypeEnum.h"
#include "model/TypePointer.h"
#include "model/TypeString.h"
#include "model/TypeStruct.h"
#include "model/TypeSubrange.h"
#include "model/TypeSystem.h"

namespace KwKesto {

namespace {

using namespace ZelQxParserAst;
using T = ZelQxTranslator;

// The value slot evaluated as DINT.
int32_t valueAsDint(T& t) {
    return evalConstDint(t.value.code, *t.value.type);
}

// The expression context of constant expressions inside a type: the
// block's type scope and the current variable scope.
void expressionContextForTypes(T& t) {
    t.expr = t.expressionContextFromDeclaration();
    t.expr.types = t.block.types;
}

// The elementary type keywords: the predefined types, and a new string
// type of capacity 255 for each STRING or WSTRING.
Step elementaryType(T& t, AstNode& n, int32_t) {
    t.type = keywordType(T::token(n, 0).kind(), t.pool());
    return T::done();
}

// non_generic_type_name ::= identifier [288], spec ::= identifier [357]:
// the type declared under the name, itself.
Step namedType(T& t, AstNode& n, int32_t at) {
    if (at == atPass0)
        return T::visit(n, 0, -1);
    t.type = lookupOrFail(t.block.types, T::lowerNameOf(n, 0));
    return T::done();
}

// spec ::= "STRING" "[" integer "]" [358] | "WSTRING" "[" integer "]" [359]
Step stringCapacity(T& t, AstNode& n, int32_t at) {
    if (at == atPass0)
        return T::visit(n, 2, -1);
    const int32_t capacity = valueAsDint(t);
    t.type = n.production == 358 ? static_cast<Type*>(t.pool().add(new TypeString(capacity)))
                                 : static_cast<Type*>(t.pool().add(new TypeWstring(capacity)));
    return T::done();
}

// subrange ::= const_expression ".." const_expression [397]: the upper
// bound first; both are kept, not yet evaluated.
Step subrange(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        expressionContextForTypes(t);
        return T::visit(n, 2, -1);
    case -1:
        t.bounds.push_back(QxBounds{Code(), nullptr, t.value.code, t.value.type});
        expressionContextForTypes(t);
        return T::visit(n, 0, -2);
    default:
        t.bounds.back().lo = t.value.code;
        t.bounds.back().loType = t.value.type;
        return T::done();
    }
}

// Kept bounds evaluated, the lower one first.
Dimension boundsEvaluate(const QxBounds& bounds) {
    const int64_t lo = evalConstDint(bounds.lo, *bounds.loType);
    return Dimension{lo, evalConstDint(bounds.hi, *bounds.hiType)};
}

// spec_subrange ::= integer_type_name "(" subrange ")" [380]
Step specSubrange(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1:
        t.keptTypes.push_back(t.type);
        return T::visit(n, 2, -2);
    default: {
        Type* base = t.keptTypes.back();
        t.keptTypes.pop_back();
        const Dimension bounds = boundsEvaluate(t.bounds.back());
        t.bounds.pop_back();
        t.type = t.pool().add(new TypeSubrange(base, bounds.lo, bounds.hi));
        return T::done();
    }
    }
}

// spec_enum ::= spec_enum_4 "(" spec_enum_2 ")" [368]: the values'
// expressions resolve in a scope of their own that holds the enumeration
// as "<anonymous>".
Step specEnum(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1: {
        auto* type = t.pool().add(new TypeEnum(t.type));
        t.keptTypeScopes.push_back(t.block.types);
        t.keptTypes.push_back(type);
        t.block.types = t.pool().add(newTypeScope(t.block.types, "<anonymous>", type));
        t.enumTypes.push_back(type);
        return T::visit(n, 2, -2);
    }
    default:
        t.type = t.keptTypes.back();
        t.keptTypes.pop_back();
        t.enumTypes.pop_back();
        t.block.types = t.keptTypeScopes.back();
        t.keptTypeScopes.pop_back();
        return T::done();
    }
}

// spec_enum_4 ::= (empty) [373]: every enumeration is based on DINT.
Step enumBase(T& t, AstNode&, int32_t) {
    t.type = dintType;
    return T::done();
}

// spec_enum_3 ::= identifier [371] | identifier ":=" const_expression [372]
Step enumValue(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1:
        if (n.production == 372) {
            expressionContextForTypes(t);
            return T::visit(n, 2, -2);
        }
        t.enumTypes.back()->addValue(T::lowerNameOf(n, 0));
        return T::done();
    default:
        t.enumTypes.back()->addValue(T::lowerNameOf(n, 0), valueAsDint(t));
        return T::done();
    }
}

// spec_array ::= "ARRAY" "[" spec_array_2 "]" "OF" non_generic_type_name [365]:
// the ranges translated from the last to the first, evaluated in source
// order, then the element type.
Step specArray(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        t.boundsBase.push_back(t.bounds.size());
        return T::visit(n, 2, -1);
    case -1: {
        const size_t base = t.boundsBase.back();
        t.boundsBase.pop_back();
        std::vector<Dimension> dimensions;
        for (size_t i = t.bounds.size(); i > base; --i)
            dimensions.push_back(boundsEvaluate(t.bounds[i - 1]));
        t.bounds.resize(base);
        t.dimensionsKept.push_back(std::move(dimensions));
        return T::visit(n, 5, -2);
    }
    default:
        t.type = t.pool().add(new TypeArray(t.type, t.dimensionsKept.back()));
        t.dimensionsKept.pop_back();
        return T::done();
    }
}

// spec_struct ::= "STRUCT" spec_struct_2 "END_STRUCT" [377]
Step specStruct(T& t, AstNode& n, int32_t at) {
    if (at == atPass0) {
        t.structTypes.push_back(t.pool().add(new TypeStruct()));
        return T::visit(n, 1, -1);
    }
    t.type = t.structTypes.back();
    t.structTypes.pop_back();
    return T::done();
}

// structure_element_declaration ::= identifier ":" spec_init [389]
Step structMember(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1:
        return T::visit(n, 2, -2);
    default:
        t.structTypes.back()->addMember(T::lowerNameOf(n, 0), t.type);
        return T::done();
    }
}

// spec_pointer ::= "REF_TO" non_generic_type_name [376]: a new pointer
// type at every occurrence.
Step specPointer(T& t, AstNode& n, int32_t at) {
    if (at == atPass0)
        return T::visit(n, 1, -1);
    t.type = t.pool().add(new TypePointer(t.type));
    return T::done();
}

// data_type_declaration ::= "TYPE" data_type_declaration_2 "END_TYPE" [94]:
// each declaration resolves names in the type scope current before it.
Step typeBlock(T& t, AstNode& n, int32_t at) {
    if (at == atPass0) {
        t.keptBlocks.push_back(t.block);
        return T::visit(n, 1, -1);
    }
    t.block = t.keptBlocks.back();
    t.keptBlocks.pop_back();
    return T::done();
}

// type_declaration ::= identifier ":" type_spec_init [406]
Step typeDeclaration(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1:
        t.block.types = t.currentTypeScope;
        return T::visit(n, 2, -2);
    default:
        return T::done();
    }
}

// type_spec_init ::= spec [407] | spec ":=" type_spec_init_2 [408]: the
// name in a scope of its own; with an initial value the name denotes a
// copy of the type that carries it, and the value may use the name.
Step typeSpecInit(T& t, AstNode& n, int32_t at) {
    const std::string name = T::lowerNameOf(*n.parent, 0);
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1: {
        if (n.production == 407) {
            t.currentTypeScope = t.pool().add(newTypeScope(t.currentTypeScope, name, t.type));
            return T::done();
        }
        Type* copy = t.pool().add(t.type->clone());
        t.keptTypes.push_back(copy);
        t.keptTypeScopes.push_back(t.pool().add(newTypeScope(t.currentTypeScope, name, copy)));
        t.block.types = t.keptTypeScopes.back();
        t.initTargets.push_back(copy);
        return T::visit(n, 2, -2);
    }
    default:
        t.initTargets.pop_back();
        t.keptTypes.back()->initialValueSet(t.value.code);
        t.keptTypes.pop_back();
        t.currentTypeScope = t.keptTypeScopes.back();
        t.keptTypeScopes.pop_back();
        return T::done();
    }
}

// spec_init ::= spec [374] | spec ":=" init [375]: with an initial value,
// a copy of the type that carries it.
Step specInit(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1:
        if (n.production == 374)
            return T::done();
        t.initTargets.push_back(t.type);
        return T::visit(n, 2, -2);
    default:
        t.type = t.pool().add(cloneTypeWithInitialValue(t.initTargets.back(), t.value.code));
        t.initTargets.pop_back();
        return T::done();
    }
}

// init ::= const_expression [233]: converted to the target type, not
// evaluated.
Step initExpression(T& t, AstNode& n, int32_t at) {
    if (at == atPass0) {
        expressionContextForTypes(t);
        return T::visit(n, 0, -1);
    }
    Type* target = t.initTargets.back();
    Code conversion;
    genImplicitConversion(conversion, *t.value.type, *target, T::rangeOf(n));
    t.value = ValueResult{target, joinCode(t.value.code, conversion), Code()};
    return T::done();
}

// init_array ::= "[" init_array_2 "]" [236]: the given values, padded or
// cut to the array's element count. The parts are translated from the last
// to the first; their code is joined in source order.
Step initArray(T& t, AstNode& n, int32_t at) {
    if (at == atPass0) {
        t.arrayParts.push_back({});
        t.initTargets.push_back(t.initTargets.back()->asArray()->element());
        return T::visit(n, 1, -1);
    }
    t.initTargets.pop_back();
    TypeArray* array = t.initTargets.back()->asArray();
    Code code;
    int64_t count = 0;
    auto& parts = t.arrayParts.back();
    for (size_t i = parts.size(); i > 0; --i) {
        code = joinCode(code, parts[i - 1].code);
        count += parts[i - 1].count;
    }
    t.arrayParts.pop_back();
    const int32_t given = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
    Code adjust;
    genArrayInit(adjust, given, *array, T::rangeOf(n));
    t.value = ValueResult{t.initTargets.back(), joinCode(code, adjust), Code()};
    return T::done();
}

// init_array_elements ::= init [239] | integer "(" ")" [240] | integer "(" init ")" [241]:
// n() gives no value and counts 0, its integer translated but not
// evaluated. A repetition count below 1 repeats nothing and counts 0; one
// beyond one more than the element count is cut there, since the values
// past the array's end are dropped anyway.
Step initArrayElement(T& t, AstNode& n, int32_t at) {
    Type* element = t.initTargets.back();
    const uint32_t p = n.production;
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1: {
        if (p == 239) {
            t.arrayParts.back().push_back({t.value.code, 1});
            return T::done();
        }
        if (p == 240) {
            t.arrayParts.back().push_back({Code(), 0});
            return T::done();
        }
        TypeArray* array = t.initTargets[t.initTargets.size() - 2]->asArray();
        const uint64_t useful = std::min<uint64_t>(array->elementCount(), INT32_MAX) + 1;
        t.repeatCounts.push_back(std::clamp<int64_t>(valueAsDint(t), 0, static_cast<int64_t>(useful)));
        return T::visit(n, 2, -2);
    }
    default: {
        const int64_t count = t.repeatCounts.back();
        t.repeatCounts.pop_back();
        Code repeated;
        genRepeat(repeated, t.value.code, count, element->size());
        t.arrayParts.back().push_back({repeated, count});
        return T::done();
    }
    }
}

// init_struct ::= "(" init_struct_2 ")" [242]: the members in source order.
Step initStruct(T& t, AstNode& n, int32_t at) {
    if (at == atPass0) {
        t.structInits.push_back(t.pool().add(new StructInit(t.initTargets.back()->asScif())));
        return T::visit(n, 1, -1);
    }
    StructInit* init = t.structInits.back();
    t.structInits.pop_back();
    t.value = ValueResult{t.initTargets.back(), init->type->initCode(init->members), Code()};
    return T::done();
}

// init_struct_element ::= identifier ":=" init [245]
Step initStructMember(T& t, AstNode& n, int32_t at) {
    StructInit* init = t.structInits.back();
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1:
        t.initTargets.push_back(init->type->memberTypeOrFail(T::lowerNameOf(n, 0)));
        return T::visit(n, 2, -2);
    default:
        t.initTargets.pop_back();
        init->addMember(T::lowerNameOf(n, 0), t.value.code, t.decl.accessContext);
        return T::done();
    }
}

constexpr QxPlanRow rows[] = {
    {287, nt_non_generic_type_name, qxPassOn},
    {288, nt_non_generic_type_name, namedType},
    {112, nt_elementary_type_name, qxPassOn},
    {113, nt_elementary_type_name, qxPassOn},
    {114, nt_elementary_type_name, qxPassOn},
    {115, nt_elementary_type_name, elementaryType},
    {116, nt_elementary_type_name, elementaryType},
    {117, nt_elementary_type_name, elementaryType},
    {118, nt_elementary_type_name, elementaryType},
    {119, nt_elementary_type_name, elementaryType},
    {120, nt_elementary_type_name, elementaryType},
    {303, nt_numeric_type_name, qxPassOn},
    {304, nt_numeric_type_name, qxPassOn},
    {257, nt_integer_type_name, qxPassOn},
    {258, nt_integer_type_name, qxPassOn},
    {345, nt_signed_integer_type_name, elementaryType},
    {346, nt_signed_integer_type_name, elementaryType},
    {347, nt_signed_integer_type_name, elementaryType},
    {348, nt_signed_integer_type_name, elementaryType},
    {412, nt_unsigned_integer_type_name, elementaryType},
    {413, nt_unsigned_integer_type_name, elementaryType},
    {414, nt_unsigned_integer_type_name, elementaryType},
    {415, nt_unsigned_integer_type_name, elementaryType},
    {339, nt_real_type_name, elementaryType},
    {340, nt_real_type_name, elementaryType},
    {97, nt_date_type_name, elementaryType},
    {98, nt_date_type_name, elementaryType},
    {99, nt_date_type_name, elementaryType},
    {100, nt_date_type_name, elementaryType},
    {101, nt_date_type_name, elementaryType},
    {102, nt_date_type_name, elementaryType},
    {103, nt_date_type_name, elementaryType},
    {104, nt_date_type_name, elementaryType},
    {105, nt_date_type_name, elementaryType},
    {106, nt_date_type_name, elementaryType},
    {13, nt_bit_string_type_name, elementaryType},
    {14, nt_bit_string_type_name, elementaryType},
    {15, nt_bit_string_type_name, elementaryType},
    {16, nt_bit_string_type_name, elementaryType},
    {17, nt_bit_string_type_name, elementaryType},
    {18, nt_bit_string_type_name_no_bool, elementaryType},
    {19, nt_bit_string_type_name_no_bool, elementaryType},
    {20, nt_bit_string_type_name_no_bool, elementaryType},
    {21, nt_bit_string_type_name_no_bool, elementaryType},
    {94, nt_data_type_declaration, typeBlock},
    {95, nt_data_type_declaration_2, qxPassOn},
    {96, nt_data_type_declaration_2, qxVisitInOrder<0, 1>},
    {406, nt_type_declaration, typeDeclaration},
    {407, nt_type_spec_init, typeSpecInit},
    {408, nt_type_spec_init, typeSpecInit},
    {409, nt_type_spec_init_2, qxPassOn},
    {374, nt_spec_init, specInit},
    {375, nt_spec_init, specInit},
    {356, nt_spec, qxPassOn},
    {357, nt_spec, namedType},
    {358, nt_spec, stringCapacity},
    {359, nt_spec, stringCapacity},
    {360, nt_spec, qxPassOn},
    {361, nt_spec, qxPassOn},
    {362, nt_spec, qxPassOn},
    {363, nt_spec, qxPassOn},
    {364, nt_spec, qxPassOn},
    {380, nt_spec_subrange, specSubrange},
    {368, nt_spec_enum, specEnum},
    {369, nt_spec_enum_2, qxPassOn},
    {370, nt_spec_enum_2, qxVisitInOrder<0, 2>},
    {371, nt_spec_enum_3, enumValue},
    {372, nt_spec_enum_3, enumValue},
    {373, nt_spec_enum_4, enumBase},
    {365, nt_spec_array, specArray},
    {366, nt_spec_array_2, qxLastItemFirst},
    {367, nt_spec_array_2, qxLastItemFirst},
    {377, nt_spec_struct, specStruct},
    {378, nt_spec_struct_2, qxPassOn},
    {379, nt_spec_struct_2, qxVisitInOrder<0, 1>},
    {389, nt_structure_element_declaration, structMember},
    {376, nt_spec_pointer, specPointer},
    {397, nt_subrange, subrange},
    {233, nt_init, initExpression},
    {234, nt_init, qxPassOn},
    {235, nt_init, qxPassOn},
    {236, nt_init_array, initArray},
    {237, nt_init_array_2, qxLastItemFirst},
    {238, nt_init_array_2, qxLastItemFirst},
    {239, nt_init_array_elements, initArrayElement},
    {240, nt_init_array_elements, initArrayElement},
    {241, nt_init_array_elements, initArrayElement},
    {242, nt_init_struct, initStruct},
    {243, nt_init_struct_2, qxPassOn},
    {244, nt_init_struct_2, qxVisitInOrder<0, 2>},
    {245, nt_init_struct_element, initStructMember},
};

} // namespace

std::span<const QxPlanRow> qxTypePlans() {
    return rows;
}

} // namespace KwKesto
