#include "frontend/StructInit.h"

#include "base/ExceptionKesto.h"
#include "frontend/Messages.h"

namespace KwKesto {

void StructInit::addMember(const std::string& name, const Code& value, Type* accessor) {
    // The type's name only for a message: it is long for nested types.
    if (!type->hasMember(name))
        semanticAssert(0, msgStructInitUndeclared, name.c_str(), type->name().c_str());
    type->checkAccess(name, accessor);
    if (members.find(name) != members.end())
        semanticAssert(0, msgStructInitTwice, name.c_str(), type->name().c_str());
    members.emplace(name, value);
}

} // namespace KwKesto
