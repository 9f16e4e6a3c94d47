// Visit plans of identifiers, qualified identifiers and literals: names
// travel in the identifier nodes, literal values as code and type in the
// value slot.
#include <algorithm>

#include "base/ExceptionKesto.h"
#include "codegen/Emitters.h"
#include "frontend/Literals.h"
#include "frontend/Messages.h"
#include "frontend/SourceText.h"
#include "frontend/Translator.h"
#include "frontend/TranslatorHelpers.h"
#include "model/TypeSystem.h"

namespace KwKesto {

namespace {

using namespace ZelParserAst;
using T = Translator;

// The check looks at the range of the token itself, while the generated code gets the range of the
// whole node. The answer travels with the text into the integer, real, boolean digit and time
// helpers.
bool hides(const Scanner::Token& token) {
    return rangeHidesText(token.range);
}

// The whole slot is replaced, and the empty third member is the address: a literal names no
// storage, and no address of an earlier expression may remain.
void valueSet(T& t, Type* type, const Code& code) {
    t.value = ValueResult{type, code, Code()};
}

// identifier ::= <identifier> [236] and the keywords that double as names.
Step identifier(T&, AstNode& n, int32_t) {
    // A keyword has its own production instead of a text token to copy, so its name comes from a
    // table indexed from 237: production 240 asks for entry 3. The order of that table must follow
    // the productions 237 to 246.
    auto& node = T::as<AstNode_identifier>(n);
    node.text = n.production == 236 ? T::token(n, 0).text : keywordIdentifier(n.production - 237);
    return T::done();
}

// qidentifier ::= identifier [333] | qidentifier "." identifier [334]
Step qidentifier(T&, AstNode& n, int32_t at) {
    // The rule is left-recursive, so a name grows from the left: for a.b.c the innermost node
    // stores a, the next one a.b and the outermost a.b.c. Each step reads the finished texts of
    // its children, which is why both are visited before the joining.
    auto& node = T::as<AstNode_qidentifier>(n);
    // The single-name production has only child 0, so it must end before the steps below, which
    // ask for child 2.
    if (n.production == 333) {
        if (at == atPass0)
            return T::visit(n, 0, -1);
        node.text = T::nameOf(n, 0);
        return T::done();
    }
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1:
        return T::visit(n, 2, -2);
    default:
        node.text = T::nameOf(n, 0) + "." + T::nameOf(n, 2);
        return T::done();
    }
}

// integer [268], binary_integer [7], octal_integer [329], hex_integer [235]
Step integer(T& t, AstNode& n, int32_t) {
    // Production 268 is the decimal one and falls through to base 10. A new integer production
    // would also be read as decimal unless it is added here.
    const uint32_t base = n.production == 7 ? 2 : n.production == 329 ? 8 : n.production == 235 ? 16 : 10;
    const Scanner::Token& text = T::token(n, 0);
    Code code;
    // The type is integerLiteralType whatever the base or size of the number. A named type is
    // applied later, by typedNumber.
    genIntegerLiteral(code, text.text, base, *integerLiteralType, T::rangeOf(n), hides(text));
    valueSet(t, integerLiteralType, code);
    return T::done();
}

// signed_integer ::= "-" integer [371]
Step negativeInteger(T& t, AstNode& n, int32_t at) {
    // Child 0 is the sign, so the number is child 1.
    if (at == atPass0)
        return T::visit(n, 1, -1);
    // The negation is appended after the code of the number, because it works on a value already
    // produced: -5 becomes the literal 5 followed by a negate. The literal generator thus sees
    // only the magnitude, never the sign. Type and empty address stay as the integer plan left
    // them.
    Code negation;
    genNeg(negation, *integerLiteralType, T::rangeOf(n));
    t.value.code = joinCode(t.value.code, negation);
    return T::done();
}

// integer_literal [270], real_literal [361], bit_string_literal [8]: the
// type name, then the number, converted implicitly to the named type.
template <class Node>
Step typedNumber(T& t, AstNode& n, int32_t at) {
    // One template serves three node classes, which need only a member called named. The type name
    // is child 0 and the number child 2.
    auto& node = T::as<Node>(n);
    switch (at) {
    case atPass0:
        return T::visit(n, 0, -1);
    case -1:
        // The type is kept in the node because t.type is a shared slot that does not belong to
        // this node while its number is being translated.
        node.named = t.type;
        return T::visit(n, 2, -2);
    default:
        // This is no recursion: Node cannot be deduced from these arguments, so the call resolves
        // to the helper of the same name that takes a value, a type and a range.
        t.value = typedNumber(t.value, node.named, T::rangeOf(n));
        // The type slot is set again, so that it agrees with the literal whatever the visit of the
        // number did to it.
        t.type = node.named;
        return T::done();
    }
}

// real_literal_2 ::= <real number> [362]
Step real(T& t, AstNode& n, int32_t) {
    // As with integers, the literal starts out with one common type, realLiteralType, and an
    // enclosing typed literal converts it afterwards.
    const Scanner::Token& text = T::token(n, 0);
    Code code;
    genRealLiteral(code, text.text, *realLiteralType, T::rangeOf(n), hides(text));
    valueSet(t, realLiteralType, code);
    return T::done();
}

// bit_string_type_name_no_bool [18] .. [21]
Step bitStringName(T& t, AstNode& n, int32_t) {
    // The order must follow the productions: 20 gives index 2, dwordType. Only 18 to 21 are routed
    // here, so the index stays within the four entries.
    Type* const types[] = {byteType, wordType, dwordType, lwordType};
    t.type = types[n.production - 18];
    return T::done();
}

// boolean_literal [22] .. [26]
Step boolean(T& t, AstNode& n, int32_t) {
    // Only production 22 carries digits, in child 2, and their text decides the value. For the
    // others the production alone decides: 23 and 24 give true, 25 and 26 false.
    if (n.production == 22) {
        const Scanner::Token& digits = T::token(n, 2);
        t.value = booleanDigits(digits.text, T::rangeOf(n), hides(digits));
    } else {
        t.value = booleanValue(n.production == 23 || n.production == 24, T::rangeOf(n));
    }
    return T::done();
}

// single_byte_character_string [376], double_byte_character_string [123]
Step characters(T& t, AstNode& n, int32_t) {
    // The flag is true for the double-byte production 123 only, and the helper determines the type
    // of the result from there.
    t.value = characterString(t.pool(), T::token(n, 0).text, n.production == 123, T::rangeOf(n));
    return T::done();
}

// character_string [39] .. [42], [44], [45]: "STRING#", "CHAR#", "WSTRING#"
// and "WCHAR#" cast the literal to the named type, without location.
Step typedCharacters(T& t, AstNode& n, int32_t at) {
    if (at == atPass0)
        return T::visit(n, 2, -1);
    // CHAR and WSTRING have two productions each, 40 with 45 and 41 with 44. The last branch is
    // meant for 42 but takes every number not listed, so a new row needs its own test here.
    // Productions 38 and 43 never get here: they pass the literal on without a cast.
    const uint32_t p = n.production;
    Type* named = p == 39 ? static_cast<Type*>(stringType)
                  : p == 40 || p == 45 ? static_cast<Type*>(charType)
                  : p == 41 || p == 44 ? static_cast<Type*>(wstringType)
                                       : static_cast<Type*>(wcharType);
    t.value = castString(t.value, named);
    return T::done();
}

// time_literal [433] .. [436]: the lower-cased text names its type.
Step timeLiteral(T& t, AstNode& n, int32_t) {
    // The four productions are not told apart here, since the text alone selects the type.
    const Scanner::Token& token = T::token(n, 0);
    t.value = timeValue(token.text, T::rangeOf(n), hides(token));
    return T::done();
}

// constant ::= "NULL" [104]: address 0 of the null-pointer type.
Step null(T& t, AstNode&, int32_t) {
    // The value depends on nothing in the node, so no child is visited and a single step is
    // enough.
    t.value = nullValue();
    return T::done();
}

// Several plans compute an index or a base from the production number, so renumbering the grammar
// means changing those plans together with these rows. Production 370 takes its second child
// unchanged, whereas 371 needs a plan of its own to negate it.
constexpr PlanRow rows[] = {
    {236, nt_identifier, identifier},
    {237, nt_identifier, identifier},
    {238, nt_identifier, identifier},
    {239, nt_identifier, identifier},
    {240, nt_identifier, identifier},
    {241, nt_identifier, identifier},
    {242, nt_identifier, identifier},
    {243, nt_identifier, identifier},
    {244, nt_identifier, identifier},
    {245, nt_identifier, identifier},
    {246, nt_identifier, identifier},
    {333, nt_qidentifier, qidentifier},
    {334, nt_qidentifier, qidentifier},
    {99, nt_constant, passOn},
    {100, nt_constant, passOn},
    {101, nt_constant, passOn},
    {102, nt_constant, passOn},
    {103, nt_constant, passOn},
    {104, nt_constant, null},
    {325, nt_numeric_literal, passOn},
    {326, nt_numeric_literal, passOn},
    {269, nt_integer_literal, passOn},
    {270, nt_integer_literal, typedNumber<AstNode_integer_literal>},
    {271, nt_integer_literal_2, passOn},
    {272, nt_integer_literal_2, passOn},
    {273, nt_integer_literal_2, passOn},
    {274, nt_integer_literal_2, passOn},
    {275, nt_integer_literal_3, passOn},
    {276, nt_integer_literal_3, passOn},
    {277, nt_integer_literal_3, passOn},
    {278, nt_integer_literal_3, passOn},
    {268, nt_integer, integer},
    {369, nt_signed_integer, passOn},
    {370, nt_signed_integer, passOnSecond},
    {371, nt_signed_integer, negativeInteger},
    {7, nt_binary_integer, integer},
    {329, nt_octal_integer, integer},
    {235, nt_hex_integer, integer},
    {360, nt_real_literal, passOn},
    {361, nt_real_literal, typedNumber<AstNode_real_literal>},
    {362, nt_real_literal_2, real},
    {8, nt_bit_string_literal, typedNumber<AstNode_bit_string_literal>},
    {18, nt_bit_string_type_name_no_bool, bitStringName},
    {19, nt_bit_string_type_name_no_bool, bitStringName},
    {20, nt_bit_string_type_name_no_bool, bitStringName},
    {21, nt_bit_string_type_name_no_bool, bitStringName},
    {9, nt_bit_string_literal_2, passOn},
    {10, nt_bit_string_literal_2, passOn},
    {11, nt_bit_string_literal_2, passOn},
    {12, nt_bit_string_literal_2, passOn},
    {22, nt_boolean_literal, boolean},
    {23, nt_boolean_literal, boolean},
    {24, nt_boolean_literal, boolean},
    {25, nt_boolean_literal, boolean},
    {26, nt_boolean_literal, boolean},
    {38, nt_character_string, passOn},
    {39, nt_character_string, typedCharacters},
    {40, nt_character_string, typedCharacters},
    {41, nt_character_string, typedCharacters},
    {42, nt_character_string, typedCharacters},
    {43, nt_character_string, passOn},
    {44, nt_character_string, typedCharacters},
    {45, nt_character_string, typedCharacters},
    {376, nt_single_byte_character_string, characters},
    {123, nt_double_byte_character_string, characters},
    {433, nt_time_literal, timeLiteral},
    {434, nt_time_literal, timeLiteral},
    {435, nt_time_literal, timeLiteral},
    {436, nt_time_literal, timeLiteral},
};

} // namespace

// Callers get a view of the static table, not a copy.
std::span<const PlanRow> literalPlans() {
    return rows;
}

} // namespace KwKesto
