/*
 * Flattens scanner output and syntax trees into lists that tests can compare: tokens become text
 * lines up to the end token, and a tree becomes its inner nodes in post-order, from which the
 * production numbers are read.
 */
#include "QxTestSupport.h"

using namespace KwKesto;

namespace KwKestoTest {

std::vector<std::string> qxScanAll(const std::string& text) {
    ScannerInputText input(text, "t.qx");
    ZelQxScanner scanner(input);
    std::vector<std::string> out;
    for (;;) {
        ZelQxScanner::Token* t = scanner.next();
        if (t->isEnd())
            return out;
        std::string line = t->kindName();
        const uint32_t k = t->kind();
        if ((k >= 8 && k <= 12) || (k >= 19 && k <= 35))
            line.append("(").append(std::to_string(k)).append(")");
        out.push_back(line.append(" ").append(t->text));
    }
}

std::vector<const AstNode*> reducedNodes(const AstNode* root) {
    std::vector<const AstNode*> out;
    std::vector<std::pair<const AstNode*, size_t>> work{{root, 0}};
    while (!work.empty()) {
        // These are references into the stack's top entry, and push_back may move that entry. So
        // next is advanced before the push, and the loop starts over instead of touching them
        // again.
        auto& [node, next] = work.back();
        if (next < node->children.size()) {
            const AstNode* child = node->children[next++];
            work.push_back({child, 0});
            continue;
        }
        // Leaves are dropped by their production, not by lack of children, so an inner node with
        // no children is still listed.
        if (node->production != astTerminalProduction)
            out.push_back(node);
        work.pop_back();
    }
    return out;
}

std::vector<uint32_t> reductionOrder(const AstNode* root) {
    std::vector<uint32_t> out;
    for (const AstNode* node : reducedNodes(root))
        out.push_back(node->production);
    return out;
}

} // namespace KwKestoTest
