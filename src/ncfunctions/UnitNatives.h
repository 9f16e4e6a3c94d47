// Units and programming references: the getters and setters of the seven
// modes of the processor. The getters and the one-value setters are
// stamped from the tables below; each row becomes a class of its own.
#pragma once

#include "ncfunctions/FunctionNativeNc.h"

namespace KwKesto {

// A mode of the processor as a value of its enumeration.
class FunctionNativeModeGet : public FunctionNativeBound {
public:
    void execute(Stackmachine& machine, const SourceRange& where) override;

protected:
    FunctionNativeModeGet(const char* name, Type* result, GProcessorNc2& processor, uint32_t GProcessorNc2::*mode)
        : FunctionNativeBound(name, result, processor), mode_(mode) {}

private:
    uint32_t GProcessorNc2::*mode_;
};

// Stores one enumeration argument through a processor setter. When the mode
// indexes a unit table (count > 0) a value the enumeration does not have is
// refused: no program names one, and the tables must not be read past
// their end.
class FunctionNativeModeSet : public FunctionNativeBound {
public:
    void execute(Stackmachine& machine, const SourceRange& where) override;

protected:
    FunctionNativeModeSet(const char* name, const char* parameter, Type* type, GProcessorNc2& processor,
                          void (*set)(GProcessorNc2&, uint32_t), uint32_t count);

private:
    void (*set_)(GProcessorNc2&, uint32_t);
    const char* parameter_;
    int64_t value_;
    uint32_t count_;
};

// KESTO_MODE_GET(Class, ZEL name, result type in NcTypes, processor field)
#define KESTO_MODE_GETTERS(X)                                                                                 \
    X(FunctionNativeUnitl, "unitlengthcur", unitlength, unitLength)                                          \
    X(FunctionNativeUnita, "unitanglecur", unitangle, unitAngle)                                             \
    X(FunctionNativeUnitt, "unittimecur", unittime, unitTime)                                                \
    X(FunctionNativeUnitvl, "unitvelocitylengthcur", unitlength, unitVelocityLength)                         \
    X(FunctionNativeUnitvt, "unitvelocitytimecur", unittime, unitVelocityTime)                               \
    X(FunctionNativeProgrammingReferenceGet, "programmingreferenceget", referencetype, reference)            \
    X(FunctionNativeCircleCenterReferenceGet, "circlecenterreferenceget", referencetype, circleCenterReference)

// KESTO_MODE_SET(Class, ZEL name, parameter, its type in NcTypes, processor setter,
//                values checked: the unit table's size, 0 for none)
#define KESTO_MODE_SETTERS(X)                                                                                 \
    X(FunctionNativeUnitlSet, "unitlengthset", "unitlength", unitlength, unitLengthSet, unitLengthCount)       \
    X(FunctionNativeUnitaSet, "unitangleset", "unitangle", unitangle, unitAngleSet, unitAngleCount)            \
    X(FunctionNativeUnittSet, "unittimeset", "unittime", unittime, unitTimeSet, unitTimeCount)                 \
    X(FunctionNativeProgrammingReferenceSet, "programmingreferenceset", "value", referencetype,                \
      programmingReferenceSet, 0)                                                                             \
    X(FunctionNativeCircleCenterReferenceSet, "circlecenterreferenceset", "value", referencetype,             \
      circleCenterReferenceSet, 0)

#define KESTO_MODE_GET(Class, zel, type, field)                                                               \
    class Class final : public FunctionNativeModeGet {                                                        \
    public:                                                                                                   \
        Class(GProcessorNc2& processor, const NcTypes& types);                                                \
    };
#define KESTO_MODE_SET(Class, zel, parameter, type, setter, count)                                            \
    class Class final : public FunctionNativeModeSet {                                                        \
    public:                                                                                                   \
        Class(GProcessorNc2& processor, const NcTypes& types);                                                \
    };
KESTO_MODE_GETTERS(KESTO_MODE_GET)
KESTO_MODE_SETTERS(KESTO_MODE_SET)
#undef KESTO_MODE_GET
#undef KESTO_MODE_SET

// Both parts of the velocity unit.
class FunctionNativeUnitvSet final : public FunctionNativeBound {
public:
    FunctionNativeUnitvSet(GProcessorNc2& processor, const NcTypes& types);
    void execute(Stackmachine& machine, const SourceRange& where) override;

private:
    int64_t length_;
    int64_t time_;
};

} // namespace KwKesto
