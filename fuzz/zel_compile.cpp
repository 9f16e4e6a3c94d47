// The whole compile of a program over any bytes, as zel compiles a file:
// the NC natives of a G-code processor declared, parsed, translated and
// linked, nothing run (a program may loop for ever). A compile error is an
// answer; a crash, a sanitizer report or an escaping exception is a fault.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzInput.h"
#include "base/ExceptionKesto.h"
#include "frontend/CompileFront.h"
#include "model/TypeSystem.h"
#include "motion/GProcessorNc2.h"
#include "nclink/NInterface.h"

namespace {

// The kernel side of the processor: nothing is delivered at compile time.
class DiscardingNInterface final : public KwKesto::NInterface {
public:
    void reset() override {}
    void blockKeyReset() override {}
    void deliver(std::unique_ptr<KwKesto::NCmd>) override {}
    void modalReset() override {}
    void finish() override {}
    void blockKeySet(const KwKesto::StreamPosition&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool typesReady = (KwKesto::initTypeSystem(), true);
    (void)typesReady;
    static DiscardingNInterface kernel;
    static KwKesto::GProcessorNc2 processor(&kernel);
    KwKestoFuzz::FuzzInput input(data, size < KwKestoFuzz::fuzzInputLimit ? size : KwKestoFuzz::fuzzInputLimit);
    try {
        KwKesto::CodeLinked code = KwKesto::compileSource(input, &processor, {}, "zel");
    } catch (const KwKesto::ExceptionKesto&) {
    }
    return 0;
}
