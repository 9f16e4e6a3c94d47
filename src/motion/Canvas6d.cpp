// Moves to path elements: transform into machine coordinates, build the
// element from the current position, emit it, advance the position.
#include "motion/Canvas6d.h"

#include <cstring>

#include "base/ExceptionKesto.h"
#include "motion/FiniteCheck.h"
#include "motion/Messages.h"
#include "nclink/NCmdQueue.h"

namespace KwKesto {

Canvas6d::Canvas6d(NCmdQueue& queue, const StreamPosition& streamPosition)
    : chain(queue), queue_(queue), streamPosition_(streamPosition) {
    reset();
}

void Canvas6d::reset() {
    motionAttributes = MotionAttributes{};
    collisionActive = 0;
    position = Point6{};
    programKept_ = false;
    programmedKept_ = false;
    departOwn_ = false;
    collisionNormal = Vec3{};
    collisionStart = 0;
    collisionLimit = ~uint64_t(0);
    collisionContour.clear();
    held.clear();
    parallelActive = 0;
    parallelNormal = Vec3{};
    parallelOffset = 0.0;
    parallelLimitSet = 0;
    parallelLimit = 1;
    holdCount = 0;
    approachradius = approachangle = departradius = departangle = 0.0;
    feedMode = fmcontour;
    chain.reset();
}

// Every point, centre and normal a move maps into machine coordinates is
// checked before its element is built: finite arguments that the
// transformations carry beyond the range stop the move with the error of a
// G-code word, and neither the path nor the position takes the value.
void Canvas6d::moveLine(const Point6& target, const MotionAttributes& attributes, const BlockContext& context,
                        const StreamPosition& time) {
    Point6 end = composed().transformPoint6(target);
    finiteCheck(end);
    emitGeo(std::make_unique<GeoLine>(position, end, attributes, context, time));
    moveEnd(target, end);
}

namespace {

bool sameBits(const double* a, const double* b, size_t count) { return std::memcmp(a, b, count * sizeof(double)) == 0; }

bool sameBits(const Point6& a, const Point6& b) { return sameBits(&a.x, &b.x, 6); }

bool finiteXyz(const Point6& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

} // namespace

void Canvas6d::moveEnd(const Point6& program, const Point6& end) {
    position = end;
    programmedKept_ = false;
    programPoint_ = program;
    programEnd_ = end;
    std::memcpy(programMap_, composed().m, sizeof programMap_);
    programKept_ = true;
}

void Canvas6d::placeAt(const Point6& program) {
    const Point6 end = composed().transformPoint6(program);
    moveEnd(program, end);
}

Point6 Canvas6d::programPointOf(const Point6& machine) {
    const TransMatrix& inverse = composed().inverseUpdate();
    const Point6 back = machine.withXyz(transPreimage(transList, machine.xyz()));
    // Where an intermediate point of the leaves leaves the range, the
    // composed inverse's image is taken: it fits where the whole map does,
    // and is refused with its own value where it does not.
    if (!finiteXyz(back)) [[unlikely]]
        return inverse.transformPoint6(machine);
    return back;
}

Point6 Canvas6d::programPosition() {
    TransMatrix& m = composed();
    m.inverseUpdate();
    if (programKept_ && sameBits(programMap_, m.m, 12) && sameBits(programEnd_, position))
        return programPoint_;
    return programPointOf(position);
}

void Canvas6d::programmedAtContourEnd() {
    programmedKept_ = true;
    programmedExact_ = programKept_ && sameBits(programEnd_, position);
    programmed_ = programPoint_;
    programmedImage_ = position;
    std::memcpy(programmedMap_, programMap_, sizeof programmedMap_);
}

Point6 Canvas6d::programmedPosition() {
    if (!programmedKept_)
        return programPosition();
    TransMatrix& m = composed();
    m.inverseUpdate();
    if (programmedExact_ && sameBits(programmedMap_, m.m, 12))
        return programmed_;
    return programPointOf(programmedImage_);
}

void Canvas6d::programmedKeep(const Point6& program) {
    programmedKept_ = true;
    programmedExact_ = true;
    programmed_ = program;
    programmedImage_ = composed().transformPoint6(program);
    std::memcpy(programmedMap_, composed().m, sizeof programmedMap_);
}

namespace {

// The image of a circle's normal: only its direction counts, so a finite
// normal whose image overflows is scaled down by its largest component first.
Vec3 normalImage(const TransMatrix& m, const Vec3& normal) {
    const Vec3 image = m.transformVector(normal);
    if (std::isfinite(image.x) && std::isfinite(image.y) && std::isfinite(image.z)) [[likely]]
        return image;
    return m.transformVector(vec3ScaleDown(normal));
}

} // namespace

double Canvas6d::sweepOf(double angle) { return composed().determinant() > 0.0 ? angle : -angle; }

void Canvas6d::circleCheck(const Vec3& normal) {
    runtimeAssert(composed().isSquareInPlane(normal), msgCircleNonSquare);
}

void Canvas6d::moveCircle(const Point6& target, const Vec3& centre, const Vec3& normal,
                          const BlockContext& context, const StreamPosition& time, double angle) {
    TransMatrix& m = composed();
    const Point6 end = m.transformPoint6(target);
    const Vec3 c = m.transformPoint(centre), n = normalImage(m, normal);
    finiteCheck(end);
    finiteCheck(c, "IJK");
    finiteCheck(n, "XYZ");
    circleCheck(normal);
    auto helix = std::make_unique<GeoHelix>(position, end, c, n, motionAttributes, context, time, sweepOf(angle));
    // Finite ends and centre may still sweep beyond the range.
    finiteCheck(*helix);
    emitGeo(std::move(helix));
    moveEnd(target, end);
}

void Canvas6d::moveCircle3d(const Vec3& centre, const Vec3& normal, const BlockContext& context,
                            const StreamPosition& time, double angle, double height) {
    runtimeAssert(normal.length() > 0.0001, msgCircleNormal);
    TransMatrix& m = composed();
    const Vec3 c = m.transformPoint(centre), n = normalImage(m, normal);
    finiteCheck(c, "IJK");
    finiteCheck(n, "XYZ");
    circleCheck(normal);
    auto helix = std::make_unique<GeoHelix>(position, c, n, motionAttributes, context, time, sweepOf(angle), height);
    // The end follows from the sweep and the height.
    const Point6 end = helix->to;
    finiteCheck(end);
    finiteCheck(*helix);
    emitGeo(std::move(helix));
    position = end;
    programmedKept_ = false;
}

void Canvas6d::moveBezier(const Vec3& target, const std::vector<Vec3>& controlPoints, const BlockContext& context,
                          const StreamPosition& time) {
    TransMatrix& m = composed();
    Point6 end = position.withXyz(m.transformPoint(target));
    finiteCheck(end);
    std::vector<Vec3> points;
    points.reserve(controlPoints.size());
    for (const Vec3& c : controlPoints) {
        points.push_back(m.transformPoint(c));
        finiteCheck(points.back(), "XYZ");
    }
    const Point6 program = position.withXyz(target);
    emitGeo(std::make_unique<GeoBezier>(position, end, std::move(points), motionAttributes, context, time));
    moveEnd(program, end);
}

void Canvas6d::emitGeo(std::unique_ptr<Geo> geo) {
    if (holdCount > 0)
        held.push_back(std::move(geo));
    else
        chain.head().process(std::move(geo));
}

void Canvas6d::holdAcquire() {
    if (holdCount == 0)
        holdPosition = queue_.holdAdd(streamPosition_);
    ++holdCount;
}

void Canvas6d::holdRelease() {
    if (holdCount <= 0)
        return;
    if (--holdCount != 0)
        return;
    // With no hold open every element goes straight to the chain, in order.
    std::vector<std::unique_ptr<Geo>> elements = std::move(held);
    held.clear();
    for (auto& geo : elements)
        emitGeo(std::move(geo));
    queue_.holdRelease(holdPosition);
}

void Canvas6d::setBezierParams(double breakangle, double breaklength, double linemergediff, double linebreakangle,
                               double linebreaklength, double mergediff) {
    chain.breakdetect.breakangle = breakangle;
    chain.breakdetect.breaklength = breaklength;
    chain.linemerge.linemergediff = linemergediff;
    chain.linemerge.linebreakangle = linebreakangle;
    chain.linemerge.linebreaklength = linebreaklength;
    chain.beziermerge.mergediff = mergediff;
}

} // namespace KwKesto
