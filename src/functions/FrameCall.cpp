// Argument binding of frame calls. Each parameter's part of the clean-up
// goes in front of the clean-up so far, so the parts run last first, each
// removing the topmost words. In-out targets are located in the head,
// below the result slot, and reached there by their depth.
#include "functions/FrameCall.h"

#include "base/ExceptionKesto.h"
#include "codegen/Emitters.h"
#include "functions/Function.h"
#include "functions/Messages.h"
#include "model/Type.h"
#include "model/TypeRelations.h"
#include "model/Variable.h"

namespace KwKesto {

namespace {

const SourceRange noRange;

// The count includes the result at index 0, so with count 4 a positional call needs exactly 3
// arguments. A named call may leave parameters out, but a name that matches none of them is
// refused. The search starts at 1, so the result variable can't be named either. A call without
// arguments is in neither mode and passes; its parameters are then treated as missing.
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

// Frame indexes run one ahead of the positional list: variable 1 takes argument 0. Null means the
// argument is missing, which is also the answer for every parameter of an undecided call.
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

// A positive n reserves words on top of the stack, a negative one drops them.
Code spAdd(int64_t n) {
    Code out;
    return genSpAdd(out, n, noRange);
}

// Expects the value on top of the stack already; the target's address is pushed above it and the
// store follows.
Code storeTo(const AParamList::Param& arg) {
    Code store;
    genSt(store, argumentType(arg), noRange);
    return joinCode(arg.address, store);
}

// The head word at the index, seen from a top above depth further words.
Code headWord(uint64_t index, uint64_t headWords, uint64_t depth) {
    Code out;
    // With 2 head words and 5 words above them, index 0 gives -7 and index 1 gives -6; at depth 0
    // the last head word is -1.
    return genCopy(out, -static_cast<int64_t>(headWords - index + depth), 1, noRange);
}

} // namespace

FrameCall bindFrameCall(const std::vector<Variable*>& variables, size_t count, AParamList& call,
                        uint64_t resultWords) {
    checkNames(variables, count, call);
    FrameCall parts;
    parts.resultWords = resultWords;
    // The targets of the in-outs given, one head word each, in order; the
    // arguments are checked below, in parameter order with the others.
    for (size_t i = 1; i < count; ++i)
        if ((variables[i]->flags() & varDirection) == varInOut)
            if (const AParamList::Param* arg = argumentFor(call, *variables[i], i)) {
                // This needs a pass of its own, because headWord measures from the final
                // headWords, which must be known before the first load is built.
                parts.head = joinCode(parts.head, arg->address);
                ++parts.headWords;
            }
    // Index of the next in-out's head word. Both loops pass over missing in-outs, so it stays in
    // step with the order of the head.
    uint64_t located = 0;
    for (size_t i = 1; i < count; ++i) {
        const Variable& variable = *variables[i];
        Type& type = *variable.type();
        // The words between the head and the stack top when this parameter's pre starts: the
        // result slot and the parameters before it.
        const uint64_t below = wordsAdd(resultWords, parts.paramWords);
        const int64_t size = wordsOperand(type.size());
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
                // A positional argument fails this check too, so outputs can only be bound by
                // name.
                semanticAssert(arg->kind == AParamList::kindFormalOutput, msgOutputDefinition);
                semanticAssert(!arg->address.empty(), msgOutputNotLvalue);
                Code conversion;
                genImplicitConversion(conversion, type, argumentType(*arg), noRange);
                // The conversion runs while the parameter's value is on top, before the address
                // covers it. Unlike an in-out's target, this one is located only after the call.
                // The store takes the place of the drop used for a missing output.
                post = joinCode(conversion, storeTo(*arg));
            } else {
                post = spAdd(-size);
            }
            break;
        case varInOut:
            if (arg) {
                semanticAssert(arg->kind == AParamList::kindFormalInput, msgInOutDefinition);
                // The value is copied in and out without conversion, so the types must be equal,
                // not just convertible.
                semanticAssert(typeEquals(&argumentType(*arg), &type), msgInOutType);
                semanticAssert(!arg->address.empty(), msgInOutNotLvalue);
                const uint64_t word = located++;
                Code load, store;
                genLd(load, type, noRange);
                genSt(store, type, noRange);
                pre = joinCode(headWord(word, parts.headWords, below), load);
                // The parameter's own value now lies on top, so the head word is deeper by its
                // size. With one head word, a one-word result, 2 words of earlier parameters and a
                // one-word in-out, the load uses -4 and this store -5.
                post = joinCode(headWord(word, parts.headWords, wordsAdd(below, static_cast<uint64_t>(size))), store);
            } else {
                pre = copyCode(type.initialOrDefaultValue());
                post = spAdd(-size);
            }
            break;
        default:
            continue;
        }
        // Added only after pre and post are built, since below must not count the parameter
        // itself.
        parts.paramWords = wordsAdd(parts.paramWords, static_cast<uint64_t>(size));
        parts.pre = joinCode(parts.pre, pre);
        parts.post = joinCode(post, parts.post);
    }
    return parts;
}

Code dropBelowResult(uint64_t resultWords, uint64_t words) {
    if (words == 0)
        return Code();
    const int64_t r = static_cast<int64_t>(resultWords);
    Code move, drop;
    // With a result of 2 words above 3 others, the result is copied from -2 to -5 and then 3 words
    // are dropped, which leaves it on top.
    genCopyTo(move, -r, -r - static_cast<int64_t>(words), resultWords, noRange);
    genSpAdd(drop, -static_cast<int64_t>(words), noRange);
    return joinCode(move, drop);
}

} // namespace KwKesto
