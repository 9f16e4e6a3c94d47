// The walk of collision elimination over a window of path elements: each
// element is searched for crossings with the later ones, the path leaves it
// at the first and continues on the element crossed. Where the window is the
// offset of a closed contour, the rules of where that contour closes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "motion/CrossingCandidates.h"
#include "motion/CurveSearch.h"
#include "motion/PlaneCrossings.h"
#include "motion/PlaneDistance.h"
#include "motion/PlaneFrame.h"
#include "motion/ToolReach.h"
#include "motion/Trans.h"

namespace KwKesto::collision {

// One stretch of a window: its elements in the plane frame, what counts
// against the limit, and, for the offset of a programmed contour, that
// contour's stretch with what the tool's reach and the closing rules
// (ClosedContour.cpp) read of it.
// The message of a compensated path that comes within distance of the
// contour (PathClearance.cpp).
void clearanceMessage(char* message, size_t size, double radius, double distance);

class Eliminator {
public:
    // What a stretch of an offset contour knows of its place: whether its
    // programmed elements return to where they started; whether a move
    // along the normal comes before or after it; whether its outer corners
    // are joined with a corner offset.
    struct Place {
        bool closed = false;
        bool afterMove = false;
        bool beforeMove = false;
        bool cornerOffset = false;
    };
    // contour: the programmed elements whose offset input is (empty for a
    // window of programmed moves); insideOut: the offset arcs turned inside
    // out.
    // owned: where not null, the owners of input in its order, which give
    // up the elements the path keeps whole; contourOwners: where not null,
    // the owners of contour in its order, of which the first contourFreed
    // are freed (but curves) once read.
    Eliminator(const Vec3& normal, uint64_t limit, std::span<const Geo* const> input,
               std::span<const Geo* const> contour, const std::vector<OffsetContour::InsideOut>& insideOut,
               const Place& place, std::unique_ptr<Geo>* owned = nullptr, std::unique_ptr<Geo>* contourOwners = nullptr,
               size_t contourFreed = 0);

    void run(std::vector<std::unique_ptr<Geo>>& output);

private:
    struct Crossing {
        bool found = false;
        double t = 0.0;
        double s = 0.0;
        double searchTolerance = 0.0; // of a crossing the curve search found, else 0
        bool onWholeLast = false;     // on the last element beyond its shortened copy
    };

    // Element k as a candidate: the shortened copy stands for the last one.
    const Geo& candidate(size_t k) const { return k + 1 < input_.size() ? *input_[k] : *last_; }
    PlaneShape shapeOf(const Geo& geo) const;
    bool countsAgainstLimit(size_t k);
    size_t windowEnd(size_t i);
    size_t programmedIndex(size_t k) const;
    Crossing crossing(size_t i, size_t k, double tStart, bool& skipFirst, double floor);
    Crossing curveSearch(size_t i, size_t k, double tStart, bool& skipFirst, double floor);
    bool taken(size_t i, size_t k, double tStart, double t, double s, const Vec3& point, bool& skipFirst, double floor);
    bool pathBetween(size_t i, size_t k) const;
    bool intoReach(size_t k, double s);
    double behindTolerance(size_t i) const;
    static PlaneCrossings lineNear(const PlaneShape& a, const PlaneShape& b, double from, double beyond);
    bool cornerLines(size_t i, size_t k) const;
    bool spanWithinReach(size_t i, double t, size_t k, double s) const;
    Vec3 planeDirection(size_t k, const Geo& geo, double t, const Vec3& point) const;
    bool closes(size_t i, size_t k, double tStart, double t, double s, const Vec3& point) const;
    bool inReach(const Vec3& p, double slack, bool touching = false) const;
    bool nearCurve(const Vec3& p) const;
    bool onToolSide(const Vec3& p) const;
    bool outOfReach(const Geo& geo, double from, double to) const;
    bool withinReach(size_t i, double from, double to) const;
    void outlineBuild();
    bool dropsOffset(size_t i, double t, size_t k, double s);
    void emit(const std::vector<std::unique_ptr<Geo>>& output, std::unique_ptr<Geo> piece, double startTolerance,
              size_t i, double t0, double t1);
    static bool movable(const Geo& geo);
    const Geo& held(size_t i) const;
    const Geo& pieceGeo(size_t p) const;
    // The clearance of the walk's path (PathClearance.cpp).
    void clearanceCheck();
    void clearanceHold(size_t p, size_t own, double t0, double t1, double tol, const std::vector<size_t>* stub);
    std::vector<size_t> stubOwners(const Vec3& at, double tol, bool inside = false) const;
    size_t nearerOutside(const PlaneShape& shape, double distance, size_t low, size_t high,
                         const std::vector<std::pair<size_t, size_t>>& excluded,
                         const std::function<double(size_t)>* curveLimit) const;
    double curveClearance(size_t c) const;
    std::vector<std::pair<size_t, double>> curveMeetings(size_t p, const PlaneShape& shape) const;
    double curveDistanceTo(const PlaneShape& shape, size_t c, double stopBelow) const;
    std::pair<size_t, size_t> windowOf(size_t e);
    std::pair<size_t, size_t> tangentArcs(size_t c, bool wholeTurnsOnly = false) const;
    bool nearCorner(bool atStart) const;
    PlaneShape pieceShape(size_t p) const;
    bool unfollowableRefuse(size_t i, const Geo& piece) const;
    const SourceRange& sourceOf(size_t c) const;
    // What the tool can neither follow nor pass (ContourLimits.cpp).
    Vec3 contourTangent(size_t c, bool atEnd) const;
    void ownersFind();
    void unfollowableFind();
    void pinchesFind();
    void contactsFind();
    template <class F>
    void pinchesFrom(size_t i, F&& each) const;
    bool pinched(size_t i, size_t k) const;
    std::vector<size_t> pinchCandidates(size_t i, size_t after) const;

    Vec3 normal_;
    uint64_t limit_;
    std::span<const Geo* const> input_;
    std::unique_ptr<Geo> last_;
    PlaneFrame frame_;
    const TransMatrix* toPlane_;
    // Per element, the last one by its shortened copy; and the last one
    // whole.
    std::vector<PlaneShape> shapes_;
    std::vector<PlaneExtent> extents_;
    PlaneShape lastShape_;
    PlaneExtent lastExtent_;
    // Per element whether it counts against the limit: 0 no, 1 yes, -1 a
    // programmed element whose offset's reach is not yet known.
    std::vector<int8_t> counted_;
    // The elements found to count, in order, those up to the walk's element
    // passed, and the next element to ask.
    std::vector<size_t> countedAt_;
    size_t countedFirst_ = 0;
    size_t countedNext_ = 1;
    // The elements that may cross an element, by their boxes.
    std::unique_ptr<CrossingCandidates> candidates_;
    // Per element the radius of the programmed arc whose offset it turns
    // inside out, else 0.
    std::vector<double> insideOut_;
    // Per element whether the tool can not follow it (ContourLimits.cpp):
    // the offset of a line that runs against it, or a join at one of its
    // inner corners; the programmed element that names the line, and its
    // in-plane length.
    struct Unfollowable {
        bool is = false;
        size_t line = ToolReach::none;
        double length = 0.0;
    };
    std::vector<Unfollowable> unfollowable_;
    // Per element the programmed element it belongs to (its offset, or a
    // join before it; past the contour's end for none), and per programmed
    // element the first that belongs to it (one more at the end).
    std::vector<size_t> owner_;
    std::vector<size_t> firstOf_;
    // The corners where the contour touches itself (first, second), by the
    // index of the programmed element that starts at each, in order.
    std::vector<std::pair<size_t, size_t>> pinches_;
    // The closing element of a closed contour's offset; none: past the end.
    size_t closing_;
    // The programmed contour with its shapes in the plane frame and the
    // tool's reach of it (none for a window of programmed moves); whether
    // it is closed; and then the in-plane path length of the window up to
    // each element and in all. The length of the frame's in-plane axes: its
    // unit in machine lengths.
    // The programmed elements: only the curves among them are read after
    // the set-up (their owner frees the others for the walk).
    std::span<const Geo* const> contour_;
    std::vector<StreamPosition> contourTimes_;
    std::vector<PlaneShape> contourShapes_;
    std::unique_ptr<ToolReach> reach_;
    bool closed_;
    std::vector<long double> along_;
    double frameUnit_ = 1.0;
    // The walk is still on the stretch from the entry that lies within the
    // tool's reach of the contour; per element whether a point of it lies
    // out of that reach (-1: not yet known).
    bool stub_ = false;
    std::vector<int8_t> elementOut_;
    // The walk has not yet left the tool's reach of a closed contour since
    // its entry: only there does a cut of more than half of the path count
    // as where the contour closes.
    bool entry_ = false;
    // The programmed contour as a polygon in the plane frame (its circles
    // within a thousandth of the tool radius) and whether the tool's side of
    // it is its inside (where it runs counter-clockwise in the frame).
    std::vector<Vec3> outline_;
    bool toolInside_ = false;
    // The outline's edges' spans in y (lowest, highest), in levels as the
    // tool reach's bounds: spans_[0] per edge, each level over pairs of
    // the one below.
    struct Span {
        double low, high;
    };
    std::vector<std::vector<Span>> spans_;
    // The contour's Bezier curves projected onto the plane, and their
    // control polygons in the plane frame.
    std::vector<std::unique_ptr<GeoBezier>> curves_;
    CurvePolygons curvePolygons_;
    // The control polygons of the curves' offsets, by the programmed curve,
    // and how near each offset comes to its curve (measured once asked).
    CurvePolygons curveOffsets_;
    mutable std::unordered_map<size_t, double> curveClearances_;
    // The clearance check's ranges of elements a piece is not held against.
    std::vector<std::pair<size_t, size_t>> excludedScratch_;
    // The walk's path: where each piece came from, element i between t0
    // and t1, or (element none) a line that joins two pieces along the
    // normal; and the piece made, none where element i's owner holds it
    // (whole, or the piece cut of it in its place).
    struct Piece {
        size_t element;
        double t0, t1;
        std::unique_ptr<Geo> made;
    };
    std::unique_ptr<Geo>* owned_;
    std::vector<Piece> pieces_;
    Place place_;
    bool trace_;
};

} // namespace KwKesto::collision
