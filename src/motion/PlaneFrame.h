// A frame of the plane normal to a direction: x and y in the plane, z along
// the normal. Elements seen in it as lines, planar circles and curves (with
// their control polygons), and the least distance of two elements there.
#pragma once

#include <memory>
#include <vector>

#include "motion/PlaneDistance.h"
#include "motion/Trans.h"

namespace KwKesto::collision {

class PlaneFrame {
public:
    // normal: any finite length but 0.
    explicit PlaneFrame(const Vec3& normal);
    PlaneFrame(const PlaneFrame&) = delete;
    PlaneFrame& operator=(const PlaneFrame&) = delete;

    // Machine coordinates into the frame.
    const TransMatrix& toPlane() const { return *toPlane_; }
    // The length of the frame's in-plane axes: a frame length times unit is
    // a machine length.
    double unit() const { return unit_; }
    // The element in the frame: a line, a circle in the plane, or a curve
    // (any other).
    PlaneShape shapeOf(const Geo& geo) const;
    // A curve's control polygon in the frame, in x and y.
    std::vector<Vec3> polygonOf(const GeoBezier& curve) const;
    // The least distance in the plane (machine lengths) between two lines,
    // arcs or curves, within precision (machine lengths) where a curve
    // takes part.
    double distance(const Geo& a, const Geo& b, double precision) const;

private:
    TransMatrix frame_;
    const TransMatrix* toPlane_;
    double unit_;
};

} // namespace KwKesto::collision
