// Helpers of the dialect's tests: one input run through the scanner and the
// parser, and the scanner's tokens as lines "kind name|text|mode".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/ExceptionKesto.h"
#include "dialect_qx/ZelQxParser.h"
#include "dialect_qx/ZelQxScanner.h"
#include "frontend/ScannerInputText.h"

namespace KwKestoTest {

// Input, scanner and parser of one text; the parser goes last, so the tree
// dies before the tokens it points to.
class QxRun {
public:
    explicit QxRun(std::string text) : input_(std::move(text), "t.qx"), scanner(input_) {}

    // The syntax error's message, or "" when the input is accepted (the
    // tree is not translated).
    std::string parse() {
        try {
            parser.parseTree(scanner, KwKesto::ZelQxParser::programStartState);
        } catch (const KwKesto::ExceptionSyntax& e) {
            return e.message();
        }
        return "";
    }

private:
    KwKesto::ScannerInputText input_;

public:
    KwKesto::ZelQxScanner scanner;
    KwKesto::ZelQxParser parser;
};

// "kindName text" per token up to, not including, the first <end>; the
// kinds 8 to 12 and 19 to 35 are told from their namesakes by the number
// in parentheses behind the name ("'-'(10)").
std::vector<std::string> qxScanAll(const std::string& text);

// The tree's inner nodes in the order in which the parser reduced them
// (children before their parent, left to right), and their productions.
std::vector<const KwKesto::AstNode*> reducedNodes(const KwKesto::AstNode* root);
std::vector<uint32_t> reductionOrder(const KwKesto::AstNode* root);

} // namespace KwKestoTest
