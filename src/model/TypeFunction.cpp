// Function types: name and default value.
#include "model/TypeFunction.h"

#include "model/Emit.h"
#include "model/TypeSystem.h"
#include "model/Variable.h"

namespace KwKesto {

// The mask holds only the function bit, so a function type offers no conversion to another kind.
TypeFunction::TypeFunction(Type* result, const std::vector<Variable*>& parameters)
    : Type(kindFunction, kindBit(kindFunction)), result_(result), parameters_(parameters) {}

uint64_t TypeFunction::size() const { return addrType->size(); }

void TypeFunction::nameAppend(TypeName& out) const {
    out << "Function  (";
    // The separator precedes each parameter but the first, and a full name ends the loop early.
    // Without parameters and with result int the name reads "Function  ( -> int)".
    for (size_t i = 0; i < parameters_.size() && !out.full(); ++i)
        out << (i ? " x " : "") << parameters_[i]->name() << ":" << *parameters_[i]->type();
    out << " -> " << *result_ << ")";
}

Code TypeFunction::defaultValue() const {
    Code out;
    return genConstInteger(out, -1, *addrType, SourceRange());
}

} // namespace KwKesto
