// Parameter declaration of the NC natives and the unit factors they apply.
#include "ncfunctions/FunctionNativeNc.h"

#include <charconv>
#include <cstdlib>

#include "base/ExceptionKesto.h"
#include "model/TypeSystem.h"
#include "motion/FiniteCheck.h"
#include "motion/GProcessorNc2.h"
#include "ncfunctions/Messages.h"

namespace KwKesto {

const char* NativeFrame::parameterName(int64_t offset) const {
    // Found only on the way to an error: the result variable, named like
    // the native, may share offset 0 with the first parameter.
    for (const auto& [name, variable] : native_.parameters())
        if (name != native_.name && static_cast<int64_t>(variable->offset()) == offset)
            return name.c_str();
    return "?";
}

void NativeFrame::nonFinite(double value, int64_t offset) const { nonFiniteRefuse(value, parameterName(offset)); }

void negativeRefuse(double value, const char* parameter) {
    char text[32];
    *std::to_chars(text, text + sizeof text - 1, value).ptr = '\0';
    runtimeAssert(false, msgValueNegative, text, parameter);
    std::abort(); // runtimeAssert(false, ...) always throws
}

int64_t FunctionNativeNc::parameter(const std::string& name, Type* type, uint64_t flags) {
    addParameter(name, type, flags);
    return static_cast<int64_t>(parameters().at(name)->offset());
}

std::vector<int64_t> FunctionNativeNc::reals(std::initializer_list<const char*> names, uint64_t flags) {
    std::vector<int64_t> offsets;
    offsets.reserve(names.size());
    for (const char* name : names)
        offsets.push_back(parameter(name, lrealType, flags));
    return offsets;
}

double FunctionNativeBound::lengthFactor() const { return processor->lengthFactor(); }

double FunctionNativeBound::angleFactor() const { return processor->angleFactor(); }

} // namespace KwKesto
