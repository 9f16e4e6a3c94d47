// G-code blocks and words translated as the parser reduces them: the linked
// code and the errors are those of translating the whole tree afterwards.
#include <gtest/gtest.h>

#include <regex>

#include "FrontendTestSupport.h"
#include "frontend/Program.h"
#include "frontend/Translator.h"
#include "frontend/ZelParser.h"
#include "frontend/ZelScanner.h"
#include "functions/IntrinsicRegistry.h"
#include "model/TypeSystem.h"
#include "support/ProcessRun.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

class EarlyBlocks : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initTypeSystem(); }
};

// The listing of the linked program (label numbers, which count across
// compilations, left out), or the error's text.
std::string compiled(const std::string& source, bool early) {
    CodesInput input(source);
    ZelScanner scanner(input, true);
    ZelParser parser;
    try {
        registerIntrinsics(parser.symbolTable());
        parser.blockTranslationEarlySet(early);
        parser.parse(scanner, ZelParser::programStartState);
        if (early) {
            parser.treeRelease();
            scanner.clearTokens();
        }
        const std::regex labelId("Label [0-9]+");
        return std::regex_replace(CodeLinked(std::move(parser.program()->code)).toString(), labelId, "Label");
    } catch (const ExceptionKesto& e) {
        return std::string("error: ") + e.what();
    }
}

// A source parsed with early translation, not yet translated; the parser
// goes first, so the tokens outlive the tree.
struct EarlyParse {
    explicit EarlyParse(const std::string& source) : input(source), scanner(input, true) {
        registerIntrinsics(parser.symbolTable());
        parser.blockTranslationEarlySet(true);
        parser.parseTree(scanner, ZelParser::programStartState);
    }
    size_t keptTokens() {
        size_t kept = 0;
        for (Scanner::Token* t = scanner.firstToken(); t; t = t->nextToken)
            ++kept;
        return kept;
    }

    CodesInput input;
    ZelScanner scanner;
    ZelParser parser;
};

TEST_F(EarlyBlocks, ListingsAndErrorsAsWhenTranslatedLate) {
    const std::string examples = std::string(KESTO_TEST_DIR) + "/../examples/";
    const std::vector<std::string> sources = {
        // Runs of numeric blocks: comments, empty lines, skip marks, signs.
        "N10 G90 G17 G1 X10 Y0 F1000 (start)\nN20 G2 X20 Y0 I5 J-0.5\n\n/ N30 X1\n/2 Y-2.5e1 // end\n",
        // Blocks with variables or expressions between numeric ones, and
        // Structured Text between runs.
        "{\nVAR a : LREAL; i : INT; END_VAR\n}\nG1 X1\nG1 X=a Y2\nG1 X2\n!a := a + 1.5;\nG1 X3\nG1 X=2*3-1 Y4\n"
        "G0 Z5\n{\nFOR i := 1 TO 2 DO\n}\nG1 X=i\nG1 Y1\n{\nEND_FOR;\n}\nG1 X4\n",
        // An invalid literal: reported when the whole tree is translated,
        // after the syntax error further down.
        "G1 X1\nG1 X1.0e999\nG1 X2\nG1 X3 ]\n",
        "G1 X1\nG1 X1.0e999\nG1 X2\n",
        "G1 X1\nG1 X2 ]\n",
        // Words whose values are numbers after and between others, in
        // blocks at the top level and inside a loop; an invalid one.
        "{\nVAR a : LREAL; i : INT; END_VAR\n}\nG1 X1 Y2 Z-3 A4.5 B5 C6 F100\nG1 X=1+2 Y3 Z-4 X5\n"
        "G1 Y1 X=a Z3 A4 B5\n{\nFOR i := 1 TO 2 DO\n}\n/ G1 X1 Y-2 Z=i A4 B5 C6\n{\nEND_FOR;\n}\n",
        "G1 X1 Y1.0e999 Z2\nG1 X3\n",
        fileRead(examples + "contour.zel"),
        fileRead(examples + "bolt_circle.zel"),
        fileRead(examples + "rotated_slots.zel"),
    };
    for (const std::string& source : sources) {
        const std::string late = compiled(source, false);
        EXPECT_EQ(compiled(source, true), late) << source;
        EXPECT_FALSE(late.empty()) << source;
    }
    EXPECT_EQ(compiled("G1 X1\nG1 X1.0e999\nG1 X2 ]\n", true).rfind("error: ", 0), 0u);
    EXPECT_NE(compiled("G1 X1\nG1 X1.0e999\nG1 X2 ]\n", true).find("Unexpected"), std::string::npos);
}

// A run of blocks keeps one statement with its first and last token; the
// rest of the tokens and nodes are gone before the next block is read.
TEST_F(EarlyBlocks, ARunOfBlocksKeepsOneStatement) {
    std::string source;
    for (int i = 0; i < 1000; ++i) {
        const std::string n = std::to_string(i);
        source.append("N").append(n).append(" G1 X").append(n).append(".5 Y-1 F100 (c)\n");
    }
    EarlyParse parse(source);
    EXPECT_EQ(parse.keptTokens(), 3u); // "N" of the first block, the last newline, <end>
    const AstNode* list = parse.parser.root()->children[0]->children[0];
    EXPECT_EQ(list->production, 412u);
    EXPECT_EQ(list->children[0]->children.size(), 0u);
    EXPECT_EQ(Translator::rangeOf(*list).toString(), "t.zel: 1.1-1001.1");
    parse.parser.translate();
    EXPECT_EQ(CodeLinked(parse.parser.program()->code).size(), 1000u * 7 + 6);
}

// A block's words whose values are numbers keep the first word's tokens and
// the run's ends, whatever the block's length.
TEST_F(EarlyBlocks, ALongBlockKeepsTheEndsOfItsRunOfWords) {
    std::string block = "G1";
    for (int i = 0; i < 2000; ++i)
        block += " X" + std::to_string(i % 10);
    const std::string source = "{\nVAR i : INT; END_VAR\nFOR i := 1 TO 2 DO\n}\n" + block + "\n{\nEND_FOR;\n}\n";
    EXPECT_EQ(compiled(source, true), compiled(source, false));
    EXPECT_LT(EarlyParse(source).keptTokens(), 40u);
}

} // namespace
