// Bezier moves and smoothing parameters. The moves end the block like a
// G-code move; the setters only change the post-processing chain, for the
// elements that reach it afterwards.
#include "ncfunctions/BezierNatives.h"

#include <numbers>
#include <string>

#include "motion/GProcessorNc2.h"

namespace KwKesto {

namespace {

// Angles below this many radians switch a smoothing stage off.
constexpr double angleMin = 0.001;

} // namespace

FunctionNativeMoveBezier::FunctionNativeMoveBezier(const char* name, GProcessorNc2& processor, int controlPoints)
    : FunctionNativeBound(name, lrealType, processor), at_(reals({"x", "y", "z"})) {
    for (int i = 1; i <= controlPoints; ++i)
        for (const char* axis : {"cx", "cy", "cz"})
            at_.push_back(parameter(axis + std::to_string(i), lrealType));
}

void FunctionNativeMoveBezier::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    const double factor = lengthFactor();
    const Vec3 target = frame.finiteVec3(at_, 0, factor);
    std::vector<Vec3> controlPoints;
    controlPoints.reserve(at_.size() / 3 - 1);
    for (size_t i = 3; i < at_.size(); i += 3)
        controlPoints.push_back(frame.finiteVec3(at_, i, factor));
    processor->canvas.moveBezier(target, controlPoints, processor->context, processor->streamPosition());
    processor->blockEnd();
    frame.realSet(resultOffset, 0.0);
}

FunctionNativeTransBezier::FunctionNativeTransBezier(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("transbspline", lrealType, processor),
      at_(reals({"breakangle", "breaklength", "linemergediff", "linebreakangle", "linebreaklength", "mergediff"})) {}

void FunctionNativeTransBezier::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    const double length = lengthFactor();
    const double angle = angleFactor();
    // All six are read and refused when not finite before anything is stored.
    const double values[6] = {frame.finite(at_[0], angle),  frame.finite(at_[1], length),
                              frame.finite(at_[2], length), frame.finite(at_[3], angle),
                              frame.finite(at_[4], length), frame.finite(at_[5], length)};
    processor->canvas.setBezierParams(values[0], values[1], values[2], values[3], values[4], values[5]);
    // The switch compares the angle as programmed, in the program's unit
    // (finite, as its converted value is).
    processor->canvas.chain.bezierSkip.setSkip(frame.real(at_[0]) < angleMin);
    frame.realSet(resultOffset, 0.0);
}

FunctionNativeAutoAccurateStopSet::FunctionNativeAutoAccurateStopSet(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("autoaccuratestopset", voidType, processor), angle_(parameter("angle", lrealType)) {}

void FunctionNativeAutoAccurateStopSet::execute(Stackmachine& machine, const SourceRange&) {
    const double r = NativeFrame(machine, *this).finite(angle_, angleFactor());
    PProcChain& chain = processor->canvas.chain;
    if (!(r >= angleMin)) {
        chain.accurateStopSkip.setSkip(1);
        return;
    }
    chain.accurateStopSkip.setSkip(0);
    chain.accurateStopAuto.threshold = std::numbers::pi - r;
}

} // namespace KwKesto
