// Declaring a list of names as variables in a new scope.
#include "model/Scope.h"

#include "model/Pool.h"
#include "model/Variable.h"

namespace KwKesto {

Scope<Variable>* declareVariables(Scope<Variable>* parent, const std::vector<std::string>& names, Memory* memory,
                                  Type* type, uint64_t flags, uint32_t access, Pool& pool) {
    Scope<Variable>* scope = pool.add(new Scope<Variable>(parent));
    for (const std::string& name : names)
        scope->add(name, pool.add(new Variable(memory, name, type, flags, access)));
    return scope;
}

} // namespace KwKesto
