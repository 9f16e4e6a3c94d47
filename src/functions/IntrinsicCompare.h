// The comparison standard functions eq, ne, lt, gt, le and ge, and the
// one-argument functions (abs, sqrt .. atan, neg, inv, bcdencode,
// bcddecode, round). One overload per accepted type, each a single
// instruction.
#pragma once

#include "functions/FunctionIntrinsic.h"

namespace KwKesto {

// Two values compared in their common type; BOOL. Typing never fails: a
// bad call fails when it compiles. Pointers compare as address words.
class FunctionIntrinsicCmpBinary final : public FunctionIntrinsic {
public:
    using FunctionIntrinsic::FunctionIntrinsic;
    Type* resultType(AParamList& call) override;
    Code compileCall(AParamList& call, const SourceRange& where) override;
};

// One value of an overloaded type, never widened; the same type results.
class FunctionIntrinsicArithUnary final : public FunctionIntrinsic {
public:
    using FunctionIntrinsic::FunctionIntrinsic;
    Type* resultType(AParamList& call) override;
    Code compileCall(AParamList& call, const SourceRange& where) override;
};

} // namespace KwKesto
