// runfile: streams the G-code lines of a file to the channel's processor,
// at most four lines per execution of the call.
#pragma once

#include "functions/FunctionNative.h"
#include "ncfunctions/NcNatives.h"

namespace KwKesto {

class FunctionNativeRunfile : public FunctionNative {
public:
    // Lines handed to the processor per execution of the call.
    static constexpr uint64_t linesPerStep = 4;

    FunctionNativeRunfile(GProcessorNc2& processor, const NcTypes& types);
    void execute(Stackmachine& machine, const SourceRange& where) override;

private:
    // The open file and its reader between two executions of one call; a
    // resource of the machine, whose handle the call's extra word holds.
    class State;

    GProcessorNc2* processor;
};

} // namespace KwKesto
