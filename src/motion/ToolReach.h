// The tool's reach of a programmed contour in the plane: how far a point
// lies from the contour's lines and planar circles, found through a grid of
// cells so that a long contour costs each point the distances to the
// elements that pass near it.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "motion/PlaneCrossings.h"
#include "motion/Trans.h"

namespace KwKesto::collision {

class ToolReach {
public:
    // shapes: the contour's elements in the plane frame toPlane maps into;
    // radius: the tool radius; unit: the length of the frame's in-plane
    // axes (a frame length times unit is a machine length). Curves have no
    // reach here: their offset is taken through their control polygon.
    ToolReach(const std::vector<PlaneShape>& shapes, const TransMatrix& toPlane, double radius, double unit);

    // Whether p lies within the tool's reach: nearer to an element than the
    // radius, by more than slack and the rounding of the coordinates, or,
    // where touching, at the radius from two of them within as much (where
    // their offsets meet or lie on each other, as in a slot as wide as the
    // tool). near: an element tested first (the one whose offset p lies
    // on), with those next to it: where p is within reach, usually of them.
    static constexpr size_t none = ~size_t(0);
    bool inReach(const Vec3& p, double slack, bool touching = false, size_t near = none) const;

private:
    // The distance in the plane from q (plane frame) to element c, in
    // machine lengths.
    double frameDistance(size_t c, const Vec3& q) const;
    double lineDistance2(size_t c, double x, double y) const;
    // Whether test holds for an element that may lie within reach of the
    // point q (plane frame), each tested once; the others can not.
    template <class F>
    bool anyNear(const Vec3& q, double reach, size_t near, F&& test) const;
    void gridBuild();
    void cellAdd(int64_t x, int64_t y, uint32_t c);

    const std::vector<PlaneShape>& shapes_;
    // Each element as a line from (ax, ay) along (ex, ey), with the inverse
    // of its squared length (0 for a point): a quick test of lines.
    struct Segment {
        double ax, ay, ex, ey, inverse;
    };
    std::vector<Segment> segments_;
    const TransMatrix& toPlane_;
    double radius_;
    double unit_;
    // Cells of size cell_ from origin_, each holding the elements that pass
    // through it, and those too long to hold that way; without a grid (too
    // few elements, or coordinates beyond what cells can index) every
    // element is tested. A query marks the elements it tested with its
    // number.
    bool grid_ = false;
    double cell_ = 0.0;
    Vec3 origin_;
    std::unordered_map<int64_t, std::vector<uint32_t>> cells_;
    std::vector<uint32_t> wide_;
    mutable std::vector<uint32_t> tested_;
    mutable uint32_t query_ = 0;
};

} // namespace KwKesto::collision
