// Trigonometry in the channel's angle unit: sine, cosine and tangent of an
// angle in that unit, and the inverse functions returning one, read at
// every call. The one-argument functions are stamped from the table below.
#pragma once

#include "ncfunctions/FunctionNativeNc.h"

namespace KwKesto {

class FunctionNativeTrig : public FunctionNativeBound {
public:
    // angleIn: f(angle x factor); angleOut: f(val) / factor; angleOutClamped
    // the same with val pulled onto +-1 from within 1e-8 beyond it.
    enum class Kind : uint8_t { angleIn, angleOut, angleOutClamped };

    void execute(Stackmachine& machine, const SourceRange& where) override;

protected:
    FunctionNativeTrig(const char* name, GProcessorNc2& processor, double (*function)(double), Kind kind);

private:
    double (*function_)(double);
    Kind kind_;
    int64_t argument_;
};

// KESTO_TRIG(Class, ZEL name, libm function, kind)
#define KESTO_TRIG_TABLE(X)                                                                                   \
    X(FunctionNativeGSin, "gsin", std::sin, angleIn)                                                          \
    X(FunctionNativeGCos, "gcos", std::cos, angleIn)                                                          \
    X(FunctionNativeGTan, "gtan", std::tan, angleIn)                                                          \
    X(FunctionNativeGASin, "gasin", std::asin, angleOutClamped)                                               \
    X(FunctionNativeGACos, "gacos", std::acos, angleOutClamped)                                               \
    X(FunctionNativeGATan, "gatan", std::atan, angleOut)

#define KESTO_TRIG(Class, zel, function, kind)                                                                \
    class Class final : public FunctionNativeTrig {                                                           \
    public:                                                                                                   \
        Class(GProcessorNc2& processor, const NcTypes& types);                                                \
    };
KESTO_TRIG_TABLE(KESTO_TRIG)
#undef KESTO_TRIG

class FunctionNativeGATan2 final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeGATan2)
private:
    int64_t y_;
    int64_t x_;
};

} // namespace KwKesto
