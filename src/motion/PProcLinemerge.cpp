// Merging runs of nearly collinear short lines into one line.
#include "motion/PProcLinemerge.h"

#include <numbers>

namespace KwKesto {

bool PProcLinemerge::mergeable(const GeoLine& p, const GeoLine& l) const {
    if (!(p.attributes == l.attributes))
        return false;
    if (p.length() <= 1e-6 || l.length() <= 1e-6)
        return true;
    Vec3 u = p.to.xyz() - p.from.xyz(), v = l.to.xyz() - l.from.xyz(), w = l.to.xyz() - p.from.xyz();
    // The distance of the dropped vertex from the chord p.from -> l.to; NaN
    // for a line back to the start, which then does not merge.
    double deviation = u.cross(w).length() / w.length();
    double vLength = v.length();
    double angle = vLength <= 1e-6 ? std::numbers::pi - 1e-6 : vec3Angle(u, v) - 1e-6;
    return deviation - 1e-6 <= linemergediff && angle <= linebreakangle && vLength - 1e-6 <= linebreaklength;
}

void PProcLinemerge::process(std::unique_ptr<Geo> geo) {
    std::unique_ptr<GeoLine> l = ofKindOrPass<GeoLine>(geo);
    if (!l)
        return;
    if (pending && mergeable(*pending, *l)) {
        // The merged line keeps the pending line's time, so its hold stays.
        pending = std::make_unique<GeoLine>(pending->from, l->to, pending->attributes, pending->context(),
                                            pending->time);
        return;
    }
    advance(std::move(l));
}

void PProcLinemerge::reset() {
    pending.reset();
    linemergediff = linebreakangle = linebreaklength = 0.0;
}

} // namespace KwKesto
