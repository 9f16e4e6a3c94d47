// Path and dynamics settings: the 3-D circle move, the settings the
// interpreter keeps (feed mode, centre-point correction and its limit) and
// the settings sent to the NC kernel as function commands.
#pragma once

#include "ncfunctions/FunctionNativeNc.h"

namespace KwKesto {

class FunctionNativeMoveCircle3d final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeMoveCircle3d)
private:
    // cx, cy, cz, nx, ny, nz, angle, height.
    std::vector<int64_t> at_;
};

class FunctionNativeFeedModeSet final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeFeedModeSet)
private:
    int64_t feedmode_;
};

class FunctionNativeCenterpointCorrection final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeCenterpointCorrection)
private:
    int64_t on_;
};

// The limit is kept in millimetres whatever the length unit.
class FunctionNativeRadiusprecisionLimitSet final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeRadiusprecisionLimitSet)
private:
    int64_t limit_;
};

class FunctionNativeFeedInterpolationSet final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeFeedInterpolationSet)
private:
    int64_t feedinterpolation_;
};

// The function commands: each call queues one kernel function record with
// the values as programmed (no unit factor) and ends the block.
class FunctionNativeVsmSet final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeVsmSet)
private:
    int64_t maintype_;
    int64_t subtype_;
    int64_t value_;
};

// The override is clamped to 0 .. 1.
class FunctionNativeDynOvrSet final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeDynOvrSet)
private:
    int64_t value_;
};

class FunctionNativeAxisDynamicsSet final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeAxisDynamicsSet)
private:
    int64_t axisno_;
    // acc, dec, jerk.
    std::vector<int64_t> at_;
};

class FunctionNativePathDynamicsSet final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativePathDynamicsSet)
private:
    // acc, dec, jerk.
    std::vector<int64_t> at_;
};

} // namespace KwKesto
