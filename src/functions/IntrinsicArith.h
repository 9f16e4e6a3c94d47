// The arithmetic, bitwise and shift standard functions: atan2, sub, div,
// mod and expt of two arguments; add, mul, or, xor and and of any number,
// combined left to right; shl, shr, rol and ror. One overload per accepted
// type, each a single instruction.
#pragma once

#include "functions/FunctionIntrinsic.h"

namespace KwKesto {

// What the two arithmetic families share: the common type of all
// arguments, each argument converted to it, the instruction between each
// argument and the next.
class FunctionIntrinsicArith : public FunctionIntrinsic {
public:
    using FunctionIntrinsic::FunctionIntrinsic;
    Type* resultType(AParamList& call) override;
    Code compileCall(AParamList& call, const SourceRange& where) override;

protected:
    Type* commonTypeOfArguments(AParamList& call) const;
};

// Two arguments; a type without overload fails when the call compiles.
class FunctionIntrinsicArithBinary final : public FunctionIntrinsicArith {
public:
    using FunctionIntrinsicArith::FunctionIntrinsicArith;
};

// Any number of arguments; a single one is its own value.
class FunctionIntrinsicArithVariadic final : public FunctionIntrinsicArith {
public:
    using FunctionIntrinsicArith::FunctionIntrinsicArith;
    Type* resultType(AParamList& call) override;
};

// (value, distance): the value's own bit-string type, the distance cast
// to INT.
class FunctionIntrinsicBitshift final : public FunctionIntrinsic {
public:
    using FunctionIntrinsic::FunctionIntrinsic;
    Type* resultType(AParamList& call) override;
    Code compileCall(AParamList& call, const SourceRange& where) override;
};

} // namespace KwKesto
