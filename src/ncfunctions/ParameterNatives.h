// R-parameters by number, delete distance to go, and the parameters of
// tool radius compensation read and replaced as one structure.
#pragma once

#include <array>
#include <iterator>

#include "ncfunctions/FunctionNativeNc.h"

namespace KwKesto {

// rget and rset act on the calling machine's shared variables r<index>;
// they are bound to no processor.
class FunctionNativeRGet final : public FunctionNativeNc {
public:
    FunctionNativeRGet(GProcessorNc2& processor, const NcTypes& types);
    void execute(Stackmachine& machine, const SourceRange& where) override;

private:
    int64_t index_;
};

class FunctionNativeRSet final : public FunctionNativeNc {
public:
    FunctionNativeRSet(GProcessorNc2& processor, const NcTypes& types);
    void execute(Stackmachine& machine, const SourceRange& where) override;

private:
    int64_t index_;
    int64_t value_;
};

class FunctionNativeDelDtg final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeDelDtg)
};

// The members of trcparamtype in order: LREAL values, the last the ULINT limit.
inline constexpr const char* trcParamMembers[] = {"approachradius", "approachangle", "departradius",
                                                  "departangle",    "offset",        "limit"};
// Word offsets of the trcparamtype members, in member order.
using TrcParamOffsets = std::array<uint64_t, std::size(trcParamMembers)>;

// The stored compensation parameters, in internal units.
class FunctionNativeTrcParam final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeTrcParam)
private:
    TrcParamOffsets members_;
};

// Replaces the stored parameters unchanged; its result is the zero structure.
class FunctionNativeTrcParamSet final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeTrcParamSet)
private:
    int64_t param_;
    TrcParamOffsets members_;
};

} // namespace KwKesto
