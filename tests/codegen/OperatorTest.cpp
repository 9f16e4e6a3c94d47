// Operator emitters: for every emitter and every kind, the one instruction
// the operator table names or its "not overloaded" message; the rules of
// the relations for enumerations, pointers and strings; small expressions
// run on the machine.
#include <functional>
#include <set>
#include <tuple>

#include "CodegenTestSupport.h"
#include "codegen/CodeSupport.h"
#include "codegen/Constants.h"
#include "codegen/Operators.h"
#include "vm/cmd/Compare.h"

using namespace KwKestoTest;

namespace {

// Each emitter in these tests gets this range; in run-time error texts it reads 7.1-7.5.
const SourceRange opLoc = rangeAt(7);

using Emitter = std::function<Code&(Code&, const Type&)>;

// One operator under test. The name is both the start of the expected listing and the word used in
// the refusal message. The set holds just the kinds whose instruction carries the kind's own
// suffix; the DINT and string forms of the relations are worked out in the test.
struct OperatorRow {
    const char* op;
    Emitter emit;
    std::set<uint32_t> kinds;
};

std::set<uint32_t> kindsOf(std::initializer_list<std::set<uint32_t>> parts) {
    std::set<uint32_t> all;
    for (const auto& p : parts)
        all.insert(p.begin(), p.end());
    return all;
}

// Both ends are included, so span(4, 13) gives ten kinds; lo above hi gives an empty set.
std::set<uint32_t> span(uint32_t lo, uint32_t hi) {
    std::set<uint32_t> s;
    for (uint32_t k = lo; k <= hi; ++k)
        s.insert(k);
    return s;
}

// The operator name is used twice: ROW(Add, numeric) becomes "Add" and a call of genAdd. The kinds
// must arrive as one macro argument: the parentheses of span(14, 18) shield its comma, while a
// braced list would be split at its commas and so needs a name first.
#define ROW(Op, Kinds) \
    OperatorRow { #Op, [](Code& out, const Type& t) -> Code& { return gen##Op(out, t, opLoc); }, Kinds }

// The operator table with its kind sets.
std::vector<OperatorRow> operatorTable() {
    // The sizes of these sets feed the total at the end of the table test: 2 + 10 = 12 numeric
    // kinds, 1 + 8 = 9 integer, 3 real, 1 + 5 = 6 logical and 3 + 24 = 27 elementary. A change to
    // a set changes that sum.
    const auto numeric = kindsOf({{0, 1}, span(4, 13)});
    const auto integer = kindsOf({{0}, span(4, 11)});
    const std::set<uint32_t> real = {1, 12, 13};
    const auto logical = kindsOf({{0}, span(14, 18)});
    const auto elementary = kindsOf({{0, 1, 29}, span(4, 27)});
    return {
        ROW(Add, numeric),    ROW(Sub, numeric),       ROW(Mul, numeric),       ROW(Div, numeric),
        ROW(Mod, integer),    ROW(Or, logical),        ROW(Xor, logical),       ROW(And, logical),
        ROW(Expt, real),      ROW(Atan2, real),        ROW(Eq, elementary),     ROW(Ne, elementary),
        ROW(Lt, elementary),  ROW(Gt, elementary),     ROW(Le, elementary),     ROW(Ge, elementary),
        ROW(Neg, numeric),    ROW(Abs, numeric),       ROW(Sqrt, real),         ROW(Ln, real),
        ROW(Log, real),       ROW(Exp, real),          ROW(Sin, real),          ROW(Cos, real),
        ROW(Tan, real),       ROW(Asin, real),         ROW(Acos, real),         ROW(Atan, real),
        ROW(Round, real),     ROW(Inv, span(14, 18)),  ROW(BcdEncode, span(15, 18)), ROW(BcdDecode, span(15, 18)),
        {"Min", [](Code& out, const Type& t) -> Code& { return genMin(out, t, 3, opLoc); }, elementary},
        {"Max", [](Code& out, const Type& t) -> Code& { return genMax(out, t, 3, opLoc); }, elementary},
    };
}
#undef ROW

// MIN and MAX share the elementary set but are not relations, so for enumerations, pointers and
// strings the test expects them to be refused.
bool isRelation(const std::string& op) {
    return op == "Eq" || op == "Ne" || op == "Lt" || op == "Gt" || op == "Le" || op == "Ge";
}

} // namespace

TEST(Operators, EveryEmitterAndKindFollowsTheOperatorTable) {
    KindTypes types;
    // Kinds without a type are skipped silently below, so this count is what proves that the loops
    // covered the whole table.
    int emitted = 0;
    for (const OperatorRow& row : operatorTable())
        for (uint32_t kind = 0; kind <= kindPointer; ++kind) {
            Type* type = types.ofKind(kind);
            if (!type)
                continue;
            SCOPED_TRACE(std::string(row.op) + " " + type->name());
            const std::string op = row.op;
            // The refusal is the default. The row's own set is tried before the relation rules, so
            // a kind listed in the table gets its own suffix and never falls back to DINT or
            // CmpString.
            std::string expected = semanticError("Operation " + op + " is not overloaded for given type.");
            if (row.kinds.count(kind))
                expected = op + suffixOfKind(kind) + " \n";
            else if (isRelation(op) && (kind == kindEnum || kind == kindPointer))
                expected = op + "Dint \n";
            else if (isRelation(op) && (kind == kindString || kind == kindWstring))
                expected = "CmpString \n";
            const std::string got = listingOrError([&](Code& out) {
                row.emit(out, *type);
                EXPECT_EQ(CodeLeafWalk(out).leaf()->location.toString(), opLoc.toString());
            });
            EXPECT_EQ(got, expected);
            // A refusal's text begins with "?: " and a listing does not, so this adds one only
            // where an instruction was made.
            emitted += !got.starts_with("?: ");
        }
    // Numeric 12 x 6 (ADD .. DIV, NEG, ABS), integer 9, logical 6 x 3, real
    // 3 x 13, NOT 5, BCD 4 x 2, and the six relations and MIN and MAX over
    // the 27 elementary kinds, the relations also over enumerations,
    // pointers and both string types.
    EXPECT_EQ(emitted, 72 + 9 + 18 + 39 + 5 + 8 + 6 * 31 + 2 * 27);
}

// The six relations all list as plain "CmpString" on strings, so a mix-up between them would not
// show in the table test. The fields of the instruction itself are compared instead.
TEST(Operators, StringComparisonsCarryCapacityWidthAndRelation) {
    KindTypes types;
    struct Case {
        Code& (*emit)(Code&, const Type&, const SourceRange&);
        Type* type;
        uint64_t capacity, width;
        uint32_t relation;
    };
    // The last column numbers the relations 0 to 5 in the order Lt, Le, Eq, Ge, Gt, Ne. The width
    // is 1 for a STRING character and 2 for a WSTRING character.
    const std::vector<Case> cases = {
        {genLt, types.string10, 10, 1, 0}, {genLe, types.string10, 10, 1, 1}, {genEq, types.string10, 10, 1, 2},
        {genGe, types.wstring5, 5, 2, 3},  {genGt, types.wstring5, 5, 2, 4},  {genNe, stringType, 255, 1, 5},
    };
    for (const Case& c : cases) {
        Code code;
        c.emit(code, *c.type, opLoc);
        // The cast gives null for any other instruction, and the assertion then ends the test
        // before the fields are read.
        auto* cmp = dynamic_cast<CmdCmpXstring*>(CodeLeafWalk(code).leaf());
        ASSERT_NE(cmp, nullptr);
        EXPECT_EQ(cmp->maxLength, c.capacity);
        EXPECT_EQ(cmp->charWidth, c.width);
        EXPECT_EQ(cmp->relation, c.relation);
    }
}

TEST(Operators, MinAndMaxTakeTheirCount) {
    Code code;
    // The listing does not show the count, so only the stack effect can tell three operands from
    // two: 1 - 3 = -2.
    genMin(code, *timeType, 3, opLoc);
    EXPECT_EQ(code.toString(), "MinTime \n");
    // Three values in, one out.
    EXPECT_EQ(CodeLeafWalk(code).leaf()->asCmd()->stackEffect(), -2);
}

TEST(Operators, SmallExpressionsOnTheMachine) {
    KindTypes types;
    // The deduced return type is a Code by value, so the result outlives the local it was built
    // in.
    auto constant = [](int64_t v, Type& t) {
        Code c;
        return genConstInteger(c, v, t, opLoc);
    };
    // The left operand is pushed first and lies below the right one, so genLt answers a < b.
    auto binary = [&](Code& (*emit)(Code&, const Type&, const SourceRange&), Type& t, int64_t a, int64_t b) {
        Code op;
        emit(op, t, opLoc);
        return runWord(joinCodes({constant(a, t), constant(b, t), op}));
    };
    EXPECT_EQ(int16_t(binary(genAdd, *intType, 32767, 1)), -32768);
    // The remainder takes the sign of the dividend: -7 = 2 * -3 - 1. Rounding the quotient down
    // would give 1 instead.
    EXPECT_EQ(int32_t(binary(genMod, *dintType, -7, 2)), -1);
    EXPECT_EQ(binary(genXor, *byteType, 0xF0, 0x3C), 0xCCu);
    // As UDINT, -1 is the largest value, so 1 is less; the same operands as DINT on the next line
    // give 0. The pair shows that the kind selects the signedness.
    EXPECT_EQ(binary(genLt, *udintType, 1, -1), 1u);
    EXPECT_EQ(binary(genLt, *dintType, 1, -1), 0u);
    // Enumeration values are "<enumbase>" words, compared as DINT.
    Code eq;
    genEq(eq, *types.enumeration, opLoc);
    EXPECT_EQ(runWord(joinCodes({constant(1, *enumbaseType), constant(1, *enumbaseType), eq})), 1u);

    Code divide;
    genDiv(divide, *dintType, opLoc);
    EXPECT_EQ(runCode(joinCodes({constant(1, *dintType), constant(0, *dintType), divide})).error,
              "t.zel: 7.1-7.5: Division by zero");

    Code max;
    // The negative operand matters: compared as unsigned, -9 would win over 5 and 7.
    genMax(max, *timeType, 3, opLoc);
    EXPECT_EQ(runWord(joinCodes({constant(5, *timeType), constant(-9, *timeType), constant(7, *timeType), max})), 7u);

    TypeString string3(3);
    // The literals are built with the same string type that genLt is given, so the operands have
    // the size the comparison expects.
    auto text = [&](std::vector<uint16_t> chars) {
        Code c;
        return genStringLiteral(c, chars, string3, opLoc);
    };
    // The pairs cover a difference in the second character, a longer left side, a left side that
    // is a prefix of the right, and two empty strings, which are equal and so not less.
    for (auto [left, right, less] : std::vector<std::tuple<std::vector<uint16_t>, std::vector<uint16_t>, uint64_t>>{
             {{'a', 'b'}, {'a', 'c'}, 1}, {{'a', 'b'}, {'a'}, 0}, {{'a'}, {'a', 'b'}, 1}, {{}, {}, 0}}) {
        Code lt;
        genLt(lt, string3, opLoc);
        EXPECT_EQ(runWord(joinCodes({text(left), text(right), lt})), less);
    }
}
