// Collision elimination on the motion canvas: the window of held elements
// that the walk (CollisionWalk.cpp) replaces by its loop-free path.
#include "motion/CollisionElimination.h"

#include <cmath>
#include <span>

#include "base/ExceptionKesto.h"
#include "motion/Canvas6d.h"
#include "motion/CollisionWalk.h"
#include "motion/Messages.h"

namespace KwKesto {

namespace {

// A normal of any finite length but 0: the tool radius scales it.
bool collisionNormalValid(const Vec3& normal) {
    double length = normal.length();
    return length > 0.0 && std::isfinite(length);
}

// Whether geo is a line that moves along the normal (a retract, a plunge, a
// step down): across it no more than an element that does not count, along
// it more than a millionth (that part of a tool radius below 1 mm).
bool alongNormal(const Geo& geo, const Vec3& normal) {
    if (!dynamic_cast<const GeoLine*>(&geo))
        return false;
    const Vec3 d = geo.to.xyz() - geo.from.xyz();
    const double r = normal.length();
    return !(d.cross(normal).length() > 0.0001 * std::min(1.0, normal.dot(normal))) &&
           std::fabs(d.dot(normal)) / r > 1e-6 * std::min(1.0, r);
}

using Stretch = std::span<const Geo* const>;

// The stretches of elements that a line along the normal ends, each such
// line a stretch of its own: runs of elements, in order.
std::vector<Stretch> stretchesOf(const std::vector<const Geo*>& elements, const Vec3& normal) {
    std::vector<Stretch> stretches;
    size_t first = 0;
    for (size_t k = 0; k < elements.size(); ++k) {
        if (!alongNormal(*elements[k], normal))
            continue;
        if (k > first)
            stretches.emplace_back(elements.data() + first, k - first);
        stretches.emplace_back(elements.data() + k, 1);
        first = k + 1;
    }
    if (first < elements.size())
        stretches.emplace_back(elements.data() + first, elements.size() - first);
    return stretches;
}

// Whether a stretch of the programmed contour returns in the plane to the
// point where it started, up to the rounding of its coordinates (1e-6, that
// part of a tool radius below 1 mm): then its offset's closing element
// meets its first one at that point's corner.
bool returns(Stretch stretch, const Vec3& normal) {
    const Vec3 start = stretch.front()->from.xyz(), end = stretch.back()->to.xyz();
    const double gap = vec3Reject(end - start, normal).length();
    return gap <= std::max(1e-6 * std::min(1.0, normal.length()),
                           1e-12 * std::max(vec3LargestMagnitude(start), vec3LargestMagnitude(end)));
}

} // namespace

void eliminateCollisions(const Vec3& normal, uint64_t limit, const std::vector<const Geo*>& input,
                         std::vector<std::unique_ptr<Geo>>& output, const OffsetContour* contour,
                         std::unique_ptr<Geo>* owned) {
    if (input.empty())
        return;
    // A zero normal gives no plane: the search would never narrow down.
    runtimeAssert(collisionNormalValid(normal), msgCollisionNormal);
    const std::vector<Stretch> stretches = stretchesOf(input, normal);
    // The programmed contour's stretches, one for each of the offset's;
    // where they do not pair up, every stretch is measured against all of
    // it and none is taken for closed.
    const std::vector<OffsetContour::InsideOut> noArcs;
    std::vector<Stretch> programmed;
    if (contour && !contour->programmed.empty())
        programmed = stretchesOf(contour->programmed, normal);
    const bool paired = programmed.size() == stretches.size();
    size_t at = 0, programmedAt = 0;
    for (size_t j = 0; j < stretches.size(); ++j) {
        const Stretch own = paired ? programmed[j] : contour ? Stretch(contour->programmed) : Stretch();
        collision::Eliminator::Place place;
        place.closed = paired && returns(own, normal);
        place.afterMove = j > 0;
        place.beforeMove = j + 1 < stretches.size();
        place.cornerOffset = contour && contour->cornerOffset;
        // Of a paired stretch the walk reads its programmed elements only
        // while it sets up; all but the contour's last may go then.
        std::unique_ptr<Geo>* owners = paired && contour->owners ? contour->owners + programmedAt : nullptr;
        programmedAt += paired ? own.size() : 0;
        const size_t freed = owners ? own.size() - (programmedAt == contour->programmed.size() ? 1 : 0) : 0;
        collision::Eliminator eliminator(normal, limit, stretches[j], own, contour ? contour->insideOut : noArcs, place,
                                         owned ? owned + at : nullptr, owners, freed);
        at += stretches[j].size();
        eliminator.run(output);
    }
}

void Canvas6d::beginCollisionElimination(const Vec3& normal, uint64_t limit) {
    runtimeAssert(collisionNormalValid(normal), msgCollisionNormal);
    if (!collisionActive)
        holdAcquire();
    collisionNormal = normal;
    collisionActive = 1;
    collisionStart = static_cast<uint32_t>(held.size());
    collisionLimit = limit;
    collisionContour.clear();
}

void Canvas6d::endCollisionElimination() {
    // Without collecting there is no window of its own; what another holder
    // keeps stays untouched.
    if (!collisionActive)
        return;
    applyCollisionElimination();
    holdRelease();
    collisionActive = 0;
}

void Canvas6d::flushCollisionElimination() {
    if (!collisionActive)
        return;
    applyCollisionElimination();
    holdRelease();
    holdAcquire();
    // When the elements went on, the window starts again at the empty buffer.
    if (held.empty())
        collisionStart = 0;
}

void Canvas6d::applyCollisionElimination() {
    runtimeAssert(collisionStart <= held.size(), msgCollisionWindow, collisionStart, held.size());
    std::vector<const Geo*> input;
    input.reserve(held.size() - collisionStart);
    for (size_t k = collisionStart; k < held.size(); ++k)
        input.push_back(held[k].get());
    std::vector<std::unique_ptr<Geo>> output;
    // The elements the path keeps whole go on themselves; the rest are freed.
    eliminateCollisions(collisionNormal, collisionLimit, input, output, &collisionContour,
                        held.data() + collisionStart);
    held.resize(collisionStart);
    for (auto& geo : output)
        held.push_back(std::move(geo));
}

} // namespace KwKesto
