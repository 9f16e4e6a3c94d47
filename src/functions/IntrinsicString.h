// The string standard functions len, mid, left, right and concat, for
// STRING and WSTRING alike: string arguments are first converted to the
// predefined type of their kind (capacity 255), which the instructions
// work on.
#pragma once

#include "functions/FunctionIntrinsic.h"

namespace KwKesto {

// len(s): the length as an integer literal value.
class FunctionIntrinsicLen final : public FunctionIntrinsic {
public:
    using FunctionIntrinsic::FunctionIntrinsic;
    Type* resultType(AParamList& call) override;
    Code compileCall(AParamList& call, const SourceRange& where) override;
};

// What mid, left and right share: a string or wstring first argument
// decides the result type; the counts must be integers or durations.
class FunctionIntrinsicPiece : public FunctionIntrinsic {
public:
    using FunctionIntrinsic::FunctionIntrinsic;
    Type* resultType(AParamList& call) override;

protected:
    // The arguments from 1 on must be integers or durations.
    void checkCounts(AParamList& call) const;
    // Argument i cast to an address word.
    Code countValue(AParamList& call, uint32_t i, const SourceRange& where) const;
};

// mid(s, p, n): n characters from position p (from 1).
class FunctionIntrinsicMid final : public FunctionIntrinsicPiece {
public:
    using FunctionIntrinsicPiece::FunctionIntrinsicPiece;
    Code compileCall(AParamList& call, const SourceRange& where) override;
};

// left(s, n): mid(s, 1, n).
class FunctionIntrinsicLeft final : public FunctionIntrinsicPiece {
public:
    using FunctionIntrinsicPiece::FunctionIntrinsicPiece;
    Code compileCall(AParamList& call, const SourceRange& where) override;
};

// right(s, n): mid(s, len(s) + 1 - n, n), computed on the stack.
class FunctionIntrinsicRight final : public FunctionIntrinsicPiece {
public:
    using FunctionIntrinsicPiece::FunctionIntrinsicPiece;
    Code compileCall(AParamList& call, const SourceRange& where) override;
};

// concat(s1, ..., sn): all STRING or all WSTRING (characters accepted),
// cut to 255 characters.
class FunctionIntrinsicConcat final : public FunctionIntrinsic {
public:
    using FunctionIntrinsic::FunctionIntrinsic;
    Type* resultType(AParamList& call) override;
    Code compileCall(AParamList& call, const SourceRange& where) override;
};

} // namespace KwKesto
