// The root scopes of one compilation (variables, types, functions) with the
// objects registered there before translation: the table owns those
// registered as owned and deletes them when it is destroyed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/Pool.h"
#include "model/Scope.h"

namespace KwKesto {

class SymbolTable {
public:
    SymbolTable();
    SymbolTable(const SymbolTable&) = delete;
    SymbolTable& operator=(const SymbolTable&) = delete;
    ~SymbolTable() { clear(); }

    Scope<Variable>* variables() const { return variables_.get(); }
    Scope<Type>* types() const { return types_.get(); }
    Scope<Function>* functions() const { return functions_.get(); }

    // Declares the function under its name; owned, it is deleted as F.
    template <class F>
    void addFunction(F* function, bool owned) {
        functions_->add(function->name, function);
        if (owned)
            ownedFunctions_.push_back(std::make_unique<Pool::HandleTyped<F>>(function));
    }
    void addType(const std::string& name, Type* type, bool owned);
    // Declares the variable under its own name.
    void addVariable(Variable* variable, bool owned);

    // Deletes the owned functions, then types, then variables, and then the
    // three root scopes (not their items); the table is unusable after it.
    void clear();

private:
    std::unique_ptr<Scope<Variable>> variables_;
    std::unique_ptr<Scope<Type>> types_;
    std::unique_ptr<Scope<Function>> functions_;
    std::vector<std::unique_ptr<Pool::Handle>> ownedFunctions_;
    std::vector<Type*> ownedTypes_;
    std::vector<Variable*> ownedVariables_;
};

} // namespace KwKesto
