// The end of the chain: every element becomes an NCmdGeo on the queue.
#pragma once

#include "motion/PProc.h"

namespace KwKesto {

class PProcSink final : public PProc {
public:
    explicit PProcSink(NCmdQueue& queue) : PProc(queue) {}

    void process(std::unique_ptr<Geo> geo) override { queue.push(std::make_unique<NCmdGeo>(std::move(geo))); }
    void flush() override {}
    void flushThrough() override {}
    void reset() override {}
};

} // namespace KwKesto
