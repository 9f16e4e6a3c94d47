// A frame of the plane normal to a direction, and elements seen in it.
#include "motion/PlaneFrame.h"

#include <cmath>

namespace KwKesto::collision {

PlaneFrame::PlaneFrame(const Vec3& normal) {
    // u and v in the plane (equally long, not unit), m along the normal.
    const Vec3 m = vec3Normalize(normal);
    const Vec3 u = std::fabs(m.z) >= 0.7 ? Vec3{0.0, -m.z, m.y} : Vec3{-m.y, m.x, 0.0};
    frame_.axesSet(u, m.cross(u), m, Vec3{});
    toPlane_ = &frame_.inverseUpdate();
    unit_ = u.length();
}

PlaneShape PlaneFrame::shapeOf(const Geo& geo) const {
    PlaneShape shape;
    // A line's ends as its transformed copy's, without the copy.
    if (dynamic_cast<const GeoLine*>(&geo)) {
        shape.kind = PlaneShape::line;
        shape.from = toPlane_->transformPoint(geo.from.xyz());
        shape.to = toPlane_->transformPoint(geo.to.xyz());
        return shape;
    }
    std::unique_ptr<Geo> clone = geo.clone();
    clone->transform(*toPlane_);
    shape.from = clone->from.xyz();
    shape.to = clone->to.xyz();
    if (auto* helix = dynamic_cast<GeoHelix*>(clone.get())) {
        if (helix->normal.z < 0.0)
            helix->flip();
        if (std::fabs(helix->normal.z - 1.0) <= 0.0001) {
            shape.kind = PlaneShape::circle;
            shape.center = helix->center;
            shape.angle = helix->angle;
        }
    }
    return shape;
}

std::vector<Vec3> PlaneFrame::polygonOf(const GeoBezier& curve) const {
    std::vector<Vec3> polygon = curve.controlPolygon();
    for (Vec3& q : polygon)
        q = flat(toPlane_->transformPoint(q));
    return polygon;
}

double PlaneFrame::distance(const Geo& a, const Geo& b, double precision) const {
    const auto* curveA = dynamic_cast<const GeoBezier*>(&a);
    const auto* curveB = dynamic_cast<const GeoBezier*>(&b);
    const double step = precision / unit_;
    double d = INFINITY;
    if (curveA && curveB)
        d = curvesDistance(polygonOf(*curveA), polygonOf(*curveB), step);
    else if (curveA)
        d = curveDistance(shapeOf(b), polygonOf(*curveA), step);
    else if (curveB)
        d = curveDistance(shapeOf(a), polygonOf(*curveB), step);
    else
        d = shapeDistance(shapeOf(a), shapeOf(b));
    return d * unit_;
}

} // namespace KwKesto::collision
