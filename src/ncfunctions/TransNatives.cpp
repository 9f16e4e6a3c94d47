// Transformation functions. Every check comes before the stack changes;
// the pushed matrices are owned by the processor's programmed list, which
// reports each change so the canvas recomposes at the next move.
#include "ncfunctions/TransNatives.h"

#include <memory>

#include "base/ExceptionKesto.h"
#include "motion/GProcessorNc2.h"
#include "motion/Trans.h"
#include "ncfunctions/Messages.h"

namespace KwKesto {

namespace {

// The axis must not be zero and is passed on without normalising; the fixed rotations supply unit
// vectors and transrota checks its own. The angle must already have been multiplied by the angle
// factor.
void pushRotation(GProcessorNc2& processor, const Vec3& axis, double angle) {
    auto rotation = std::make_unique<TransMatrix>();
    rotation->rotationSet(axis, angle);
    processor.transPush(std::move(rotation));
}

// No factor may be 0, which would flatten an axis and leave a matrix that cannot be inverted. The
// callers check this; the mirrors pass 1 and -1.
void pushScale(GProcessorNc2& processor, const Vec3& scale) {
    auto matrix = std::make_unique<TransMatrix>();
    matrix->scaleSet(scale);
    processor.transPush(std::move(matrix));
}

} // namespace

FunctionNativeTransRotFixed::FunctionNativeTransRotFixed(const char* name, GProcessorNc2& processor,
                                                         const Vec3& axis)
    : FunctionNativeBound(name, voidType, processor), axis_(axis), angle_(parameter("angle", lrealType)) {}

// The axis comes from the header's table of unit vectors, so the angle is all that needs checking.
void FunctionNativeTransRotFixed::execute(Stackmachine& machine, const SourceRange&) {
    pushRotation(*processor, axis_, NativeFrame(machine, *this).finite(angle_, angleFactor()));
}

// Takes no arguments and its vector is fixed, so there is nothing to refuse and the frame is not
// read.
void FunctionNativeTransMirror::execute(Stackmachine&, const SourceRange&) { pushScale(*processor, scale_); }

FunctionNativeTransRota::FunctionNativeTransRota(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("transrota", voidType, processor), at_(reals({"x", "y", "z", "angle"})) {}

void FunctionNativeTransRota::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    // All four are refused when not finite before the axis is checked.
    const Vec3 axis = frame.finiteVec3(at_);
    // Index 3 follows the three axis components read above.
    const double angle = frame.finite(at_[3], angleFactor());
    // Any length above 0 is enough, so (0, 0, 0.5) is accepted; the zero vector has no direction
    // to turn about.
    runtimeAssert(axis.length() > 0.0, msgRotationAxis, vec3ToString(axis).c_str(), name.c_str());
    pushRotation(*processor, axis, angle);
}

FunctionNativeTransScale::FunctionNativeTransScale(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("transscale", voidType, processor), factor_(parameter("factor", lrealType)) {}

void FunctionNativeTransScale::execute(Stackmachine& machine, const SourceRange&) {
    const double factor = NativeFrame(machine, *this).finite(factor_);
    // Negative factors are allowed: -1 mirrors all three axes. A NaN would pass this comparison,
    // which is why the value is read through finite first.
    runtimeAssert(factor != 0.0, msgScaleFactor);
    pushScale(*processor, Vec3{factor, factor, factor});
}

FunctionNativeTransScaleXyz::FunctionNativeTransScaleXyz(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("transscalexyz", voidType, processor), at_(reals({"x", "y", "z"})) {}

void FunctionNativeTransScaleXyz::execute(Stackmachine& machine, const SourceRange&) {
    const Vec3 scale = NativeFrame(machine, *this).finiteVec3(at_);
    // An axis that is to stay as it is needs the factor 1, not 0; a single zero refuses the whole
    // call and pushes nothing.
    runtimeAssert(scale.x != 0.0 && scale.y != 0.0 && scale.z != 0.0, msgScaleFactors);
    pushScale(*processor, scale);
}

FunctionNativeTransScaleAxis::FunctionNativeTransScaleAxis(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("transscaleaxis", voidType, processor), axisno_(parameter("axisno", udintType)),
      factor_(parameter("factor", lrealType)) {}

void FunctionNativeTransScaleAxis::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    const uint32_t axis = frame.get<st::U32>(axisno_);
    const double factor = frame.finite(factor_);
    // Axes count from 0, so 0, 1 and 2 stand for x, y and z. The check must stay ahead of the
    // write to scale[axis], which would otherwise land outside the array.
    runtimeAssert(axis < 3, msgScaleAxis);
    runtimeAssert(factor != 0.0, msgScaleFactor);
    // The other two axes keep the factor 1: axis 1 with factor 2 pushes (1, 2, 1).
    double scale[3] = {1.0, 1.0, 1.0};
    scale[axis] = factor;
    pushScale(*processor, Vec3{scale[0], scale[1], scale[2]});
}

FunctionNativeTransTranslate::FunctionNativeTransTranslate(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("transtranslate", voidType, processor), at_(reals({"x", "y", "z"})) {}

void FunctionNativeTransTranslate::execute(Stackmachine& machine, const SourceRange&) {
    // A shift is a length and takes the length factor, which the scale functions do not. A zero
    // shift is accepted and still adds an entry, so a later transpop has something to remove.
    const Vec3 shift = NativeFrame(machine, *this).finiteVec3(at_, 0, lengthFactor());
    auto translation = std::make_unique<TransMatrix>();
    translation->translationSet(shift);
    processor->transPush(std::move(translation));
}

FunctionNativeTransPop::FunctionNativeTransPop(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("transpop", voidType, processor) {}

void FunctionNativeTransPop::execute(Stackmachine&, const SourceRange&) {
    const uint32_t depth = processor->transDepth();
    // Besides reporting the empty stack, this keeps the unsigned depth - 1 below from wrapping
    // round to a huge depth.
    runtimeAssert(depth != 0, msgTransPop, name.c_str());
    // Popping is a restore to one level less: from depth 3 to depth 2.
    processor->transRestore(depth - 1);
}

FunctionNativeTransDepth::FunctionNativeTransDepth(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("transdepth", uintType, processor) {}

void FunctionNativeTransDepth::execute(Stackmachine& machine, const SourceRange&) {
    // The result has the same 16-bit type as the parameter of transrestore, so a program can save
    // the depth, push transformations and hand the saved value back to drop them.
    NativeFrame(machine, *this).set<st::U16>(resultOffset, static_cast<uint16_t>(processor->transDepth()));
}

FunctionNativeTransRestore::FunctionNativeTransRestore(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("transrestore", voidType, processor), depth_(parameter("depth", uintType)) {}

void FunctionNativeTransRestore::execute(Stackmachine& machine, const SourceRange&) {
    const uint32_t depth = NativeFrame(machine, *this).get<st::U16>(depth_);
    const uint32_t current = processor->transDepth();
    // The current depth itself is accepted. A greater one is refused, since entries already
    // removed cannot be brought back.
    runtimeAssert(depth <= current, msgTransRestore, static_cast<int32_t>(current), static_cast<int32_t>(depth),
                  name.c_str());
    processor->transRestore(depth);
}

FunctionNativeTransHistoryActiveSet::FunctionNativeTransHistoryActiveSet(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("transhistoryactiveset", voidType, processor), active_(parameter("active", boolType)) {}

void FunctionNativeTransHistoryActiveSet::execute(Stackmachine& machine, const SourceRange&) {
    // A plain switch on the processor; neither the stack nor the block is touched.
    processor->historyActive = NativeFrame(machine, *this).get<st::U1>(active_);
}

// The twelve names match the slots filled in execute: 0 to 8 the three offsets, 9 to 11 the
// angles. Their order must change together.
FunctionNativeTransHistory::FunctionNativeTransHistory(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("transhistory", voidType, processor), major_(parameter("major", ulintType)),
      minor_(parameter("minor", lrealType)),
      out_(reals({"azosx", "azosy", "azosz", "pzos0x", "pzos0y", "pzos0z", "pzos1x", "pzos1y", "pzos1z", "rotx",
                  "roty", "rotz"},
                 varOutput)) {}

void FunctionNativeTransHistory::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    // Starts at zero, so a position without an entry gives twelve zeros and no error.
    double values[12] = {};
    const TransHistoryEntry* entry = processor->transHistoryFind(frame.get<st::U64>(major_), frame.real(minor_));
    if (entry) {
        const Vec3 offsets[3] = {entry->settable, entry->programmable0, entry->programmable1};
        // Each offset fills three neighbouring slots: i = 2 writes 6, 7 and 8, which are pzos1x,
        // pzos1y and pzos1z.
        for (int i = 0; i < 3; ++i) {
            values[3 * i] = offsets[i].x;
            values[3 * i + 1] = offsets[i].y;
            values[3 * i + 2] = offsets[i].z;
        }
        // The recorded elements are copied into a temporary matrix because the angles are worked
        // out by a TransMatrix method.
        TransMatrix programmed;
        std::copy(entry->transformation.begin(), entry->transformation.end(), programmed.m);
        double rx, ry, rz;
        // Mirrored or unevenly scaled transformations have no angles: 0.
        if (programmed.anglesGet(rx, ry, rz)) {
            // Converts back to the program's angle unit. With a factor of pi / 180 a rotation of
            // pi / 2 is returned as 90.
            const double factor = angleFactor();
            values[9] = rx / factor;
            values[10] = ry / factor;
            values[11] = rz / factor;
        }
    }
    // Reached on every path, so the outputs do not keep values from before the call.
    frame.realsSet(out_, values);
}

// Both parameters are outputs, with the types transhistory takes as inputs, so the pair can be
// kept and used later as the key for a lookup.
FunctionNativeTransHistoryTime::FunctionNativeTransHistoryTime(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("transhistorytime", voidType, processor), major_(parameter("major", ulintType, varOutput)),
      minor_(parameter("minor", lrealType, varOutput)) {}

void FunctionNativeTransHistoryTime::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    frame.set<st::U64>(major_, processor->streamPosition().major);
    frame.realSet(minor_, processor->streamPosition().minor);
}

FunctionNativeFrameGet::FunctionNativeFrameGet(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("frameget", voidType, processor), out_(reals({"x", "y", "z", "a", "b", "c"}, varOutput)) {}

// Positions are divided by the length factor and angles by the angle factor, the reverse of
// reading arguments. The values must stay in the order of the names in the constructor, as they
// are written by position.
void FunctionNativeFrameGet::execute(Stackmachine& machine, const SourceRange&) {
    const Point6 p = processor->programPosition();
    const double length = lengthFactor();
    const double angle = angleFactor();
    const double values[6] = {p.x / length, p.y / length, p.z / length, p.a / angle, p.b / angle, p.c / angle};
    NativeFrame(machine, *this).realsSet(out_, values);
}

} // namespace KwKesto
