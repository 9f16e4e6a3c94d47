// Collision elimination on the motion canvas: the window of held elements
// that the walk (CollisionWalk.cpp) replaces by its loop-free path.
#include "motion/CollisionElimination.h"

#include <cmath>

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

} // namespace

void eliminateCollisions(const Vec3& normal, uint64_t limit, const std::vector<const Geo*>& input,
                         std::vector<std::unique_ptr<Geo>>& output, const std::vector<const Geo*>& contour) {
    if (input.empty())
        return;
    // A zero normal gives no plane: the search would never narrow down.
    runtimeAssert(collisionNormalValid(normal), msgCollisionNormal);
    collision::Eliminator(normal, limit, input, contour).run(output);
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
    eliminateCollisions(collisionNormal, collisionLimit, input, output, collisionContour);
    held.resize(collisionStart);
    for (auto& geo : output)
        held.push_back(std::move(geo));
}

} // namespace KwKesto
