// Bezier moves and smoothing parameters: cubic and quintic moves through
// given control points, the parameters of the Bezier smoothing stages and
// the automatic exact stop at sharp corners.
#pragma once

#include "ncfunctions/FunctionNativeNc.h"

namespace KwKesto {

// A move to (x, y, z) along a Bezier curve from the canvas position; its
// declared LREAL result is 0.
class FunctionNativeMoveBezier : public FunctionNativeBound {
public:
    void execute(Stackmachine& machine, const SourceRange& where) override;

protected:
    // controlPoints: 2 (cubic) or 4 (quintic).
    FunctionNativeMoveBezier(const char* name, GProcessorNc2& processor, int controlPoints);

private:
    // x, y, z, then cx1, cy1, cz1, ... per control point.
    std::vector<int64_t> at_;
};

class FunctionNativeMoveBezier3 final : public FunctionNativeMoveBezier {
public:
    FunctionNativeMoveBezier3(GProcessorNc2& processor, const NcTypes&)
        : FunctionNativeMoveBezier("movebezier3", processor, 2) {}
};

class FunctionNativeMoveBezier5 final : public FunctionNativeMoveBezier {
public:
    FunctionNativeMoveBezier5(GProcessorNc2& processor, const NcTypes&)
        : FunctionNativeMoveBezier("movebezier5", processor, 4) {}
};

// Its declared LREAL result is 0.
class FunctionNativeTransBezier final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeTransBezier)
private:
    // breakangle, breaklength, linemergediff, linebreakangle, linebreaklength, mergediff.
    std::vector<int64_t> at_;
};

class FunctionNativeAutoAccurateStopSet final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeAutoAccurateStopSet)
private:
    int64_t angle_;
};

} // namespace KwKesto
