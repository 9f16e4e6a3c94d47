// Tool radius compensation functions. A normal of length 1e-6 or less ends
// a parallel path or a collision elimination; it is no error. An approach or
// depart arc of negative radius or sweep can not be built: refused.
#include "ncfunctions/TrcNatives.h"

#include "model/Emit.h"
#include "motion/GProcessorNc2.h"

namespace KwKesto {

namespace {

// These natives read their arguments from the machine's frame at offsets that the constructors got
// when they registered the parameters. Lengths and angles are scaled by the processor's current
// factors on the way in. One group hands its values straight to the canvas, which starts, ends or
// flushes a parallel path or a collision elimination. The other group only stores values in the
// processor's radiusParams and leaves the canvas alone. The constant below is the normal length up
// to which a call means "end" in both functions that take a normal.
constexpr double normalMin = 0.000001;

// The initial value goes on a clone, so the shared INT type keeps its own and other parameters of
// type INT are not affected.
std::unique_ptr<Type> intWithInitialValue(int64_t value) {
    std::unique_ptr<Type> type(intType->clone());
    Code initial;
    genConstInteger(initial, value, *type, SourceRange());
    type->initialValueSet(initial);
    return type;
}

} // namespace

// limitType_ must be built before limit_, because the parameter is registered with a bare pointer
// to it; the object owns that type as long as it lives. The reals are registered first, which
// makes limit the last parameter.
FunctionNativeParallelPath::FunctionNativeParallelPath(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("trcset", voidType, processor), limitType_(intWithInitialValue(-1)),
      at_(reals({"nx", "ny", "nz", "offset", "approachradius", "approachangle", "departradius", "departangle"})),
      limit_(parameter("limit", limitType_.get())) {}

void FunctionNativeParallelPath::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    const double length = lengthFactor();
    const Vec3 normal = frame.finiteVec3(at_, 0, length);
    Canvas6d& canvas = processor->canvas;
    // Ending reads no other argument, so only the normal must be finite.
    if (normal.length() <= normalMin) {
        // The zero normal with zero values is what tells the canvas to end the path.
        canvas.setParallelPath(Vec3{}, 0, 0.0, 0.0, 0.0, 0.0, 0.0);
        return;
    }
    // Every negative limit is the largest one.
    const int16_t limit = frame.get<st::S16>(limit_);
    // The sign is tested before the cast: -1 and -2 both give 2^64-1, while a plain cast would
    // turn -2 into 2^64-2. A limit of 5 stays 5.
    const uint64_t lookAhead = limit >= 0 ? static_cast<uint64_t>(limit) : ~uint64_t(0);
    const double angle = angleFactor();
    // Only the offset may be negative. All values are read before the canvas is called, so a
    // refused argument leaves the canvas as it was.
    const double offset = frame.finite(at_[3], length), approachradius = frame.finiteNotNegative(at_[4], length),
                 approachangle = frame.finiteNotNegative(at_[5], angle),
                 departradius = frame.finiteNotNegative(at_[6], length),
                 departangle = frame.finiteNotNegative(at_[7], angle);
    canvas.setParallelPath(normal, lookAhead, offset, approachradius, approachangle, departradius, departangle);
}

FunctionNativeTrcApproachDepartSet::FunctionNativeTrcApproachDepartSet(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("trcapproachdepartset", voidType, processor),
      at_(reals({"approachradius", "approachangle", "departradius", "departangle"})) {}

void FunctionNativeTrcApproachDepartSet::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    const double length = lengthFactor();
    const double angle = angleFactor();
    const double approachradius = frame.finiteNotNegative(at_[0], length),
                 approachangle = frame.finiteNotNegative(at_[1], angle),
                 departradius = frame.finiteNotNegative(at_[2], length),
                 departangle = frame.finiteNotNegative(at_[3], angle);
    // The stored set is touched only after all four arguments were accepted, so a refused one can
    // not leave a mix of old and new values.
    RadiusCompensationParams& p = processor->radiusParams;
    p.approachradius = approachradius;
    p.approachangle = approachangle;
    p.departradius = departradius;
    p.departangle = departangle;
}

FunctionNativeTrcOffsetSet::FunctionNativeTrcOffsetSet(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("trcoffsetset", voidType, processor), offset_(parameter("offset", lrealType)) {}

// The offset must be finite but may have either sign, unlike the radii and angles above.
void FunctionNativeTrcOffsetSet::execute(Stackmachine& machine, const SourceRange&) {
    processor->radiusParams.offset = NativeFrame(machine, *this).finite(offset_, lengthFactor());
}

FunctionNativeTrcCeLimitSet::FunctionNativeTrcCeLimitSet(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("trclimitset", voidType, processor), limit_(parameter("limit", ulintType)) {}

// The limit is unsigned here, so it needs no mapping of negative values as in trcset.
void FunctionNativeTrcCeLimitSet::execute(Stackmachine& machine, const SourceRange&) {
    processor->radiusParams.limit = NativeFrame(machine, *this).get<st::U64>(limit_);
}

FunctionNativeCollisionElimination::FunctionNativeCollisionElimination(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("collisionelimination", voidType, processor), at_(reals({"nx", "ny", "nz"})),
      limit_(parameter("limit", ulintType)) {}

void FunctionNativeCollisionElimination::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    const Vec3 normal = frame.finiteVec3(at_);
    // The length test also keeps vec3Normalize from dividing by a length near zero. The limit is
    // read only when an elimination begins.
    if (normal.length() <= normalMin)
        processor->canvas.endCollisionElimination();
    else
        processor->canvas.beginCollisionElimination(vec3Normalize(normal), frame.get<st::U64>(limit_));
}

FunctionNativeCollisionEliminationFlush::FunctionNativeCollisionEliminationFlush(GProcessorNc2& processor,
                                                                                 const NcTypes&)
    : FunctionNativeBound("collisioneliminationflush", voidType, processor) {}

void FunctionNativeCollisionEliminationFlush::execute(Stackmachine&, const SourceRange&) {
    processor->canvas.flushCollisionElimination();
}

} // namespace KwKesto
