// The run-file line parser: the generated tables drive the steps, and one
// row per production names the action that its reduction runs. Arithmetic
// is plain f64 (a division by zero gives an infinity or a NaN).
#include "frontend/RunfileLineParser.h"

#include <cstdlib>
#include <iterator>

#include "base/ExceptionKesto.h"
#include "frontend/Literals.h"
#include "frontend/RunfileParserTables.h"
#include "frontend/TokenKinds.h"
#include "frontend/ZelScanner.h"
#include "vm/Stackmachine.h"

namespace KwKesto {

using namespace RunfileParserTables;

static_assert(kindCount == tokenKindCount, "the run-file grammar reads the tokens of TokenKinds.def");
static_assert(endKind == tokEnd && startState == RunfileLineParser::lineStartState);

namespace {

constexpr char msgUnexpectedOpen[] = "Unexpected '";
constexpr char msgUnexpectedClose[] = "'";
constexpr char msgInvalidRParameter[] = "Invalid R-parameter %s";
constexpr char msgInvalidSkipLevel[] = "Invalid block skip level '%s'";

// What a reduction computes; $k is the k-th entry of the right-hand side.
enum class Act : uint8_t {
    none,
    skipNone,       // skip level -1
    skipAll,        // skip level 0
    skipLevel,      // skip level from the integer $2
    add,            // $1 + $3
    subtract,       // $1 - $3
    multiply,       // $1 * $3
    divide,         // $1 / $3
    pass,           // $1
    inner,          // $2 of ( sum )
    negate,         // -$2
    rParameter,     // the R-parameter named by $1
    real,           // the real literal $1
    integer,        // the decimal integer literal $1 as a signed 64-bit value
    lineEnd,        // the line is complete
    wordNumber,     // letter $1 with the value $2
    wordNegative,   // letter $1 with -$3
    wordExpression, // letter $1 with $3
    wordAppend,     // appends the word $2 to the line
};

// By production number, as numbered in runfile.grammar.
constexpr Act actions[] = {
    Act::skipNone,       // 0  skip ::= (empty)
    Act::skipAll,        // 1  skip ::= '/'
    Act::skipLevel,      // 2  skip ::= '/' <integer>
    Act::add,            // 3  sum ::= sum '+' term
    Act::add,            // 4  (G-code '+')
    Act::subtract,       // 5  sum ::= sum '-' term
    Act::subtract,       // 6  (G-code '-')
    Act::pass,           // 7  sum ::= term
    Act::multiply,       // 8  term ::= term '*' factor
    Act::multiply,       // 9  (G-code '*')
    Act::divide,         // 10 term ::= term '/' factor
    Act::divide,         // 11 (G-code '/')
    Act::pass,           // 12 term ::= factor
    Act::rParameter,     // 13 primary ::= <identifier>
    Act::rParameter,     // 14 primary ::= <G-Code address letter>
    Act::pass,           // 15 primary ::= number
    Act::inner,          // 16 primary ::= '(' sum ')'
    Act::negate,         // 17 factor ::= '-' primary
    Act::negate,         // 18 (G-code '-')
    Act::pass,           // 19 factor ::= primary
    Act::lineEnd,        // 20 line ::= skip words
    Act::none,           // 21 lines ::= line
    Act::none,           // 22 lines ::= lines <newline> line
    Act::real,           // 23 number ::= <real number>
    Act::integer,        // 24 number ::= <decimal integer>
    Act::real,           // 25 number ::= <float>
    Act::integer,        // 26 number ::= <integer>
    Act::none,           // 27 start ::= lines
    Act::wordNumber,     // 28 word ::= <G-Code address letter> number
    Act::wordNegative,   // 29 word ::= <G-Code address letter> '-' number
    Act::wordExpression, // 30 word ::= <G-Code address letter> '=' sum
    Act::none,           // 31 words ::= (empty)
    Act::wordAppend,     // 32 words ::= words word
};
static_assert(std::size(actions) == productionCount, "one action per production of runfile.grammar");

std::string lowered(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    return out;
}

// The digits of a G-code integer (with its "_" separators) as a level that
// fits a signed 32-bit integer; anything larger is refused at the token.
int32_t skipLevelParse(const Scanner::Token& token) {
    int64_t level = 0;
    for (char c : token.text) {
        if (c == '_')
            continue;
        level = level * 10 + (c - '0');
        syntaxAssertAt(token.range, level <= INT32_MAX, msgInvalidSkipLevel, token.text.c_str());
    }
    return static_cast<int32_t>(level);
}

} // namespace

RunfileLineParser::~RunfileLineParser() {
    clear();
}

void RunfileLineParser::tokensDelete() {
    if (!ownsTokens_)
        return;
    for (StackEntry& entry : stack_) {
        delete entry.token;
        entry.token = nullptr;
    }
}

void RunfileLineParser::clear() {
    tokensDelete();
    stack_.clear();
}

void RunfileLineParser::reset(uint16_t state) {
    clear();
    stack_.push_back({state, nullptr, 0.0});
}

void RunfileLineParser::lineBegin() {
    lineComplete_ = false;
    skipLevel_ = -1;
    words_.clear();
}

void RunfileLineParser::pushToken(Scanner::Token* token) {
    const uint32_t kind = token->kind();
    for (;;) {
        uint16_t a = 0;
        if (!stack_.empty() && kind < kindCount)
            a = action[size_t(stack_.back().state) * kindCount + kind];
        if (a & lrReduce) {
            reduce(a & lrTargetMask);
            continue;
        }
        if (a < lrShift)
            throwSyntaxError(msgUnexpectedOpen + token->messageText() + msgUnexpectedClose, token->range);
        stack_.push_back({static_cast<uint16_t>(a & lrTargetMask), token, 0.0});
        return;
    }
}

void RunfileLineParser::reduce(uint32_t production) {
    // Production numbers and lengths come from the generated tables; one
    // that does not fit them means corrupt tables.
    if (production >= productionCount || productions[production].length >= stack_.size())
        std::abort();
    const LrProduction& rule = productions[production];
    const size_t base = stack_.size() - rule.length;
    const uint16_t target = gotos[size_t(stack_[base - 1].state) * nonTerminalCount + rule.lhs] & lrTargetMask;
    StackEntry result{target, nullptr, 0.0};
    act(production, stack_.data() + base, result);
    if (ownsTokens_)
        for (size_t i = base; i < stack_.size(); ++i) {
            if (!stack_[i].token)
                continue;
            if (tokenHome_)
                tokenHome_->tokenRecycle(stack_[i].token);
            else
                delete stack_[i].token;
        }
    stack_.resize(base);
    stack_.push_back(std::move(result));
}

void RunfileLineParser::wordSet(const Scanner::Token& address, double value) {
    word_.address = lowered(address.text);
    word_.value = value;
}

namespace {

// A minus as the compiled program's negation computes it, 0 - value: the
// same bits, and no -0 for a zero.
double negated(double value) { return 0.0 - value; }

} // namespace

void RunfileLineParser::act(uint32_t production, const StackEntry* rhs, StackEntry& result) {
    switch (actions[production]) {
    case Act::none: break;
    case Act::skipNone: skipLevel_ = -1; break;
    case Act::skipAll: skipLevel_ = 0; break;
    case Act::skipLevel: skipLevel_ = skipLevelParse(*rhs[1].token); break;
    case Act::add: result.value = rhs[0].value + rhs[2].value; break;
    case Act::subtract: result.value = rhs[0].value - rhs[2].value; break;
    case Act::multiply: result.value = rhs[0].value * rhs[2].value; break;
    case Act::divide: result.value = rhs[0].value / rhs[2].value; break;
    case Act::pass: result.value = rhs[0].value; break;
    case Act::inner: result.value = rhs[1].value; break;
    case Act::negate: result.value = negated(rhs[1].value); break;
    case Act::rParameter:
        try {
            result.value = readRParameter(rhs[0].token->text);
        } catch (ExceptionKesto& error) {
            error.setLocationIfUnset(rhs[0].token->range);
            throw;
        }
        break;
    case Act::real: result.value = parseRealLiteral(rhs[0].token->text); break;
    case Act::integer:
        // The digits carry no sign (a minus is a token of its own): a value
        // of 2^63 and above stays positive, as the same word compiled gives.
        result.value = static_cast<double>(parseIntegerLiteral(rhs[0].token->text, 10));
        break;
    case Act::lineEnd: lineComplete_ = true; break;
    case Act::wordNumber: wordSet(*rhs[0].token, rhs[1].value); break;
    case Act::wordNegative: wordSet(*rhs[0].token, negated(rhs[2].value)); break;
    case Act::wordExpression: wordSet(*rhs[0].token, rhs[2].value); break;
    case Act::wordAppend: words_.push_back(word_); break;
    }
}

double RunfileLineParser::readRParameter(const std::string& name) const {
    const std::string key = lowered(name);
    if (machine_) {
        const auto& addresses = machine_->sharedAddresses();
        if (auto it = addresses.find(key); it != addresses.end())
            return machine_->load<st::F64>(static_cast<int64_t>(it->second));
    }
    runtimeAssert(0, msgInvalidRParameter, name.c_str());
    return 0.0;
}

} // namespace KwKesto
