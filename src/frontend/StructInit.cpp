#include "frontend/StructInit.h"

#include "base/ExceptionKesto.h"
#include "frontend/Messages.h"

namespace KwKesto {

void StructInit::addMember(const std::string& name, const Code& value, Type* accessor) {
    semanticAssert(type->hasMember(name), msgStructInitUndeclared, name.c_str(), type->name().c_str());
    type->checkAccess(name, accessor);
    semanticAssert(members.find(name) == members.end(), msgStructInitTwice, name.c_str(), type->name().c_str());
    members.emplace(name, value);
}

} // namespace KwKesto
