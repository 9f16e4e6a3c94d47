// The end of the chain: every element becomes an NCmdGeo on the queue.
#pragma once

#include "motion/FiniteCheck.h"
#include "motion/PProc.h"

namespace KwKesto {

class PProcSink final : public PProc {
public:
    explicit PProcSink(NCmdQueue& queue) : PProc(queue) {}

    // An element that a stage made beyond the range stops the run at its
    // own block before it becomes a command.
    void process(std::unique_ptr<Geo> geo) override {
        finiteCheck(*geo);
        queue.push(std::make_unique<NCmdGeo>(std::move(geo)));
    }
    void flush() override {}
    void flushThrough() override {}
    void reset() override {}
};

} // namespace KwKesto
