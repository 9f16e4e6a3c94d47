// Joining consecutive cubic curves: b is compared with a extended beyond
// its end by its own parameter length.
#include "motion/PProcBeziermerge.h"

#include <algorithm>

namespace KwKesto {

std::unique_ptr<GeoBezier> PProcBeziermerge::merged(const GeoBezier& a, const GeoBezier& b) const {
    if (!(a.attributes == b.attributes) || a.controlPoints.size() != 2 || b.controlPoints.size() != 2)
        return nullptr;
    const Vec3 a0 = a.from.xyz(), &a1 = a.controlPoints[0], &a2 = a.controlPoints[1], a3 = a.to.xyz();
    const Vec3 b0 = b.from.xyz(), &b1 = b.controlPoints[0], &b2 = b.controlPoints[1], b3 = b.to.xyz();
    Vec3 m1 = 2.0 * a3 - a2;
    Vec3 m2 = a1 - 4.0 * a2 + 4.0 * a3;
    Vec3 m3 = 8.0 * a3 - 12.0 * a2 + 6.0 * a1 - a0;
    double err = std::max({(b0 - a3).length(), (b1 - m1).length(), (b2 - m2).length(), (b3 - m3).length()});
    double bStart = (b1 - b0).length(), aEnd = (a3 - a2).length();
    if (!(mergediff > err && bStart > 1e-6 && aEnd > 1e-6))
        return nullptr;
    // r: the ratio of the parameter lengths of b and a at their junction.
    double r = bStart / aEnd;
    Vec3 p1 = a1 * (1.0 + r) - a0 * r;
    Vec3 p2 = (b2 * (1.0 + r) - b3) / r;
    return std::make_unique<GeoBezier>(a.from, b.to, std::vector<Vec3>{p1, p2}, a.attributes, a.context(), a.time);
}

void PProcBeziermerge::process(std::unique_ptr<Geo> geo) {
    std::unique_ptr<GeoBezier> b = ofKindOrPass<GeoBezier>(geo);
    if (!b)
        return;
    // The merged curve keeps a's time, so a's hold stays.
    if (auto joined = pending ? merged(*pending, *b) : nullptr) {
        pending = std::move(joined);
        return;
    }
    advance(std::move(b));
}

void PProcBeziermerge::reset() {
    pending.reset();
    mergediff = 0.0;
}

} // namespace KwKesto
