// Copies of ropes, walked with the rope's own work stack.
#include "codegen/CodeSupport.h"

#include <vector>

namespace KwKesto {

Code copyCode(const Code& piece) {
    Code out;
    std::vector<CodeItem*> copies;
    LabelMap labels;
    for (CodeLeafWalk walk(piece); !walk.done(); walk.next()) {
        CodeItem* copy = walk.leaf()->clone();
        out = joinCode(out, Code(copy));
        copies.push_back(copy);
        if (Label* label = copy->asLabel())
            labels[walk.leaf()->asLabel()] = label;
    }
    if (!labels.empty())
        for (CodeItem* copy : copies)
            copy->remapLabels(labels);
    return out;
}

} // namespace KwKesto
