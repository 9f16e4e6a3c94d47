// Frames, calls and parameter access of native functions.
#include "functions/FunctionNative.h"

#include "base/ExceptionKesto.h"
#include "codegen/Emitters.h"
#include "functions/FrameCall.h"
#include "model/Messages.h"
#include "model/Type.h"
#include "model/TypeSystem.h"

namespace KwKesto {

FunctionNative::FunctionNative(const std::string& name, Type* result, bool extraAddressWord)
    : Function(name), frame_(std::make_unique<MemoryParam>()), result_(result), extraAddressWord_(extraAddressWord) {
    // Placing the result first puts its slot below the parameters, as compileCall reserves it
    // before pushing them. It shares the name map, so addParameter refuses a parameter named like
    // the function.
    parameters_.emplace(name, std::make_unique<Variable>(frame_.get(), name, result, varResult, accessNone));
}

FunctionNative::~FunctionNative() = default;

void FunctionNative::addParameter(const std::string& parameter, Type* type, uint64_t flags) {
    // The frame keeps every variable it placed: refuse a name before placing.
    semanticAssert(parameters_.find(parameter) == parameters_.end(), msgMultipleDeclarations, parameter.c_str());
    parameters_.emplace(parameter, std::make_unique<Variable>(frame_.get(), parameter, type, flags, accessNone));
}

// Counts down from the stack top: skip the extra word, then the whole frame, then go up by the
// offset. With sp 100, an extra word of size 1, frame size 3 and offset 2 this gives 100 - 1 - 3 +
// 2 = 98. An unknown name makes at() throw std::out_of_range.
int64_t FunctionNative::parameterAddress(const Stackmachine& machine, const std::string& parameter) const {
    const int64_t extra = extraAddressWord_ ? static_cast<int64_t>(addrType->size()) : 0;
    return machine.spGet() - extra - static_cast<int64_t>(frame_->size()) +
           static_cast<int64_t>(parameters_.at(parameter)->offset());
}

Code FunctionNative::compileCall(AParamList& call, const SourceRange& where) {
    const auto& variables = frame_->variables();
    const uint64_t resultWords = resultType(call)->size();
    FrameCall parts = bindFrameCall(variables, variables.size(), call, resultWords);
    const SourceRange none;
    Code slot, extra, dropExtra;
    genSpAdd(slot, static_cast<int64_t>(resultWords), none);
    if (extraAddressWord_) {
        genConstInteger(extra, 0, *addrType, none);
        genPop(dropExtra, *addrType, none);
    }
    // The extra word goes on last and comes off first, since parts.post expects the parameters on
    // top again. Without extraAddressWord_ both pieces stay empty.
    Code code = joinCodes({parts.head, slot, parts.pre, extra, Code(new CmdCallNative(this)), dropExtra, parts.post,
                           dropBelowResult(resultWords, parts.headWords)});
    // CmdCallNative passes its location to execute, so errors raised there name this call.
    code.setLocation(where);
    return code;
}

std::string CmdCallNative::toString() const { return "CallNative " + native_->name; }

} // namespace KwKesto
