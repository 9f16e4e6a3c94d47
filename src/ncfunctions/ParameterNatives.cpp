// R-parameters, delete distance to go and the compensation parameters.
// R-parameters carry no unit; the structure is in millimetres and radians,
// so a saved structure restores the parameters exactly.
#include "ncfunctions/ParameterNatives.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/ExceptionKesto.h"
#include "model/TypeStruct.h"
#include "motion/GProcessorNc2.h"
#include "ncfunctions/Messages.h"

namespace KwKesto {

namespace {

// The shared word address of r<index> in the calling machine.
int64_t rParameterAddress(const Stackmachine& machine, int64_t index) {
    // The longest index, the smallest 64-bit integer, prints as 20 characters including its sign;
    // with the leading r and the closing NUL that makes 22, so 32 bytes hold any index without
    // truncation.
    char name[32];
    std::snprintf(name, sizeof name, "r%" PRId64, index);
    const auto& shared = machine.sharedAddresses();
    // The variable is found by its name, so index 7 looks for "r7". An index without such a shared
    // variable ends in the error with that name, before any address is used.
    auto it = shared.find(name);
    runtimeAssert(it != shared.end(), msgRParameter, name);
    return static_cast<int64_t>(it->second);
}

// Looks the offsets up by name once, while a native is constructed, so that execute merely adds
// numbers. The result follows the order of trcParamMembers: entries 0 to 4 are the reals, entry 5
// is the limit.
TrcParamOffsets memberOffsets(const TypeStruct& type) {
    TrcParamOffsets offsets;
    for (size_t i = 0; i < offsets.size(); ++i)
        offsets[i] = type.memberOffsetByName(trcParamMembers[i]);
    return offsets;
}

} // namespace

FunctionNativeRGet::FunctionNativeRGet(GProcessorNc2&, const NcTypes&)
    : FunctionNativeNc("rget", lrealType), index_(parameter("index", lintType)) {}

void FunctionNativeRGet::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    const int64_t address = rParameterAddress(machine, frame.get<st::S64>(index_));
    frame.realSet(resultOffset, machine.load<st::F64>(address));
}

FunctionNativeRSet::FunctionNativeRSet(GProcessorNc2&, const NcTypes&)
    : FunctionNativeNc("rset", voidType), index_(parameter("index", lintType)), value_(parameter("value", lrealType)) {}

void FunctionNativeRSet::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    // The address is resolved before the store, so an unknown index raises its error with no
    // variable changed.
    const int64_t address = rParameterAddress(machine, frame.get<st::S64>(index_));
    machine.store<st::F64>(address, frame.real(value_));
}

FunctionNativeDelDtg::FunctionNativeDelDtg(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("deldtg", voidType, processor) {}

void FunctionNativeDelDtg::execute(Stackmachine&, const SourceRange&) { processor->delDtgSet(); }

// The structure type is dereferenced here, so it must have been declared before this native is
// built; the registration table places its step directly in front.
FunctionNativeTrcParam::FunctionNativeTrcParam(GProcessorNc2& processor, const NcTypes& types)
    : FunctionNativeBound("trcparam", types.trcparamtype, processor), members_(memberOffsets(*types.trcparamtype)) {}

void FunctionNativeTrcParam::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    const RadiusCompensationParams& p = processor->radiusParams;
    // The order must repeat trcParamMembers, because reals[i] is written at the offset
    // members_[i]: index 2 is departradius in both.
    const double reals[5] = {p.approachradius, p.approachangle, p.departradius, p.departangle, p.offset};
    for (size_t i = 0; i < 5; ++i)
        frame.realSet(resultOffset + static_cast<int64_t>(members_[i]), reals[i]);
    frame.set<st::U64>(resultOffset + static_cast<int64_t>(members_[5]), p.limit);
}

// Parameter and result share one type, so a single set of offsets serves both: member i lies at
// param_ + members_[i] in the argument and at resultOffset + members_[i] in the result.
FunctionNativeTrcParamSet::FunctionNativeTrcParamSet(GProcessorNc2& processor, const NcTypes& types)
    : FunctionNativeBound("trcparamset", types.trcparamtype, processor),
      param_(parameter("param", types.trcparamtype)), members_(memberOffsets(*types.trcparamtype)) {}

void FunctionNativeTrcParamSet::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    auto member = [&](size_t i) { return param_ + static_cast<int64_t>(members_[i]); };
    // The five reals, refused when not finite, and the radii and sweeps of
    // the approach and depart arcs when negative, before any is stored; the
    // error names the member as param.<member>.
    double reals[5];
    for (size_t i = 0; i < 5; ++i) {
        // The value is read with real and tested here, since the error has to name the member and
        // not just the parameter.
        reals[i] = frame.real(member(i));
        if (!std::isfinite(reals[i])) [[unlikely]]
            nonFiniteRefuse(reals[i], ("param." + std::string(trcParamMembers[i])).c_str());
        // Index 4, the offset, is exempt and may be negative: an offset of -0.5 is stored, while a
        // departangle of -0.5 is refused as param.departangle. Negative infinity is already caught
        // by the test above and reported as not finite.
        if (i < 4 && reals[i] < 0.0) [[unlikely]]
            negativeRefuse(reals[i], ("param." + std::string(trcParamMembers[i])).c_str());
    }
    RadiusCompensationParams& p = processor->radiusParams;
    p.approachradius = reals[0];
    p.approachangle = reals[1];
    p.departradius = reals[2];
    p.departangle = reals[3];
    p.offset = reals[4];
    p.limit = frame.get<st::U64>(member(5));
    // An all-zero word is also the LREAL 0.0, so one integer store clears the five reals and the
    // limit alike.
    for (size_t i = 0; i < members_.size(); ++i)
        frame.set<st::U64>(resultOffset + static_cast<int64_t>(members_[i]), 0);
}

} // namespace KwKesto
