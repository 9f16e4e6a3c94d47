// Collecting the arguments of a call with the checks of their style and
// names; a failed add leaves the list unchanged.
#include "functions/Function.h"

#include "base/ExceptionKesto.h"
#include "functions/Messages.h"
#include "model/TypeSystem.h"

namespace KwKesto {

void AParamList::clear() {
    mode_ = modeUndecided;
    positional_.clear();
    formal_.clear();
}

void AParamList::addNonformal(const Code& value, Type* type, const Code& address) {
    semanticAssert(mode_ != modeFormal, msgMixedParameters);
    auto param = std::make_unique<Param>(Param{value, address, type, kindPositional});
    positional_.push_back(std::move(param));
    mode_ = modeNonformal;
}

void AParamList::addFormalInput(const std::string& name, const Code& value, Type* type, const Code& address) {
    formalAdd(name, std::make_unique<Param>(Param{value, address, type, kindFormalInput}), msgFormalTwice);
}

void AParamList::addFormalOutput(const std::string& name, Type* type, const Code& address) {
    formalAdd(name, std::make_unique<Param>(Param{Code(), address, type, kindFormalOutput}), msgFormalOutputTwice);
}

void AParamList::formalAdd(const std::string& name, std::unique_ptr<Param> param, const char* twiceMessage) {
    semanticAssert(mode_ != modeNonformal, msgMixedParameters);
    mode_ = modeFormal;
    // The one map of all named arguments: an input and an output of the
    // same name collide too, reported with the text of the second.
    semanticAssert(formal_.find(name) == formal_.end(), "%s", twiceMessage);
    formal_.emplace(name, std::move(param));
}

AParamList::Param* AParamList::nonformal(uint32_t index) const {
    return index < positional_.size() ? positional_[index].get() : nullptr;
}

AParamList::Param* AParamList::formal(const std::string& name) const {
    auto it = formal_.find(name);
    return it == formal_.end() ? nullptr : it->second.get();
}

Type& argumentType(const AParamList::Param& param) { return param.type ? *param.type : *voidType; }

} // namespace KwKesto
