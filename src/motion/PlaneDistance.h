// Least distances in a frame of the plane (x and y) between lines and
// planar arcs, as the clearance check of a compensated path measures its
// pieces against the programmed contour.
#pragma once

#include <span>
#include <vector>

#include "motion/PlaneCrossings.h"

namespace KwKesto::collision {

// The control polygons, in a frame of the plane, of the Bezier curves of a
// contour, by the curve's index in the contour.
class CurvePolygons {
public:
    // Curves are added in the order of their indices.
    void add(size_t index, std::span<const Vec3> polygon);
    // The polygon of the curve at index; empty where that is no curve.
    std::span<const Vec3> of(size_t index) const;
    bool empty() const { return indices_.empty(); }

private:
    std::vector<size_t> indices_;
    std::vector<size_t> starts_; // into points_, one more at the end
    std::vector<Vec3> points_;
};

// The least distance in x and y from p to the shape (a line or an arc; a
// curve is infinitely far).
double pointShapeDistance(const Vec3& p, const PlaneShape& shape);

// The least distance in x and y between two lines or arcs: 0 where they
// meet, else the least of the distances at their ends and where the line
// through the centres (of an arc and the perpendicular from it to a line)
// meets both; a curve is infinitely far.
double shapeDistance(const PlaneShape& a, const PlaneShape& b);

// The piece of a line or arc between the parameters t0 and t1.
PlaneShape shapePiece(const PlaneShape& shape, double t0, double t1);

// How far the Bezier curve of the control polygon (x and y) may lie from
// the chord between its ends: its control points' greatest distance from
// that chord, which bounds the curve (it lies in their convex hull).
double curveSpread(std::span<const Vec3> polygon);

// The least distance in x and y between a line or arc and the Bezier curve
// of the control polygon, found by splitting the curve (de Casteljau) where
// a piece of it may come nearer than what was found so far: a piece lies
// within its spread of its chord. Within precision of the least distance;
// where stopBelow is above 0, the search ends at the first point of the
// curve found nearer than that (the distance returned then lies below
// stopBelow but need not be the least).
double curveDistance(const PlaneShape& shape, std::span<const Vec3> polygon, double precision,
                     double stopBelow = 0.0);

// The least distance in x and y between the Bezier curves of two control
// polygons, within precision, by splitting them as curveDistance does (the
// piece with the larger spread first); at most about a million pairs of
// pieces are examined, beyond which the least bound left is returned (no
// more than the least distance).
double curvesDistance(std::span<const Vec3> a, std::span<const Vec3> b, double precision);

} // namespace KwKesto::collision
