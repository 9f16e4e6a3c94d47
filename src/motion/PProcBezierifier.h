// Bezier fitting: a run of straight lines becomes cubic curves that follow
// the uniform cubic B-spline over the polyline's vertices, one curve per
// line. A run ends at any other element, at a flush, and where feed or
// rapid mode changes.
#pragma once

#include <cstdint>
#include <vector>

#include "motion/PProc.h"

namespace KwKesto {

// One span of the uniform cubic B-spline with control points q0..q3, with
// the attributes, context and time of the template line and the rotary axes
// of its start and end.
std::unique_ptr<GeoBezier> makeBezierFromBSpline(const Vec3& q0, const Vec3& q1, const Vec3& q2, const Vec3& q3,
                                                 const Geo& templateElement);

class PProcBezierifier final : public PProcNext {
public:
    using PProcNext::PProcNext;

    void process(std::unique_ptr<Geo> geo) override;
    void flush() override;
    void reset() override;

    std::vector<std::unique_ptr<GeoLine>> lines; // at most two between calls
    uint8_t runStart = 1;                        // no span of the run emitted yet

private:
    // The span that starts the run exactly at l0.from in l0's direction.
    void emitStartSpan(const GeoLine& l0, const GeoLine& l1);
};

} // namespace KwKesto
