// The elements of a window that may cross a given one in the plane: boxes
// over the window in its order, so that an element's candidates cost the
// elements that pass near it and a few boxes of the others.
#pragma once

#include <vector>

#include "motion/PlaneCrossings.h"

namespace KwKesto::collision {

class CrossingCandidates {
public:
    // shapes (which outlive it): the window's elements in the plane frame.
    // The last one, which is also searched beyond its shape, and curves are
    // candidates of every element.
    explicit CrossingCandidates(const std::vector<PlaneShape>& shapes);

    // The elements after i and before end whose shapes may cross, touch or
    // meet the shape of i in the closed forms (PlaneCrossings), in order.
    const std::vector<size_t>& of(size_t i, size_t end) const;

private:
    // A run of elements: the box of their shapes, the magnitude of their
    // coordinates, and their largest radius and line length, of which the
    // rounding of the closed forms takes a crossing off its elements.
    struct Box {
        double x0, y0, x1, y1;
        double magnitude, radius, length;
    };
    static Box box(const PlaneShape& shape);
    Box leafBox(size_t i) const;
    static bool apart(const Box& a, const Box& b);

    const std::vector<PlaneShape>& shapes_;
    // levels_[0]: empty (an element's box, leafBox, is made where it is
    // asked for); levels_[h + 1][j]: the box of the boxes 2j and 2j + 1
    // below; the last level holds one.
    std::vector<std::vector<Box>> levels_;
    mutable std::vector<size_t> found_;
};

} // namespace KwKesto::collision
