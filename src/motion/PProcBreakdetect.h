// Break detection: empties the stages after it before an element that is
// long, follows a long one, or turns a corner, so they never combine
// elements across such a break. Keeps no element.
#pragma once

#include "motion/PProc.h"

namespace KwKesto {

class PProcBreakdetect final : public PProcNext {
public:
    using PProcNext::PProcNext;

    void process(std::unique_ptr<Geo> geo) override;
    void flush() override { lastVector = Vec3{}; }
    void reset() override;

    double breakangle = 0.0;  // radians
    double breaklength = 0.0; // mm
    Vec3 lastVector; // end direction of the previous element scaled by its length
};

} // namespace KwKesto
