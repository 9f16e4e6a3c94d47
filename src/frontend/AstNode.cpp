#include "frontend/AstNode.h"

namespace KwKesto {

void deleteAstSubtree(AstNode* node) {
    std::vector<AstNode*> work;
    deleteAstSubtree(node, work);
}

void deleteAstSubtree(AstNode* node, std::vector<AstNode*>& work) {
    // Each node is deleted right after its children are pushed; the stack
    // holds only nodes waiting to be deleted.
    work.assign(1, node);
    while (!work.empty()) {
        AstNode* n = work.back();
        work.pop_back();
        if (!n)
            continue;
        work.insert(work.end(), n->children.begin(), n->children.end());
        delete n;
    }
}

} // namespace KwKesto
