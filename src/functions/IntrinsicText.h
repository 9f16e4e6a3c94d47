// print and tostring: the text of any number of values of the elementary
// and string types, written to standard output or joined into one STRING.
// Neither checks the call's form: they walk its positional arguments only.
#pragma once

#include "functions/FunctionIntrinsic.h"

namespace KwKesto {

class FunctionIntrinsicTextOf : public FunctionIntrinsic {
public:
    using FunctionIntrinsic::FunctionIntrinsic;

protected:
    // For each positional argument: its value, its conversion to the
    // overload's type (strings to the predefined type of their kind), and a
    // copy of the overload's instruction.
    Code textPieces(AParamList& call, const SourceRange& where) const;
};

// print(...): "<void>"; nothing between or after the values.
class FunctionIntrinsicPrint final : public FunctionIntrinsicTextOf {
public:
    using FunctionIntrinsicTextOf::FunctionIntrinsicTextOf;
    Type* resultType(AParamList& call) override;
    Code compileCall(AParamList& call, const SourceRange& where) override;
};

// tostring(...): the texts joined after an empty STRING, cut to 255.
class FunctionIntrinsicToString final : public FunctionIntrinsicTextOf {
public:
    using FunctionIntrinsicTextOf::FunctionIntrinsicTextOf;
    Type* resultType(AParamList& call) override;
    Code compileCall(AParamList& call, const SourceRange& where) override;
};

} // namespace KwKesto
