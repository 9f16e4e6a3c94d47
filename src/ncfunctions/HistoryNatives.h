// History replay and block search: the natives that switch the recording of
// delivered commands, replay a recorded stretch and start or end a block
// search on the channel's command queue. None ends a block.
#pragma once

#include "ncfunctions/FunctionNativeNc.h"

namespace KwKesto {

class FunctionNativeHistoryLimitSet final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeHistoryLimitSet)
private:
    int64_t limit_;
};

// The marks are taken as given: millimetres after every transformation,
// like the recorded path elements.
class FunctionNativeHistoryReplay final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeHistoryReplay)
private:
    struct Mark {
        int64_t snr;
        std::vector<int64_t> xyz;
        std::vector<int64_t> q;
    };
    Mark first_, last_;
    int64_t forward_;
};

class FunctionNativeSuppressUntil final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeSuppressUntil)
private:
    int64_t n_, serial_, fraction_, wait_, all_;
};

} // namespace KwKesto
