// Where the offset of a closed contour closes: the programmed contour lent
// to collision elimination tells which crossings near the entry are the
// contour's two ends meeting rather than a loop, by the tool's reach of the
// contour and the side the path turns to.
#include "motion/CollisionWalk.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace KwKesto::collision {

// The outline of the programmed contour, built when first asked for. An arc
// is cut into chords of at most 5 degrees that lie within a thousandth of
// the tool radius of it, at most 4096 of them, and all the arcs' chords
// together fewer than about 2^20 (beyond that the outline lies further off
// its arcs); a curve into 64 chords.
void Eliminator::outlineBuild() {
    if (!outline_.empty())
        return;
    const double radius = normal_.length() / frameUnit_;
    std::vector<int> chords(contourShapes_.size(), 1);
    double total = 0.0;
    for (size_t c = 0; c < contourShapes_.size(); ++c) {
        const PlaneShape& shape = contourShapes_[c];
        if (shape.kind != PlaneShape::circle)
            continue;
        // A chord of angle phi lies r phi^2 / 8 off its arc.
        const double r = length2(shape.from - shape.center);
        const double phi = std::min(0.0872664626, std::sqrt(8e-3 * radius / r));
        const double steps = std::ceil(std::fabs(shape.angle) / phi);
        chords[c] = std::isfinite(steps) ? static_cast<int>(std::clamp(steps, 1.0, 4096.0)) : 1;
        total += chords[c];
    }
    const double share = std::min(1.0, 0x1p20 / total);
    for (size_t c = 0; c < contourShapes_.size(); ++c) {
        const PlaneShape& shape = contourShapes_[c];
        if (shape.kind == PlaneShape::line) {
            outline_.push_back(Vec3{shape.from.x, shape.from.y, 0.0});
            continue;
        }
        if (shape.kind == PlaneShape::circle) {
            const Vec3 centre{shape.center.x, shape.center.y, 0.0};
            const Vec3 arm = Vec3{shape.from.x, shape.from.y, 0.0} - centre;
            const int count = std::max(1, static_cast<int>(chords[c] * share));
            for (int j = 0; j < count; ++j) {
                const double a = shape.angle * j / count;
                outline_.push_back(centre + Vec3{arm.x * std::cos(a) - arm.y * std::sin(a),
                                                 arm.x * std::sin(a) + arm.y * std::cos(a), 0.0});
            }
            continue;
        }
        for (int j = 0; j < 64; ++j) {
            const Vec3 q = toPlane_->transformPoint(contour_[c]->pointAt(j / 64.0));
            outline_.push_back(Vec3{q.x, q.y, 0.0});
        }
    }
    // The offset lies left of the path in the plane frame: inside a contour
    // that runs counter-clockwise there.
    double area = 0.0;
    for (size_t j = 0; j < outline_.size(); ++j)
        area += cross2(outline_[j], outline_[(j + 1) % outline_.size()]);
    toolInside_ = area > 0.0;
    // The edges' spans in y, and those of runs of them up to one of all;
    // an edge with a y that is not a number spans nothing.
    spans_.emplace_back();
    spans_[0].reserve(outline_.size());
    for (size_t j = 0; j < outline_.size(); ++j) {
        const double a = outline_[j].y, b = outline_[(j + 1) % outline_.size()].y;
        spans_[0].push_back(std::isnan(a + b) ? Span{INFINITY, -INFINITY} : Span{std::min(a, b), std::max(a, b)});
    }
    while (spans_.back().size() > 1) {
        std::vector<Span> level;
        const std::vector<Span>& below = spans_.back();
        level.reserve((below.size() + 1) / 2);
        for (size_t j = 0; j < below.size(); j += 2) {
            const Span& c = below[std::min(j + 1, below.size() - 1)];
            level.push_back({std::min(below[j].low, c.low), std::max(below[j].high, c.high)});
        }
        spans_.push_back(std::move(level));
    }
}

// Whether p lies on the tool's side of the closed contour, by the winding
// number of its outline about p: inside it, once, or outside it. Where the
// contour runs round a part of itself a second time (a loop out and back
// to one point) that part is neither: the tool reaches it only through
// the point where the contour touches itself. Only an edge whose span in y
// holds p can count: runs of edges whose span does not are passed whole.
bool Eliminator::onToolSide(const Vec3& p) const {
    const Vec3 q = toPlane_->transformPoint(p);
    int winding = 0;
    struct Run {
        size_t level, index;
    };
    std::array<Run, 130> stack;
    size_t top = 0;
    if (!spans_.empty() && !spans_.back().empty())
        stack[top++] = {spans_.size() - 1, 0};
    while (top > 0) {
        const Run run = stack[--top];
        const Span& span = spans_[run.level][run.index];
        if (!(span.low <= q.y && q.y < span.high))
            continue;
        if (run.level > 0) {
            const size_t first = 2 * run.index;
            stack[top++] = {run.level - 1, first};
            if (first + 1 < spans_[run.level - 1].size())
                stack[top++] = {run.level - 1, first + 1};
            continue;
        }
        const size_t j = run.index;
        const Vec3& a = outline_[j];
        const Vec3& b = outline_[(j + 1) % outline_.size()];
        const double side = cross2(b - a, Vec3{q.x, q.y, 0.0} - a);
        if (a.y <= q.y && q.y < b.y && side > 0.0)
            ++winding;
        else if (b.y <= q.y && q.y < a.y && side < 0.0)
            --winding;
    }
    return winding == (toolInside_ ? 1 : 0);
}

// Whether the crossing of element i at t with candidate k at s is where a
// closed contour's offset closes rather than a loop. A contour entered within
// a tool radius of a corner starts and ends on stretches that lie within the
// tool's reach of the contour: the path from the entry meets the offset where
// the elements that close the contour leave it, and cutting there would drop
// the whole contour between. A crossing that would cut more than half of the
// window's path in the plane, reached from the entry without leaving the
// tool's reach (or within a thousandth of the radius of the entry), is cut
// only where it is plainly a loop: the path beyond it runs into the tool's
// side (the offset lies left of its direction in the plane frame, so the
// element turns left onto the candidate, by more than a sine of 1e-6). Where
// it turns right, the element comes out of that side and the candidate runs
// into it, and where the two only touch, the contour closes there. (While the
// walk is on the stretch from the entry, run() also passes any cut that would
// drop a piece of the offset.) Everything else is cut as a loop, as it is
// elsewhere: a passage narrower than the tool that the path reaches from the
// offset keeps cutting away what lies beyond it, and where a contour crosses
// itself far from its entry, the offsets of its two lobes cross in a loop.
bool Eliminator::closes(size_t i, size_t k, double tStart, double t, double s, const Vec3& point) const {
    if (!closed_)
        return false;
    const Geo& cur = *input_[i];
    const Geo& other = candidate(k);
    const long double cut = along_[k] - along_[i + 1] + (1.0 - t) * extents_[i].length + s * extents_[k].length;
    if (!(cut > along_.back() / 2) || !entry_)
        return false;
    if (!withinReach(i, tStart, t))
        return false;
    Vec3 a = planeDirection(i, cur, t, point), b = planeDirection(k, other, s, point);
    if (vec3LargestMagnitude(a) == 0.0 || vec3LargestMagnitude(b) == 0.0)
        return true;
    a = vec3ScaleDown(a);
    b = vec3ScaleDown(b);
    return !(cross2(a, b) > 1e-6 * length2(a) * length2(b));
}

// Whether p lies within the tool's reach of the programmed contour's lines
// and circles (ToolReach::inReach). On the offset of a line or a circle the
// distance is the radius; the offset of a Bezier curve, taken through its
// control polygon, comes nearer to the curve or lies further, so it tells
// nothing of where the path closes.
bool Eliminator::inReach(const Vec3& p, double slack, bool touching) const {
    return reach_->inReach(p, slack, touching);
}

// Whether p lies within twice the tool radius of a Bezier curve of the
// contour in the plane, where the offset through the control polygon may
// lie nearer or further than the radius: whether a point there lies out of
// the tool's reach is not known.
bool Eliminator::nearCurve(const Vec3& p) const {
    const Vec3 flat = vec3Reject(p, normal_);
    const double band = 2.0 * normal_.length();
    for (const std::unique_ptr<GeoBezier>& plane : curves_)
        if ((plane->pointAt(plane->closestParameter(flat)) - flat).length() < band)
            return true;
    return false;
}

// Whether geo between the parameters from and to has a point of the
// offset: out of the tool's reach of the contour (by a millionth of the
// radius, below which the offset itself lies), away from its Bezier curves
// and on the tool's side of it: 16 points evenly inside.
bool Eliminator::outOfReach(const Geo& geo, double from, double to) const {
    const double radius = normal_.length();
    for (int j = 0; j < 16; ++j) {
        const Vec3 p = geo.pointAt(from + (to - from) * (j + 0.5) / 16.0);
        if (!inReach(p, radius * 1e-6) && !nearCurve(p) && onToolSide(p))
            return true;
    }
    return false;
}

// Whether element i between the parameters from and to stays within the
// tool's reach of the contour, touching included, or near a Bezier curve
// (16 points evenly inside), or is shorter than a thousandth of the tool
// radius (the entry on the offset of another element, where the two touch).
bool Eliminator::withinReach(size_t i, double from, double to) const {
    const Geo& geo = *input_[i];
    const double radius = normal_.length();
    if (!((to - from) * extents_[i].length > 1e-3 * radius))
        return true;
    // The programmed element whose offset i is first, with its neighbours:
    // on the offset they are the two at the radius.
    const size_t near = programmedIndex(i);
    for (int j = 0; j < 16; ++j) {
        const Vec3 p = geo.pointAt(from + (to - from) * (j + 0.5) / 16.0);
        if (!reach_->inReach(p, radius * 1e-6, true, near) && !nearCurve(p))
            return false;
    }
    return true;
}

// Whether cutting from element i at t to candidate k at s would drop a
// piece of the offset: a point of the path between that lies out of the
// tool's reach. A loop lies within the reach; the stretch from the entry
// of a closed contour meets the closing stretch, and the loops about it,
// before it meets the offset, and a cut there drops the offset between.
bool Eliminator::dropsOffset(size_t i, double t, size_t k, double s) {
    outlineBuild();
    if (t < 1.0 && outOfReach(*input_[i], t, 1.0))
        return true;
    for (size_t j = i + 1; j < k; ++j) {
        if (elementOut_[j] < 0)
            elementOut_[j] = outOfReach(*input_[j], 0.0, 1.0);
        if (elementOut_[j])
            return true;
    }
    return s > 0.0 && outOfReach(candidate(k), 0.0, s);
}

} // namespace KwKesto::collision
