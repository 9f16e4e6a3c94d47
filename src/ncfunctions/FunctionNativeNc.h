// The base of the NC built-in functions: parameters declared with their
// word offsets resolved once, typed access to the frame of one execution
// by those offsets, and the binding to the channel's G-code processor.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "functions/FunctionNative.h"
#include "model/TypeEnum.h"
#include "model/TypeStruct.h"
#include "model/TypeSystem.h"
#include "motion/FiniteCheck.h"
#include "motion/Vec3.h"
#include "ncfunctions/NcNatives.h"

namespace KwKesto {

// Raises "Invalid value %s of parameter %s: must be 0 or more." for an
// argument that can not be negative, with the value as given (the shortest
// text that reads back as it: -4, -1e-300).
[[noreturn]] void negativeRefuse(double value, const char* parameter);

// The frame of one execution of a native without extra address word.
class NativeFrame {
public:
    NativeFrame(Stackmachine& machine, const FunctionNative& native)
        : machine(machine), native_(native), base_(machine.spGet() - static_cast<int64_t>(native.frame()->size())) {}

    template <class T>
    typename T::type get(int64_t offset) const {
        return machine.load<T>(base_ + offset);
    }
    template <class T>
    void set(int64_t offset, typename T::type value) const {
        machine.store<T>(base_ + offset, value);
    }
    double real(int64_t offset) const { return get<st::F64>(offset); }
    void realSet(int64_t offset, double value) const { set<st::F64>(offset, value); }
    // The LREAL parameter at offset times factor (a unit factor, 1 for a
    // value without unit). A product that is NaN or infinite, because the
    // argument is or because the factor carries it beyond the range, is
    // refused with nonFiniteRefuse's error naming the parameter as the
    // native declares it. Natives read every such value through this before they
    // change anything: no NaN or infinity reaches the path or the kernel.
    double finite(int64_t offset, double factor = 1.0) const {
        const double value = real(offset) * factor;
        if (!std::isfinite(value)) [[unlikely]]
            nonFinite(value, offset);
        return value;
    }
    // finite for a value that can not be negative (the radius or sweep of
    // an arc): below 0 it is refused naming its parameter. -0.0 is 0.
    double finiteNotNegative(int64_t offset, double factor = 1.0) const {
        const double value = finite(offset, factor);
        if (value < 0.0) [[unlikely]]
            negativeRefuse(real(offset), parameterName(offset));
        return value;
    }
    // finite for offsets[first] .. offsets[first + 2], in this order.
    Vec3 finiteVec3(const std::vector<int64_t>& offsets, size_t first = 0, double factor = 1.0) const {
        return {finite(offsets[first], factor), finite(offsets[first + 1], factor), finite(offsets[first + 2], factor)};
    }
    // values[i] to the LREAL at offsets[i], for every offset: the output
    // parameters of the natives that read positions, offsets and angles.
    // A value that is not finite (a position the transformation or the
    // unit factor carries beyond the range) is refused naming its parameter
    // before any is written: no NaN or infinity reaches the program.
    void realsSet(const std::vector<int64_t>& offsets, const double* values) const {
        for (size_t i = 0; i < offsets.size(); ++i)
            if (!std::isfinite(values[i])) [[unlikely]]
                nonFinite(values[i], offsets[i]);
        for (size_t i = 0; i < offsets.size(); ++i)
            realSet(offsets[i], values[i]);
    }

    Stackmachine& machine;

private:
    // The error of finite, with the name of the parameter at offset.
    [[noreturn]] void nonFinite(double value, int64_t offset) const;
    // The name of the parameter at offset, "?" where there is none.
    const char* parameterName(int64_t offset) const;

    const FunctionNative& native_;
    int64_t base_;
};

// An NC native: no extra address word, parameters by offset.
class FunctionNativeNc : public FunctionNative {
protected:
    FunctionNativeNc(const std::string& name, Type* result) : FunctionNative(name, result, false) {}

    // Declares the next parameter and returns its word offset in the frame.
    int64_t parameter(const std::string& name, Type* type, uint64_t flags = varInput);
    // Declares LREAL parameters in order; their offsets in the same order.
    std::vector<int64_t> reals(std::initializer_list<const char*> names, uint64_t flags = varInput);

    // The result variable comes first in the frame.
    static constexpr int64_t resultOffset = 0;
};

// A native bound to the processor of the channel it was compiled for.
class FunctionNativeBound : public FunctionNativeNc {
protected:
    FunctionNativeBound(const std::string& name, Type* result, GProcessorNc2& processor)
        : FunctionNativeNc(name, result), processor(&processor) {}

    // The processor's length and angle factors to millimetres and radians.
    double lengthFactor() const;
    double angleFactor() const;

    GProcessorNc2* processor;
};

// The constructor every NC native is registered with, and execute.
#define KESTO_NC_NATIVE_BODY(Class)                                                                           \
public:                                                                                                       \
    Class(GProcessorNc2& processor, const NcTypes& types);                                                    \
    void execute(Stackmachine& machine, const SourceRange& where) override;

} // namespace KwKesto
