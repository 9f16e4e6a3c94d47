// Functions that the interpreter implements itself. A call binds its
// arguments as a user function's does, but reserves the result slot
// unwritten and, instead of a jump, runs one CmdCallNative, which calls
// execute while the frame lies at the stack top. The native is shared by
// reference count with every call instruction and clone of one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "functions/Function.h"
#include "model/Memory.h"
#include "model/Variable.h"
#include "vm/Cmd.h"
#include "vm/Stackmachine.h"

namespace KwKesto {

class FunctionNative : public Function {
public:
    FunctionNative(const FunctionNative&) = delete;
    FunctionNative& operator=(const FunctionNative&) = delete;
    ~FunctionNative() override;

    Type* resultType(AParamList&) override { return result_; }
    Code compileCall(AParamList& call, const SourceRange& where) override;
    // Runs the native with its frame at the stack top; where is the range of
    // the calling instruction. Errors are raised with runtimeAssert.
    virtual void execute(Stackmachine& machine, const SourceRange& where) = 0;

    // A new native has no holder. The holder that drops the last reference
    // deletes it.
    void referenceAdd() { ++references_; }
    void referenceRelease() {
        if (--references_ == 0)
            delete this;
    }
    uint32_t references() const { return references_; }

    // While execute runs: the word address of the frame variable (a
    // parameter, or the result under the function's name) and of the extra
    // word, which every call starts at 0.
    int64_t parameterAddress(const Stackmachine& machine, const std::string& parameter) const;
    int64_t extraWordAddress(const Stackmachine& machine) const { return machine.spGet() - 1; }
    template <class T>
    typename T::type parameterGet(Stackmachine& machine, const std::string& parameter) const {
        return machine.load<T>(parameterAddress(machine, parameter));
    }
    template <class T>
    void parameterSet(Stackmachine& machine, const std::string& parameter, typename T::type value) const {
        machine.store<T>(parameterAddress(machine, parameter), value);
    }

    Type* result() const { return result_; }
    MemoryParam* frame() const { return frame_.get(); }
    bool extraAddressWord() const { return extraAddressWord_; }
    // Every frame variable by name, the result included.
    const std::map<std::string, std::unique_ptr<Variable>>& parameters() const { return parameters_; }

protected:
    // The frame starts with the result variable, named like the function.
    FunctionNative(const std::string& name, Type* result, bool extraAddressWord);
    // The next parameter in positional order; flags varInput, varOutput or
    // varInOut. Subclasses call it from their constructor only.
    void addParameter(const std::string& parameter, Type* type, uint64_t flags);

private:
    std::unique_ptr<MemoryParam> frame_;
    std::map<std::string, std::unique_ptr<Variable>> parameters_;
    Type* result_;
    uint32_t references_ = 0;
    bool extraAddressWord_;
};

// The call of a native: holds one reference, as does each of its clones.
class CmdCallNative final : public CmdCloneable<CmdCallNative> {
public:
    explicit CmdCallNative(FunctionNative* native) : native_(native) { native_->referenceAdd(); }
    CmdCallNative(const CmdCallNative& other) : CmdCloneable(other), native_(other.native_) {
        native_->referenceAdd();
    }
    CmdCallNative& operator=(const CmdCallNative&) = delete;
    ~CmdCallNative() override { native_->referenceRelease(); }

    // "CallNative " and the native's name.
    std::string toString() const override;
    void execute(Stackmachine& machine) override { native_->execute(machine, location); }
    // The native works on its frame in place.
    int64_t stackEffect() const override { return 0; }

    FunctionNative* native() const { return native_; }

private:
    FunctionNative* native_;
};

} // namespace KwKesto
