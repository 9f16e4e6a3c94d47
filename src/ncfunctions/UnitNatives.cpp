// Units and programming references: read or store a mode of the processor.
// The setters log through the processor; nothing is queued, no block ends.
#include "ncfunctions/UnitNatives.h"

#include "base/ExceptionKesto.h"
#include "model/TypeSystem.h"
#include "motion/GProcessorNc2.h"
#include "ncfunctions/Messages.h"

namespace KwKesto {

namespace {

// Modes of the processor are read through member pointers and stored through its setters, with one
// class stamped per table row. Values on their way in pass this check first: with a count of 3 it
// accepts 0 to 2 and raises a runtime error for 3, while a count of 0 lets every value through.
// The error names the parameter and the function, and the setter is then not reached.
uint32_t checkedValue(const NativeFrame& frame, int64_t offset, uint32_t count, const char* parameter,
                      const std::string& function) {
    const uint32_t value = frame.get<st::U32>(offset);
    runtimeAssert(count == 0 || value < count, msgEnumValue, value, parameter, function.c_str());
    return value;
}

} // namespace

// The member pointer is followed at each call, so the result is the mode of that moment and not
// the one at construction.
void FunctionNativeModeGet::execute(Stackmachine& machine, const SourceRange&) {
    NativeFrame(machine, *this).set<st::U32>(resultOffset, processor->*mode_);
}

// The argument named parameter hides the method of that name, hence the qualified call. Only the
// pointer to the text is kept, so it must outlive the object; the table passes string literals.
FunctionNativeModeSet::FunctionNativeModeSet(const char* name, const char* parameter, Type* type,
                                             GProcessorNc2& processor, void (*set)(GProcessorNc2&, uint32_t),
                                             uint32_t count)
    : FunctionNativeBound(name, voidType, processor), set_(set), parameter_(parameter),
      value_(FunctionNativeNc::parameter(parameter, type)), count_(count) {}

void FunctionNativeModeSet::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    set_(*processor, checkedValue(frame, value_, count_, parameter_, name));
}

#define KESTO_MODE_GET(Class, zel, type, field)                                                               \
    Class::Class(GProcessorNc2& processor, const NcTypes& types)                                              \
        : FunctionNativeModeGet(zel, types.type, processor, &GProcessorNc2::field) {}
// The lambda captures nothing and so fits the plain function pointer set_; the processor reaches
// it as an argument.
#define KESTO_MODE_SET(Class, zel, parameter, type, setter, count)                                            \
    Class::Class(GProcessorNc2& processor, const NcTypes& types)                                              \
        : FunctionNativeModeSet(zel, parameter, types.type, processor,                                 \
                               [](GProcessorNc2& p, uint32_t v) { p.setter(v); }, count) {}
KESTO_MODE_GETTERS(KESTO_MODE_GET)
KESTO_MODE_SETTERS(KESTO_MODE_SET)
#undef KESTO_MODE_GET
#undef KESTO_MODE_SET

FunctionNativeUnitvSet::FunctionNativeUnitvSet(GProcessorNc2& processor, const NcTypes& types)
    : FunctionNativeBound("unitvelocityset", voidType, processor),
      length_(parameter("unitlength", types.unitlength)), time_(parameter("unittime", types.unittime)) {}

// Both parts are checked before the setter runs, so a bad time unit does not leave a new length
// unit paired with the old time unit.
void FunctionNativeUnitvSet::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    const uint32_t length = checkedValue(frame, length_, unitLengthCount, "unitlength", name);
    const uint32_t time = checkedValue(frame, time_, unitTimeCount, "unittime", name);
    processor->unitVelocitySet(length, time);
}

} // namespace KwKesto
