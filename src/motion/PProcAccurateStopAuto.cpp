// Exact stops at sharp corners between consecutive elements.
#include "motion/PProcAccurateStopAuto.h"

namespace KwKesto {

// Measures the turn from the pending element to the new one and queues any stop before advance
// passes the pending element on.
void PProcAccurateStopAuto::process(std::unique_ptr<Geo> geo) {
    Vec3 p = pending ? vec3NormalizeSafe(pending->endDirection()) : Vec3{};
    Vec3 c = vec3NormalizeSafe(geo->startDirection());
    // With nothing pending p is zero, so the length test also keeps pending from being
    // dereferenced.
    if (p.length() > 1e-6 && c.length() > 1e-6 && vec3Angle(p, c) + 1e-6 > threshold)
        queue.push(std::make_unique<NCmdAccurateStop>(pending->context(), pending->time));
    advance(std::move(geo));
}

void PProcAccurateStopAuto::reset() {
    pending.reset();
    threshold = 0.0;
}

} // namespace KwKesto
