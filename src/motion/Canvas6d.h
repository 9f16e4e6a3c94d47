// The motion canvas of one G-code processor: moves in program coordinates
// become path elements in machine coordinates, which go to the
// post-processing chain or, while the canvas is held, into its buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "motion/Geo.h"
#include "motion/PProcChain.h"
#include "motion/StreamPosition.h"
#include "motion/Trans.h"

namespace KwKesto {

class Canvas6d {
public:
    // queue: the processor's command queue; streamPosition: the processor's
    // current position, read when the first hold is taken. Both outlive the canvas.
    Canvas6d(NCmdQueue& queue, const StreamPosition& streamPosition);
    Canvas6d(const Canvas6d&) = delete;
    Canvas6d& operator=(const Canvas6d&) = delete;

    // Back to the start state: buffered elements deleted unsent, every stage
    // reset. Gives no hold back to the queue (the processor clears it).
    void reset();

    // G0 passes MotionAttributes::rapid(), G1 motionAttributes.
    void moveLine(const Point6& target, const MotionAttributes& attributes, const BlockContext& context,
                  const StreamPosition& time);
    // Circle or helix about centre in the plane of normal, sweeping angle;
    // a mirroring transformation reverses the sweep.
    void moveCircle(const Point6& target, const Vec3& centre, const Vec3& normal, const BlockContext& context,
                    const StreamPosition& time, double angle);
    // Circle or helix whose end follows from the sweep and the axial height.
    void moveCircle3d(const Vec3& centre, const Vec3& normal, const BlockContext& context,
                      const StreamPosition& time, double angle, double height);
    // Cubic (two control points) or quintic (four) curve; keeps a, b, c.
    void moveBezier(const Vec3& target, const std::vector<Vec3>& controlPoints, const BlockContext& context,
                    const StreamPosition& time);

    // Takes the element: into held while a hold is open, else to the chain.
    void emitGeo(std::unique_ptr<Geo> geo);
    void holdAcquire();
    // The last release re-emits held in order, then gives the queue hold back.
    // A release without an open hold does nothing.
    void holdRelease();

    // breakangle and breaklength to break detection, linemergediff,
    // linebreakangle and linebreaklength to line merging, mergediff to
    // Bezier merging (radians, millimetres).
    void setBezierParams(double breakangle, double breaklength, double linemergediff, double linebreakangle,
                         double linebreaklength, double mergediff);

    // The composed transformation, refreshed when a child has changed.
    TransMatrix& composed() { return transList.matrix(); }

    Point6 position;
    // Children pushed by the processor: [0] zero offset, [1] programmed list, [2] tool offset.
    TransList transList;
    MotionAttributes motionAttributes;
    StreamPosition holdPosition;
    int32_t holdCount = 0;
    std::vector<std::unique_ptr<Geo>> held;
    uint8_t collisionActive = 0;
    Vec3 collisionNormal;
    uint32_t collisionStart = 0;
    uint64_t collisionLimit = ~uint64_t(0);
    uint8_t parallelActive = 0;
    Vec3 parallelNormal;
    double parallelOffset = 0.0;
    uint8_t parallelLimitSet = 0;
    uint64_t parallelLimit = 1;
    double approachradius = 0.0;
    double approachangle = 0.0;
    double departradius = 0.0;
    double departangle = 0.0;
    int32_t feedMode = 0; // 0 fmcontour, 1 fminternalradius, 2 fmtoolcenterpoint
    PProcChain chain;

private:
    // The sweep in machine coordinates: negated unless the map keeps handedness.
    double sweepOf(double angle);
    void circleCheck(const Vec3& normal);

    NCmdQueue& queue_;
    const StreamPosition& streamPosition_;
};

} // namespace KwKesto
