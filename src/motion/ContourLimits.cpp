// What the tool can neither follow nor pass on the programmed contour whose
// offset a window holds: lines whose offset, cut at the offsets of the
// elements beside them, runs against them (the tool would move backwards
// along the wall: a slot narrower than the tool, a step lower than it) with
// the joins at their inner corners, and
// points where the contour touches itself at corners that turn away from
// the tool's side on both visits (a lobe attached at one point, a crack of
// no width), which the tool can not pass without cutting the walls beside
// them.
#include "motion/CollisionWalk.h"

#include <algorithm>
#include <cmath>

namespace KwKesto::collision {

namespace {

// Corners turning by a sine below this go straight on.
constexpr double straightSine = 1e-9;

// Where ray x lies about a corner with the rays in (back along the path)
// and out (on along it): inside the turn from out to in counter-clockwise
// (1: on the tool's side), beyond it (-1), on its rays (0). A corner whose
// rays lie on one another turns the whole way round (a path that folds back
// on itself has everything but its ray on the tool's side).
int sideOf(const Vec3& in, const Vec3& out, const Vec3& x) {
    const double span = std::atan2(cross2(out, in), out.dot(in));
    const double a = std::atan2(cross2(out, x), out.dot(x));
    const double wrapped = span <= 1e-9 && span >= -1e-9 && out.dot(in) > 0.0 ? twoPi
                           : span < 0.0                                       ? span + twoPi
                                                                              : span;
    const double at = a < 0.0 ? a + twoPi : a;
    if (at <= 1e-9 || std::fabs(at - wrapped) <= 1e-9 || at >= twoPi - 1e-9)
        return 0;
    return at < wrapped ? 1 : -1;
}

// The parameter, in lengths along the line from p in direction t (unit),
// where the line meets the offset by radius of the element next to it
// (before it, or after it where nextAfter; the offset lies left of it), the
// meeting nearest to the corner's offset at parameter corner; none (NaN)
// where they do not meet, where the neighbour is a curve, or where the
// meeting lies beyond the neighbour's own extent (the neighbour does not
// reach there).
double neighbourMeeting(const Vec3& p, const Vec3& t, double cornerAt, const PlaneShape& next, bool nextAfter,
                        double radius) {
    const double none = NAN;
    if (next.kind == PlaneShape::line) {
        const Vec3 d = flat(next.to - next.from);
        const double length = length2(d);
        if (!(length > 0.0))
            return none;
        const Vec3 u = d / length;
        const Vec3 corner = flat(nextAfter ? next.from : next.to);
        const Vec3 q = corner + Vec3{-u.y, u.x, 0.0} * radius;
        // p + w t = q + w' u
        const double det = cross2(u, t);
        if (!(std::fabs(det) > straightSine))
            return none;
        const double w = cross2(u, q - p) / det, along = cross2(t, q - p) / det;
        // The meeting's foot on the neighbour lies along it from the corner.
        const double foot = nextAfter ? along : -along;
        return foot <= length ? w : none;
    }
    if (next.kind != PlaneShape::circle)
        return none;
    const Vec3 centre = flat(next.center);
    const double r = length2(next.from - next.center);
    // The offset circle: the tool left of the arc, on its inside where it
    // turns counter-clockwise.
    const double offsetRadius = next.angle > 0.0 ? r - radius : r + radius;
    if (!(offsetRadius > 0.0))
        return none;
    const Vec3 m = p - centre;
    const double b = m.dot(t), c = m.dot(m) - offsetRadius * offsetRadius, disc = b * b - c;
    if (!(disc >= 0.0))
        return none;
    const double root = std::sqrt(disc);
    const double w1 = -b - root, w2 = -b + root;
    const double w = std::fabs(w1 - cornerAt) <= std::fabs(w2 - cornerAt) ? w1 : w2;
    const Vec3 on = p + t * w - centre;
    const double at = circleParameter(centre + on * (r / offsetRadius), next.center, next.from, next.angle, 1e-9);
    return unitInterval(at) ? w : none;
}

} // namespace

// What the tool can not follow: lines whose offset runs against them (the
// offset of the line, cut where it meets the offsets of the elements before
// and after it at inner corners, ends before it starts). A closed contour
// runs on from its last element to its first; entered in the middle of a
// side, the two pieces of that side are one line.
void Eliminator::unfollowableFind() {
    const double radius = normal_.length() / frameUnit_;
    const size_t count = contourShapes_.size();
    const bool around = closed_ && count >= 3;
    auto before = [&](size_t c) { return c > 0 ? &contourShapes_[c - 1] : around ? &contourShapes_.back() : nullptr; };
    auto after = [&](size_t c) { return c + 1 < count ? &contourShapes_[c + 1] : around ? &contourShapes_[0] : nullptr; };
    auto inner = [&](const PlaneShape* a, const PlaneShape& b) {
        return a && turnSine(planeTangent(*a, true), planeTangent(b, false)) > straightSine;
    };
    // The in-plane length (machine) of the line from..to between the
    // elements prev and next where it runs against itself, else 0; where
    // bothEnds, only if both its corners cut it.
    auto backwards = [&](const Vec3& from, const Vec3& to, const PlaneShape* prev, const PlaneShape* next,
                         bool bothEnds) {
        const Vec3 d = to - from;
        const double l = length2(d);
        if (!(l > 0.0) || !std::isfinite(l))
            return 0.0;
        const Vec3 t = d / l;
        const Vec3 start = from + Vec3{-t.y, t.x, 0.0} * radius;
        PlaneShape line;
        line.kind = PlaneShape::line;
        line.from = from;
        line.to = to;
        double first = 0.0, last = l;
        if (inner(prev, line))
            if (const double w = neighbourMeeting(start, t, 0.0, *prev, false, radius); w > 0.0)
                first = w;
        if (next && inner(&line, *next))
            if (const double w = neighbourMeeting(start, t, l, *next, true, radius); w < l)
                last = w;
        // Within the rounding of the construction the two cuts meet: a
        // slot exactly as wide as the tool is run along its middle.
        if (bothEnds && !(first > 0.0 && last < l))
            return 0.0;
        return last < first - 1e-9 * (l + radius) ? l * frameUnit_ : 0.0;
    };
    // The side entered in its middle: the last element and the first on
    // one line, the same way.
    const PlaneShape& head = contourShapes_.front();
    const PlaneShape& tail = contourShapes_.back();
    const bool split = around && head.kind == PlaneShape::line && tail.kind == PlaneShape::line &&
                       std::fabs(turnSine(planeTangent(tail, true), planeTangent(head, false))) <= straightSine &&
                       planeTangent(tail, true).dot(planeTangent(head, false)) > 0.0;
    // Where the contour is entered and left (its first and last elements,
    // or the side entered), the tool stands on the offset of its ends: a
    // line cut at one end only (a side beside a corner within the tool's
    // radius, a step) keeps its piece there, a line cut at both (the end of
    // a slot narrower than the tool) can not be entered either.
    std::vector<double> length(count, 0.0);
    for (size_t c = 0; c < count; ++c) {
        const PlaneShape& shape = contourShapes_[c];
        if (shape.kind != PlaneShape::line)
            continue;
        const bool entry = closed_ && (c == 0 || c + 1 == count);
        if (split && entry)
            length[c] = backwards(flat(tail.from), flat(head.to), &contourShapes_[count - 2], &contourShapes_[1], true);
        else
            length[c] = backwards(flat(shape.from), flat(shape.to), before(c), after(c), entry);
    }
    // The offset of such a line, and the joins at its inner corners, which
    // take its place where the offsets beside it cross each other instead;
    // of a join between two, the one after it. The side entered in its
    // middle is named by its first piece.
    unfollowable_.assign(input_.size(), {});
    auto named = [&](size_t c) { return split && c + 1 == count ? 0 : c; };
    for (size_t k = 0; k < input_.size(); ++k) {
        const size_t c = owner_[k];
        if (c >= count)
            continue;
        if (input_[k]->time.minor == 0.0) {
            if (length[c] > 0.0 && programmedIndex(k) == c && dynamic_cast<const GeoLine*>(input_[k]))
                unfollowable_[k] = {true, named(c), length[c]};
        } else if (c > 0 && inner(&contourShapes_[c - 1], contourShapes_[c]) && (length[c] > 0.0 || length[c - 1] > 0.0)) {
            const size_t line = length[c] > 0.0 ? c : c - 1;
            unfollowable_[k] = {true, named(line), length[line]};
        }
    }
}

// The corners where the contour touches itself: two corners at one point
// (within the rounding of its coordinates) that both turn away from the
// tool's side, the second's rays from the point on the tool's side of the
// first (the contour touches itself there, it does not cross). Corner v is
// the start of programmed element v.
void Eliminator::pinchesFind() {
    const size_t count = contourShapes_.size();
    struct Corner {
        Vec3 at, in, out; // the point; the rays back along the path and on along it
        size_t v;
        double column; // the point's x in cells of the tolerance
    };
    std::vector<Corner> corners;
    double magnitude = 0.0;
    for (size_t v = 1; v < count; ++v) {
        const Vec3 in = contourTangent(v - 1, true), out = contourTangent(v, false);
        if (turnSine(in, out) < -straightSine) {
            corners.push_back({flat(contourShapes_[v].from), unit2(in) * -1.0, unit2(out), v, 0.0});
            magnitude = std::max(magnitude, vec3LargestMagnitude(corners.back().at));
        }
    }
    if (corners.size() < 2 || !std::isfinite(magnitude))
        return;
    // Points one tolerance apart or less lie in neighbouring columns, where
    // they are found by their y: the search costs each corner a few
    // look-ups, however many corners line up in x.
    const double tolerance = std::max(1e-6 * std::min(1.0, normal_.length()) / frameUnit_, 1e-12 * magnitude);
    for (Corner& c : corners)
        c.column = std::floor(c.at.x / tolerance);
    auto before = [](const Corner& a, const Corner& b) {
        return a.column < b.column || (a.column == b.column && a.at.y < b.at.y);
    };
    std::sort(corners.begin(), corners.end(), before);
    auto side = [](const Corner& c, const Vec3& x) { return sideOf(c.in, c.out, x); };
    for (const Corner& a : corners)
        for (double column = a.column - 1.0; column <= a.column + 1.0; column += 1.0) {
            Corner low = a;
            low.column = column;
            low.at.y = a.at.y - tolerance;
            for (auto b = std::lower_bound(corners.begin(), corners.end(), low, before);
                 b != corners.end() && b->column == column && b->at.y <= a.at.y + tolerance; ++b) {
                if (!(a.v < b->v) || !(std::fabs(b->at.x - a.at.x) <= tolerance))
                    continue;
                // The second visit lies on the tool's side of the first (on
                // its rays at most one of its own): the two touch there.
                const int in = side(a, b->in), out = side(a, b->out);
                if (in < 0 || out < 0 || in + out == 0)
                    continue;
                pinches_.emplace_back(a.v, b->v);
            }
        }
}

namespace {

// A place where the contour passes a point: a vertex (the start of element
// index, the end of the one before) or the inside of element index at
// parameter at; its rays back along the path and on along it.
struct Visit {
    bool vertex;
    size_t index;
    double at;
    Vec3 in, out;

    // Along the contour.
    bool before(const Visit& o) const {
        const double a = vertex ? 0.0 : at, b = o.vertex ? 0.0 : o.at;
        return index < o.index || (index == o.index && a < b);
    }
    bool same(const Visit& o) const { return vertex == o.vertex && index == o.index && (vertex || at == o.at); }
    // The index the walk's pinches name a visit by: of the first visit the
    // vertex its elements lead to (an element's offset leads to the vertex
    // at its end), of the second the element its elements leave on.
    size_t first() const { return vertex ? index : index + 1; }
    size_t second() const { return index; }
};

} // namespace

// Where the contour crosses itself, or folds back along its own line onto
// a point it passes again, the tool can not pass that point without cutting
// the walls beside it. Where it folds back, and where it crosses itself
// leaving a loop whose walls lie off the tool's side of the path that goes
// on without it (a lobe of a figure of eight round whose inside the tool
// runs, a triangle attached outside a pocket's wall), the loop is cut in
// every window, as at a point where the contour touches itself.
void Eliminator::contactsFind() {
    const size_t count = contourShapes_.size();
    if (count < 3)
        return;
    const std::vector<PlaneShape>& shapes = contourShapes_;
    double magnitude = 0.0;
    for (const PlaneShape& s : shapes)
        magnitude = std::max({magnitude, planeMagnitude({s.from, s.to})});
    if (!std::isfinite(magnitude))
        return;
    const double tolerance = std::max(1e-6 * std::min(1.0, normal_.length()) / frameUnit_, 1e-12 * magnitude);
    // The visit at parameter u of element e (u within rounding of an end:
    // the vertex there); none where the path has no ray there (the ends of
    // an open contour).
    auto visitAt = [&](size_t e, double u, double rounding, const Vec3& point, Visit& visit) {
        if (u <= rounding || u >= 1.0 - rounding) {
            size_t v = u <= rounding ? e : e + 1;
            if (v == count && closed_)
                v = 0;
            const bool hasPrev = v > 0 || closed_, hasNext = v < count;
            if (!hasPrev || !hasNext)
                return false;
            visit = {true, v, 0.0, unit2(contourTangent(v > 0 ? v - 1 : count - 1, true)) * -1.0,
                     unit2(contourTangent(v, false))};
            return true;
        }
        const Vec3 t = planeTangentAt(shapes[e], point);
        visit = {false, e, u, unit2(t) * -1.0, unit2(t)};
        return true;
    };
    // Crossings of elements that do not meet at a vertex: each visit
    // earlier along the contour first, and whether the loop between lies
    // off the tool's side of the path that comes in on the first visit and
    // goes on from the second.
    struct Crossing {
        Visit first, second;
        bool clean;
    };
    std::vector<Crossing> crossings;
    std::vector<size_t> meeting;
    for (size_t c = 0; c + 2 < count; ++c) {
        reach_->meeting(c, tolerance, meeting);
        for (size_t d : meeting) {
            if (d <= c + 1 || (closed_ && c == 0 && d + 1 == count))
                continue;
            const PlaneCrossings x = crossingsOf(shapes[c], shapes[d]);
            for (int j = 0; j < x.count; ++j) {
                Visit a, b;
                if (!visitAt(c, x.t[j], x.tRounding[j], x.point[j], a) ||
                    !visitAt(d, x.s[j], x.sRounding[j], x.point[j], b) || a.same(b))
                    continue;
                if (b.before(a))
                    std::swap(a, b);
                if (sideOf(a.in, a.out, b.in) * sideOf(a.in, a.out, b.out) != -1)
                    continue;
                crossings.push_back({a, b, sideOf(a.in, b.out, a.out) <= 0 && sideOf(a.in, b.out, b.in) <= 0});
            }
        }
    }
    // In the order the path reaches them: a crossing whose first visit lies
    // in a loop cut before is left out with it. A crossing whose loop the
    // tool would cross is left to the walk, whose path the clearance check
    // then holds against the walls there.
    std::sort(crossings.begin(), crossings.end(),
              [](const Crossing& x, const Crossing& y) { return x.first.before(y.first); });
    std::vector<const Crossing*> cut;
    for (const Crossing& x : crossings) {
        bool inside = false;
        for (const Crossing* loop : cut)
            inside = inside || (loop->first.before(x.first) && x.first.before(loop->second));
        if (inside || !x.clean)
            continue;
        cut.push_back(&x);
        pinches_.emplace_back(x.first.first(), x.second.second());
    }
    // Folds: a line that turns back along itself, out and back along one
    // line. Where the contour passes again, along that line, a point of
    // the fold (its tip, or where the line out starts or the line back
    // ends, a point the other of the two passes), it can not pass that
    // point without cutting the walls beside it: a wall that runs out over
    // itself and back, past its corner and back.
    for (size_t v = closed_ ? 0 : 1; v < count; ++v) {
        const size_t p = v > 0 ? v - 1 : count - 1;
        if (shapes[p].kind != PlaneShape::line || shapes[v].kind != PlaneShape::line)
            continue;
        const Vec3 in = unit2(planeTangent(shapes[p], true)) * -1.0, out = unit2(planeTangent(shapes[v], false));
        if (!(in.dot(out) > 0.0) || std::fabs(cross2(in, out)) > straightSine)
            continue;
        // The tip, and the ends of the lines out and back where the contour
        // turns there (the vertex's visit, with its rays).
        Visit points[3] = {{true, v, 0.0, in, out}, {}, {}};
        Vec3 where[3] = {flat(shapes[v].from), flat(shapes[p].from), flat(shapes[v].to)};
        int known = 1;
        if (visitAt(p, 0.0, 0.0, where[1], points[known]))
            where[known++] = where[1];
        if (visitAt(v, 1.0, 0.0, where[2], points[known]))
            where[known++] = where[2];
        for (int j = 0; j < known; ++j) {
            const Visit& own = points[j];
            const Vec3 at = where[j];
            for (size_t e : reach_->near(at, tolerance)) {
                if (shapes[e].kind != PlaneShape::line || (j == 0 && (e == p || e == v)))
                    continue;
                const Vec3 d = flat(shapes[e].to - shapes[e].from);
                const double dd = d.dot(d);
                if (!(dd > 0.0) || std::fabs(cross2(unit2(d), out)) > 1e-6)
                    continue;
                const double u = (at - flat(shapes[e].from)).dot(d) / dd, rounding = tolerance / std::sqrt(dd);
                Visit pass;
                if (!visitAt(e, u, rounding, at, pass) || pass.same(own))
                    continue;
                // A pass at a vertex runs along the line on both sides.
                if (std::fabs(cross2(pass.in, out)) > 1e-6 || std::fabs(cross2(pass.out, out)) > 1e-6)
                    continue;
                if (pass.before(own))
                    pinches_.emplace_back(pass.first(), own.second());
                else
                    pinches_.emplace_back(own.first(), pass.second());
            }
        }
    }
}

// The direction in the plane frame of programmed element c at its end
// (atEnd) or start: of a curve, that of its control polygon's first leg
// (last leg) that does not vanish in the plane.
Vec3 Eliminator::contourTangent(size_t c, bool atEnd) const {
    const PlaneShape& shape = contourShapes_[c];
    if (shape.kind != PlaneShape::curve)
        return planeTangent(shape, atEnd);
    const std::span<const Vec3> q = curvePolygons_.of(c);
    if (q.size() < 2)
        return {};
    const double tiny = 1e-12 * planeMagnitude({q.front(), q.back(), q[q.size() / 2]});
    for (size_t i = 1; i < q.size(); ++i) {
        const Vec3 leg = atEnd ? q.back() - q[q.size() - 1 - i] : q[i] - q.front();
        if (length2(leg) > tiny)
            return flat(leg);
    }
    return {};
}

// The programmed element each element belongs to: its offset, or a join
// before it (which sorts before it); and the first element of each.
void Eliminator::ownersFind() {
    owner_.resize(input_.size());
    firstOf_.assign(contourTimes_.size() + 1, input_.size());
    // Both run in order of time: a walk along the programmed elements, a
    // search where an element comes out of order.
    size_t c = 0;
    for (size_t k = 0; k < input_.size(); ++k) {
        const StreamPosition& time = input_[k]->time;
        if (c > 0 && !(contourTimes_[c - 1] < time))
            c = static_cast<size_t>(std::lower_bound(contourTimes_.begin(), contourTimes_.end(), time) -
                                    contourTimes_.begin());
        while (c < contourTimes_.size() && contourTimes_[c] < time)
            ++c;
        owner_[k] = c;
    }
    for (size_t k = input_.size(); k-- > 0;)
        firstOf_[owner_[k]] = k;
    for (size_t c2 = contourTimes_.size(); c2-- > 0;)
        firstOf_[c2] = std::min(firstOf_[c2], firstOf_[c2 + 1]);
}

// The pinches whose first corner element i leads to: i the offset of the
// element that ends there, or a join at it.
template <class F>
void Eliminator::pinchesFrom(size_t i, F&& each) const {
    if (pinches_.empty() || owner_[i] >= contourTimes_.size())
        return;
    // A join belongs to the element after it.
    const size_t v = owner_[i] + (input_[i]->time.minor == 0.0 ? 1 : 0);
    auto at = std::lower_bound(pinches_.begin(), pinches_.end(), std::make_pair(v, size_t(0)));
    for (; at != pinches_.end() && at->first == v; ++at)
        each(at->second);
}

// Whether element i leads to a pinch's first corner and candidate k leaves
// its second: the offset of the element that starts there, or a join at it.
bool Eliminator::pinched(size_t i, size_t k) const {
    bool found = false;
    pinchesFrom(i, [&](size_t second) { found = found || owner_[k] == second; });
    return found;
}

// The elements that leave the second corner of each pinch element i leads
// to, later than after: searched whatever the window, as a crossing there
// is.
std::vector<size_t> Eliminator::pinchCandidates(size_t i, size_t after) const {
    std::vector<size_t> found;
    pinchesFrom(i, [&](size_t second) {
        for (size_t k = std::max(firstOf_[second], after + 1); k < firstOf_[second + 1]; ++k)
            found.push_back(k);
    });
    return found;
}

} // namespace KwKesto::collision
