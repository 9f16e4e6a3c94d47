// Automatic exact stop: an exact stop goes to the queue at every junction
// whose direction change exceeds the threshold, attached to the element
// before the corner. Delays the path by one element.
#pragma once

#include "motion/PProc.h"

namespace KwKesto {

class PProcAccurateStopAuto final : public PProcPending<Geo> {
public:
    using PProcPending::PProcPending;

    void process(std::unique_ptr<Geo> geo) override;
    void reset() override;

    double threshold = 0.0; // radians
};

} // namespace KwKesto
