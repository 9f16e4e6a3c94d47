// Bezier fitting of line runs. A run of n >= 2 lines gives n curves joined
// with continuous tangent and curvature; a run of one line stays a line.
#include "motion/PProcBezierifier.h"

namespace KwKesto {

// Turns runs of lines into cubic curves by sliding a window of four polyline vertices along them,
// each window giving one span. process keeps up to two lines and emits the middle line's span once
// a third arrives. emitStartSpan supplies the first span of a run and flush the last, each with a
// mirrored outer vertex. runStart tells whether the first span is still due.
std::unique_ptr<GeoBezier> makeBezierFromBSpline(const Vec3& q0, const Vec3& q1, const Vec3& q2, const Vec3& q3,
                                                 const Geo& templateElement) {
    Vec3 b0 = q0 / 6.0 + 2.0 * q1 / 3.0 + q2 / 6.0;
    Vec3 b1 = 2.0 * q1 / 3.0 + q2 / 3.0;
    Vec3 b2 = q1 / 3.0 + 2.0 * q2 / 3.0;
    Vec3 b3 = q1 / 6.0 + 2.0 * q2 / 3.0 + q3 / 6.0;
    return std::make_unique<GeoBezier>(templateElement.from.withXyz(b0), templateElement.to.withXyz(b3),
                                       std::vector<Vec3>{b1, b2}, templateElement.attributes,
                                       templateElement.context(), templateElement.time);
}

void PProcBezierifier::emitStartSpan(const GeoLine& l0, const GeoLine& l1) {
    Vec3 f = l0.from.xyz(), t = l0.to.xyz();
    // Mirroring t about f puts the curve's start on f: (2f - t) / 6 + 2f / 3 + t / 6 = f.
    next->process(makeBezierFromBSpline(2.0 * f - t, f, t, l1.to.xyz(), l0));
    runStart = 0;
}

void PProcBezierifier::process(std::unique_ptr<Geo> geo) {
    std::unique_ptr<GeoLine> line = ofKindOrPass<GeoLine>(geo);
    if (!line)
        return;
    if (!lines.empty() && !(lines.back()->attributes == line->attributes))
        flush();
    hold(*line);
    lines.push_back(std::move(line));
    if (lines.size() < 3)
        return;
    const GeoLine &l0 = *lines[0], &l1 = *lines[1], &l2 = *lines[2];
    if (runStart)
        emitStartSpan(l0, l1);
    next->process(makeBezierFromBSpline(l0.from.xyz(), l0.to.xyz(), l1.to.xyz(), l2.to.xyz(), l1));
    // Copied first, because the erase destroys the line l0 refers to.
    StreamPosition time = l0.time;
    lines.erase(lines.begin());
    queue.holdRelease(time);
}

void PProcBezierifier::flush() {
    // A single line means no span was emitted yet, since two lines stay behind after each full
    // window.
    if (lines.size() == 1) {
        passOn(*next, std::move(lines[0]));
    } else if (lines.size() == 2) {
        const GeoLine &l0 = *lines[0], &l1 = *lines[1];
        if (runStart)
            emitStartSpan(l0, l1);
        // Mirroring the second-last vertex about the last ends the run exactly at l1.to.
        Vec3 t0 = l0.to.xyz(), t1 = l1.to.xyz();
        next->process(makeBezierFromBSpline(l0.from.xyz(), t0, t1, 2.0 * t1 - t0, l1));
        queue.holdRelease(l0.time);
        queue.holdRelease(l1.time);
    }
    lines.clear();
    runStart = 1;
}

void PProcBezierifier::reset() {
    lines.clear();
    runStart = 1;
}

} // namespace KwKesto
