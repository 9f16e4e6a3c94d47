// The whole compile of a program over any bytes, as zel compiles a file:
// the NC natives of a G-code processor declared, parsed, translated and
// linked, nothing run (a program may loop for ever). A compile error is an
// answer; a crash, a sanitizer report or an escaping exception is a fault.
#include <cstddef>
#include <cstdint>

#include "FuzzCompile.h"
#include "FuzzInput.h"
#include "base/ExceptionKesto.h"
#include "frontend/CompileFront.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KwKesto::GProcessorNc2& processor = KwKestoFuzz::compileProcessor();
    KwKestoFuzz::FuzzInput input(data, size < KwKestoFuzz::fuzzInputLimit ? size : KwKestoFuzz::fuzzInputLimit);
    try {
        KwKesto::CodeLinked code = KwKesto::compileSource(input, &processor, {}, "zel");
    } catch (const KwKesto::ExceptionKesto&) {
    }
    return 0;
}
