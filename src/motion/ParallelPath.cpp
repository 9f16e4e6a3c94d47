// The parallel path of tool radius compensation: the contour held while it
// is active is offset sideways in the plane of its normal, with an approach,
// joins at the corners and a depart, and then released into the chain.
#include "motion/Canvas6d.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "base/ExceptionKesto.h"
#include "motion/FiniteCheck.h"
#include "motion/Messages.h"
#include "motion/PlaneFrame.h"

namespace KwKesto {

namespace {

// Whether the map's linear part turns the plane normal to n over: whether
// two vectors of the plane whose cross product points along n map onto
// vectors whose cross product points against n. That is the side seen
// along n: a mirror in the plane or a half turn about an axis in it turns
// it over, a mirror of the normal's own axis does not. A map that folds
// the plane onto a line (a product of 0) turns nothing.
bool planeTurnedOver(const TransMatrix& map, const Vec3& n) {
    const Vec3 m = vec3ScaleDown(n);
    const Vec3 u = std::fabs(m.z) >= 0.7 ? Vec3{0.0, -m.z, m.y} : Vec3{-m.y, m.x, 0.0};
    const Vec3 v = m.cross(u);
    Vec3 a = map.transformVector(u), b = map.transformVector(v);
    // Entries near the top of the range may overflow the sums: a quarter
    // of the vectors keeps them finite (exact, a power of two).
    if (!vec3Finite(a) || !vec3Finite(b)) [[unlikely]] {
        a = map.transformVector(u / 4.0);
        b = map.transformVector(v / 4.0);
    }
    if (vec3LargestMagnitude(a) == 0.0 || vec3LargestMagnitude(b) == 0.0)
        return false;
    // Only the sign counts: the images taken to about unit size, so that
    // the product neither overflows nor vanishes below the range.
    return vec3Triple(vec3ScaleDown(a), vec3ScaleDown(b), m) < 0.0;
}

} // namespace

void Canvas6d::setParallelPath(const Vec3& normal, uint64_t limit, double offset, double approachRadius,
                               double approachAngle, double departRadius, double departAngle) {
    if (parallelActive)
        computeParallelPath();
    // Attributes set for a path that was not active go with none.
    departOwn_ = false;
    if (normal.length() == 0.0)
        return;
    holdAcquire();
    parallelActive = 1;
    // A transformation that turns the plane over swaps the side, so the
    // programmed side holds.
    parallelNormal = planeTurnedOver(composed(), normal) ? -normal : normal;
    parallelLimitSet = limit != 0;
    parallelLimit = limit;
    parallelOffset = offset;
    approachradius = approachRadius;
    approachangle = approachAngle;
    departradius = departRadius;
    departangle = departAngle;
}

namespace {

// The parallel path's tolerances are set for tools of 1 mm and more: for a
// smaller tool they shrink with its radius (a tolerance of a product of two
// lengths with its square), so that a contour and its tool scaled down by a
// power of ten take the same decisions, scaled. size is the tool radius, or
// its square.
double tolerance(double unitTolerance, double size) { return unitTolerance * std::min(1.0, size); }

// The sine below which two directions count as parallel or opposed in a
// corner join: well above the rounding of directions taken from points,
// well below any corner a program turns.
constexpr double parallelSine = 1e-9;

// The sine of the turn below which the path goes on along its tangent at a
// corner: no corner offset runs out there.
constexpr double tangentSine = 1e-6;

// The unit vector along a x b. Only the direction counts, so where the
// product overflows, or underflows below the normal range (the direction of
// a tiny sweep), it is taken of the factors scaled down.
Vec3 crossUnit(const Vec3& a, const Vec3& b) {
    const Vec3 c = a.cross(b);
    const double l = c.length();
    if (!std::isfinite(l) || l < 0x1p-511) [[unlikely]]
        return vec3Normalize(vec3ScaleDown(a).cross(vec3ScaleDown(b)));
    return c / l;
}

// t turned right-handed about the unit vector k by angle (Rodrigues).
Vec3 turned(const Vec3& t, const Vec3& k, double angle) {
    const Vec3 along = t.dot(k) * k;
    return along + std::cos(angle) * (t - along) + std::sin(angle) * k.cross(t);
}

// The offset of a direction: to the left of it seen against n, length |n|.
Vec3 sideOffset(const Vec3& n, const Vec3& direction) { return crossUnit(n, direction) * n.length(); }

Point6 shifted(const Point6& p, const Vec3& v) { return p.withXyz(p.xyz() + v); }

// The arc of the given radius and sweep that touches the contour at contact,
// tangent to direction there: onto it (ending at contact) or off it
// (starting there); none when radius x angle is 0.
std::unique_ptr<GeoHelix> contactArc(bool onto, const Point6& contact, const Vec3& normal, const Vec3& direction,
                                     const MotionAttributes& attributes, const BlockContext& context,
                                     const StreamPosition& time, double radius, double angle) {
    if (radius * angle == 0.0)
        return nullptr;
    Vec3 u = crossUnit(direction, normal) * radius;
    Vec3 centre = contact.xyz() - u;
    // The other end: contact turned back by the sweep onto it, or on by the sweep off it.
    Point6 other = contact.withXyz(centre + vec3Rotate(u, vec3Normalize(normal) * (onto ? -angle : angle)));
    if (onto)
        return std::make_unique<GeoHelix>(other, contact, centre, normal, attributes, context, time, angle);
    return std::make_unique<GeoHelix>(contact, other, centre, normal, attributes, context, time, angle);
}

// The control polygon of a curve offset by the normal of the bisector of
// each point's two legs, by R over the cosine of half the angle between them.
std::vector<Vec3> offsetPolygon(std::vector<Vec3> q, const Vec3& n) {
    const double r = n.length();
    size_t m = q.size() - 1;
    // Half legs: halving is exact, so they give the legs' directions and
    // decisions (against half the tolerance), and they stay finite for a
    // curve across the range.
    std::vector<Vec3> legs(m + 1);
    for (size_t i = 0; i < m; ++i)
        legs[i] = q[i + 1] / 2 - q[i] / 2;
    legs[m] = legs[m - 1];
    // A zero leg (a half leg below 0.5e-6, for a tool below 1 mm that part
    // of its radius) takes the value of the leg after it.
    const double zeroLeg = tolerance(0.5e-6, r);
    for (size_t i = m; i >= 1; --i)
        if (legs[i - 1].length() < zeroLeg)
            legs[i - 1] = legs[i];
    // A leg beyond the range has no direction to offset along.
    for (const Vec3& leg : legs)
        finiteCheck(leg, "XYZ");
    runtimeAssert(legs[0].length() > zeroLeg, msgParallelBezier);
    Vec3 p = vec3Normalize(legs[0]);
    for (size_t i = 0; i <= m; ++i) {
        Vec3 l = vec3Normalize(legs[i].length() < zeroLeg ? p : legs[i]);
        Vec3 s = p + l;
        runtimeAssert(s.length() > 1e-6, msgParallelBezier);
        s = vec3Normalize(s);
        q[i] = q[i] + crossUnit(n, s) * (r / p.dot(s));
        p = l;
    }
    return q;
}

// A line's direction, to - from; of a line longer than the range that of its
// halves, which differs only in scale.
Vec3 lineDirection(const Geo& line) {
    const Vec3 t = line.startDirection();
    if (vec3Finite(t)) [[likely]]
        return t;
    return line.to.xyz() / 2.0 - line.from.xyz() / 2.0;
}

// The part of e's start direction across the normal n, into direction;
// false where there is none (below 0.0001). A line across the range gives
// the direction of its halves. What is left of a direction along n (a
// circle in another plane) is rounding, up to 1e-12 of the direction at
// huge sizes: no direction to offset across, so that the element is
// refused at its own block rather than the approach offset along n.
bool directionAcross(const Geo& e, const Vec3& n, Vec3& direction) {
    const Vec3 t = dynamic_cast<const GeoLine*>(&e) ? lineDirection(e) : e.startDirection();
    direction = vec3Reject(t, n);
    return direction.length() > std::max(tolerance(0.0001, n.length()), vec3LargestMagnitude(t) * 1e-12);
}

// Runs build; a run-time error it raises without a place of its own is
// located at block, the move whose offset elements were being built, not at
// the block that ended the parallel path.
template <class F>
void locatedAt(const SourceRange& block, F&& build) {
    try {
        build();
    } catch (ExceptionRuntime& error) {
        error.setLocationIfUnset(block);
        throw;
    }
}

} // namespace

void Canvas6d::computeParallelPath() {
    parallelActive = 0;
    // The programmed contour; its first element led onto it and is replaced
    // by the approach. The hold stays open while the offset contour is built.
    std::vector<std::unique_ptr<Geo>> contour = std::move(held);
    held.clear();
    Vec3 n = parallelNormal;
    Vec3 direction;
    bool found = false;
    for (size_t i = 1; i < contour.size() && !found; ++i)
        found = directionAcross(*contour[i], n, direction);
    // A contour with no direction across the normal: named at the move that
    // leads onto it, not at the block that ends the parallel path.
    if (!found) [[unlikely]]
        locatedAt(contour.empty() ? SourceRange{} : contour.front()->source,
                  [] { runtimeAssert(false, msgParallelUndetermined); });

    const Geo& lead = *contour.front();
    Vec3 offset = sideOffset(n, direction);
    Point6 contact = shifted(lead.to, offset);
    // The approach moves as the block that led onto the contour: at its
    // feed, or rapid.
    locatedAt(lead.source, [&] {
        if (auto arc = makeApproachArc(contact, n, direction, lead.attributes, lead.context(), lead.time,
                                       approachradius, approachangle)) {
            emitOffset(std::make_unique<GeoLine>(lead.from, arc->from, lead.attributes, lead.context(),
                                                 streamShift(lead.time, -1.0)));
            emitOffset(std::move(arc));
        } else {
            emitOffset(std::make_unique<GeoLine>(lead.from, contact, lead.attributes, lead.context(), lead.time));
        }
    });
    // The programmed contour goes with the elimination while it is applied,
    // and no longer than this computation holds it.
    struct ContourLent {
        OffsetContour& lent;
        ~ContourLent() { lent.clear(); }
    } lent{collisionContour};
    if (parallelLimitSet) {
        beginCollisionElimination(n, parallelLimit);
        for (size_t i = 1; i < contour.size(); ++i)
            collisionContour.programmed.push_back(contour[i].get());
        collisionContour.cornerOffset = parallelOffset != 0.0;
        collisionContour.owners = contour.data() + 1;
    }

    // The plane's frame for the corner offsets' joins, while they are built.
    std::optional<collision::PlaneFrame> frame;
    if (parallelLimitSet && parallelOffset != 0.0)
        frame.emplace(n);
    struct FrameLent {
        const collision::PlaneFrame*& lent;
        ~FrameLent() { lent = nullptr; }
    } frameLent{cornerFrame_};
    cornerFrame_ = frame ? &*frame : nullptr;
    Point6 end = contact;
    for (size_t i = 1; i < contour.size(); ++i) {
        const Geo& e = *contour[i];
        const Geo* previous = i > 1 ? contour[i - 1].get() : nullptr;
        locatedAt(e.source, [&] { offsetElement(e, previous, n, end, direction, offset); });
    }
    if (parallelLimitSet)
        endCollisionElimination();

    const Geo& last = *contour.back();
    end = last.to.withXyz(end.xyz());
    programmedAtContourEnd();
    // The depart arc moves as the block that ends the path (G40: at its
    // feed, or rapid), else with the canvas's attributes.
    const MotionAttributes depart = departOwn_ ? departAttributes_ : motionAttributes;
    departOwn_ = false;
    locatedAt(last.source, [&] {
        if (auto arc = makeDepartArc(end, n, direction, depart, last.context(), streamShift(last.time, 1.0),
                                     departradius, departangle)) {
            const Point6 to = arc->to;
            emitOffset(std::move(arc));
            position = to;
        } else {
            position = end;
        }
    });
    contour.clear();
    holdRelease();
}

void Canvas6d::offsetElement(const Geo& e, const Geo* previous, const Vec3& n, Point6& end, Vec3& direction,
                             Vec3& offset) {
    // The direction the path arrives in at e's start.
    const Vec3 before = direction;
    if (dynamic_cast<const GeoLine*>(&e)) {
        Vec3 t = lineDirection(e);
        // A move along the normal keeps the offset of the move before it.
        if (n.cross(t).length() > tolerance(1e-6, n.dot(n))) {
            offset = sideOffset(n, t);
            direction = t;
        }
        joinCorner(end, shifted(e.from, offset), before, direction, e.from, n, e, previous);
        emitOffset(std::make_unique<GeoLine>(shifted(e.from, offset), shifted(e.to, offset), e.attributes,
                                             e.context(), e.time));
        end = shifted(e.to, offset);
    } else if (auto* helix = dynamic_cast<const GeoHelix*>(&e)) {
        runtimeAssert(std::fabs(std::fabs(vec3Normalize(helix->normal).dot(vec3Normalize(n))) - 1.0) < 0.0001,
                      msgParallelHelixPlane);
        Vec3 ts = e.startDirection(), te = e.endDirection();
        // A circle below the rounding of its coordinates may start or end
        // on its centre and has no direction there. The tangent turns with
        // the sweep, so the missing one is the other turned; without
        // either, the circle continues in the contour's direction.
        const Vec3 none{};
        if (ts == none)
            ts = te == none ? direction : turned(vec3Normalize(te), helix->normal, -helix->angle);
        if (te == none)
            te = turned(vec3Normalize(ts), helix->normal, helix->angle);
        const Vec3 startOffset = sideOffset(n, ts);
        Point6 start = shifted(e.from, startOffset);
        offset = sideOffset(n, te);
        double r = helix->radius;
        // The tool on the arc's inside as wide as the arc: its offset is
        // the centre, a point, which the joins before and after it reach
        // (of a helix, a line along its axis). Wider still, the offset
        // turns inside out: the tool would swing round the far side of the
        // centre. Collision elimination cuts it out with the loop it lies
        // in, or stops the run.
        const bool inside = vec3Reject(startOffset, helix->normal).dot(helix->center - e.from.xyz()) > 0.0;
        const double radius = n.length();
        const double meet = std::max(tolerance(1e-6, radius), 1e-12 * std::max(radius, r));
        if (inside && std::fabs(radius - r) <= meet) {
            joinCorner(end, start, before, ts, e.from, n, e, previous);
            end = shifted(e.to, offset);
            if ((end.xyz() - start.xyz()).length() < meet)
                end = start;
            else
                emitOffset(std::make_unique<GeoLine>(start, end, e.attributes, e.context(), e.time));
            direction = te;
            return;
        }
        const bool insideOut = inside && radius > r;
        if (insideOut)
            runtimeAssert(parallelLimitSet, msgParallelInsideOut, radius, r);
        MotionAttributes attributes = e.attributes;
        double rOffset = (start.xyz() - helix->center).length();
        if (r > 0.0 && (feedMode == fmcontour || (feedMode == fminternalradius && rOffset < r))) {
            attributes.feed = rOffset * attributes.feed / r;
            // The product alone may overflow where the speed does not;
            // a speed beyond the range stops the run at the arc's block.
            if (!std::isfinite(attributes.feed)) [[unlikely]] {
                attributes.feed = rOffset / r * e.attributes.feed;
                if (!std::isfinite(attributes.feed))
                    nonFiniteSpeedRefuse(attributes.feed, e.source);
            }
        }
        joinCorner(end, start, before, ts, e.from, n, e, previous);
        end = shifted(e.to, offset);
        auto arc = std::make_unique<GeoHelix>(start, end, helix->center, helix->normal, attributes, e.context(),
                                              e.time, helix->angle);
        if (insideOut)
            collisionContour.insideOut.push_back({arc.get(), r});
        emitOffset(std::move(arc));
        direction = te;
    } else if (auto* curve = dynamic_cast<const GeoBezier*>(&e)) {
        std::vector<Vec3> q = offsetPolygon(curve->controlPolygon(), n);
        Point6 start = e.from.withXyz(q.front());
        joinCorner(end, start, before, e.startDirection(), e.from, n, e, previous);
        end = e.to.withXyz(q.back());
        emitOffset(std::make_unique<GeoBezier>(start, end, std::vector<Vec3>(q.begin() + 1, q.end() - 1),
                                               e.attributes, e.context(), e.time));
        direction = e.endDirection();
        offset = sideOffset(n, direction);
    }
}

void Canvas6d::emitOffset(std::unique_ptr<Geo> geo) {
    finiteCheck(*geo);
    emitGeo(std::move(geo));
}

std::unique_ptr<GeoHelix> Canvas6d::makeApproachArc(const Point6& contact, const Vec3& normal,
                                                    const Vec3& direction, const MotionAttributes& attributes,
                                                    const BlockContext& context, const StreamPosition& time,
                                                    double radius, double angle) {
    return contactArc(true, contact, normal, direction, attributes, context, time, radius, angle);
}

std::unique_ptr<GeoHelix> Canvas6d::makeDepartArc(const Point6& contact, const Vec3& normal, const Vec3& direction,
                                                  const MotionAttributes& attributes, const BlockContext& context,
                                                  const StreamPosition& time, double radius, double angle) {
    return contactArc(false, contact, normal, direction, attributes, context, time, radius, angle);
}

// Relative to the next element's minor the joins get -2.0 (a line, or the
// single arc), -1.5 (an arc after a line), -1.7 and -1.3 (the arc and the
// closing line after a line), so they sort before it.
void Canvas6d::joinCorner(const Point6& a, const Point6& b, const Vec3& before, const Vec3& direction, const Point6& k,
                          const Vec3& normal, const Geo& next, const Geo* previous) {
    Vec3 va = a.xyz() - k.xyz(), vb = b.xyz() - k.xyz();
    double da = vec3Reject(va, normal).length(), db = vec3Reject(vb, normal).length();
    // Ends that agree up to rounding meet, and distances that do make a
    // regular corner: within 1e-6 and 0.0001 (that part of the tool radius
    // where it is below 1), or where it is more within the 1e-12 of the
    // distance from the corner that a helix allows its radii, so that the
    // last bits of huge offsets do not decide the join. An end beyond the
    // range is no rounding, and distances that can not be compared make no
    // regular corner: the line to it is refused.
    const double radius = normal.length();
    double rounding = std::max(da, db) * 1e-12;
    if (!std::isfinite(rounding)) [[unlikely]]
        rounding = 0.0;
    if ((a.xyz() - b.xyz()).length() < std::max(tolerance(1e-6, radius), rounding))
        return;
    const MotionAttributes& attributes = next.attributes;
    BlockContext context = next.context();
    StreamPosition time = streamShift(next.time, -1.0);
    if (!(std::fabs(da - db) < std::max(tolerance(0.0001, radius), rounding))) {
        // The ends lie at different distances from the corner: a line, and
        // an approach arc onto b when there is one.
        if (approachradius * approachangle >= tolerance(1e-6, radius)) {
            double sweep = vec3Triple(normal, vb, direction) > 0.0 ? -approachangle : approachangle;
            Vec3 u = vec3Normalize(vb) * approachradius;
            Vec3 centre = b.xyz() + u;
            Point6 s = a.withXyz(centre + vec3Rotate(-u, vec3Normalize(normal) * -sweep));
            emitOffset(std::make_unique<GeoLine>(a, s, attributes, context, streamShift(time, -1.0)));
            emitOffset(std::make_unique<GeoHelix>(s, b, centre, normal, attributes, context, streamShift(time, -0.5),
                                                  sweep));
        } else {
            emitOffset(std::make_unique<GeoLine>(a, b, attributes, context, streamShift(time, -1.0)));
        }
        return;
    }
    // The arc turns from va to vb the way their cross product points along
    // the normal, so that it ends where the next element starts; ends
    // opposed up to rounding take the negative sweep.
    double theta = vec3Angle(va, vb);
    double sweep =
        vec3Triple(vec3Normalize(va), vec3Normalize(vb), vec3Normalize(normal)) > parallelSine ? theta : -theta;
    auto plainArc = [&] {
        emitOffset(
            std::make_unique<GeoHelix>(a, b, k.xyz(), normal, attributes, context, streamShift(time, -1.0), sweep));
    };
    // Where the path goes on along its tangent (an arc as wide as the tool
    // between the ends, a point, whose offset's ends lie apart by its
    // rounding) there is no corner to run out at.
    const Vec3 in = vec3NormalizeSafe(vec3Reject(before, normal));
    const Vec3 out = vec3NormalizeSafe(vec3Reject(direction, normal));
    const bool tangent = in.dot(out) > 0.0 && in.cross(out).length() <= tangentSine;
    if (parallelOffset == 0.0 || tangent) {
        plainArc();
        return;
    }
    // The arc moves by the offset: a and b are extended along their
    // elements and joined by an arc about a centre on the bisector.
    Vec3 e1 = crossUnit(va, normal) * parallelOffset;
    Vec3 e2 = crossUnit(normal, vb) * parallelOffset;
    Vec3 s = e1 + e2, d = e1 - e2;
    double scale = (d.dot(d) / s.dot(s) + 1.0) / 2.0;
    // The squares overflow before their ratio does: both sides scaled by the offset.
    if (!std::isfinite(scale)) [[unlikely]] {
        const Vec3 ds = d / parallelOffset, ss = s / parallelOffset;
        scale = (ds.dot(ds) / ss.dot(ss) + 1.0) / 2.0;
    }
    Vec3 centre = k.xyz() + scale * s;
    Point6 a2 = shifted(a, e1), b2 = shifted(b, e2);
    // Where the join would take the tool nearer to the elements at its
    // corner than the radius (its lines run out along the one and into the
    // reach of the other: at an inner corner, or beside an arc that curves
    // away from the line the join runs along), the corner is joined as
    // without the offset and collision elimination cuts its loop as it cuts
    // those of the plain path.
    if (cornerFrame_ && cornerOffsetCuts(a, a2, b2, b, centre, sweep, normal, next, previous)) {
        plainArc();
        return;
    }
    emitOffset(std::make_unique<GeoLine>(a, a2, attributes, context, streamShift(time, -1.0)));
    emitOffset(std::make_unique<GeoHelix>(a2, b2, centre, normal, attributes, context, streamShift(time, -0.7), sweep));
    emitOffset(std::make_unique<GeoLine>(b2, b, attributes, context, streamShift(time, -0.3)));
}

bool Canvas6d::cornerOffsetCuts(const Point6& a, const Point6& a2, const Point6& b2, const Point6& b,
                                const Vec3& centre, double sweep, const Vec3& normal, const Geo& next,
                                const Geo* previous) const {
    const double radius = normal.length();
    // The clearance check's slack: what the offsets' construction rounds.
    const double slack = 2e-6 * radius;
    const collision::PlaneFrame& frame = *cornerFrame_;
    const MotionAttributes none{};
    const GeoLine out(a, a2, none, BlockContext{}, StreamPosition{});
    const GeoHelix arc(a2, b2, centre, normal, none, BlockContext{}, StreamPosition{}, sweep);
    const GeoLine back(b2, b, none, BlockContext{}, StreamPosition{});
    for (const Geo* piece : {static_cast<const Geo*>(&out), static_cast<const Geo*>(&arc), static_cast<const Geo*>(&back)})
        for (const Geo* element : {previous, &next})
            if (element && frame.distance(*piece, *element, 1e-3 * slack) < radius - slack)
                return true;
    return false;
}

} // namespace KwKesto
