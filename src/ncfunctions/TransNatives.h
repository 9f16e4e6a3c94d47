// Transformation functions: rotations, mirrors, scales and translations
// pushed on the programmed transformation stack of the processor, its
// depth, pop and restore, the transformation history and the frame reader.
#pragma once

#include "motion/Vec3.h"
#include "ncfunctions/FunctionNativeNc.h"

namespace KwKesto {

// A rotation by `angle` (in the angle unit) about a fixed axis.
class FunctionNativeTransRotFixed : public FunctionNativeBound {
public:
    void execute(Stackmachine& machine, const SourceRange& where) override;

protected:
    FunctionNativeTransRotFixed(const char* name, GProcessorNc2& processor, const Vec3& axis);

private:
    Vec3 axis_;
    int64_t angle_;
};

// A scale by a fixed vector: the mirrors.
class FunctionNativeTransMirror : public FunctionNativeBound {
public:
    void execute(Stackmachine& machine, const SourceRange& where) override;

protected:
    FunctionNativeTransMirror(const char* name, GProcessorNc2& processor, const Vec3& scale)
        : FunctionNativeBound(name, voidType, processor), scale_(scale) {}

private:
    Vec3 scale_;
};

// KESTO_TRANS_FIXED(Class, ZEL name, base, vector: the axis or the scale)
#define KESTO_TRANS_FIXED_TABLE(X)                                                                            \
    X(FunctionNativeTransRotx, "transrotx", FunctionNativeTransRotFixed, (Vec3{1, 0, 0}))                     \
    X(FunctionNativeTransRoty, "transroty", FunctionNativeTransRotFixed, (Vec3{0, 1, 0}))                     \
    X(FunctionNativeTransRotz, "transrotz", FunctionNativeTransRotFixed, (Vec3{0, 0, 1}))                     \
    X(FunctionNativeTransMirrorX, "transmirrorx", FunctionNativeTransMirror, (Vec3{-1, 1, 1}))                \
    X(FunctionNativeTransMirrorY, "transmirrory", FunctionNativeTransMirror, (Vec3{1, -1, 1}))                \
    X(FunctionNativeTransMirrorZ, "transmirrorz", FunctionNativeTransMirror, (Vec3{1, 1, -1}))

#define KESTO_TRANS_FIXED(Class, zel, Base, vector)                                                           \
    class Class final : public Base {                                                                         \
    public:                                                                                                   \
        Class(GProcessorNc2& processor, const NcTypes&) : Base(zel, processor, vector) {}                     \
    };
KESTO_TRANS_FIXED_TABLE(KESTO_TRANS_FIXED)
#undef KESTO_TRANS_FIXED

class FunctionNativeTransRota final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeTransRota)
private:
    std::vector<int64_t> at_;
};

class FunctionNativeTransScale final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeTransScale)
private:
    int64_t factor_;
};

class FunctionNativeTransScaleXyz final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeTransScaleXyz)
private:
    std::vector<int64_t> at_;
};

class FunctionNativeTransScaleAxis final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeTransScaleAxis)
private:
    int64_t axisno_;
    int64_t factor_;
};

class FunctionNativeTransTranslate final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeTransTranslate)
private:
    std::vector<int64_t> at_;
};

class FunctionNativeTransPop final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeTransPop)
};

class FunctionNativeTransDepth final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeTransDepth)
};

class FunctionNativeTransRestore final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeTransRestore)
private:
    int64_t depth_;
};

class FunctionNativeTransHistoryActiveSet final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeTransHistoryActiveSet)
private:
    int64_t active_;
};

// The zero offsets and rotation angles recorded for a stream position.
class FunctionNativeTransHistory final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeTransHistory)
private:
    int64_t major_;
    int64_t minor_;
    // azosx .. rotz in declaration order.
    std::vector<int64_t> out_;
};

// The stream position a block ending now would be recorded under.
class FunctionNativeTransHistoryTime final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeTransHistoryTime)
private:
    int64_t major_;
    int64_t minor_;
};

// The canvas position in program coordinates and units.
class FunctionNativeFrameGet final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeFrameGet)
private:
    std::vector<int64_t> out_;
};

} // namespace KwKesto
