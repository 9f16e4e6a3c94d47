// Registration into the root scopes and the ordered tear-down of what the
// table owns.
#include "model/SymbolTable.h"

#include "model/Type.h"
#include "model/Variable.h"

namespace KwKesto {

SymbolTable::SymbolTable()
    : variables_(std::make_unique<Scope<Variable>>()), types_(std::make_unique<Scope<Type>>()),
      functions_(std::make_unique<Scope<Function>>()) {}

// The scope's add throws on a duplicate name before the type is recorded as owned, so a refused
// type stays with the caller.
void SymbolTable::addType(const std::string& name, Type* type, bool owned) {
    types_->add(name, type);
    if (owned)
        ownedTypes_.push_back(type);
}

void SymbolTable::addVariable(Variable* variable, bool owned) {
    variables_->add(variable->name(), variable);
    if (owned)
        ownedVariables_.push_back(variable);
}

void SymbolTable::clear() {
    // Each list is emptied after its objects are deleted, so a second run, such as the
    // destructor's after an explicit call, finds empty lists and null scopes and does nothing.
    for (auto& f : ownedFunctions_)
        f.reset();
    ownedFunctions_.clear();
    for (Type* t : ownedTypes_)
        delete t;
    ownedTypes_.clear();
    for (Variable* v : ownedVariables_)
        delete v;
    ownedVariables_.clear();
    variables_.reset();
    types_.reset();
    functions_.reset();
}

} // namespace KwKesto
