// Synchronisation, waiting and messages: sync, wait and queryaxes (refused
// while the canvas holds path elements back), msg, the auxiliary-axis
// reader and the block-skip disable mask.
#pragma once

#include "ncfunctions/FunctionNativeNc.h"

namespace KwKesto {

// Pushes its command (if any), ends the block after it, then makes the
// calling machine wait on its signal.
class FunctionNativeSignalWait : public FunctionNativeBound {
public:
    void execute(Stackmachine& machine, const SourceRange& where) override;

protected:
    FunctionNativeSignalWait(const char* name, GProcessorNc2& processor, const char* heldMessage,
                             void (*push)(GProcessorNc2&), uint32_t signal)
        : FunctionNativeBound(name, voidType, processor), heldMessage_(heldMessage), push_(push), signal_(signal) {}

private:
    const char* heldMessage_;
    void (*push_)(GProcessorNc2&);
    uint32_t signal_;
};

// KESTO_SIGNAL_WAIT(Class, ZEL name, message while held, command push or none, signal)
#define KESTO_SIGNAL_WAIT_TABLE(X)                                                                            \
    X(FunctionNativeSync, "sync", msgSyncHeld, [](GProcessorNc2& p) { p.syncPush(); }, 0)                     \
    X(FunctionNativeWait, "wait", msgWaitHeld, nullptr, 1)                                                    \
    X(FunctionNativeQueryaxes, "queryaxes", msgQueryaxesHeld, [](GProcessorNc2& p) { p.queryaxesPush(); }, 2)

#define KESTO_SIGNAL_WAIT(Class, zel, message, push, signal)                                                  \
    class Class final : public FunctionNativeSignalWait {                                                     \
    public:                                                                                                   \
        Class(GProcessorNc2& processor, const NcTypes& types);                                                \
    };
KESTO_SIGNAL_WAIT_TABLE(KESTO_SIGNAL_WAIT)
#undef KESTO_SIGNAL_WAIT

class FunctionNativeMsg final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeMsg)
};

class FunctionNativeQaxisGet final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeQaxisGet)
private:
    std::vector<int64_t> out_;
};

class FunctionNativeDisableMask final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeDisableMask)
};

class FunctionNativeDisableMaskSet final : public FunctionNativeBound {
    KESTO_NC_NATIVE_BODY(FunctionNativeDisableMaskSet)
private:
    int64_t mask_;
};

} // namespace KwKesto
