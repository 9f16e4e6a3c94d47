// Bezier merging: a cubic curve that continues the pending one closely
// enough joins it into one cubic curve. Curves of different feed or rapid
// mode, and quintic curves, are never merged.
#pragma once

#include "motion/PProc.h"

namespace KwKesto {

class PProcBeziermerge final : public PProcPending<GeoBezier> {
public:
    using PProcPending::PProcPending;

    void process(std::unique_ptr<Geo> geo) override;
    void reset() override;

    double mergediff = 0.0; // mm: largest distance of b's polygon from a's extension

private:
    // The merged curve, or null when b does not continue a closely enough.
    std::unique_ptr<GeoBezier> merged(const GeoBezier& a, const GeoBezier& b) const;
};

} // namespace KwKesto
