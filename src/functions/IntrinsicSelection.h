// The selection standard functions: sel (two-way), mux (by index), min,
// max and limit. They have no overloads: each computes its result type
// from the arguments and emits its code for the call. Every argument is
// evaluated, whatever the selector.
#pragma once

#include "codegen/CmdFactory.h"
#include "functions/FunctionIntrinsic.h"

namespace KwKesto {

// sel(g, a, b): a when g is FALSE, b when TRUE, in their common type.
class FunctionIntrinsicSel final : public FunctionIntrinsic {
public:
    using FunctionIntrinsic::FunctionIntrinsic;
    Type* resultType(AParamList& call) override;
    Code compileCall(AParamList& call, const SourceRange& where) override;
};

// mux(k, v0, ..., vn): value k, checked to lie in 0 .. n at run time.
class FunctionIntrinsicMux final : public FunctionIntrinsic {
public:
    using FunctionIntrinsic::FunctionIntrinsic;
    Type* resultType(AParamList& call) override;
    Code compileCall(AParamList& call, const SourceRange& where) override;
};

// min and max of any number of values in their common type.
class FunctionIntrinsicExtreme : public FunctionIntrinsic {
public:
    FunctionIntrinsicExtreme(const IntrinsicEntry& entry, CmdOperation operation)
        : FunctionIntrinsic(entry), operation_(operation) {}
    Type* resultType(AParamList& call) override;
    Code compileCall(AParamList& call, const SourceRange& where) override;

private:
    CmdOperation operation_;
};

class FunctionIntrinsicMin final : public FunctionIntrinsicExtreme {
public:
    explicit FunctionIntrinsicMin(const IntrinsicEntry& entry) : FunctionIntrinsicExtreme(entry, CmdOperation::Min) {}
};

class FunctionIntrinsicMax final : public FunctionIntrinsicExtreme {
public:
    explicit FunctionIntrinsicMax(const IntrinsicEntry& entry) : FunctionIntrinsicExtreme(entry, CmdOperation::Max) {}
};

// limit(lo, x, hi) = min(max(lo, x), hi) in the type of lo.
class FunctionIntrinsicLimit final : public FunctionIntrinsic {
public:
    using FunctionIntrinsic::FunctionIntrinsic;
    Type* resultType(AParamList& call) override;
    Code compileCall(AParamList& call, const SourceRange& where) override;
};

} // namespace KwKesto
