#include "frontend/ZelParser.h"

#include <vector>

#include "base/ExceptionKesto.h"
#include "frontend/AstNodes.h"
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

constexpr LrGrammarTables zelTables{action,  gotos,   productions,   kindCount,     nonTerminalCount,
                                    productionCount, endKind, tokenKindName, createAstNode, remakeAstNode};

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

ZelParser::ZelParser() : LrParser(zelTables, programStartState) {
}

void ZelParser::resetHook() {
    delete program_;
    program_ = nullptr;
}

ZelParser::~ZelParser() {
    clear();
}

void ZelParser::treeRelease() {
    LrParser::treeRelease();
    earlyTranslator_.reset();
}

void ZelParser::parse(Scanner& scanner, uint16_t startState) {
    parseTree(scanner, startState);
    if (root())
        translate();
}

// statement_decl_list ::= statement_decl_list statement_decl [413],
// gword_list ::= gword_list gword [234]
bool ZelParser::reduceReplace(uint32_t production, Scanner::Token* lookahead) {
    if (!blockTranslationEarly_)
        return false;
    if (production == 413)
        return blocksMerge(lookahead);
    return production == 234 && wordMerge(lookahead);
}

// statement_decl ::= statement [410]
void ZelParser::reduced(uint32_t production, AstNode& node) {
    if (blockTranslationEarly_ && production == 410)
        blockTranslateEarly(node);
}

// The stack ends in a list and a translated block whose predecessor, the
// list's last item, is a translated block too: the predecessor takes over
// the block's code, end and lookahead, the tokens between the two go, and
// the list stays on the stack as the reduction's result (the state below
// it leads to the same state again).
bool ZelParser::blocksMerge(Scanner::Token* lookahead) {
    using ZelParserAst::AstNode_statement_decl;
    std::vector<StackEntry>& stack = stackEntries();
    const size_t n = stack.size();
    if (n < 3)
        return false;
    AstNode* list = stack[n - 2].node;
    AstNode* added = stack[n - 1].node;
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
    into.last = added->last;
    into.lookahead = lookahead;
    topFoldInto(*list, lookahead, into.first);
    return true;
}

// A word whose value is a number joins its list's run (topWordFold).
bool ZelParser::wordMerge(Scanner::Token* lookahead) {
    // gword ::= <G-Code address letter> gvalue [232]; gvalue ::= gnumber [226] | "-" gnumber [227]
    return topWordFold<ZelParserAst::AstNode_gword_list>(
        {232, 226, 227}, lookahead, [&](AstNode& word, std::string& name, Code& code) {
            try {
                code = earlyTranslator().wordTranslate(word, name);
                return true;
            } catch (const ExceptionKesto&) {
                translatorCursor_ = nullptr;
                earlyTranslator_.reset();
                return false;
            }
        });
}

Translator& ZelParser::earlyTranslator() {
    if (!earlyTranslator_)
        earlyTranslator_ = std::make_unique<Translator>(*this);
    return *earlyTranslator_;
}

void ZelParser::blockTranslateEarly(AstNode& statementDecl) {
    auto& decl = static_cast<ZelParserAst::AstNode_statement_decl&>(statementDecl);
    AstNode* statement = decl.children[0];
    // statement ::= gstatement [409]
    if (statement->production != 409 || !blockStandsAlone(*statement->children[0], earlyWork_))
        return;
    try {
        decl.code = earlyTranslator().blockTranslate(*statement->children[0]);
    } catch (const ExceptionKesto&) {
        translatorCursor_ = nullptr;
        earlyTranslator_.reset();
        return;
    }
    decl.translated = true;
    decl.children.clear();
    subtreeSpare(statement);
    if (scanner())
        scanner()->tokensRelease(decl.first, decl.last);
}

} // namespace KwKesto
