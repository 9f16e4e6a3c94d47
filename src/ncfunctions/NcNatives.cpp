// Registration of the NC built-in functions for one compilation: the NC
// types and the natives bound to the channel's processor, in one table in
// the order of declaration. Each type comes just before its first user.
#include "ncfunctions/NcNatives.h"

#include <iterator>
#include <memory>
#include <span>

#include "model/SymbolTable.h"
#include "model/TypeEnum.h"
#include "model/TypeStruct.h"
#include "model/TypeSystem.h"
#include "motion/Canvas6d.h"
#include "motion/ToolTable.h"
#include "motion/Units.h"
#include "ncfunctions/BezierNatives.h"
#include "ncfunctions/HistoryNatives.h"
#include "ncfunctions/NativeRunfile.h"
#include "ncfunctions/ParameterNatives.h"
#include "ncfunctions/PathNatives.h"
#include "ncfunctions/SyncNatives.h"
#include "ncfunctions/ToolNatives.h"
#include "ncfunctions/TransNatives.h"
#include "ncfunctions/TrcNatives.h"
#include "ncfunctions/TrigNatives.h"
#include "ncfunctions/UnitNatives.h"

namespace KwKesto {

namespace {

// One named value of an enumeration as the scripts see it. The rows are constexpr and point at
// string literals, so the tables below need no construction at run time and spans over them stay
// valid for the whole program.
struct EnumValueRow {
    const char* name;
    int32_t value;
};

// The first value of each type is its default.
constexpr EnumValueRow unitlengthValues[] = {
    {"unitlengthmeter", 0},     {"unitlengthcentimeter", 1}, {"unitlengthmillimeter", 2}, {"unitlengthmicrometer", 3},
    {"unitlengthnanometer", 4}, {"unitlengthinch", 5},       {"unitlengthfoot", 6}};
constexpr EnumValueRow unitangleValues[] = {
    {"unitangleradian", 0}, {"unitangledegree", 1}, {"unitanglegon", 2}, {"unitangleturn", 3}};
constexpr EnumValueRow unittimeValues[] = {{"unittimesecond", 0}, {"unittimemillisecond", 1},
                                           {"unittimemicrosecond", 2}, {"unittimeminute", 3}, {"unittimehour", 4}};
// The numbers come from named constants instead of literals, so a value written in a script and
// the constant of the same name cannot drift apart.
constexpr EnumValueRow feedmodeValues[] = {
    {"fmcontour", fmcontour}, {"fminternalradius", fminternalradius}, {"fmtoolcenterpoint", fmtoolcenterpoint}};
constexpr EnumValueRow feedinterpolationValues[] = {{"ficonstant", 0}, {"filinear", 1}};
constexpr EnumValueRow tooltypeValues[] = {{"tooltypedrill", toolTypeDrill}, {"tooltypemill", toolTypeMill}};
constexpr EnumValueRow smoothingmainValues[] = {{"smoothingnone", 0},     {"smoothingtwinbezier", 1},
                                                {"smoothingparabola", 2}, {"smoothingbiquadratic", 3},
                                                {"smoothingbezier3", 4},  {"smoothingbezier5", 5}};
// No value 0.
constexpr EnumValueRow smoothingsubValues[] = {{"smoothingradius", 1}, {"smoothingdistance", 2},
                                               {"smoothingadaptive", 3}};
constexpr EnumValueRow referenceValues[] = {{"referenceabsolute", referenceAbsolute},
                                            {"referencerelative", referenceRelative}};

// The unit values index the processor's unit tables.
static_assert(std::size(unitlengthValues) == unitLengthCount);
// The asserts compare sizes, not order. Four angle units with values 0 to 3 fill a table of four
// entries; a unit added on one side alone stops the build, but two swapped entries would still
// compile, so the order has to be kept by hand.
static_assert(std::size(unitangleValues) == unitAngleCount);
static_assert(std::size(unittimeValues) == unitTimeCount);

// Ties a type name to its values and to the field of NcTypes that will point to the type. The slot
// is a pointer to member because no NcTypes object exists yet when this constant table is built;
// it is applied to the actual object during registration.
struct EnumTypeRow {
    const char* name;
    TypeEnum* NcTypes::*slot;
    std::span<const EnumValueRow> values;
};

// Row numbers into enumTypes, matched by position alone. tooltypeIndex is 5 and must meet the
// sixth row, "tooltype"; a type inserted in one list has to be inserted at the same place in the
// other, or a step would declare a different type than it names.
enum EnumIndex : size_t {
    unitlengthIndex, unitangleIndex, unittimeIndex, feedmodeIndex, feedinterpolationIndex,
    tooltypeIndex, smoothingmainIndex, smoothingsubIndex, referenceIndex
};

constexpr EnumTypeRow enumTypes[] = {
    {"unitlength", &NcTypes::unitlength, unitlengthValues},
    {"unitangle", &NcTypes::unitangle, unitangleValues},
    {"unittime", &NcTypes::unittime, unittimeValues},
    {"feedmodetype", &NcTypes::feedmodetype, feedmodeValues},
    {"feedinterpolationtype", &NcTypes::feedinterpolationtype, feedinterpolationValues},
    {"tooltype", &NcTypes::tooltype, tooltypeValues},
    {"smoothingmaintype", &NcTypes::smoothingmaintype, smoothingmainValues},
    {"smoothingsubtype", &NcTypes::smoothingsubtype, smoothingsubValues},
    {"referencetype", &NcTypes::referencetype, referenceValues},
};

// Types are made here and handed to the table, which owns and deletes them.
template <size_t I>
void declareEnum(SymbolTable& table, NcTypes& types) {
    // The row number is a template argument and not a function argument, so that each
    // instantiation has exactly the signature of Step::declare and fits into the table as a plain
    // function pointer.
    const EnumTypeRow& row = enumTypes[I];
    // The enumeration is based on DINT, a signed 32-bit integer, which matches the int32_t of the
    // value rows.
    auto type = std::make_unique<TypeEnum>(dintType);
    for (const EnumValueRow& value : row.values)
        type->addValue(value.name, value.value);
    // The slot is filled before release() empties the unique_ptr. The pointer stays usable
    // afterwards because the table keeps the type, and later native constructors find the type
    // through this slot.
    types.*row.slot = type.get();
    table.addType(row.name, type.release(), true);
}

// Builds the structure from trcParamMembers, the same list from which the trcparam natives look up
// their member offsets, so the names agree on both sides.
void declareTrcParamType(SymbolTable& table, NcTypes& types) {
    auto type = std::make_unique<TypeStruct>();
    // The index of the last member, which differs in type from the others. With six names limit is
    // 5: the loop adds members 0 to 4 as LREAL, and member 5 follows as ULINT. The trcparam
    // natives use these same fixed indexes, so a change to the list must be carried through to
    // them as well.
    const size_t limit = std::size(trcParamMembers) - 1;
    for (size_t i = 0; i < limit; ++i)
        type->addMember(trcParamMembers[i], lrealType);
    type->addMember(trcParamMembers[limit], ulintType);
    types.trcparamtype = type.get();
    table.addType("trcparamtype", type.release(), true);
}

// One step of the registration: declare a type or build a native.
struct Step {
    // Exactly one of the two pointers is set in a step. registerNcNatives tests declare and
    // otherwise calls make without a check, so a step with both null would call a null pointer.
    void (*declare)(SymbolTable&, NcTypes&);
    // Returns an object created with new as a raw pointer; it is passed on to the caller's list of
    // natives.
    FunctionNative* (*make)(GProcessorNc2&, const NcTypes&);
};

// Makes the step for one row of enumTypes. Leaving make null is also what keeps the step out of
// countNatives.
template <size_t I>
constexpr Step enumType() {
    return {&declareEnum<I>, nullptr};
}

// Makes the step that builds one native. It requires a constructor taking the processor and the
// types, which is why natives that need neither, such as FunctionNativeRGet, still accept both.
template <class Native>
constexpr Step native() {
    // The lambda captures nothing, so it converts to the function pointer in Step. Its return type
    // is spelled out because a deduced Native* would not match the FunctionNative* of that pointer
    // type.
    return {nullptr, [](GProcessorNc2& processor, const NcTypes& types) -> FunctionNative* {
                return new Native(processor, types);
            }};
}

// The order carries meaning twice. A type must be declared before a native whose constructor uses
// it: FunctionNativeTrcParam dereferences types.trcparamtype, which is null until
// declareTrcParamType has run. The numbers count the natives alone, skipping the type steps, so
// inserting or moving a native shifts the numbers of those behind it. Number 71 lands 70 places
// after the first native appended.
constexpr Step steps[] = {
    enumType<unitlengthIndex>(),
    native<FunctionNativeUnitl>(),                         // 1 unitlengthcur
    native<FunctionNativeUnitlSet>(),                      // 2 unitlengthset
    enumType<unitangleIndex>(),
    native<FunctionNativeUnita>(),                         // 3 unitanglecur
    native<FunctionNativeUnitaSet>(),                      // 4 unitangleset
    enumType<unittimeIndex>(),
    native<FunctionNativeUnitt>(),                         // 5 unittimecur
    native<FunctionNativeUnittSet>(),                      // 6 unittimeset
    native<FunctionNativeUnitvl>(),                        // 7 unitvelocitylengthcur
    native<FunctionNativeUnitvt>(),                        // 8 unitvelocitytimecur
    native<FunctionNativeUnitvSet>(),                      // 9 unitvelocityset
    native<FunctionNativeTransRotx>(),                     // 10
    native<FunctionNativeTransRoty>(),                     // 11
    native<FunctionNativeTransRotz>(),                     // 12
    native<FunctionNativeTransRota>(),                     // 13
    native<FunctionNativeTransMirrorX>(),                  // 14
    native<FunctionNativeTransMirrorY>(),                  // 15
    native<FunctionNativeTransMirrorZ>(),                  // 16
    native<FunctionNativeTransScale>(),                    // 17
    native<FunctionNativeTransScaleXyz>(),                 // 18
    native<FunctionNativeTransScaleAxis>(),                // 19
    native<FunctionNativeTransTranslate>(),                // 20
    native<FunctionNativeTransPop>(),                      // 21
    native<FunctionNativeTransDepth>(),                    // 22
    native<FunctionNativeTransRestore>(),                  // 23
    native<FunctionNativeTransHistoryActiveSet>(),         // 24
    native<FunctionNativeTransHistory>(),                  // 25
    native<FunctionNativeTransHistoryTime>(),              // 26
    native<FunctionNativeMoveCircle3d>(),                  // 27
    enumType<feedmodeIndex>(),
    native<FunctionNativeFeedModeSet>(),                   // 28
    native<FunctionNativeCenterpointCorrection>(),         // 29 centerpointcorrectionset
    native<FunctionNativeRadiusprecisionLimitSet>(),       // 30 centerpointcorrectionlimitset
    enumType<feedinterpolationIndex>(),
    native<FunctionNativeFeedInterpolationSet>(),          // 31
    native<FunctionNativeFrameGet>(),                      // 32
    native<FunctionNativeQaxisGet>(),                      // 33
    native<FunctionNativeParallelPath>(),                  // 34 trcset
    native<FunctionNativeCollisionElimination>(),          // 35
    native<FunctionNativeCollisionEliminationFlush>(),     // 36
    native<FunctionNativeMsg>(),                           // 37
    native<FunctionNativeToolparamSet>(),                  // 38
    enumType<tooltypeIndex>(),
    native<FunctionNativeToolSet>(),                       // 39
    native<FunctionNativeToolparam>(),                     // 40
    native<FunctionNativeSync>(),                          // 41
    native<FunctionNativeWait>(),                          // 42
    native<FunctionNativeQueryaxes>(),                     // 43
    native<FunctionNativeWorkingplaneSet>(),               // 44
    native<FunctionNativeWorkingplaneGet>(),               // 45
    native<FunctionNativeZeroOffsetShift>(),               // 46
    native<FunctionNativeZeroOffsetShiftSet>(),            // 47
    native<FunctionNativeDisableMask>(),                   // 48
    native<FunctionNativeDisableMaskSet>(),                // 49
    native<FunctionNativeTrcApproachDepartSet>(),          // 50
    native<FunctionNativeTrcOffsetSet>(),                  // 51
    native<FunctionNativeTrcCeLimitSet>(),                 // 52 trclimitset
    native<FunctionNativeGSin>(),                          // 53
    native<FunctionNativeGCos>(),                          // 54
    native<FunctionNativeGTan>(),                          // 55
    native<FunctionNativeGASin>(),                         // 56
    native<FunctionNativeGACos>(),                         // 57
    native<FunctionNativeGATan>(),                         // 58
    native<FunctionNativeGATan2>(),                        // 59
    native<FunctionNativeTransBezier>(),                   // 60 transbspline
    native<FunctionNativeMoveBezier3>(),                   // 61
    native<FunctionNativeMoveBezier5>(),                   // 62
    native<FunctionNativeAutoAccurateStopSet>(),           // 63
    native<FunctionNativeRunfile>(),                       // 64
    enumType<smoothingmainIndex>(),
    enumType<smoothingsubIndex>(),
    native<FunctionNativeVsmSet>(),                        // 65 smoothingset
    native<FunctionNativeDynOvrSet>(),                     // 66 dynoverrideset
    enumType<referenceIndex>(),
    native<FunctionNativeProgrammingReferenceGet>(),       // 67
    native<FunctionNativeProgrammingReferenceSet>(),       // 68
    native<FunctionNativeCircleCenterReferenceGet>(),      // 69
    native<FunctionNativeCircleCenterReferenceSet>(),      // 70
    {&declareTrcParamType, nullptr},
    native<FunctionNativeTrcParam>(),                      // 71
    native<FunctionNativeTrcParamSet>(),                   // 72
    native<FunctionNativeDelDtg>(),                        // 73
    native<FunctionNativeRGet>(),                          // 74
    native<FunctionNativeRSet>(),                          // 75
    native<FunctionNativeHistoryLimitSet>(),               // 76
    native<FunctionNativeHistoryReplay>(),                 // 77
    native<FunctionNativeSuppressUntil>(),                 // 78
    native<FunctionNativeAxisDynamicsSet>(),               // 79
    native<FunctionNativePathDynamicsSet>(),               // 80
};

// Adds 1 for a step that builds a native and 0 for one that declares a type: of the 90 steps, ten
// declare types and 80 remain. Being constexpr, the count serves both the assert below and the
// reservation in registerNcNatives.
constexpr size_t countNatives() {
    size_t n = 0;
    for (const Step& step : steps)
        n += step.make != nullptr;
    return n;
}
// Adding or removing a native stops the build here until the count and the numbering in the table
// are brought into line. Two natives that change places keep the count at 80 and pass.
static_assert(countNatives() == 80, "the NC natives are numbered 1 to 80");

} // namespace

// Runs the steps in table order, with types carrying each declared type from its declaring step to
// the constructors after it. The NcTypes object ends with this function: a native may keep the
// type pointers it finds there, but not a reference to the object itself. Entries already in
// natives stay in front of the new ones.
void registerNcNatives(GProcessorNc2& processor, SymbolTable& table, std::vector<FunctionNative*>& natives) {
    NcTypes types;
    // Room for all new entries is made first, so push_back does not have to allocate in the loop
    // and cannot throw while a freshly built native is held by nothing but its raw pointer. With
    // 10 entries present, space for 90 is reserved.
    natives.reserve(natives.size() + countNatives());
    for (const Step& step : steps) {
        if (step.declare)
            step.declare(table, types);
        else
            natives.push_back(step.make(processor, types));
    }
}

} // namespace KwKesto
