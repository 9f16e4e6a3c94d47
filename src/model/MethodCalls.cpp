// Method calls through classes and interfaces: arguments bound as a user
// function's, THIS pushed last, and after the return the result moved down
// over everything the call left below it.
#include "base/ExceptionKesto.h"
#include "model/ClassMethod.h"
#include "model/Emit.h"
#include "model/Messages.h"
#include "model/TypeClass.h"
#include "model/TypeStruct.h"
#include "model/TypeSystem.h"
#include "vm/cmd/Arith.h"
#include "vm/cmd/Control.h"
#include "vm/cmd/Memory.h"

namespace KwKesto {

namespace {

const SourceRange noRange;

template <class C, class... A>
Code item(A... operands) {
    Code out;
    return genItem(out, new C(operands...), noRange);
}

Code load() { return item<CmdLd>(int64_t(1)); }

Code addressConstant(uint64_t value) {
    Code out;
    return genConstInteger(out, static_cast<int64_t>(value), *addrType, noRange);
}

// The word at the depth below the top, copied to the top.
Code copyFrom(uint64_t depth) { return item<CmdCopy>(-static_cast<int64_t>(depth), int64_t(1)); }

uint64_t offsetOrFail(const MethodOffsets& offsets, const std::string& type, const std::string& method) {
    auto it = offsets.find(method);
    semanticAssert(it != offsets.end(), msgClassMethodUndeclared, type.c_str(), method.c_str());
    return it->second;
}

// pre, THIS, the transfer, and the epilogue: THIS dropped, the parameters
// removed, the result moved down over the head and the word below it.
Code methodCall(const FrameCall& frame, const Code& self, const Code& transfer, const SourceRange& range) {
    const uint64_t below = frame.headWords + 1;
    const int64_t r = static_cast<int64_t>(frame.resultWords);
    Code code = joinCodes({frame.head, frame.slot, frame.pre, self, transfer, item<CmdSpAdd>(int64_t(-1)), frame.post,
                           item<CmdCopyTo>(-r, -r - static_cast<int64_t>(below), r),
                           item<CmdSpAdd>(-static_cast<int64_t>(below))});
    code.setLocation(range);
    return code;
}

} // namespace

Code TypeClass::compileMethodCall(const std::string& name, AParamList& call, const SourceRange& range, bool direct) {
    ClassMethod* method = classMethod(name);
    semanticAssert(method != nullptr, msgClassMethodUndeclared, name_.c_str(), name.c_str());
    const FrameCall frame = method->frameCall(call);
    const Code self = copyFrom(frame.paramWords + frame.resultWords + frame.headWords + 1);
    Code transfer;
    if (direct) {
        transfer = item<CmdJumpSub>(method->entryLabel());
    } else {
        const uint64_t offset = offsetOrFail(layout_->methodOffsets, name_, name);
        transfer = joinCodes({item<CmdDup>(int64_t(1)), load(), addressConstant(offset), item<CmdAddLint>(), load(),
                              item<CmdJumpSubInd>()});
    }
    return methodCall(frame, self, transfer, range);
}

Code TypeInterface::compileMethodCall(const std::string& name, AParamList& call, const SourceRange& range, bool) {
    ClassMethod* method = classMethod(name);
    semanticAssert(method != nullptr, msgClassMethodUndeclared, name_.c_str(), name.c_str());
    const FrameCall frame = method->frameCall(call);
    const uint64_t depth = frame.paramWords + frame.resultWords + frame.headWords + 1;
    const Code self = joinCodes({copyFrom(depth), load(), item<CmdCheckNonNull>(), objectAddressCode()});
    const uint64_t offset = offsetOrFail(methodOffsets_, name_, name);
    const Code transfer = joinCodes({copyFrom(depth + 1), load(), load(), addressConstant(offset), item<CmdAddLint>(),
                                     load(), item<CmdJumpSubInd>()});
    return methodCall(frame, self, transfer, range);
}

Code TypeInterface::objectAddressCode() const {
    return joinCodes({item<CmdDup>(int64_t(1)), load(), addressConstant(tableRecord_->memberOffsetByName("offset")),
                      item<CmdAddLint>(), load(), item<CmdSubLint>()});
}

} // namespace KwKesto
