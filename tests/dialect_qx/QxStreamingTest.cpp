// Elements of a program translated as the parser reduces them: the linked
// code and the first error are those of translating the whole tree
// afterwards, and a syntax error further down still comes first.
#include <gtest/gtest.h>

#include "support/Regex.h"

#include "dialect_qx/ZelQxParser.h"
#include "dialect_qx/ZelQxScanner.h"
#include "frontend/CompileFront.h"
#include "frontend/Program.h"
#include "frontend/ScannerInputText.h"
#include "model/TypeSystem.h"
#include "support/ProcessRun.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

// The listing of the linked program (label numbers, which count across
// compilations, left out), or the error's text.
std::string compiled(const std::string& source, bool streaming) {
    initTypeSystem();
    ScannerInputText input(source, "t.zelqx");
    ZelQxScanner scanner(input);
    ZelQxParser parser;
    try {
        const CodeLinked code = compileWithPredefined(parser.symbolTable(), nullptr, {}, [&] {
            parser.streamingSet(streaming);
            parser.parse(scanner, ZelQxParser::programStartState);
            return parser.program();
        });
        static const std::regex labelId("Label [0-9]+");
        return std::regex_replace(code.toString(), labelId, "Label");
    } catch (const ExceptionKesto& e) {
        return std::string("error: ") + e.what();
    }
}

TEST(QxStreaming, ListingsAndErrorsAsWhenTranslatedAfterTheParse) {
    const std::string g36 = "G36 P1 1 P2 3 P3 X10 Y10 Z0 P4 40 P5 A0 P6 B6 P7 0 P8 0 P9 0 P10 0 P11 0\n";
    const std::string callee = "{\nFUNCTION dalvorn_g36 : INT\n"
                               "VAR_INPUT p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13 : LREAL; END_VAR\n"
                               "dalvorn_g36 := 1;\nEND_FUNCTION\n}\n";
    std::vector<std::string> sources = {
        // Blocks, long blocks mixing numbers and expressions, skip marks.
        "G90 G1 X10 Y0 F1000\n/ G1 X1 Y-2 Z3.5 A4 B5 C6\nG1 X=1+2 Y3 Z-4 A5\n{\nVAR a : LREAL; END_VAR\n}\n"
        "G1 Y1 X=a Z3 A4 B5\n/2 G0 Z5\n",
        // Declarations between statements, shadowing, functions, classes,
        // namespaces.
        "{\nVAR a : INT := 1; END_VAR\na := a + 1;\nVAR a : LREAL := 2.5; END_VAR\n"
        "FUNCTION f : LREAL VAR_INPUT v : LREAL; END_VAR f := v * a; END_FUNCTION\n"
        "CLASS c VAR x : INT; END_VAR METHOD PUBLIC get : INT get := x; END_METHOD END_CLASS\n"
        "NAMESPACE n VAR z : INT; END_VAR END_NAMESPACE\nVAR o : c; END_VAR\na := f(o.get());\n}\nG1 X=a\n",
        // G36 lines calling the program's function.
        callee + g36 + g36,
        // The first semantic error is reported, not a later one.
        "{\nVAR a : INT; END_VAR\na := b;\nc := 1;\n}\nG1 X1\n",
        // A semantic error, then a syntax error further down: the syntax
        // error first, as when the tree is translated after the parse.
        "{\nVAR a : INT; END_VAR\na := b;\n}\nG1 X1\nG1 X2 ]\n",
        // G36 before its function is declared.
        g36 + callee,
        // An invalid literal in a word.
        "G1 X1 Y1.0e999 Z2\nG1 X3\n",
    };
    const std::string examples = std::string(KESTO_TEST_DIR) + "/../examples/";
    sources.push_back(fileRead(examples + "slot_cycle.zelqx"));
    const std::string cases = std::string(KESTO_TEST_DIR) + "/dialect_qx/cases/";
    for (const std::string& topic : caseTopics(cases, ".zelqx"))
        sources.push_back(fileRead(cases + topic + ".zelqx"));
    for (const std::string& source : sources) {
        const std::string late = compiled(source, false);
        EXPECT_EQ(compiled(source, true), late) << source;
        EXPECT_FALSE(late.empty()) << source;
    }
    EXPECT_EQ(compiled("{\nVAR a : INT; END_VAR\na := b;\nc := 1;\n}\n", true),
              "error: ?: Undeclared variable or enumeration value 'b'.");
    EXPECT_NE(compiled("{\nVAR a : INT; END_VAR\na := b;\n}\nG1 X2 ]\n", true).find("Unexpected ']'"),
              std::string::npos);
}

// The elements leave one node of the list and their first and last token;
// a long block keeps the tokens at the ends of its run of words.
TEST(QxStreaming, ElementsAndWordsLeaveNeitherNodesNorTokens) {
    initTypeSystem();
    std::string source = "{\nFUNCTION f : INT\n!G1";
    for (int i = 0; i < 1000; ++i)
        source += " X" + std::to_string(i);
    source += "\nf := 1;\nEND_FUNCTION\n}\n";
    for (int i = 0; i < 1000; ++i)
        source += "N" + std::to_string(i) + " G1 X" + std::to_string(i) + ".5 Y-1 F100\n";
    ScannerInputText input(source, "t.zelqx");
    ZelQxScanner scanner(input);
    ZelQxParser parser;
    parser.streamingSet(true);
    parser.parseTree(scanner, ZelQxParser::programStartState);
    size_t kept = 0;
    for (Scanner::Token* t = scanner.firstToken(); t; t = t->nextToken)
        ++kept;
    EXPECT_EQ(kept, 3u); // "{", the last newline, <end>
    const AstNode* list = parser.root()->children[0]->children[0];
    EXPECT_EQ(list->production, 385u);
    EXPECT_TRUE(list->children[0]->children.empty());
    parser.translate();
    ASSERT_NE(parser.program(), nullptr);
    EXPECT_GT(CodeLinked(parser.program()->code).size(), 1000u * 7);
}

} // namespace
