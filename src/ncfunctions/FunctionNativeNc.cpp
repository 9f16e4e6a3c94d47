// Parameter declaration of the NC natives and the unit factors they apply.
#include "ncfunctions/FunctionNativeNc.h"

#include "model/TypeSystem.h"
#include "motion/FiniteCheck.h"
#include "motion/GProcessorNc2.h"

namespace KwKesto {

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
