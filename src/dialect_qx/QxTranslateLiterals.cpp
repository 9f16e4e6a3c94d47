// Visit plans of identifiers and literals of the dialect: a name travels in
// the name slot (and stays in its identifier node for parents that read it
// after translating other children), a literal's code and type in the value
// slot, never with an address.
#include "codegen/Emitters.h"
#include "dialect_qx/ZelQxTranslator.h"
#include "frontend/Literals.h"
#include "frontend/SourceText.h"
#include "model/TypeSystem.h"

namespace KwKesto {

namespace {

using namespace ZelQxParserAst;
using T = ZelQxTranslator;

// Turns the leaves of the parse tree into names and typed values on the translator, and ties each
// step to its grammar production in one table. A step is first entered with atPass0; leaf steps
// ignore that position and finish at once, while steps with a literal below them return a visit of
// that child and run again at -1, when t.value holds the child's result. Sign, type prefix and
// cast therefore work on a value another step has already left, and replace it in the same slot.
// Between entries the steps share nothing but the translator's slots and the node itself.
void valueSet(T& t, Type* type, const Code& code) {
    t.value = ValueResult{type, code, Code()};
}

// identifier ::= <identifier> [219] and the keywords that double as names
// [220] .. [229]: the text as scanned, or the keyword's lower-case name.
Step identifier(T& t, AstNode& n, int32_t) {
    auto& node = T::as<AstNode_identifier>(n);
    // Subtracting 220 turns the production into an index from 0 to 9, so 220 asks for keyword 0
    // and 229 for keyword 9. The keyword order behind keywordIdentifier has to follow the
    // grammar's order.
    node.names[0] = n.production == 219 ? T::token(n, 0).text : keywordIdentifier(n.production - 220);
    t.name = node.names[0];
    return T::done();
}

// integer [246], binary_integer [7], octal_integer [305], hex_integer [218]
Step integer(T& t, AstNode& n, int32_t) {
    // Decimal is the fallback, not a check: 246 reaches it because it matches none of the three
    // tests. A further production routed here without its own test would be read in base 10.
    const uint32_t base = n.production == 7 ? 2 : n.production == 305 ? 8 : n.production == 218 ? 16 : 10;
    Code code;
    const Scanner::Token& text = T::token(n, 0);
    genIntegerLiteral(code, text.text, base, *integerLiteralType, T::rangeOf(n), rangeHidesText(text.range));
    // The type recorded here is the one the code was generated for; the two must stay the same,
    // since later conversions start from the recorded type. A prefix narrows the value only
    // afterwards, in typedNumberPlan.
    valueSet(t, integerLiteralType, code);
    return T::done();
}

// signed_integer ::= "-" integer [344]
Step negativeInteger(T& t, AstNode& n, int32_t at) {
    if (at == atPass0)
        return T::visit(n, 1, -1);
    // The child was translated without its sign, so the negation is applied to the finished value
    // in the slot.
    applyUnary(t.value, true, false, T::rangeOf(n));
    return T::done();
}

// The type a typed number's prefix names: integer_type_name over a signed
// [345] .. [348] or unsigned [412] .. [415] name, real_type_name [339]
// [340], bit_string_type_name_no_bool [18] .. [21].
Type* prefixType(const AstNode& prefix) {
    // A name whose first child is a terminal is the type name itself, as with 339. Otherwise the
    // prefix is a wrapper, as integer_type_name is around 346, and the name lies exactly one level
    // down.
    const AstNode& name = prefix.children[0]->production == astTerminalProduction ? prefix : *prefix.children[0];
    switch (name.production) {
    case 345: return sintType;
    case 346: return intType;
    case 347: return dintType;
    case 348: return lintType;
    case 412: return usintType;
    case 413: return uintType;
    case 414: return udintType;
    case 415: return ulintType;
    case 339: return realType;
    case 340: return lrealType;
    case 18: return byteType;
    case 19: return wordType;
    case 20: return dwordType;
    // Meant for 21, but it takes every other production too, so a new prefix needs its own case or
    // it silently becomes LWORD.
    default: return lwordType;
    }
}

// integer_literal [248], real_literal [337], bit_string_literal [8]: the
// number after "#" converted implicitly to the prefix's type.
Step typedNumberPlan(T& t, AstNode& n, int32_t at) {
    // Only the number is visited. The prefix, child 0, is read from its production later, so the
    // type slot is left untouched.
    if (at == atPass0)
        return T::visit(n, 2, -1);
    t.value = typedNumber(t.value, prefixType(*n.children[0]), T::rangeOf(n));
    return T::done();
}

// real_literal_2 ::= <real number> [338]
Step real(T& t, AstNode& n, int32_t) {
    Code code;
    const Scanner::Token& text = T::token(n, 0);
    genRealLiteral(code, text.text, *realLiteralType, T::rangeOf(n), rangeHidesText(text.range));
    valueSet(t, realLiteralType, code);
    return T::done();
}

// boolean_literal [22] .. [26]
Step boolean(T& t, AstNode& n, int32_t) {
    // Only 22 carries digits, as its third child. The others are decided by production alone: 23
    // and 24 give true, 25 and 26 false.
    if (n.production == 22) {
        const Scanner::Token& digits = T::token(n, 2);
        t.value = booleanDigits(digits.text, T::rangeOf(n), rangeHidesText(digits.range));
    } else {
        t.value = booleanValue(n.production == 23 || n.production == 24, T::rangeOf(n));
    }
    return T::done();
}

// single_byte_character_string [349], double_byte_character_string [110]
Step characters(T& t, AstNode& n, int32_t) {
    // The flag selects the double-byte form: true for 110, false for 349.
    t.value = characterString(t.pool(), T::token(n, 0).text, n.production == 110, T::rangeOf(n));
    return T::done();
}

// character_string [28] .. [31], [33], [34]: STRING#, CHAR#, WSTRING# and
// WCHAR# cast the literal explicitly to the named type.
Step typedCharacters(T& t, AstNode& n, int32_t at) {
    if (at == atPass0)
        return T::visit(n, 2, -1);
    const uint32_t p = n.production;
    // The last branch serves 31 and 34. Productions 27 and 32 never get here, because the table
    // passes them on without a cast.
    Type* named = p == 28             ? static_cast<Type*>(stringType)
                  : p == 29           ? static_cast<Type*>(charType)
                  : p == 30 || p == 33 ? static_cast<Type*>(wstringType)
                                       : static_cast<Type*>(wcharType);
    t.value = castString(t.value, named);
    return T::done();
}

// time_literal [402] .. [405]: the lower-cased text names its type.
Step timeLiteral(T& t, AstNode& n, int32_t) {
    const Scanner::Token& text = T::token(n, 0);
    // All four time productions share this call and the production is not consulted, so the type
    // depends on the text alone.
    t.value = timeValue(text.text, T::rangeOf(n), rangeHidesText(text.range));
    return T::done();
}

// constant ::= "NULL" [93]
Step null(T& t, AstNode&, int32_t) {
    t.value = nullValue();
    return T::done();
}

// The production numbers are repeated inside the steps, so a renumbered grammar means changing
// both. Mapping 305 to integer, for example, works only because integer tests for 305 to choose
// base 8.
constexpr QxPlanRow rows[] = {
    {219, nt_identifier, identifier},
    {220, nt_identifier, identifier},
    {221, nt_identifier, identifier},
    {222, nt_identifier, identifier},
    {223, nt_identifier, identifier},
    {224, nt_identifier, identifier},
    {225, nt_identifier, identifier},
    {226, nt_identifier, identifier},
    {227, nt_identifier, identifier},
    {228, nt_identifier, identifier},
    {229, nt_identifier, identifier},
    {88, nt_constant, qxPassOn},
    {89, nt_constant, qxPassOn},
    {90, nt_constant, qxPassOn},
    {91, nt_constant, qxPassOn},
    {92, nt_constant, qxPassOn},
    {93, nt_constant, null},
    {301, nt_numeric_literal, qxPassOn},
    {302, nt_numeric_literal, qxPassOn},
    {247, nt_integer_literal, qxPassOn},
    {248, nt_integer_literal, typedNumberPlan},
    {249, nt_integer_literal_2, qxPassOn},
    {250, nt_integer_literal_2, qxPassOn},
    {251, nt_integer_literal_2, qxPassOn},
    {252, nt_integer_literal_2, qxPassOn},
    {253, nt_integer_literal_3, qxPassOn},
    {254, nt_integer_literal_3, qxPassOn},
    {255, nt_integer_literal_3, qxPassOn},
    {256, nt_integer_literal_3, qxPassOn},
    {246, nt_integer, integer},
    {7, nt_binary_integer, integer},
    {305, nt_octal_integer, integer},
    {218, nt_hex_integer, integer},
    {342, nt_signed_integer, qxPassOn},
    {343, nt_signed_integer, qxPassOnSecond},
    {344, nt_signed_integer, negativeInteger},
    {336, nt_real_literal, qxPassOn},
    {337, nt_real_literal, typedNumberPlan},
    {338, nt_real_literal_2, real},
    {8, nt_bit_string_literal, typedNumberPlan},
    {9, nt_bit_string_literal_2, qxPassOn},
    {10, nt_bit_string_literal_2, qxPassOn},
    {11, nt_bit_string_literal_2, qxPassOn},
    {12, nt_bit_string_literal_2, qxPassOn},
    {22, nt_boolean_literal, boolean},
    {23, nt_boolean_literal, boolean},
    {24, nt_boolean_literal, boolean},
    {25, nt_boolean_literal, boolean},
    {26, nt_boolean_literal, boolean},
    {27, nt_character_string, qxPassOn},
    {28, nt_character_string, typedCharacters},
    {29, nt_character_string, typedCharacters},
    {30, nt_character_string, typedCharacters},
    {31, nt_character_string, typedCharacters},
    {32, nt_character_string, qxPassOn},
    {33, nt_character_string, typedCharacters},
    {34, nt_character_string, typedCharacters},
    {349, nt_single_byte_character_string, characters},
    {110, nt_double_byte_character_string, characters},
    {402, nt_time_literal, timeLiteral},
    {403, nt_time_literal, timeLiteral},
    {404, nt_time_literal, timeLiteral},
    {405, nt_time_literal, timeLiteral},
};

} // namespace

std::span<const QxPlanRow> qxLiteralPlans() {
    // The span refers to the table without copying it, which is sound because the array has static
    // storage duration.
    return rows;
}

} // namespace KwKesto
