#include "frontend/AstNode.h"

namespace KwKesto {

void deleteAstSubtree(AstNode* node) {
    // Down to a node without children, last child first, each child
    // pointing back at the node it came from; a node goes once its list is
    // empty. Nothing is allocated: this runs in destructors, also when
    // memory has run out.
    AstNode* n = node;
    while (n) {
        if (!n->children.empty()) {
            AstNode* child = n->children.back();
            n->children.pop_back();
            if (child) {
                child->parent = n;
                n = child;
            }
            continue;
        }
        AstNode* up = n == node ? nullptr : n->parent;
        delete n;
        n = up;
    }
}

} // namespace KwKesto
