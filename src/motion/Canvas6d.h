// The motion canvas of one G-code processor: moves in program coordinates
// become path elements in machine coordinates, which go to the
// post-processing chain or, while the canvas is held, into its buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "motion/CollisionElimination.h"
#include "motion/Geo.h"
#include "motion/PProcChain.h"
#include "motion/StreamPosition.h"
#include "motion/Trans.h"

namespace KwKesto {

namespace collision {
class PlaneFrame;
}

// Values of feedMode: how the parallel path scales the feed of an offset arc.
inline constexpr int32_t fmcontour = 0;         // by r'/r on every arc
inline constexpr int32_t fminternalradius = 1;  // by r'/r where the radius shrinks
inline constexpr int32_t fmtoolcenterpoint = 2; // never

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

    // Tool radius compensation. A non-zero normal starts collecting the
    // contour (ending a running one first); its direction is the plane
    // normal, its length the offset distance, and the contour is offset to
    // the left seen against it. A zero normal ends the path: the offset
    // contour with approach, joins and depart is emitted. A non-zero limit
    // runs the contour through collision elimination with that look-ahead.
    void setParallelPath(const Vec3& normal, uint64_t limit, double offset, double approachRadius,
                         double approachAngle, double departRadius, double departAngle);

    // Collision elimination of what is emitted from now on, in the plane of
    // normal, each element searched against limit counted later ones. A
    // begin while collecting moves the window to the end of held.
    void beginCollisionElimination(const Vec3& normal, uint64_t limit);
    // Applies, stops collecting and gives the hold back; nothing when not collecting.
    void endCollisionElimination();
    // Applies and lets the result go on while collecting continues.
    void flushCollisionElimination();
    // Replaces the window of held by its elimination.
    void applyCollisionElimination();

    // The composed transformation, refreshed when a child has changed.
    TransMatrix& composed() { return transList.matrix(); }

    // The position in program coordinates. While the composed
    // transformation and the position are those of the move that set them,
    // the point that move was programmed to, exactly; otherwise the position
    // mapped back through the transformation's leaves (transPreimage). The
    // composed matrix's own inverse is still brought up to date first, so
    // that a transformation whose inverse loses its entries is refused
    // ("Matrix can not be inverted") wherever a position is read back.
    Point6 programPosition();
    // A machine point mapped back through the leaves, after the same
    // refusal.
    Point6 programPointOf(const Point6& machine);
    // position := program mapped forward; program is kept as the program
    // point of that position.
    void placeAt(const Point6& program);
    // Where incremental moves count from, in program coordinates: the
    // program position, except after a parallel path, where the tool stands
    // at the end of the offset path (or of its depart arc) and the program
    // at the end of the programmed contour, as while the path was active.
    // A move brings the two together in the axes it gives.
    Point6 programmedPosition();
    // Whether the program stands apart from the tool.
    bool programmedApart() const { return programmedKept_; }
    // After a move that left out axes in which the program stood apart
    // from the tool: program is where it stands now.
    void programmedKeep(const Point6& program);
    // The depart arc of the parallel path that ends next moves with these
    // attributes (those of the block that ends it), not the canvas's.
    void departAs(const MotionAttributes& attributes) {
        departAttributes_ = attributes;
        departOwn_ = true;
    }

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
    // Where the window holds the offset of a contour, the programmed
    // contour (owned by the parallel path while it computes) and the offset
    // arcs it turned inside out; else empty.
    OffsetContour collisionContour;
    uint8_t parallelActive = 0;
    Vec3 parallelNormal;
    double parallelOffset = 0.0;
    uint8_t parallelLimitSet = 0;
    uint64_t parallelLimit = 1;
    double approachradius = 0.0;
    double approachangle = 0.0;
    double departradius = 0.0;
    double departangle = 0.0;
    int32_t feedMode = fmcontour;
    PProcChain chain;

private:
    // Ends a move to the program point program, whose image under the
    // composed transformation is end: position := end, and program is kept
    // with the composed matrix it was mapped by.
    void moveEnd(const Point6& program, const Point6& end);

    // The sweep in machine coordinates: negated unless the map keeps handedness.
    double sweepOf(double angle);
    void circleCheck(const Vec3& normal);

    // Offsets the held contour, emits it and releases the parallel path's hold.
    void computeParallelPath();
    // Keeps the position, the end of the programmed contour, as where the
    // program stands while the offset path takes the tool elsewhere.
    void programmedAtContourEnd();
    // The offset elements of the programmed element e (not the first) with
    // their join from end; end, direction and offset follow e. previous: the
    // programmed element before e (none for the first).
    void offsetElement(const Geo& e, const Geo* previous, const Vec3& n, Point6& end, Vec3& direction,
                       Vec3& offset);
    // emitGeo of an element of the offset contour, refused at its own block
    // when a value of it is not finite (a finite offset can carry it beyond
    // the range).
    void emitOffset(std::unique_ptr<Geo> geo);
    // The arc onto the contour ending at contact, tangent to direction, or
    // none when radius x angle is 0; the depart arc likewise leaves contact.
    std::unique_ptr<GeoHelix> makeApproachArc(const Point6& contact, const Vec3& normal, const Vec3& direction,
                                              const MotionAttributes& attributes, const BlockContext& context,
                                              const StreamPosition& time, double radius, double angle);
    std::unique_ptr<GeoHelix> makeDepartArc(const Point6& contact, const Vec3& normal, const Vec3& direction,
                                            const MotionAttributes& attributes, const BlockContext& context,
                                            const StreamPosition& time, double radius, double angle);
    // The elements from a, the end of the previous offset element, to b, the
    // start of the next one, around the programmed corner k; before: the
    // direction the path arrives in, direction: the one it leaves in; next
    // is the element that follows them, whose time they sort before, and
    // previous the programmed element before the corner (or none).
    void joinCorner(const Point6& a, const Point6& b, const Vec3& before, const Vec3& direction, const Point6& k,
                    const Vec3& normal, const Geo& next, const Geo* previous);
    // Whether a corner offset's join (the lines a..a2 and b2..b and the arc
    // between about centre) comes nearer to the programmed elements at its
    // corner than the radius.
    bool cornerOffsetCuts(const Point6& a, const Point6& a2, const Point6& b2, const Point6& b, const Vec3& centre,
                          double sweep, const Vec3& normal, const Geo& next, const Geo* previous) const;

    NCmdQueue& queue_;
    const StreamPosition& streamPosition_;
    // The program point of the last move and what it held for: the composed
    // matrix's entries and the position it was mapped to. Anything that
    // changes either (a new transformation, a computed or offset end, the
    // kernel's axes, a reset) leaves it unused.
    bool programKept_ = false;
    Point6 programPoint_;
    Point6 programEnd_;
    double programMap_[12] = {};
    // The depart arc's attributes, where departAs set them.
    MotionAttributes departAttributes_;
    bool departOwn_ = false;
    // While a parallel path with a corner offset and collision elimination
    // is computed: the frame of its plane, in which its corner offsets'
    // joins are held against the elements at their corners.
    const collision::PlaneFrame* cornerFrame_ = nullptr;
    // Where the program stands apart from the tool (programmedPosition):
    // its program point, exact under programmedMap_ when programmedExact_,
    // and its machine image.
    bool programmedKept_ = false;
    bool programmedExact_ = false;
    Point6 programmed_;
    Point6 programmedImage_;
    double programmedMap_[12] = {};
};

} // namespace KwKesto
