// The LR(1) push parser of ZEL: each token of the scanner goes through the
// generated tables (frontend/zel.grammar), every reduction builds one
// syntax-tree node and every shift a leaf. The first token that can not be
// shifted ends the parse with an ExceptionSyntax that lists the kinds the
// parser would have accepted in its place; there is no recovery. An
// accepted tree is translated into the parser's Program.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "frontend/AstNode.h"
#include "frontend/Scanner.h"
#include "model/Pool.h"
#include "model/SymbolTable.h"

namespace KwKesto {

class Program;
class Translator;

class ZelParser {
public:
    using AstNode = KwKesto::AstNode;
    using AstTerminal = KwKesto::AstTerminal;

    // The state of the tables in which a program begins.
    static constexpr uint16_t programStartState = 2;

    struct StackEntry {
        uint16_t state;
        // Owned until a reduction adopts it; null for the start entry.
        AstNode* node;
    };

    ZelParser();
    ZelParser(const ZelParser&) = delete;
    ZelParser& operator=(const ZelParser&) = delete;
    // Deletes the Program a previous translation left behind; the parser
    // calls it whenever it begins or is cleared.
    virtual void resetHook();
    virtual ~ZelParser();

    // parseTree, then translate when the input was accepted. Syntax errors
    // propagate as ExceptionSyntax, translation errors as they are raised.
    void parse(Scanner& scanner, uint16_t startState);
    // begin, then pushes the scanner's tokens up to and including the first
    // <end>.
    void parseTree(Scanner& scanner, uint16_t startState);
    // Walks the accepted tree and leaves the Program here; on an error no
    // Program is stored. The symbol table holds the predefined names.
    void translate();
    // Drops every subtree, the root and the last token, then stacks the
    // start entry {startState, null}.
    void begin(uint16_t startState);
    // One LR step: every reduction the token triggers, then its shift. The
    // shift of <end> accepts: the root is kept and the stack emptied. Before
    // begin and after acceptance the token is only remembered.
    void pushToken(Scanner::Token* token);
    // As begin, without a start entry: the stack stays empty.
    void clear();
    // Drops the tree, the stack and what early blocks keep for reuse; the
    // Program stays.
    void treeRelease();
    // On: each G-code block at the program's top level whose words are
    // numbers is translated as soon as it is reduced; its statement node
    // keeps the code, its subtree and the tokens inside it are freed (the
    // first and the last stay). A run of such blocks becomes one statement
    // node with the blocks' code in order. A block the translation refuses
    // is left to translate, which reports the error in its turn. Off by
    // default.
    void blockTranslationEarlySet(bool on) { blockTranslationEarly_ = on; }

    // The accepted tree, owned by the parser; null before acceptance.
    AstNode* root() const { return root_; }
    const std::vector<StackEntry>& stack() const { return stack_; }
    // The token shifted last (any token while the stack is empty); null
    // after begin and clear.
    Scanner::Token* lastToken() const { return lastToken_; }
    uint16_t startState() const { return startState_; }
    SymbolTable& symbolTable() { return symbolTable_; }
    Pool& pool() { return pool_; }
    // Owned; null until a translation succeeds.
    Program* program() const { return program_; }
    // The node at which the translator's walk stands.
    AstNode* translatorCursor() const { return translatorCursor_; }

private:
    void reduce(uint32_t production, Scanner::Token* lookahead);
    void blockTranslateEarly(AstNode& statementDecl);
    bool blocksMerge(Scanner::Token* lookahead);
    void subtreeSpare(AstNode* node);
    void sparesRelease();
    void accept();
    [[noreturn]] void syntaxError(Scanner::Token* token) const;

    friend class Translator;

    AstNode* translatorCursor_ = nullptr;
    uint16_t startState_ = programStartState;
    std::vector<StackEntry> stack_;
    AstNode* root_ = nullptr;
    Scanner::Token* lastToken_ = nullptr;
    Program* program_ = nullptr;
    // Destroyed pool first, then the symbol table.
    SymbolTable symbolTable_;
    Pool pool_;
    bool blockTranslationEarly_ = false;
    // The scanner parseTree reads, which frees the tokens of early blocks.
    Scanner* scanner_ = nullptr;
    // Destroyed before the pool.
    std::unique_ptr<Translator> earlyTranslator_;
    std::vector<const AstNode*> earlyWork_;
    // Nodes of early blocks kept for reuse, per non-terminal, and leaves.
    std::vector<std::vector<AstNode*>> spareNodes_;
    std::vector<AstNode*> spareLeaves_;
    std::vector<AstNode*> spareWork_;
};

// Whether the parser's stack, after the reductions that kind would trigger,
// shifts kind. The parser is not changed.
bool canShiftTerminal(const ZelParser& parser, uint32_t kind);

} // namespace KwKesto
