// Construction, body and calls of user functions and methods.
#include "functions/FunctionUser.h"

#include "codegen/Emitters.h"
#include "functions/FrameCall.h"
#include "model/Memory.h"
#include "model/Type.h"
#include "model/TypeFunction.h"

namespace KwKesto {

namespace {

// Skips the result at index 0 and stops before parameterEnd. For a method frame of result, a, b
// and this, parameterEnd is 3 and the signature is a and b. The early return also covers
// parameterEnd 0, where begin() + 1 would lie past the end of the range.
std::vector<Variable*> signatureOf(MemoryParam* frame, size_t parameterEnd) {
    const auto& variables = frame->variables();
    if (variables.empty() || parameterEnd <= 1)
        return {};
    return std::vector<Variable*>(variables.begin() + 1, variables.begin() + static_cast<ptrdiff_t>(parameterEnd));
}

// A point range at one end of the declaration; none without a declaration.
SourceRange pointAt(const SourceRange& declared, bool end) {
    if (!declared.valid)
        return SourceRange();
    const SourcePosition& p = end ? declared.end : declared.begin;
    return SourceRange(p, p);
}

} // namespace

FunctionUser::FunctionUser(const std::string& name, Scope<Variable>* scope, Type* result, MemoryLocal* locals,
                           MemoryParam* frame, const SourceRange& declared)
    : FunctionUser(name, scope, result, locals, frame, declared, frame->variables().size()) {}

// The signature is taken from the frame here, so the parameters must be in place before
// construction; later ones would be missing from type_. The labels exist from now on, which lets a
// recursive call compile its jump to entry_ before setBody has placed it.
FunctionUser::FunctionUser(const std::string& name, Scope<Variable>* scope, Type* result, MemoryLocal* locals,
                           MemoryParam* frame, const SourceRange& declared, size_t parameterEnd)
    : Function(name), scope_(scope), result_(result), locals_(locals), frame_(frame), declared_(declared),
      entry_(new Label), exit_(new Label), entryHeld_(entry_), exitHeld_(exit_),
      type_(std::make_unique<TypeFunction>(result, signatureOf(frame, parameterEnd))) {}

FunctionUser::~FunctionUser() = default;

// The return after the body catches a body that runs to its end, which would otherwise continue
// into whatever code follows. The exit label lies behind that return.
void FunctionUser::setBody(const Code& body) {
    Code entryItem, ret, exitItem;
    genItem(entryItem, entry_, pointAt(declared_, false));
    genReturn(ret, pointAt(declared_, true));
    genItem(exitItem, exit_, pointAt(declared_, true));
    code_ = joinCodes({entryItem, body, ret, exitItem});
}

Type* FunctionUser::resultType(AParamList&) { return result_; }

Code FunctionUser::compileCall(AParamList& call, const SourceRange& where) {
    const auto& variables = frame_->variables();
    Type* t = resultType(call);
    FrameCall parts = bindFrameCall(variables, variables.size(), call, t->size());
    Code jump;
    genJumpSub(jump, entry_, SourceRange());
    // The initial value code belongs to the type, so the call joins a copy of its own before
    // setLocation stamps the range on it.
    Code code = joinCodes({parts.head, copyCode(t->initialOrDefaultValue()), parts.pre, jump, parts.post,
                           dropBelowResult(parts.resultWords, parts.headWords)});
    code.setLocation(where);
    return code;
}

MethodUser::MethodUser(const std::string& name, Scope<Variable>* scope, Type* result, MemoryLocal* locals,
                       MemoryParam* frame, uint32_t access, bool isOverride, bool isFinal, bool isAbstract,
                       const SourceRange& declared)
    : FunctionUser(name, scope, result, locals, frame, declared,
                   frame->variables().empty() ? 0 : frame->variables().size() - 1),
      ClassMethod(access, isOverride, isFinal, isAbstract) {}

// Binds one variable fewer than the frame holds and returns the parts unjoined, with the
// initialised result in slot. The caller still has to supply "this" and the jump.
FrameCall MethodUser::frameCall(AParamList& call) {
    const auto& variables = frame()->variables();
    Type* t = resultType(call);
    FrameCall parts = bindFrameCall(variables, variables.size() - 1, call, t->size());
    parts.slot = copyCode(t->initialOrDefaultValue());
    return parts;
}

} // namespace KwKesto
