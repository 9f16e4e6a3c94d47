// Tool radius compensation: a parallel path with all its values in the
// call, the stored values that G41/G42 start from, and collision
// elimination on its own with its flush.
#pragma once

#include <memory>

#include "ncfunctions/FunctionNativeNc.h"

namespace KwKesto {

// trcset. Its last parameter, limit, is of an INT of its own whose initial
// value -1 stands in for a limit the call leaves out.
class FunctionNativeParallelPath final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeParallelPath)
private:
    std::unique_ptr<Type> limitType_;
    // nx, ny, nz, offset, approachradius, approachangle, departradius, departangle.
    std::vector<int64_t> at_;
    int64_t limit_;
};

class FunctionNativeTrcApproachDepartSet final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeTrcApproachDepartSet)
private:
    std::vector<int64_t> at_;
};

class FunctionNativeTrcOffsetSet final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeTrcOffsetSet)
private:
    int64_t offset_;
};

class FunctionNativeTrcCeLimitSet final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeTrcCeLimitSet)
private:
    int64_t limit_;
};

class FunctionNativeCollisionElimination final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeCollisionElimination)
private:
    std::vector<int64_t> at_;
    int64_t limit_;
};

class FunctionNativeCollisionEliminationFlush final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeCollisionEliminationFlush)
};

} // namespace KwKesto
