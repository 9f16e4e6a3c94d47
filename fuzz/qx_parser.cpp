// libFuzzer target: the ZelQx scanner and parser on arbitrary bytes, without
// the translation (fuzz_qx_compile has it). Every input must end in an
// accepted tree or an ExceptionSyntax, never in a crash, a hang or a leak;
// the tree and the tokens are deleted afterwards.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/ExceptionKesto.h"
#include "dialect_qx/ZelQxParser.h"
#include "dialect_qx/ZelQxScanner.h"
#include "frontend/ScannerInputText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace KwKesto;
    ScannerInputText input(std::string(reinterpret_cast<const char*>(data), size), "fuzz.qx");
    // The scanner goes first, so the tree dies before the tokens it points to.
    ZelQxScanner scanner(input);
    ZelQxParser parser;
    try {
        parser.parseTree(scanner, ZelQxParser::programStartState);
    } catch (const ExceptionSyntax&) {
    }
    return 0;
}
