// The tool's reach of a programmed contour in the plane: how far a point
// lies from the contour's lines and planar circles, found through a
// hierarchy of bounds over the contour in its order, so that a point costs
// the distances to the elements that pass near it and to a few bounds of
// the others.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "motion/PlaneDistance.h"
#include "motion/Trans.h"

namespace KwKesto::collision {

class ToolReach {
public:
    // shapes: the contour's elements in the plane frame toPlane maps into;
    // radius: the tool radius; unit: the length of the frame's in-plane
    // axes (a frame length times unit is a machine length). Curves have no
    // reach here: their offset is taken through their control polygon. Only
    // nearerThan's search of curves reads them (curves: their control
    // polygons, where not null).
    ToolReach(const std::vector<PlaneShape>& shapes, const TransMatrix& toPlane, double radius, double unit,
              const CurvePolygons* curves = nullptr);

    // Whether p lies within the tool's reach: nearer to an element than the
    // radius, by more than slack and the rounding of the coordinates, or,
    // where touching, at the radius from two of them within as much (where
    // their offsets meet or lie on each other, as in a slot as wide as the
    // tool). near: an element tested first (the one whose offset p lies
    // on), with those next to it: where p is within reach, usually of them.
    static constexpr size_t none = ~size_t(0);
    bool inReach(const Vec3& p, double slack, bool touching = false, size_t near = none) const;

    // The first element from first to last (indices, in order) that comes
    // nearer to piece (a line or arc in the plane frame) than distance
    // (machine lengths), or none: of the lines and arcs, or, where
    // curveLimit is not null, of the curves, each nearer than curveLimit of
    // its index (no more than distance).
    size_t nearerThan(const PlaneShape& piece, double distance, size_t first, size_t last,
                      const std::function<double(size_t)>* curveLimit = nullptr) const;

    // The elements nearer to p (plane frame) than distance (frame
    // lengths), in no particular order.
    std::vector<size_t> near(const Vec3& p, double distance) const;
    // The elements after first that come within distance (frame lengths)
    // of element first, in order, into found.
    void meeting(size_t first, double distance, std::vector<size_t>& found) const;

private:
    // A line from (ax, ay) along (ex, ey), with the inverse of its squared
    // length (0 for a point).
    struct Segment {
        double ax, ay, ex, ey, inverse;
    };
    // A run of elements: the chord from the start of its first to the end
    // of its last, a bound of how far any point of its lines and arcs lies
    // from that chord (spread; below 0 where it holds only curves), the
    // same of its curves' too (spreadAll; below 0 where it holds none
    // with a polygon), and of the magnitude of their coordinates, centres,
    // radii and control points (what the rounding of their distances
    // scales with).
    struct Bound {
        Segment chord;
        double spread;
        double spreadAll;
        double magnitude;
    };

    static Segment segment(double ax, double ay, double bx, double by);
    // About the squared distance in the frame from (x, y) to s: up to a few
    // units in the last place, which the margins of inReach cover.
    static double distance2(const Segment& s, double x, double y);
    // The least distance in the frame between two segments.
    static double segmentDistance(const Segment& a, const Segment& b);
    static Bound shapeBound(const PlaneShape& shape);
    Bound leaf(size_t index) const;
    Bound bound(size_t level, size_t index) const;
    size_t levelSize(size_t level) const;
    // The walks through the hierarchy. gap(level, index): by how much the
    // elements of that run lie beyond what decides, at the least (above 0:
    // none of them does). nearestFirst: leaf(element) on the elements of
    // the runs not passed, the nearer run first, until it returns true;
    // whether one did. eachWithin: leaf(element) on every element not
    // passed, in order.
    template <class Gap, class Leaf>
    bool nearestFirst(const Gap& gap, const Leaf& leaf) const;
    template <class Gap, class Leaf>
    void eachWithin(const Gap& gap, const Leaf& leaf) const;

    const std::vector<PlaneShape>& shapes_;
    const TransMatrix& toPlane_;
    double radius_;
    double unit_;
    // levels_[0]: empty (an element's bound, leaf, is made where it is
    // asked for); levels_[h + 1][j]: the bound of the bounds 2j and 2j + 1
    // below; the last level holds one.
    std::vector<std::vector<Bound>> levels_;
    const CurvePolygons* curves_;
};

} // namespace KwKesto::collision
