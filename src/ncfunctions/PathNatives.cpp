// Path and dynamics settings. The function commands carry a 96-byte
// payload, little-endian, whose first word is the kernel's function number;
// bytes no field covers are 0.
#include "ncfunctions/PathNatives.h"

#include "base/ExceptionKesto.h"
#include "motion/GProcessorNc2.h"
#include "ncfunctions/Messages.h"

namespace KwKesto {

namespace {

// Kernel function numbers.
constexpr uint64_t functionDynOverride = 6;
// These numbers go into the first word of a payload, so changing one sends the record to a
// different kernel function.
constexpr uint64_t functionPathDynamics = 14;
constexpr uint64_t functionAxisDynamics = 22;
constexpr uint64_t functionSmoothing = 27;

// Highest accepted axis number, itself included: 0 to 7 pass, 8 is refused.
constexpr uint32_t axisDynamicsMax = 7;

// Queues the function command and ends the block.
void functionPush(GProcessorNc2& processor, Nc2FuncPayload payload) {
    // The push comes before the block end so that the command belongs to the block being closed.
    // The payload is moved on, so the caller's object must not be used afterwards.
    processor.nc2FuncPush(std::move(payload));
    processor.blockEnd();
}

} // namespace

// The order of the names fixes the indexes used in execute: 0 to 2 centre, 3 to 5 normal, 6 angle,
// 7 height. A name inserted in the middle shifts the ones after it.
FunctionNativeMoveCircle3d::FunctionNativeMoveCircle3d(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("movecircle3d", voidType, processor),
      at_(reals({"cx", "cy", "cz", "nx", "ny", "nz", "angle", "height"})) {}

// All eight arguments are read and checked before the canvas is called, so a value that is not
// finite is refused with no move made and the block still open.
void FunctionNativeMoveCircle3d::execute(Stackmachine& machine, const SourceRange& where) {
    const NativeFrame frame(machine, *this);
    const double length = lengthFactor();
    const Vec3 centre = frame.finiteVec3(at_, 0, length);
    // Starts at index 3, thus nx, ny, nz. No length factor is passed, unlike for the centre: the
    // normal gives a direction, not a distance.
    const Vec3 normal = frame.finiteVec3(at_, 3);
    const double angle = frame.finite(at_[6], angleFactor());
    const double height = frame.finite(at_[7], length);
    // The stream position is taken while the block is still open; ending the block first could
    // hand the move a later position.
    processor->canvas.moveCircle3d(centre, normal, BlockContext{where, processor->context.n},
                                   processor->streamPosition(), angle, height);
    processor->blockEnd();
}

FunctionNativeFeedModeSet::FunctionNativeFeedModeSet(GProcessorNc2& processor, const NcTypes& types)
    : FunctionNativeBound("feedmodeset", voidType, processor), feedmode_(parameter("feedmode", types.feedmodetype)) {}

void FunctionNativeFeedModeSet::execute(Stackmachine& machine, const SourceRange&) {
    // Kept on the canvas without a kernel command or a block end, so the setting changes in the
    // middle of a block. The enumeration is read as 32 bits unsigned and stored signed.
    processor->canvas.feedMode = static_cast<int32_t>(NativeFrame(machine, *this).get<st::U32>(feedmode_));
}

FunctionNativeCenterpointCorrection::FunctionNativeCenterpointCorrection(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("centerpointcorrectionset", voidType, processor), on_(parameter("on", boolType)) {}

void FunctionNativeCenterpointCorrection::execute(Stackmachine& machine, const SourceRange&) {
    processor->centerCorrection = NativeFrame(machine, *this).get<st::U1>(on_);
}

FunctionNativeRadiusprecisionLimitSet::FunctionNativeRadiusprecisionLimitSet(GProcessorNc2& processor,
                                                                             const NcTypes&)
    : FunctionNativeBound("centerpointcorrectionlimitset", voidType, processor),
      limit_(parameter("limit", lrealType)) {}

void FunctionNativeRadiusprecisionLimitSet::execute(Stackmachine& machine, const SourceRange&) {
    processor->centerCorrectionLimit = NativeFrame(machine, *this).finite(limit_);
}

FunctionNativeFeedInterpolationSet::FunctionNativeFeedInterpolationSet(GProcessorNc2& processor,
                                                                       const NcTypes& types)
    : FunctionNativeBound("feedinterpolationset", voidType, processor),
      feedinterpolation_(parameter("feedinterpolation", types.feedinterpolationtype)) {}

void FunctionNativeFeedInterpolationSet::execute(Stackmachine& machine, const SourceRange&) {
    processor->feedInterpolationSet(NativeFrame(machine, *this).get<st::U32>(feedinterpolation_));
}

// C++ initialises the members in the order the header declares them, whatever the order written
// here, so reordering the fields in the header would also reorder the parameter() calls.
FunctionNativeVsmSet::FunctionNativeVsmSet(GProcessorNc2& processor, const NcTypes& types)
    : FunctionNativeBound("smoothingset", voidType, processor),
      maintype_(parameter("maintype", types.smoothingmaintype)), subtype_(parameter("subtype", types.smoothingsubtype)),
      value_(parameter("value", lrealType)) {}

// The two 32-bit enumerations fill bytes 8 to 15 and the double follows at 16. For maintype 2,
// subtype 1 and value 0.5 the record holds 27 at byte 0, 2 at 8, 1 at 12 and 0.5 at 16.
void FunctionNativeVsmSet::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    Nc2FuncPayload payload(functionSmoothing);
    payload.put(8, frame.get<st::U32>(maintype_));
    payload.put(12, frame.get<st::U32>(subtype_));
    payload.put(16, frame.finite(value_));
    functionPush(*processor, std::move(payload));
}

FunctionNativeDynOvrSet::FunctionNativeDynOvrSet(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("dynoverrideset", voidType, processor), value_(parameter("value", lrealType)) {}

void FunctionNativeDynOvrSet::execute(Stackmachine& machine, const SourceRange&) {
    // The finite check has to come before the clamp: a NaN fails both comparisons below and would
    // reach the kernel unchanged. Finite values outside the range are corrected without an error,
    // so 1.3 becomes 1.0 and -0.2 becomes 0.0.
    double value = NativeFrame(machine, *this).finite(value_);
    if (value < 0.0)
        value = 0.0;
    else if (value > 1.0)
        value = 1.0;
    Nc2FuncPayload payload(functionDynOverride);
    payload.put(8, value);
    functionPush(*processor, std::move(payload));
}

FunctionNativeAxisDynamicsSet::FunctionNativeAxisDynamicsSet(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("axisdynamicsset", voidType, processor), axisno_(parameter("axisno", udintType)),
      at_(reals({"acc", "dec", "jerk"})) {}

void FunctionNativeAxisDynamicsSet::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    const uint32_t axis = frame.get<st::U32>(axisno_);
    // Read before the axis number is checked, so when both are bad the error names the value that
    // is not finite.
    const double acc = frame.finite(at_[0]), dec = frame.finite(at_[1]), jerk = frame.finite(at_[2]);
    // The axis is unsigned, so an upper bound is enough. The check stands before the payload is
    // built; a refused axis queues nothing and leaves the block open.
    runtimeAssert(axis <= axisDynamicsMax, msgAxisDynamics, static_cast<int32_t>(axis),
                  static_cast<int32_t>(axisDynamicsMax));
    Nc2FuncPayload payload(functionAxisDynamics);
    // The axis takes 32 bits, bytes 12 to 15 stay 0, and the doubles begin at the next multiple of
    // 8.
    payload.put(8, axis);
    payload.put(16, acc);
    payload.put(24, dec);
    payload.put(32, jerk);
    functionPush(*processor, std::move(payload));
}

FunctionNativePathDynamicsSet::FunctionNativePathDynamicsSet(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("pathdynamicsset", voidType, processor), at_(reals({"acc", "dec", "jerk"})) {}

void FunctionNativePathDynamicsSet::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    Nc2FuncPayload payload(functionPathDynamics);
    // Offsets 8, 16 and 24 for acc, dec and jerk, each 8 bytes lower than in the axis record
    // because no axis number precedes them. A value refused midway loses just the local payload,
    // as the push follows the loop.
    for (size_t i = 0; i < at_.size(); ++i)
        payload.put(8 + 8 * i, frame.finite(at_[i]));
    functionPush(*processor, std::move(payload));
}

} // namespace KwKesto
