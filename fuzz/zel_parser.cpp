// The ZEL parser over any bytes: the syntax tree only, without translation.
// A syntax error is an answer; a crash or a sanitizer report is a fault.
#include <cstddef>
#include <cstdint>

#include "FuzzInput.h"
#include "base/ExceptionKesto.h"
#include "frontend/ZelParser.h"
#include "frontend/ZelScanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KwKestoFuzz::FuzzInput input(data, size < KwKestoFuzz::fuzzInputLimit ? size : KwKestoFuzz::fuzzInputLimit);
    // The scanner goes first, so the tokens outlive the tree.
    KwKesto::ZelScanner scanner(input, true);
    KwKesto::ZelParser parser;
    try {
        parser.parseTree(scanner, KwKesto::ZelParser::programStartState);
    } catch (const KwKesto::ExceptionKesto&) {
    }
    return 0;
}
