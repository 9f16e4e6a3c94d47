#include "dialect_qx/QxCompile.h"

#include "dialect_qx/ZelQxParser.h"
#include "dialect_qx/ZelQxScanner.h"
#include "frontend/CompileFront.h"

namespace KwKesto {

CodeLinked compileQxSource(ScannerInput& input, BlockSink* sink, const std::vector<Variable*>& variables) {
    // The scanner goes first, so the tokens outlive the tree.
    ZelQxScanner scanner(input);
    ZelQxParser parser;
    return compileWithPredefined(parser.symbolTable(), sink, variables, [&] {
        parser.streamingSet(true);
        parser.parse(scanner, ZelQxParser::programStartState);
        // Linking needs neither the tree nor the tokens.
        parser.treeRelease();
        scanner.clearTokens();
        return parser.program();
    });
}

} // namespace KwKesto
