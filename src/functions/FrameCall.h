// The calling convention of calls through a parameter frame, shared by user
// functions, methods and natives: how the actual arguments bind to the
// frame's parameters, what the caller pushes before the transfer and what
// it removes and stores back after it.
#pragma once

#include <cstddef>
#include <vector>

#include "model/Code.h"

namespace KwKesto {

class AParamList;
class Variable;

// pre pushes one slot per parameter in declaration order; post removes
// them in reverse order, storing outputs and in-outs into their targets.
struct FrameCall {
    Code pre;
    Code post;
};

// Binds the call to the frame variables 1 .. count - 1 (variable 0 is the
// result): positional arguments by index, named ones by name. Inputs are
// converted to the parameter's type, outputs back to the target's type,
// in-outs pass by value and result with equal types. Missing inputs and
// in-outs take their type's initial or default value (a private copy, so
// stamping the call leaves the type's own code alone); missing outputs are
// reserved and dropped. Items carry no range; the caller stamps the call.
FrameCall bindFrameCall(const std::vector<Variable*>& variables, size_t count, AParamList& call);

} // namespace KwKesto
