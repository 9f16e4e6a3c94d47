// Argument binding of frame calls. Each parameter's part of the clean-up
// goes in front of the clean-up so far, so the parts run last first, each
// removing the topmost words.
#include "functions/FrameCall.h"

#include "app/ExceptionKesto.h"
#include "codegen/Emitters.h"
#include "functions/Function.h"
#include "functions/Messages.h"
#include "model/Type.h"
#include "model/TypeRelations.h"
#include "model/Variable.h"

namespace KwKesto {

namespace {

const SourceRange noRange;

void checkNames(const std::vector<Variable*>& variables, size_t count, AParamList& call) {
    if (call.mode() == AParamList::modeNonformal) {
        semanticAssert(call.nonformalCount() == count - 1, msgParameterCount, static_cast<int>(call.nonformalCount()),
                       static_cast<int>(count - 1));
    } else if (call.mode() == AParamList::modeFormal) {
        for (const auto& [name, param] : call.formals()) {
            bool declared = false;
            for (size_t i = 1; i < count && !declared; ++i)
                declared = variables[i]->name() == name;
            semanticAssert(declared, msgUndeclaredFormal, name.c_str());
        }
    }
}

AParamList::Param* argumentFor(AParamList& call, const Variable& variable, size_t index) {
    switch (call.mode()) {
    case AParamList::modeFormal:
        return call.formal(variable.name());
    case AParamList::modeNonformal:
        return call.nonformal(static_cast<uint32_t>(index - 1));
    default:
        return nullptr;
    }
}

Code spAdd(int64_t n) {
    Code out;
    return genSpAdd(out, n, noRange);
}

Code storeTo(const AParamList::Param& arg) {
    Code store;
    genSt(store, argumentType(arg), noRange);
    return joinCode(arg.address, store);
}

} // namespace

FrameCall bindFrameCall(const std::vector<Variable*>& variables, size_t count, AParamList& call) {
    checkNames(variables, count, call);
    FrameCall parts;
    for (size_t i = 1; i < count; ++i) {
        const Variable& variable = *variables[i];
        Type& type = *variable.type();
        const int64_t size = static_cast<int64_t>(type.size());
        const AParamList::Param* arg = argumentFor(call, variable, i);
        Code pre, post;
        switch (variable.flags() & varDirection) {
        case varInput:
            if (arg) {
                semanticAssert(arg->kind != AParamList::kindFormalOutput, msgInputDefinition);
                Code conversion;
                genImplicitConversion(conversion, argumentType(*arg), type, noRange);
                pre = joinCode(arg->value, conversion);
            } else {
                pre = copyCode(type.initialOrDefaultValue());
            }
            post = spAdd(-size);
            break;
        case varOutput:
            pre = spAdd(size);
            if (arg) {
                semanticAssert(arg->kind == AParamList::kindFormalOutput, msgOutputDefinition);
                semanticAssert(!arg->address.empty(), msgOutputNotLvalue);
                Code conversion;
                genImplicitConversion(conversion, type, argumentType(*arg), noRange);
                post = joinCode(conversion, storeTo(*arg));
            } else {
                post = spAdd(-size);
            }
            break;
        case varInOut:
            if (arg) {
                semanticAssert(arg->kind == AParamList::kindFormalInput, msgInOutDefinition);
                semanticAssert(typeEquals(&argumentType(*arg), &type), msgInOutType);
                semanticAssert(!arg->address.empty(), msgInOutNotLvalue);
                pre = arg->value;
                post = storeTo(*arg);
            } else {
                pre = copyCode(type.initialOrDefaultValue());
                post = spAdd(-size);
            }
            break;
        default:
            continue;
        }
        parts.pre = joinCode(parts.pre, pre);
        parts.post = joinCode(post, parts.post);
    }
    return parts;
}

} // namespace KwKesto
