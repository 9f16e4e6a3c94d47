// The machine that evaluates constant expressions at compile time: no
// traces, and every memory access outside its own stack, as well as any use
// of the frame pointer, fails with "Invalid constant expression".
#pragma once

#include "vm/Stackmachine.h"

namespace KwKesto {

class StackmachineEvaluator : public Stackmachine {
public:
    StackmachineEvaluator();

    int64_t fpGet() override;
    void fpAdd(int64_t n) override;
    void fpSet(int64_t address) override;

protected:
    uint64_t* mapSlow(int64_t address, int64_t n) override;
};

} // namespace KwKesto
