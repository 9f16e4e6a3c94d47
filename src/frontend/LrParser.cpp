/*
 * Runs the generated LR tables over a stack of states and subtrees. pushToken looks up the action
 * for the top state and the token, calls reduce while that action is a reduction, then stacks a
 * leaf; the end kind's leaf leads to accept, which hands the finished tree to root_. Subtrees
 * folded away by topFoldInto go to spare lists that later shifts and reductions draw on first.
 * syntaxError replays the same steps on states alone, through canShift, to list the kinds that
 * would have fitted.
 */
#include "frontend/LrParser.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "base/ExceptionKesto.h"
#include "frontend/Messages.h"

namespace KwKesto {

LrParser::~LrParser() {
    deleteStacked();
    deleteAstSubtree(root_);
    sparesRelease();
}

// Rows are states: with 10 kinds, state 2 and kind 3 read entry 23. The kind must be below
// kindCount, or the lookup lands in another row.
uint16_t LrParser::actionAt(uint16_t state, uint32_t kind) const {
    return tables_.action[size_t(state) * tables_.kindCount + kind];
}

uint16_t LrParser::gotoAt(uint16_t state, uint32_t nonTerminal) const {
    return tables_.gotos[size_t(state) * tables_.nonTerminalCount + nonTerminal] & lrTargetMask;
}

// A production number or length that the tables can not hold unless corrupt.
const LrProduction& LrParser::productionAt(uint32_t production, size_t stackSize) const {
    if (production >= tables_.productionCount)
        std::abort();
    const LrProduction& rule = tables_.productions[production];
    // The entry beneath the right-hand side must remain, since its state selects the goto: with 3
    // entries a length of 2 passes and 3 aborts.
    if (rule.length >= stackSize)
        std::abort();
    return rule;
}

void LrParser::deleteStacked() {
    for (StackEntry& entry : stack_)
        deleteAstSubtree(entry.node);
    stack_.clear();
}

void LrParser::clear() {
    resetHook();
    treeRelease();
}

void LrParser::treeRelease() {
    deleteStacked();
    deleteAstSubtree(root_);
    root_ = nullptr;
    lastToken_ = nullptr;
    sparesRelease();
}

// Nodes are deleted singly because subtreeSpare listed each descendant on its own; deleting whole
// subtrees would free children twice.
void LrParser::sparesRelease() {
    for (std::vector<AstNode*>& nodes : spareNodes_)
        for (AstNode* node : nodes)
            delete node;
    spareNodes_.clear();
    for (AstNode* leaf : spareLeaves_)
        delete leaf;
    spareLeaves_.clear();
}

void LrParser::subtreeSpare(AstNode* node) {
    if (spareNodes_.empty())
        spareNodes_.resize(tables_.nonTerminalCount);
    std::vector<AstNode*>& work = spareWork_;
    work.assign(1, node);
    while (!work.empty()) {
        AstNode* n = work.back();
        work.pop_back();
        if (n->production == astTerminalProduction) {
            spareLeaves_.push_back(n);
            continue;
        }
        // The children are queued before n can be deleted, because the list is read from n.
        work.insert(work.end(), n->children.begin(), n->children.end());
        if (tables_.nodeRemake)
            spareNodes_[productionAt(n->production, SIZE_MAX).lhs].push_back(n);
        else
            delete n;
    }
}

void LrParser::topFoldInto(AstNode& into, Scanner::Token* lookahead, Scanner::Token* keepFrom) {
    AstNode* top = stack_.back().node;
    into.last = top->last;
    into.lookahead = lookahead;
    if (scanner_)
        scanner_->tokensRelease(keepFrom, into.last);
    stack_.pop_back();
    subtreeSpare(top);
}

void LrParser::begin(uint16_t startState) {
    clear();
    startState_ = startState;
    stack_.push_back({startState, nullptr});
}

void LrParser::parseTokens(Scanner& scanner, uint16_t startState) {
    begin(startState);
    scanner_ = &scanner;
    try {
        for (;;) {
            Scanner::Token* token = scanner.next();
            pushToken(token);
            if (token->kind() == tables_.endKind)
                break;
        }
    } catch (...) {
        scanner_ = nullptr;
        throw;
    }
    scanner_ = nullptr;
}

void LrParser::pushToken(Scanner::Token* token) {
    if (stack_.empty()) {
        lastToken_ = token;
        return;
    }
    const uint32_t kind = token->kind();
    if (kind >= tables_.kindCount)
        syntaxError(token);
    // Each pass runs one reduction and looks again from the new top state: 0x8003 reduces by
    // production 3, 0x4005 shifts into state 5 and ends the loop.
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
        // Ownership passes only once the entry is stacked; if push_back throws, leaf still frees
        // the node.
        leaf.release();
        if (kind == tables_.endKind)
            accept();
        lastToken_ = token;
        return;
    }
}

void LrParser::reduce(uint32_t production, Scanner::Token* lookahead) {
    // When the owner handles the reduction, no node is built, no goto is taken here and reduced is
    // not called.
    if (reduceReplace(production, lookahead))
        return;
    const LrProduction& rule = productionAt(production, stack_.size());
    const size_t n = rule.length;
    // With 5 entries and a length of 2, base is 3, and the goto starts from the state in entry 2.
    const size_t base = stack_.size() - n;
    // An empty production spans from its lookahead back to the token before.
    Scanner::Token* first = n ? stack_[base].node->first : lookahead;
    Scanner::Token* last = n ? stack_.back().node->last : lastToken_;
    std::unique_ptr<AstNode> node;
    if (rule.lhs < spareNodes_.size() && !spareNodes_[rule.lhs].empty()) {
        AstNode* spare = spareNodes_[rule.lhs].back();
        spareNodes_[rule.lhs].pop_back();
        node.reset(tables_.nodeRemake(spare, rule.lhs, first, last, lookahead, production));
    } else {
        node.reset(tables_.nodeCreate(rule.lhs, first, last, lookahead, production));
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
    // The stack holds the node by now, so the guard lets go before the hook runs; otherwise a
    // throw there would lead to a second delete.
    reduced(production, *node.release());
}

// The stack holds the start entry, the root's entry and the end leaf.
void LrParser::accept() {
    root_ = stack_[1].node;
    // Clearing the entry keeps deleteStacked from deleting the accepted tree along with the end
    // leaf.
    stack_[1].node = nullptr;
    deleteStacked();
}

void LrParser::syntaxError(Scanner::Token* token) const {
    std::string message = msgUnexpectedOpen + token->messageText() + msgUnexpectedClose;
    std::vector<uint32_t> expected;
    for (uint32_t kind = 0; kind < tables_.kindCount; ++kind)
        if (canShift(kind))
            expected.push_back(kind);
    for (size_t i = 0; i < expected.size(); ++i) {
        // Kinds A, B and C get the opening text, the plain separator and the last separator in
        // turn; a single kind gets only the opening text.
        message += i == 0 ? msgExpected : i + 1 == expected.size() ? msgExpectedLastSeparator : msgExpectedSeparator;
        message += tables_.kindName(expected[i]);
    }
    throwSyntaxError(message, token->range);
}

bool LrParser::canShift(uint32_t kind) const {
    if (kind >= tables_.kindCount || stack_.empty())
        return false;
    // Reductions are simulated on this copy, so the length check uses its size, which shrinks and
    // grows apart from stack_.
    std::vector<uint16_t> states;
    states.reserve(stack_.size() + 8);
    for (const StackEntry& entry : stack_)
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
