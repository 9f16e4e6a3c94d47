// Visit plans of type names, type descriptions, TYPE declarations,
// initial values, direct variables and subscript lists. Type descriptions
// leave their Type in the type slot; initial values leave code that pushes
// one value of the target type in the value slot.
#include <algorithm>

#include "base/ExceptionKesto.h"
#include "codegen/Emitters.h"
#include "frontend/ConstantEvaluation.h"
#include "frontend/Messages.h"
#include "frontend/StructInit.h"
#include "frontend/Translator.h"
#include "frontend/TranslatorHelpers.h"
#include "model/TypeEnum.h"
#include "model/TypeStruct.h"
#include "model/TypeSubrange.h"
#include "model/TypeSystem.h"

namespace KwKesto {

namespace {

using namespace ZelParserAst;
using T = Translator;

// The value slot evaluated as DINT.
int32_t valueAsDint(T& t) {
    return evalConstDint(t.value.code, *t.value.type);
}

// The elementary type keywords: the predefined types, and a new string
// type of capacity 255 for each STRING or WSTRING.
Step elementaryType(T& t, AstNode& n, int32_t) {
    t.type = keywordType(T::token(n, 0).kind(), t.pool());
    return T::done();
}

// non_generic_type_name ::= identifier [312], spec ::= identifier [384]:
// the type declared under the name, itself.
Step namedType(T& t, AstNode& n, int32_t at) {
    if (at == atPass0)
        return T::visit(n, 0, -1);
    t.type = lookupOrFail(t.lookupTypes, T::lowerNameOf(n, 0));
    return T::done();
}

// spec ::= "STRING" "[" integer "]" [385] | "WSTRING" "[" integer "]" [386]
Step stringCapacity(T& t, AstNode& n, int32_t at) {
    if (at == atPass0)
        return T::visit(n, 2, -1);
    const int32_t capacity = valueAsDint(t);
    t.type = n.production == 385 ? static_cast<Type*>(t.pool().add(new TypeString(capacity)))
                                 : static_cast<Type*>(t.pool().add(new TypeWstring(capacity)));
    return T::done();
}

// subrange ::= const_expression ".." const_expression [428]: the upper
// bound first; the bounds stay in the node, not yet evaluated.
Step subrange(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_subrange>(n);
    switch (at) {
    case atPass0:
        return T::visit(n, 2, -1);
    case -1:
        node.hiType = t.value.type;
        node.code2 = t.value.code;
        return T::visit(n, 0, -2);
    default:
        node.loType = t.value.type;
        node.code = t.value.code;
        return T::done();
    }
}

// The bounds of a translated subrange, the lower one evaluated first.
Dimension subrangeBounds(AstNode& subrangeNode) {
    auto& node = T::as<AstNode_subrange>(subrangeNode);
    const int64_t lo = evalConstDint(node.code, *node.loType);
    return Dimension{lo, evalConstDint(node.code2, *node.hiType)};
}

// spec_subrange ::= integer_type_name "(" subrange ")" [407]
Step specSubrange(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_spec_subrange>(n);
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1:
        node.base = t.type;
        return T::visit(n, 2, -2);
    default: {
        Dimension bounds = subrangeBounds(*n.children[2]);
        t.type = t.pool().add(new TypeSubrange(node.base, bounds.lo, bounds.hi));
        return T::done();
    }
    }
}

// spec_enum_4 ::= (empty) [400]: every enumeration is based on DINT.
Step enumBase(T& t, AstNode&, int32_t) {
    t.type = dintType;
    return T::done();
}

// spec_enum ::= spec_enum_4 "(" spec_enum_2 ")" [395]: the values'
// expressions resolve in a private scope that holds the enumeration, so
// they may name the values declared before them.
Step specEnum(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_spec_enum>(n);
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1:
        node.type = t.pool().add(new TypeEnum(t.type));
        node.outerTypes = t.lookupTypes;
        t.lookupTypes = t.pool().add(newTypeScope(t.lookupTypes, "<anonymous>", node.type));
        t.enumType = node.type;
        return T::visit(n, 2, -2);
    default:
        t.lookupTypes = node.outerTypes;
        t.type = node.type;
        return T::done();
    }
}

// spec_enum_3 ::= identifier [398] | identifier ":=" const_expression [399]
Step enumValue(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1:
        if (n.production == 399)
            return T::visit(n, 2, -2);
        t.enumType->addValue(T::lowerNameOf(n, 0));
        return T::done();
    default:
        t.enumType->addValue(T::lowerNameOf(n, 0), valueAsDint(t));
        return T::done();
    }
}

// spec_array ::= "ARRAY" "[" spec_array_2 "]" "OF" non_generic_type_name [392]
Step specArray(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        t.dimensions.clear();
        return T::visit(n, 2, -1);
    case -1:
        return T::visit(n, 5, -2);
    default:
        t.type = t.pool().add(new TypeArray(t.type, t.dimensions));
        return T::done();
    }
}

// spec_array_2 ::= subrange [393] | spec_array_2 "," subrange [394]: the
// dimensions in source order.
void arrayDimension(T& t, AstNode& n, size_t item) {
    t.dimensions.push_back(subrangeBounds(*n.children[item]));
}

// spec_struct ::= "STRUCT" spec_struct_2 "END_STRUCT" [404]
Step specStruct(T& t, AstNode& n, int32_t at) {
    auto& members = T::childAs<AstNode_spec_struct_2>(n, 1);
    if (at == atPass0) {
        members.structure = t.pool().add(new TypeStruct());
        return T::visit(n, 1, -1);
    }
    t.type = members.structure;
    return T::done();
}

// A list whose items inherit one attribute of the list node, such as the
// structure being declared: the inner list first, then the own item.
template <class List, class Item, auto Field>
Step inheritingList(T&, AstNode& n, int32_t at) {
    const auto inherited = T::as<List>(n).*Field;
    auto* inner = dynamic_cast<List*>(n.children[0]);
    size_t item = 0;
    while (!dynamic_cast<Item*>(n.children[item]))
        ++item;
    switch (at) {
    case atPass0:
        if (inner) {
            inner->*Field = inherited;
            return T::visit(n, 0, -1);
        }
        [[fallthrough]];
    case -1:
        T::childAs<Item>(n, item).*Field = inherited;
        return T::visit(n, item, -2);
    default:
        return T::done();
    }
}

// spec_struct_2 ::= structure_element_declaration ";" [405]
//                 | spec_struct_2 structure_element_declaration ";" [406]
constexpr Plan structMembers =
    inheritingList<AstNode_spec_struct_2, AstNode_structure_element_declaration, &AstStructure::structure>;

// structure_element_declaration ::= identifier ":" spec_init [416]
Step structMember(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1:
        return T::visit(n, 2, -2);
    default:
        T::as<AstNode_structure_element_declaration>(n).structure->addMember(T::lowerNameOf(n, 0), t.type);
        return T::done();
    }
}

// spec_pointer ::= "REF_TO" non_generic_type_name [403]: a new pointer
// type at every occurrence.
Step specPointer(T& t, AstNode& n, int32_t at) {
    if (at == atPass0)
        return T::visit(n, 1, -1);
    t.type = t.pool().add(new TypePointer(t.type));
    return T::done();
}

// type_declaration ::= identifier ":" type_spec_init [437]
Step typeDeclaration(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1:
        t.lookupTypes = t.typeScope;
        return T::visit(n, 2, -2);
    default:
        return T::done();
    }
}

// type_spec_init ::= spec [438] | spec ":=" type_spec_init_2 [439]: the
// name in a scope of its own; with an initial value the name denotes a
// copy of the type that carries it, and the value may use the name.
Step typeSpecInit(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_type_spec_init>(n);
    const std::string name = T::lowerNameOf(*n.parent, 0);
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1:
        if (n.production == 438) {
            t.typeScope = t.pool().add(newTypeScope(t.typeScope, name, t.type));
            return T::done();
        }
        node.copy = t.pool().add(t.type->clone());
        node.scope = t.pool().add(newTypeScope(t.typeScope, name, node.copy));
        t.lookupTypes = node.scope;
        t.initTarget = node.copy;
        return T::visit(n, 2, -2);
    default:
        node.copy->initialValueSet(t.value.code);
        t.typeScope = node.scope;
        return T::done();
    }
}

// spec_init ::= spec [401] | spec ":=" init [402]: with an initial value,
// a copy of the type that carries it.
Step specInit(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_spec_init>(n);
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1:
        if (n.production == 401)
            return T::done();
        node.specType = t.type;
        t.initTarget = t.type;
        return T::visit(n, 2, -2);
    default:
        t.type = t.pool().add(cloneTypeWithInitialValue(node.specType, t.value.code));
        return T::done();
    }
}

// init ::= const_expression [255]: converted to the target type.
Step initExpression(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_init>(n);
    if (at == atPass0) {
        node.target = t.initTarget;
        return T::visit(n, 0, -1);
    }
    Code conversion;
    genImplicitConversion(conversion, *t.value.type, *node.target, T::rangeOf(n));
    t.value = ValueResult{node.target, joinCode(t.value.code, conversion), Code()};
    return T::done();
}

// init_array ::= "[" init_array_2 "]" [258]: the given values, padded or
// cut to the array's element count.
Step initArray(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_init_array>(n);
    auto& elements = T::childAs<AstNode_init_array_2>(n, 1);
    if (at == atPass0) {
        node.target = t.initTarget;
        elements.array = t.initTarget->asArray();
        return T::visit(n, 1, -1);
    }
    const int32_t given = static_cast<int32_t>(std::min<int64_t>(t.initCount, INT32_MAX));
    Code adjust;
    genArrayInit(adjust, given, *elements.array, T::rangeOf(n));
    t.value = ValueResult{node.target, joinCode(t.value.code, adjust), Code()};
    return T::done();
}

// init_array_2 ::= init_array_elements [259] | init_array_2 "," init_array_elements [260]:
// the last part first, then the parts before it; the code in source order.
Step initArrayParts(T& t, AstNode& n, int32_t at) {
    TypeArray* array = T::as<AstNode_init_array_2>(n).array;
    const size_t last = n.production == 259 ? 0 : 2;
    auto& part = T::childAs<AstNode_init_array_elements>(n, last);
    switch (at) {
    case atPass0:
        part.array = array;
        return T::visit(n, last, -1);
    case -1:
        if (last == 0)
            return T::done();
        part.code = t.value.code;
        part.count = t.initCount;
        T::childAs<AstNode_init_array_2>(n, 0).array = array;
        return T::visit(n, 0, -2);
    default:
        t.value.code = joinCode(t.value.code, part.code);
        t.initCount += part.count;
        return T::done();
    }
}

// init_array_elements ::= init [261] | integer "(" ")" [262] | integer "(" init ")" [263]:
// a repetition count below 1 gives no values and counts as 0, so the
// count always matches the values pushed. Values past the array's end are
// dropped, so a count beyond one more than the element count (which still
// makes the initialiser too long) repeats nothing that could be kept.
Step initArrayElement(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_init_array_elements>(n);
    Type* element = node.array->element();
    const uint32_t p = n.production;
    switch (at) {
    case atPass0:
        if (p == 261) {
            t.initTarget = element;
            return T::visit(n, 0, -2);
        }
        return T::visit(n, 0, -1);
    case -1: {
        const uint64_t useful = std::min<uint64_t>(node.array->elementCount(), INT32_MAX) + 1;
        node.count = std::clamp<int64_t>(valueAsDint(t), 0, static_cast<int64_t>(useful));
        if (p == 263) {
            t.initTarget = element;
            return T::visit(n, 2, -2);
        }
        genRepeat(t.value.code, element->initialOrDefaultValue(), node.count, element->size());
        t.initCount = node.count;
        return T::done();
    }
    default:
        if (p == 261) {
            t.initCount = 1;
        } else {
            Code repeated;
            genRepeat(repeated, t.value.code, node.count, element->size());
            t.value.code = repeated;
            t.initCount = node.count;
        }
        return T::done();
    }
}

// init_struct ::= "(" init_struct_2 ")" [264]
Step initStruct(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_init_struct>(n);
    auto& members = T::childAs<AstNode_init_struct_2>(n, 1);
    if (at == atPass0) {
        node.target = t.initTarget;
        members.init = t.pool().add(new StructInit(t.initTarget->asScif()));
        return T::visit(n, 1, -1);
    }
    t.value = ValueResult{node.target, members.init->type->initCode(members.init->members), Code()};
    return T::done();
}

// init_struct_2 ::= init_struct_element [265] | init_struct_2 "," init_struct_element [266]
constexpr Plan initStructMembers =
    inheritingList<AstNode_init_struct_2, AstNode_init_struct_element, &AstStructInit::init>;

// init_struct_element ::= identifier ":=" init [267]
Step initStructMember(T& t, AstNode& n, int32_t at) {
    StructInit* init = T::as<AstNode_init_struct_element>(n).init;
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1:
        t.initTarget = init->type->memberTypeOrFail(T::lowerNameOf(n, 0));
        return T::visit(n, 2, -2);
    default:
        init->addMember(T::lowerNameOf(n, 0), t.value.code, t.accessContext);
        return T::done();
    }
}

// location_prefix [294] .. [296], size_prefix [377] .. [382]
Step directLetter(T& t, AstNode& n, int32_t) {
    const uint32_t p = n.production;
    if (p >= 294 && p <= 296)
        t.directArea = static_cast<uint8_t>("iqm"[p - 294]);
    else
        t.directSize = p == 377 ? 0 : static_cast<uint8_t>("xbwdl"[p - 378]);
    return T::done();
}

// direct_variable ::= "%" location_prefix size_prefix direct_variable_2 [120]:
// a record of the address; it has no storage.
Step directVariable(T& t, AstNode& n, int32_t at) {
    switch (at) {
    case atPass0:
        return T::visit(n, 1, -1);
    case -1:
        return T::visit(n, 2, -2);
    case -2:
        t.directVariable = t.pool().add(new Variable(t.directArea, t.directSize, 0, t.declAccess));
        return T::visit(n, 3, -3);
    default:
        return T::done();
    }
}

// direct_variable_2 ::= integer [121] | direct_variable_2 "." integer [122]
void addressPart(T& t, AstNode&, size_t) {
    t.directVariable->addAddressPart(static_cast<uint32_t>(valueAsDint(t)));
}

// subscript ::= expression [429]: the index as an address-sized integer.
Step subscript(T& t, AstNode& n, int32_t at) {
    if (at == atPass0)
        return T::visit(n, 0, -1);
    t.value = ValueResult{addrType, subscriptIndex(t.value, T::rangeOf(n)), Code()};
    return T::done();
}

// subscript_list_2 ::= subscript [431] | subscript_list_2 "," subscript [432]:
// the zero-based linear index so far, last dimension fastest, each index
// checked against its dimension; located at the list up to this subscript.
Step subscripts(T& t, AstNode& n, int32_t at) {
    auto& node = T::as<AstNode_subscript_list_2>(n);
    const bool first = n.production == 431;
    switch (at) {
    case atPass0:
        if (!first) {
            T::childAs<AstNode_subscript_list_2>(n, 0).array = node.array;
            return T::visit(n, 0, -1);
        }
        return T::visit(n, 0, -2);
    case -1:
        return T::visit(n, 2, -2);
    default: {
        Code before;
        node.dimension = 0;
        if (!first) {
            auto& previous = T::childAs<AstNode_subscript_list_2>(n, 0);
            node.dimension = previous.dimension + 1;
            before = previous.code;
        }
        node.code = subscriptStep(*node.array, static_cast<uint32_t>(node.dimension), before, t.value.code, T::rangeOf(n));
        return T::done();
    }
    }
}

// subscript_list ::= subscript_list_2 [430]: as many subscripts as the
// indexed array has dimensions.
Step subscriptList(T& t, AstNode& n, int32_t at) {
    auto& list = T::childAs<AstNode_subscript_list_2>(n, 0);
    if (at == atPass0) {
        list.array = t.subscriptArray;
        return T::visit(n, 0, -1);
    }
    checkSubscriptCount(*list.array, static_cast<uint32_t>(list.dimension + 1));
    t.value = ValueResult{addrType, list.code, Code()};
    return T::done();
}

constexpr PlanRow rows[] = {
    {311, nt_non_generic_type_name, passOn},
    {312, nt_non_generic_type_name, namedType},
    {125, nt_elementary_type_name, passOn},
    {126, nt_elementary_type_name, passOn},
    {127, nt_elementary_type_name, passOn},
    {128, nt_elementary_type_name, elementaryType},
    {129, nt_elementary_type_name, elementaryType},
    {130, nt_elementary_type_name, elementaryType},
    {131, nt_elementary_type_name, elementaryType},
    {132, nt_elementary_type_name, elementaryType},
    {133, nt_elementary_type_name, elementaryType},
    {327, nt_numeric_type_name, passOn},
    {328, nt_numeric_type_name, passOn},
    {279, nt_integer_type_name, passOn},
    {280, nt_integer_type_name, passOn},
    {372, nt_signed_integer_type_name, elementaryType},
    {373, nt_signed_integer_type_name, elementaryType},
    {374, nt_signed_integer_type_name, elementaryType},
    {375, nt_signed_integer_type_name, elementaryType},
    {443, nt_unsigned_integer_type_name, elementaryType},
    {444, nt_unsigned_integer_type_name, elementaryType},
    {445, nt_unsigned_integer_type_name, elementaryType},
    {446, nt_unsigned_integer_type_name, elementaryType},
    {363, nt_real_type_name, elementaryType},
    {364, nt_real_type_name, elementaryType},
    {110, nt_date_type_name, elementaryType},
    {111, nt_date_type_name, elementaryType},
    {112, nt_date_type_name, elementaryType},
    {113, nt_date_type_name, elementaryType},
    {114, nt_date_type_name, elementaryType},
    {115, nt_date_type_name, elementaryType},
    {116, nt_date_type_name, elementaryType},
    {117, nt_date_type_name, elementaryType},
    {118, nt_date_type_name, elementaryType},
    {119, nt_date_type_name, elementaryType},
    {13, nt_bit_string_type_name, elementaryType},
    {14, nt_bit_string_type_name, elementaryType},
    {15, nt_bit_string_type_name, elementaryType},
    {16, nt_bit_string_type_name, elementaryType},
    {17, nt_bit_string_type_name, elementaryType},
    {107, nt_data_type_declaration, passOnSecond},
    {108, nt_data_type_declaration_2, passOn},
    {109, nt_data_type_declaration_2, visitInOrder<0, 1>},
    {437, nt_type_declaration, typeDeclaration},
    {438, nt_type_spec_init, typeSpecInit},
    {439, nt_type_spec_init, typeSpecInit},
    {440, nt_type_spec_init_2, passOn},
    {401, nt_spec_init, specInit},
    {402, nt_spec_init, specInit},
    {383, nt_spec, passOn},
    {384, nt_spec, namedType},
    {385, nt_spec, stringCapacity},
    {386, nt_spec, stringCapacity},
    {387, nt_spec, passOn},
    {388, nt_spec, passOn},
    {389, nt_spec, passOn},
    {390, nt_spec, passOn},
    {391, nt_spec, passOn},
    {407, nt_spec_subrange, specSubrange},
    {395, nt_spec_enum, specEnum},
    {396, nt_spec_enum_2, passOn},
    {397, nt_spec_enum_2, visitInOrder<0, 2>},
    {398, nt_spec_enum_3, enumValue},
    {399, nt_spec_enum_3, enumValue},
    {400, nt_spec_enum_4, enumBase},
    {392, nt_spec_array, specArray},
    {393, nt_spec_array_2, eachListItem<arrayDimension>},
    {394, nt_spec_array_2, eachListItem<arrayDimension>},
    {404, nt_spec_struct, specStruct},
    {405, nt_spec_struct_2, structMembers},
    {406, nt_spec_struct_2, structMembers},
    {416, nt_structure_element_declaration, structMember},
    {403, nt_spec_pointer, specPointer},
    {255, nt_init, initExpression},
    {256, nt_init, passOn},
    {257, nt_init, passOn},
    {258, nt_init_array, initArray},
    {259, nt_init_array_2, initArrayParts},
    {260, nt_init_array_2, initArrayParts},
    {261, nt_init_array_elements, initArrayElement},
    {262, nt_init_array_elements, initArrayElement},
    {263, nt_init_array_elements, initArrayElement},
    {264, nt_init_struct, initStruct},
    {265, nt_init_struct_2, initStructMembers},
    {266, nt_init_struct_2, initStructMembers},
    {267, nt_init_struct_element, initStructMember},
    {428, nt_subrange, subrange},
    {120, nt_direct_variable, directVariable},
    {121, nt_direct_variable_2, eachListItem<addressPart>},
    {122, nt_direct_variable_2, eachListItem<addressPart>},
    {294, nt_location_prefix, directLetter},
    {295, nt_location_prefix, directLetter},
    {296, nt_location_prefix, directLetter},
    {377, nt_size_prefix, directLetter},
    {378, nt_size_prefix, directLetter},
    {379, nt_size_prefix, directLetter},
    {380, nt_size_prefix, directLetter},
    {381, nt_size_prefix, directLetter},
    {382, nt_size_prefix, directLetter},
    {430, nt_subscript_list, subscriptList},
    {431, nt_subscript_list_2, subscripts},
    {432, nt_subscript_list_2, subscripts},
    {429, nt_subscript, subscript},
};

} // namespace

std::span<const PlanRow> typePlans() {
    return rows;
}

} // namespace KwKesto
