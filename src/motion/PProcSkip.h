// A switch in the chain: elements go to the stage path or bypass it.
#pragma once

#include <cstdint>

#include "motion/PProc.h"

namespace KwKesto {

class PProcSkip final : public PProc {
public:
    PProcSkip(NCmdQueue& queue, PProc& stage, PProc& bypass) : PProc(queue), stage(&stage), bypass(&bypass) {}

    void process(std::unique_ptr<Geo> geo) override { selected().process(std::move(geo)); }
    void flush() override { selected().flush(); }
    void flushThrough() override;
    void reset() override { skip = 1; }
    // 0 stage path, 1 bypass. Leaving the stage path first flushes it through;
    // setting the value the switch already has does nothing.
    void setSkip(uint8_t value);

    PProc* stage;
    PProc* bypass;
    uint8_t skip = 1;

private:
    PProc& selected() const { return skip ? *bypass : *stage; }
};

} // namespace KwKesto
