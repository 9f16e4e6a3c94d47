// Parameter declaration of the NC natives and the unit factors they apply.
#include "ncfunctions/FunctionNativeNc.h"

#include "model/TypeSystem.h"
#include "motion/GProcessorNc2.h"

namespace KwKesto {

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
