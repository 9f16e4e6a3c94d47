#include "frontend/TranslatorHelpers.h"

#include <memory>

#include "base/ExceptionKesto.h"
#include "frontend/Messages.h"
#include "frontend/ZelParser.h"
#include "model/TypePointer.h"
#include "model/Variable.h"

namespace KwKesto {

std::string toLowerCopy(const std::string& text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

Scope<Variable>* newScopedVariable(Pool& pool, const std::string& name, Memory* memory, Type* type) {
    Scope<Variable>* scope = pool.add(new Scope<Variable>());
    Variable* variable = pool.add(new Variable(memory, name, type, varResult, accessNone));
    scope->add(name, variable);
    return scope;
}

Scope<Variable>* newScopedVariable(ZelParser& parser, const std::string& name, Memory* memory, Type* type) {
    return newScopedVariable(parser.pool(), name, memory, type);
}

void newThisVariable(Pool& pool, Memory* memory, Type* classType) {
    pool.add(new Variable(memory, "this", classType->pointerType(), varThis, accessNone));
}

void newThisVariable(ZelParser& parser, Memory* memory, Type* classType) {
    newThisVariable(parser.pool(), memory, classType);
}

Variable* expectVariable(ProgramObject* object) {
    Variable* variable = object->asVariable();
    semanticAssert(variable != nullptr, msgExpectedVariable);
    return variable;
}

} // namespace KwKesto
