// The conversion standard functions: to_<type> and <from>_to_<to> (the
// explicit conversions), truncation of reals to integers, and integers to
// and from packed BCD. Each types its call as its target and checks the
// call when it compiles it.
#pragma once

#include "functions/FunctionIntrinsic.h"

namespace KwKesto {

// What the six classes share: the target type (and for some the source),
// the result type without any check, and the checks at compile time.
class FunctionIntrinsicConversion : public FunctionIntrinsic {
public:
    explicit FunctionIntrinsicConversion(const IntrinsicEntry& entry);

    Type* resultType(AParamList&) override { return to_; }

    // Null for the families without a source type.
    Type* from() const { return from_; }
    Type* to() const { return to_; }

protected:
    Type* from_;
    Type* to_;
};

// to_<type>: the explicit conversion from the argument's type.
class FunctionIntrinsicCastTo final : public FunctionIntrinsicConversion {
public:
    using FunctionIntrinsicConversion::FunctionIntrinsicConversion;
    Code compileCall(AParamList& call, const SourceRange& where) override;
};

// <from>_to_<to>: the implicit conversion to from, then the explicit one.
class FunctionIntrinsicCastFromTo final : public FunctionIntrinsicConversion {
public:
    using FunctionIntrinsicConversion::FunctionIntrinsicConversion;
    Code compileCall(AParamList& call, const SourceRange& where) override;
};

// The implicit conversion to from, then the overload of to.
class FunctionIntrinsicFromOverload : public FunctionIntrinsicConversion {
public:
    using FunctionIntrinsicConversion::FunctionIntrinsicConversion;
    Code compileCall(AParamList& call, const SourceRange& where) override;
};

// The overload of the argument's own type, without conversion.
class FunctionIntrinsicByArgument : public FunctionIntrinsicConversion {
public:
    using FunctionIntrinsicConversion::FunctionIntrinsicConversion;
    Code compileCall(AParamList& call, const SourceRange& where) override;
};

// <lreal or real>_trunc_<int>: truncation toward zero, no rounding.
class FunctionIntrinsicTrunc final : public FunctionIntrinsicFromOverload {
public:
    using FunctionIntrinsicFromOverload::FunctionIntrinsicFromOverload;
};

// trunc_<int>: overloads LREAL and REAL.
class FunctionIntrinsicTruncTo final : public FunctionIntrinsicByArgument {
public:
    using FunctionIntrinsicByArgument::FunctionIntrinsicByArgument;
};

// <bw>_bcd_to_<int> and <int>_to_bcd_<bw>.
class FunctionIntrinsicBcd final : public FunctionIntrinsicFromOverload {
public:
    using FunctionIntrinsicFromOverload::FunctionIntrinsicFromOverload;
};

// bcd_to_<int> (overloads the bit strings) and to_bcd_<bw> (the integers).
class FunctionIntrinsicBcdTo final : public FunctionIntrinsicByArgument {
public:
    using FunctionIntrinsicByArgument::FunctionIntrinsicByArgument;
};

} // namespace KwKesto
