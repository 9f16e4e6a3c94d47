#include "frontend/ZelParser.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "base/ExceptionKesto.h"
#include "frontend/AstNodes.h"
#include "frontend/Messages.h"
#include "frontend/Program.h"
#include "frontend/TokenKinds.h"
#include "frontend/Translator.h"
#include "frontend/ZelParserTables.h"

namespace KwKesto {

using namespace ZelParserTables;

static_assert(kindCount == tokenKindCount, "the grammar's token kinds are those of TokenKinds.def");
static_assert(nonTerminalCount == astNonTerminalCount, "the grammar's non-terminals are those of AstNodes.def");
static_assert(endKind == tokEnd && startState == ZelParser::programStartState);

namespace {

uint16_t actionAt(uint16_t state, uint32_t kind) {
    return action[size_t(state) * kindCount + kind];
}

uint16_t gotoAt(uint16_t state, uint32_t nonTerminal) {
    return gotos[size_t(state) * nonTerminalCount + nonTerminal] & lrTargetMask;
}

// A production number or length that the tables can not hold unless corrupt.
const LrProduction& productionAt(uint32_t production, size_t stackSize) {
    if (production >= productionCount)
        std::abort();
    const LrProduction& rule = productions[production];
    if (rule.length >= stackSize)
        std::abort();
    return rule;
}

} // namespace

void ZelParser::resetHook() {
    delete program_;
    program_ = nullptr;
}

ZelParser::ZelParser() = default;

ZelParser::~ZelParser() {
    clear();
}

void ZelParser::sparesRelease() {
    for (std::vector<AstNode*>& nodes : spareNodes_)
        for (AstNode* node : nodes)
            delete node;
    spareNodes_.clear();
    for (AstNode* leaf : spareLeaves_)
        delete leaf;
    spareLeaves_.clear();
}

// Puts the nodes of the subtree on the spare lists, as they are.
void ZelParser::subtreeSpare(AstNode* node) {
    if (spareNodes_.empty())
        spareNodes_.resize(astNonTerminalCount);
    std::vector<AstNode*>& work = spareWork_;
    work.assign(1, node);
    while (!work.empty()) {
        AstNode* n = work.back();
        work.pop_back();
        if (n->production == astTerminalProduction) {
            spareLeaves_.push_back(n);
            continue;
        }
        work.insert(work.end(), n->children.begin(), n->children.end());
        spareNodes_[productionAt(n->production, SIZE_MAX).lhs].push_back(n);
    }
}

void ZelParser::clear() {
    resetHook();
    treeRelease();
}

void ZelParser::treeRelease() {
    for (StackEntry& entry : stack_)
        deleteAstSubtree(entry.node);
    stack_.clear();
    deleteAstSubtree(root_);
    root_ = nullptr;
    lastToken_ = nullptr;
    sparesRelease();
    earlyTranslator_.reset();
}

void ZelParser::begin(uint16_t startState) {
    clear();
    startState_ = startState;
    stack_.push_back({startState, nullptr});
}

void ZelParser::parse(Scanner& scanner, uint16_t startState) {
    parseTree(scanner, startState);
    if (root_)
        translate();
}

void ZelParser::parseTree(Scanner& scanner, uint16_t startState) {
    begin(startState);
    scanner_ = &scanner;
    try {
        for (;;) {
            Scanner::Token* token = scanner.next();
            pushToken(token);
            if (token->kind() == endKind)
                break;
        }
    } catch (...) {
        scanner_ = nullptr;
        throw;
    }
    scanner_ = nullptr;
}

void ZelParser::pushToken(Scanner::Token* token) {
    if (stack_.empty()) {
        lastToken_ = token;
        return;
    }
    const uint32_t kind = token->kind();
    if (kind >= kindCount)
        syntaxError(token);
    for (;;) {
        uint16_t a = actionAt(stack_.back().state, kind);
        if (a & lrReduce) {
            reduce(a & lrTargetMask, token);
            continue;
        }
        if (a < lrShift)
            syntaxError(token);
        std::unique_ptr<AstNode> leaf;
        if (!spareLeaves_.empty()) {
            auto* spare = static_cast<AstTerminal*>(spareLeaves_.back());
            spareLeaves_.pop_back();
            spare->~AstTerminal();
            leaf.reset(new (spare) AstTerminal(token));
        } else {
            leaf = std::make_unique<AstTerminal>(token);
        }
        stack_.push_back({static_cast<uint16_t>(a & lrTargetMask), leaf.get()});
        leaf.release();
        if (kind == endKind)
            accept();
        lastToken_ = token;
        return;
    }
}

void ZelParser::reduce(uint32_t production, Scanner::Token* lookahead) {
    const LrProduction& rule = productionAt(production, stack_.size());
    // statement_decl_list ::= statement_decl_list statement_decl [413]
    if (blockTranslationEarly_ && production == 413 && blocksMerge(lookahead))
        return;
    const size_t n = rule.length;
    const size_t base = stack_.size() - n;
    // An empty production spans from its lookahead back to the token before.
    Scanner::Token* first = n ? stack_[base].node->first : lookahead;
    Scanner::Token* last = n ? stack_.back().node->last : lastToken_;
    std::unique_ptr<AstNode> node;
    if (rule.lhs < spareNodes_.size() && !spareNodes_[rule.lhs].empty()) {
        AstNode* spare = spareNodes_[rule.lhs].back();
        spareNodes_[rule.lhs].pop_back();
        node.reset(remakeAstNode(spare, rule.lhs, first, last, lookahead, production));
    } else {
        node.reset(createAstNode(rule.lhs, first, last, lookahead, production));
    }
    node->children.resize(n);
    for (size_t i = 0; i < n; ++i) {
        AstNode* child = stack_[base + i].node;
        child->parent = node.get();
        child->index = static_cast<uint32_t>(i);
        node->children[i] = child;
    }
    stack_.resize(base);
    stack_.push_back({gotoAt(stack_.back().state, rule.lhs), node.get()});
    AstNode* made = node.release();
    // statement_decl ::= statement [410]
    if (blockTranslationEarly_ && production == 410)
        blockTranslateEarly(*made);
}

namespace {

// Whether the block is made of numbers only: an empty line, or a block
// whose words are numbers, negated or not. Such a block translates alike
// wherever it stands.
bool blockStandsAlone(const AstNode& gstatement, std::vector<const AstNode*>& work) {
    work.assign(1, &gstatement);
    while (!work.empty()) {
        const AstNode* n = work.back();
        work.pop_back();
        switch (n->production) {
        case 215: case 216: case 217: case 218: case 219: case 220: // blocks and skip marks
        case 232: case 233: case 234:                               // words
        case 226: case 227: case 209: case 210:                     // numbers
            work.insert(work.end(), n->children.begin(), n->children.end());
            break;
        case astTerminalProduction:
            break;
        default:
            return false;
        }
    }
    return true;
}

} // namespace

// The stack ends in a list and a translated block whose predecessor, the
// list's last item, is a translated block too: the predecessor takes over
// the block's code, end and lookahead, the tokens between the two go, and
// the list stays on the stack as the reduction's result (the state below
// it leads to the same state again).
bool ZelParser::blocksMerge(Scanner::Token* lookahead) {
    using ZelParserAst::AstNode_statement_decl;
    const size_t n = stack_.size();
    if (n < 3)
        return false;
    AstNode* list = stack_[n - 2].node;
    AstNode* added = stack_[n - 1].node;
    if (added->production != 410 || !static_cast<AstNode_statement_decl*>(added)->translated)
        return false;
    if (list->production != 412 && list->production != 413)
        return false;
    AstNode* last = list->children.back();
    if (last->production != 410 || !static_cast<AstNode_statement_decl*>(last)->translated)
        return false;
    if (last->last->nextToken != added->first)
        return false;
    auto& into = static_cast<AstNode_statement_decl&>(*last);
    auto& from = static_cast<AstNode_statement_decl&>(*added);
    into.code = joinCode(into.code, from.code);
    into.last = list->last = added->last;
    into.lookahead = list->lookahead = lookahead;
    if (scanner_)
        scanner_->tokensRelease(into.first, into.last);
    stack_.pop_back();
    subtreeSpare(added);
    return true;
}

void ZelParser::blockTranslateEarly(AstNode& statementDecl) {
    auto& decl = static_cast<ZelParserAst::AstNode_statement_decl&>(statementDecl);
    AstNode* statement = decl.children[0];
    // statement ::= gstatement [409]
    if (statement->production != 409 || !blockStandsAlone(*statement->children[0], earlyWork_))
        return;
    if (!earlyTranslator_)
        earlyTranslator_ = std::make_unique<Translator>(*this);
    try {
        decl.code = earlyTranslator_->blockTranslate(*statement->children[0]);
    } catch (const ExceptionKesto&) {
        translatorCursor_ = nullptr;
        earlyTranslator_.reset();
        return;
    }
    decl.translated = true;
    decl.children.clear();
    subtreeSpare(statement);
    if (scanner_)
        scanner_->tokensRelease(decl.first, decl.last);
}

// The stack holds the start entry, the root's entry and the <end> leaf.
void ZelParser::accept() {
    root_ = stack_[1].node;
    stack_[1].node = nullptr;
    for (StackEntry& entry : stack_)
        deleteAstSubtree(entry.node);
    stack_.clear();
}

void ZelParser::syntaxError(Scanner::Token* token) const {
    std::string message = msgUnexpectedOpen + token->messageText() + msgUnexpectedClose;
    std::vector<uint32_t> expected;
    for (uint32_t kind = 0; kind < kindCount; ++kind)
        if (canShiftTerminal(*this, kind))
            expected.push_back(kind);
    for (size_t i = 0; i < expected.size(); ++i) {
        message += i == 0 ? msgExpected : i + 1 == expected.size() ? msgExpectedLastSeparator : msgExpectedSeparator;
        message += tokenKindName(expected[i]);
    }
    throwSyntaxError(message, token->range);
}

bool canShiftTerminal(const ZelParser& parser, uint32_t kind) {
    if (kind >= kindCount || parser.stack().empty())
        return false;
    std::vector<uint16_t> states;
    states.reserve(parser.stack().size() + 8);
    for (const ZelParser::StackEntry& entry : parser.stack())
        states.push_back(entry.state);
    for (;;) {
        uint16_t a = actionAt(states.back(), kind);
        if (!(a & lrReduce))
            return a >= lrShift;
        const LrProduction& rule = productionAt(a & lrTargetMask, states.size());
        states.resize(states.size() - rule.length);
        states.push_back(gotoAt(states.back(), rule.lhs));
    }
}

} // namespace KwKesto
