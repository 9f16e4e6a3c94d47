// Parameter declaration of the NC natives and the unit factors they apply.
#include "ncfunctions/FunctionNativeNc.h"

#include <cstdlib>

#include "base/ExceptionKesto.h"
#include "model/TypeSystem.h"
#include "motion/GProcessorNc2.h"
#include "motion/Messages.h"

namespace KwKesto {

void nonFiniteRefuse(double value, const char* parameter) {
    // NaN without its sign, as the G-code words print it.
    runtimeAssert(false, msgValueNotFinite, std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf", parameter);
    std::abort(); // runtimeAssert(false, ...) always throws
}

void NativeFrame::nonFinite(double value, int64_t offset) const {
    // Found only on the way to the error: the result variable, named like
    // the native, may share offset 0 with the first parameter.
    for (const auto& [name, variable] : native_.parameters())
        if (name != native_.name && static_cast<int64_t>(variable->offset()) == offset)
            nonFiniteRefuse(value, name.c_str());
    nonFiniteRefuse(value, "?");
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
