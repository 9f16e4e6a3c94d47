// The LR(1) push parser engine that the parsers of both dialects share:
// each token goes through a grammar's generated tables (LrTables.h), every
// reduction builds one syntax-tree node through the grammar's factory and
// every shift a leaf. The first token that can not be shifted ends the
// parse with an ExceptionSyntax that lists the kinds the parser would have
// accepted in its place; there is no recovery.
#pragma once

#include <cstdint>
#include <vector>

#include "frontend/AstNode.h"
#include "frontend/GcodeWordRun.h"
#include "frontend/LrTables.h"
#include "frontend/Scanner.h"

namespace KwKesto {

// One grammar's tables as the generator writes them, the names of its
// token kinds and the factory of its node classes.
struct LrGrammarTables {
    const uint16_t* action;             // stateCount x kindCount
    const uint16_t* gotos;              // stateCount x nonTerminalCount
    const LrProduction* productions;    // by number
    uint32_t kindCount;
    uint32_t nonTerminalCount;
    uint32_t productionCount;
    uint32_t endKind;
    const char* (*kindName)(uint32_t kind);
    AstNode* (*nodeCreate)(uint32_t nonTerminal, Scanner::Token* first, Scanner::Token* last,
                           Scanner::Token* lookahead, uint32_t production);
    // Builds a node that nodeCreate made anew in its own storage (keeping
    // its children list's storage); null when the grammar reuses no nodes.
    AstNode* (*nodeRemake)(AstNode* node, uint32_t nonTerminal, Scanner::Token* first, Scanner::Token* last,
                           Scanner::Token* lookahead, uint32_t production);
};

class LrParser {
public:
    struct StackEntry {
        uint16_t state;
        // Owned until a reduction adopts it; null for the start entry.
        AstNode* node;
    };

    explicit LrParser(const LrGrammarTables& tables, uint16_t startState) : tables_(tables), startState_(startState) {}
    LrParser(const LrParser&) = delete;
    LrParser& operator=(const LrParser&) = delete;
    // Called whenever the parser begins or is cleared, so that the owner
    // can reset what it built from the previous tree.
    virtual void resetHook() {}
    // Deletes the stacked subtrees and the root (without the hook: an owner
    // that needs it calls clear in its own destructor).
    virtual ~LrParser();

    // Drops every subtree, the root and the last token, then stacks the
    // start entry {startState, null}.
    void begin(uint16_t startState);
    // One LR step: every reduction the token triggers, then its shift. The
    // shift of the end kind accepts: the root is kept and the stack
    // emptied. Before begin and after acceptance the token is only
    // remembered.
    void pushToken(Scanner::Token* token);
    // begin, then pushes the scanner's tokens up to and including the first
    // of the end kind.
    void parseTokens(Scanner& scanner, uint16_t startState);
    // As begin, without a start entry: the stack stays empty.
    void clear();
    // Drops the stacked subtrees, the root, the last token and the spare
    // nodes, without the hook.
    virtual void treeRelease();
    // Deletes the subtrees of the stack entries and empties the stack.
    void deleteStacked();

    // Whether the stack, after the reductions that kind would trigger,
    // shifts kind. The parser is not changed.
    bool canShift(uint32_t kind) const;

    // The accepted tree, owned by the parser; null before acceptance.
    AstNode* root() const { return root_; }
    const std::vector<StackEntry>& stack() const { return stack_; }
    // The token shifted last (any token while the stack is empty); null
    // after begin and clear.
    Scanner::Token* lastToken() const { return lastToken_; }
    uint16_t startState() const { return startState_; }

protected:
    // Called before each reduction: true when the owner has done the
    // reduction's work on the stack itself.
    virtual bool reduceReplace(uint32_t production, Scanner::Token* lookahead) {
        (void)production;
        (void)lookahead;
        return false;
    }
    // Called after each reduction with the node it stacked.
    virtual void reduced(uint32_t production, AstNode& node) {
        (void)production;
        (void)node;
    }
    // Folds the stack's top entry into into, the node below it, which stays
    // as the reduction's result (the state below it leads to the same state
    // again): into spans to the top's end, the kept tokens strictly between
    // keepFrom and that end go back to the scanner, and the top is spared.
    void topFoldInto(AstNode& into, Scanner::Token* lookahead, Scanner::Token* keepFrom);
    // The stack ends in a word list (of the grammar's class List) and a
    // word: when the word's value is a number and translate(word, name,
    // code) succeeds, name and code join the list's run, and the word goes
    // with the tokens between the run's first and its end. True when it did.
    template <class List, class Translate>
    bool topWordFold(const GcodeWordProductions& productions, Scanner::Token* lookahead, Translate translate) {
        AstNode& word = *stack_.back().node;
        std::string name;
        Code code;
        if (!gcodeWordIsPlain(word, productions) || !translate(word, name, code))
            return false;
        GcodeWordRun& run = static_cast<List&>(*stack_[stack_.size() - 2].node).words;
        if (run.names.empty())
            run.first = word.first;
        run.names.push_back(std::move(name));
        run.code = joinCode(run.code, code);
        topFoldInto(*stack_[stack_.size() - 2].node, lookahead, run.first);
        return true;
    }
    // Puts the subtree's nodes, as they are, on the spare lists: later
    // reductions and shifts rebuild them in place of new ones (nodes only
    // with the grammar's nodeRemake).
    void subtreeSpare(AstNode* node);
    std::vector<StackEntry>& stackEntries() { return stack_; }
    // The scanner parseTokens reads from; null outside it.
    Scanner* scanner() const { return scanner_; }
    const LrProduction& productionAt(uint32_t production, size_t stackSize) const;

private:
    void reduce(uint32_t production, Scanner::Token* lookahead);
    void sparesRelease();
    void accept();
    [[noreturn]] void syntaxError(Scanner::Token* token) const;
    uint16_t actionAt(uint16_t state, uint32_t kind) const;
    uint16_t gotoAt(uint16_t state, uint32_t nonTerminal) const;

    const LrGrammarTables& tables_;
    uint16_t startState_;
    std::vector<StackEntry> stack_;
    AstNode* root_ = nullptr;
    Scanner::Token* lastToken_ = nullptr;
    Scanner* scanner_ = nullptr;
    // Nodes kept for reuse, per non-terminal, and leaves.
    std::vector<std::vector<AstNode*>> spareNodes_;
    std::vector<AstNode*> spareLeaves_;
    std::vector<AstNode*> spareWork_;
};

} // namespace KwKesto
