// The natives every program can call whatever its G-code processor:
// currentldt, the current date and time, and section and sections, which
// set the section range of the calling machine.
#pragma once

#include <vector>

#include "functions/FunctionNative.h"

namespace KwKesto {

class FunctionNativeCurrentLdt final : public FunctionNative {
public:
    FunctionNativeCurrentLdt();
    // Whole seconds of the system clock, as LDT nanoseconds.
    void execute(Stackmachine& machine, const SourceRange& where) override;
};

class FunctionNativeSection final : public FunctionNative {
public:
    FunctionNativeSection();
    // The range [sec, sec].
    void execute(Stackmachine& machine, const SourceRange& where) override;
};

class FunctionNativeSections final : public FunctionNative {
public:
    FunctionNativeSections();
    // The range [lo, hi].
    void execute(Stackmachine& machine, const SourceRange& where) override;
};

// Appends new natives (no holder yet) in the order currentldt, section,
// sections.
void registerSectionFunctions(std::vector<FunctionNative*>& natives);

} // namespace KwKesto
