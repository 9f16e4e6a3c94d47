// The type of a callable: result type and formal parameters. A value is the
// code address of the function's entry, -1 for none.
#pragma once

#include <vector>

#include "model/Type.h"

namespace KwKesto {

class Variable;

class TypeFunction final : public Type {
public:
    // The list is copied; the variables belong to the function.
    TypeFunction(Type* result, const std::vector<Variable*>& parameters);

    TypeFunction* asFunction() override { return this; }
    bool isFunction() const override { return true; }
    Type* clone() const override { return new TypeFunction(result_, parameters_); }
    // The size of "<addr>".
    uint64_t size() const override;
    // "Function  (a:int x b:lreal -> int)", two blanks after "Function".
    std::string name() const override { return TypeName::of(*this); }
    void nameAppend(TypeName& out) const override;
    // The address constant -1, built anew at each call.
    Code defaultValue() const override;

    Type* result() const { return result_; }
    const std::vector<Variable*>& parameters() const { return parameters_; }

private:
    Type* result_;
    std::vector<Variable*> parameters_;
};

} // namespace KwKesto
