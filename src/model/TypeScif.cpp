// The default method lookup of the member interface.
#include "model/TypeScif.h"

#include "base/ExceptionKesto.h"
#include "model/Messages.h"

namespace KwKesto {

MethodUser* TypeScif::methodOrFail(const std::string& name) const {
    MethodUser* method = findMethod(name);
    semanticAssert(method != nullptr, msgMethodUndeclared, name.c_str());
    return method;
}

} // namespace KwKesto
