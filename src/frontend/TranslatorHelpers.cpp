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

Scope<Variable>* newScopedVariable(ZelParser& parser, const std::string& name, Memory* memory, Type* type) {
    Scope<Variable>* scope = parser.pool().add(new Scope<Variable>());
    Variable* variable = parser.pool().add(new Variable(memory, name, type, varResult, accessNone));
    scope->add(name, variable);
    return scope;
}

void newThisVariable(ZelParser& parser, Memory* memory, Type* classType) {
    parser.pool().add(new Variable(memory, "this", classType->pointerType(), varThis, accessNone));
}

Variable* expectVariable(ProgramObject* object) {
    Variable* variable = object->asVariable();
    semanticAssert(variable != nullptr, msgExpectedVariable);
    return variable;
}

} // namespace KwKesto
