// The ZEL scanner over any bytes: every token up to <end>, in both the
// G-code and the Structured Text modes the input switches between. A
// scanner error is an answer; a crash or a sanitizer report is a fault.
#include <cstddef>
#include <cstdint>

#include "FuzzInput.h"
#include "base/ExceptionKesto.h"
#include "frontend/ZelScanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KwKestoFuzz::FuzzInput input(data, size < KwKestoFuzz::fuzzInputLimit ? size : KwKestoFuzz::fuzzInputLimit);
    KwKesto::ZelScanner scanner(input, true);
    try {
        for (KwKesto::Scanner::Token* t = scanner.next(); !t->isEnd(); t = scanner.next()) {
        }
    } catch (const KwKesto::ExceptionKesto&) {
    }
    return 0;
}
