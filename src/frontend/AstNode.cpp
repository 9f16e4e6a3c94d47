#include "frontend/AstNode.h"

namespace KwKesto {

void deleteAstSubtree(AstNode* node) {
    // Each node is deleted right after its children are pushed; the stack
    // holds only nodes waiting to be deleted.
    std::vector<AstNode*> work{node};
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
