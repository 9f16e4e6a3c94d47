// What the compile targets share: the type system set up once, and a G-code
// processor whose kernel side discards everything, so that the NC natives
// are declared as zel declares them and nothing is delivered.
#pragma once

#include <memory>

#include "model/TypeSystem.h"
#include "motion/GProcessorNc2.h"
#include "nclink/NInterface.h"

namespace KwKestoFuzz {

class DiscardingNInterface final : public KwKesto::NInterface {
public:
    void reset() override {}
    void blockKeyReset() override {}
    void deliver(std::unique_ptr<KwKesto::NCmd>) override {}
    void modalReset() override {}
    void finish() override {}
    void blockKeySet(const KwKesto::StreamPosition&) override {}
};

// The processor the compiles hand their blocks to; the first call sets up
// the type system.
inline KwKesto::GProcessorNc2& compileProcessor() {
    static const bool typesReady = (KwKesto::initTypeSystem(), true);
    (void)typesReady;
    static DiscardingNInterface kernel;
    static KwKesto::GProcessorNc2 processor(&kernel);
    return processor;
}

} // namespace KwKestoFuzz
