// The signatures of the history and block-search natives.
#include "ncfunctions/HistoryNatives.h"

#include "base/ExceptionKesto.h"
#include "ncfunctions/Messages.h"

namespace KwKesto {

void FunctionNativeUnavailable::execute(Stackmachine&, const SourceRange&) {
    runtimeAssert(false, msgNotAvailable, name.c_str());
}

FunctionNativeHistoryLimitSet::FunctionNativeHistoryLimitSet(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeUnavailable("historylimitset", voidType, processor) {
    parameter("limit", lintType);
}

FunctionNativeHistoryReplay::FunctionNativeHistoryReplay(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeUnavailable("historyreplay", voidType, processor) {
    // Per mark: its sequence number, x, y, z, then q1 .. q5 (q<axis><mark>).
    for (const char* mark : {"1", "2"}) {
        parameter(mark[0] == '1' ? "first" : "last", lintType);
        for (const char* axis : {"x", "y", "z"})
            parameter(std::string(axis) + mark, lrealType);
        for (const char* q : {"q1", "q2", "q3", "q4", "q5"})
            parameter(std::string(q) + mark, lrealType);
    }
    parameter("forward", boolType);
}

FunctionNativeSuppressUntil::FunctionNativeSuppressUntil(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeUnavailable("suppressuntil", voidType, processor) {
    parameter("n", lintType);
    parameter("serial", lintType);
    parameter("fraction", lrealType);
    parameter("wait", boolType);
    parameter("all", boolType);
}

} // namespace KwKesto
