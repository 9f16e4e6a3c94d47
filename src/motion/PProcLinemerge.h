// Line merging: consecutive straight lines that stay within a deviation,
// angle and length become one line. Lines of different feed or rapid mode
// are never merged.
#pragma once

#include "motion/PProc.h"

namespace KwKesto {

class PProcLinemerge final : public PProcPending<GeoLine> {
public:
    using PProcPending::PProcPending;

    void process(std::unique_ptr<Geo> geo) override;
    void reset() override;

    double linemergediff = 0.0;   // mm: largest distance of a dropped vertex from the new chord
    double linebreakangle = 0.0;  // radians: largest turn between the pending line and the next
    double linebreaklength = 0.0; // mm: longest line that may be merged

private:
    bool mergeable(const GeoLine& p, const GeoLine& l) const;
};

} // namespace KwKesto
