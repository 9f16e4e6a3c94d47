// The LALR(1) push parser of the ZelQx dialect: the front end's shared engine
// (frontend/LrParser.h) over the tables generated from zelqx.grammar, with
// the dialect's node classes (ZelQxParserAst.h) and token names. The first
// syntax error ends the parse; there is no recovery. The parser's pool owns
// the compile-time objects that the helpers below create.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "dialect_qx/ZelQxParserAst.h"
#include "frontend/LrParser.h"
#include "frontend/Scanner.h"
#include "model/Pool.h"
#include "model/Scope.h"
#include "model/SymbolTable.h"

namespace KwKesto {

class Memory;
class Program;
class ZelQxTranslator;
class Type;
class Variable;

class ZelQxParser : public LrParser {
public:
    using AstNode = KwKesto::AstNode;
    using AstTerminal = KwKesto::AstTerminal;

    // The state of the tables in which a program begins.
    static constexpr uint16_t programStartState = 2;

    ZelQxParser();
    // Deletes the Program a previous translation left behind; the parser
    // calls it whenever it begins or is cleared.
    void resetHook() override;
    ~ZelQxParser() override;

    // parseTree, then translate when the input was accepted. Syntax errors
    // propagate as ExceptionSyntax, translation errors as they are raised.
    void parse(Scanner& scanner, uint16_t startState);
    // On: each element of the program (a statement or a declaration at the
    // top level) is translated as soon as it is reduced, in source order,
    // which is the order of the dialect's one pass; its node stays without
    // children and without the tokens inside it, and the list keeps one
    // node for a run of them. So is each word of any block whose value is a
    // number (it joins its list's GcodeWordRun). The first element the
    // translation refuses ends it: its error is kept, the later elements
    // are only parsed, and translate raises the error once the input is
    // accepted (a syntax error after it comes first, as without). Off by
    // default.
    void streamingSet(bool on) { streaming_ = on; }
    // begin with the start state, then the scanner's tokens up to and
    // including the first <end>; an accepted tree is left in root().
    void parseTree(Scanner& scanner, uint16_t startState);
    // Walks the accepted tree and leaves the Program here; on an error no
    // Program is stored. The symbol table holds the predefined names.
    void translate();
    // Drops the tree, the stack and what the streaming translation kept;
    // the Program stays.
    void treeRelease() override;

    SymbolTable& symbolTable() { return symbolTable_; }
    Pool& pool() { return pool_; }
    // Owned; null until a translation succeeds.
    Program* program() const { return program_; }
    // The node at which the translator's walk stands; null outside it.
    AstNode* translatorCursor() const { return translatorCursor_; }

    // A new parentless scope declaring one new variable (flags 0x1000, no
    // access class) in the memory; both go to the pool, the scope first.
    Scope<Variable>* newScopedVariable(const std::string& name, Memory* memory, Type* type);
    // The variable "this", a pointer to the class type (flags 0x1070), in the
    // memory and pooled; declared in no scope.
    void newThisVariable(Memory* memory, Type* classType);

protected:
    bool reduceReplace(uint32_t production, Scanner::Token* lookahead) override;
    void reduced(uint32_t production, AstNode& node) override;

private:
    friend class ZelQxTranslator;

    ZelQxTranslator& streamTranslator();
    bool elementsMerge(Scanner::Token* lookahead);
    bool wordMerge(Scanner::Token* lookahead);

    AstNode* translatorCursor_ = nullptr;
    Program* program_ = nullptr;
    // Destroyed pool first, then the symbol table.
    SymbolTable symbolTable_;
    Pool pool_;
    bool streaming_ = false;
    // Destroyed before the pool.
    std::unique_ptr<ZelQxTranslator> streamTranslator_;
    // The error of the element the streaming translation refused.
    std::exception_ptr refused_;
};

// Whether the parser's stack, after the reductions that kind would trigger,
// shifts kind. The parser is not changed.
bool canShiftQxTerminal(const ZelQxParser& parser, uint32_t kind);

// Aborts the process when the node's production number is not one of the
// grammar's; correct tables never give one.
void checkQxProduction(const AstNode* node);

// A to Z lowered; every other byte, 0x80 and above included, unchanged.
std::string qxToLowerCopy(const std::string& text);

// A new scope below parent, registered in the parser's pool, declaring one
// new variable per name in list order with the memory, type, flags and
// access; "Multiple declarations of '%s' in scope." for a name given twice.
Scope<Variable>* qxDeclareVariables(Scope<Variable>* parent, const std::vector<std::string>& names, Memory* memory,
                                    Type* type, uint64_t flags, uint32_t access, ZelQxParser& parser);

} // namespace KwKesto
