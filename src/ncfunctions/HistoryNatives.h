// History replay and block search: declared with their signatures so that
// programs compile, refused when executed, since the command queue of this
// build records no history and runs no block search.
#pragma once

#include "ncfunctions/FunctionNativeNc.h"

namespace KwKesto {

class FunctionNativeUnavailable : public FunctionNativeBound {
public:
    // "Function '%s' is not available in this build".
    void execute(Stackmachine& machine, const SourceRange& where) override;

protected:
    using FunctionNativeBound::FunctionNativeBound;
};

class FunctionNativeHistoryLimitSet final : public FunctionNativeUnavailable {
public:
    FunctionNativeHistoryLimitSet(GProcessorNc2& processor, const NcTypes& types);
};

class FunctionNativeHistoryReplay final : public FunctionNativeUnavailable {
public:
    FunctionNativeHistoryReplay(GProcessorNc2& processor, const NcTypes& types);
};

class FunctionNativeSuppressUntil final : public FunctionNativeUnavailable {
public:
    FunctionNativeSuppressUntil(GProcessorNc2& processor, const NcTypes& types);
};

} // namespace KwKesto
