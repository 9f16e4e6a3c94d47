// Tool data, working plane and zero offsets: the tool table of the channel
// read and written entry by entry, the working-plane normal, and the
// settable zero offsets of G54 to G57.
#pragma once

#include "ncfunctions/FunctionNativeNc.h"

namespace KwKesto {

class FunctionNativeToolSet final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeToolSet)
private:
    int64_t index_;
    int64_t nr_;
    int64_t tooltype_;
    // length, radius, lengthadd, radiusadd, offsetx, offsety, offsetz.
    std::vector<int64_t> at_;
};

// Column 0 the tool number, 1 its type, 2 to 15 parameters 1 to 14; no unit.
class FunctionNativeToolparam final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeToolparam)
private:
    int64_t tidx_;
    int64_t col_;
};

class FunctionNativeToolparamSet final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeToolparamSet)
private:
    int64_t tidx_;
    int64_t col_;
    int64_t val_;
};

class FunctionNativeWorkingplaneSet final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeWorkingplaneSet)
private:
    std::vector<int64_t> at_;
};

class FunctionNativeWorkingplaneGet final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeWorkingplaneGet)
private:
    std::vector<int64_t> out_;
};

class FunctionNativeZeroOffsetShift final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeZeroOffsetShift)
private:
    int64_t g_;
    std::vector<int64_t> out_;
};

class FunctionNativeZeroOffsetShiftSet final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeZeroOffsetShiftSet)
private:
    int64_t g_;
    std::vector<int64_t> at_;
};

} // namespace KwKesto
