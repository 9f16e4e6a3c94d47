// The LR(1) push parser of ZEL: the shared engine (LrParser.h) over the
// generated tables (frontend/zel.grammar), every reduction building one
// syntax-tree node and every shift a leaf. The first token that can not be
// shifted ends the parse with an ExceptionSyntax that lists the kinds the
// parser would have accepted in its place; there is no recovery. An
// accepted tree is translated into the parser's Program.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "frontend/AstNode.h"
#include "frontend/LrParser.h"
#include "frontend/Scanner.h"
#include "model/Pool.h"
#include "model/SymbolTable.h"

namespace KwKesto {

class Program;
class Translator;

class ZelParser : public LrParser {
public:
    using AstNode = KwKesto::AstNode;
    using AstTerminal = KwKesto::AstTerminal;

    // The state of the tables in which a program begins.
    static constexpr uint16_t programStartState = 2;

    ZelParser();
    // Deletes the Program a previous translation left behind; the parser
    // calls it whenever it begins or is cleared.
    void resetHook() override;
    ~ZelParser() override;

    // parseTree, then translate when the input was accepted. Syntax errors
    // propagate as ExceptionSyntax, translation errors as they are raised.
    void parse(Scanner& scanner, uint16_t startState);
    // begin, then pushes the scanner's tokens up to and including the first
    // <end>.
    void parseTree(Scanner& scanner, uint16_t startState) { parseTokens(scanner, startState); }
    // Walks the accepted tree and leaves the Program here; on an error no
    // Program is stored. The symbol table holds the predefined names.
    void translate();
    // Drops the tree, the stack and what early blocks keep for reuse; the
    // Program stays.
    void treeRelease() override;
    // On: each G-code block at the program's top level whose words are
    // numbers is translated as soon as it is reduced; its statement node
    // keeps the code, its subtree and the tokens inside it are freed (the
    // first and the last stay). A run of such blocks becomes one statement
    // node with the blocks' code in order. Likewise each word of any block
    // whose value is a number joins its list's run of translated words
    // (GcodeWordRun) as it is reduced, its node and inner tokens freed. A
    // block or word the translation refuses is left to translate, which
    // reports the error in its turn. Off by default.
    void blockTranslationEarlySet(bool on) { blockTranslationEarly_ = on; }

    SymbolTable& symbolTable() { return symbolTable_; }
    Pool& pool() { return pool_; }
    // Owned; null until a translation succeeds.
    Program* program() const { return program_; }
    // The node at which the translator's walk stands.
    AstNode* translatorCursor() const { return translatorCursor_; }

protected:
    bool reduceReplace(uint32_t production, Scanner::Token* lookahead) override;
    void reduced(uint32_t production, AstNode& node) override;

private:
    friend class Translator;

    Translator& earlyTranslator();
    void blockTranslateEarly(AstNode& statementDecl);
    bool blocksMerge(Scanner::Token* lookahead);
    bool wordMerge(Scanner::Token* lookahead);

    AstNode* translatorCursor_ = nullptr;
    Program* program_ = nullptr;
    // Destroyed pool first, then the symbol table.
    SymbolTable symbolTable_;
    Pool pool_;
    bool blockTranslationEarly_ = false;
    // Destroyed before the pool.
    std::unique_ptr<Translator> earlyTranslator_;
    std::vector<const AstNode*> earlyWork_;
};

// Whether the parser's stack, after the reductions that kind would trigger,
// shifts kind. The parser is not changed.
inline bool canShiftTerminal(const ZelParser& parser, uint32_t kind) {
    return parser.canShift(kind);
}

} // namespace KwKesto
