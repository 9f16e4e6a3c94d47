// Break detection by element length and corner angle.
#include "motion/PProcBreakdetect.h"

namespace KwKesto {

// Empties the later stages when the element or its predecessor is long or the corner between them
// is sharp, then passes the element on at once.
void PProcBreakdetect::process(std::unique_ptr<Geo> geo) {
    double length = geo->length();
    Vec3 s = vec3NormalizeSafe(geo->startDirection()) * length;
    double sLength = s.length(), lastLength = lastVector.length();
    bool isBreak = sLength + 1e-6 > breaklength || lastLength + 1e-6 > breaklength ||
                   (sLength > 1e-6 && lastLength > 1e-6 && vec3Angle(lastVector, s) + 1e-6 > breakangle);
    if (isBreak)
        next->flushThrough();
    Vec3 e = vec3NormalizeSafe(geo->endDirection()) * length;
    // An element without length or direction leaves lastVector alone, so the next corner is
    // measured against the one before it.
    if (e.length() > 1e-6)
        lastVector = e;
    next->process(std::move(geo));
}

void PProcBreakdetect::reset() {
    breakangle = breaklength = 0.0;
    lastVector = Vec3{};
}

} // namespace KwKesto
