// Every callable of a program behind one interface (its result type and the
// code of a call), and the actual arguments of one call site: all
// positional, or all named (name := value for inputs and in-outs, name =>
// variable for outputs).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/Code.h"

namespace KwKesto {

class Type;

class AParamList {
public:
    enum Mode : uint32_t { modeFormal = 0, modeNonformal = 1, modeUndecided = 2 };
    enum Kind : uint32_t { kindPositional = 0, kindFormalInput = 1, kindFormalOutput = 2 };

    // One argument: its value (empty for a formal output), its address
    // (empty when it is no l-value) and the type of the expression or, for
    // an output, of the target. The codes are shared with the translator.
    struct Param {
        Code value;
        Code address;
        Type* type = nullptr;
        uint32_t kind = kindPositional;
    };

    AParamList() = default;
    AParamList(const AParamList&) = delete;
    AParamList& operator=(const AParamList&) = delete;
    virtual ~AParamList() = default;

    // Each refuses a call that would mix the two styles or name an argument
    // twice, and leaves the list as it was.
    void addNonformal(const Code& value, Type* type, const Code& address);
    void addFormalInput(const std::string& name, const Code& value, Type* type, const Code& address);
    void addFormalOutput(const std::string& name, Type* type, const Code& address);

    // Null past the last positional argument.
    Param* nonformal(uint32_t index) const;
    // Null when the call names no such parameter.
    Param* formal(const std::string& name) const;

    // Drops every argument once the call is compiled, so the call's code
    // alone holds the arguments' codes (and linking takes them over instead
    // of copying them); the list is then empty and undecided.
    void clear();

    uint32_t mode() const { return mode_; }
    uint32_t nonformalCount() const { return static_cast<uint32_t>(positional_.size()); }
    // The named arguments in byte order of their names.
    const std::map<std::string, std::unique_ptr<Param>>& formals() const { return formal_; }

private:
    void formalAdd(const std::string& name, std::unique_ptr<Param> param, const char* twiceMessage);

    uint32_t mode_ = modeUndecided;
    std::vector<std::unique_ptr<Param>> positional_;
    std::map<std::string, std::unique_ptr<Param>> formal_;
};

// A callable. The translator asks resultType first and compileCall right
// after it for the same call, so checks made by the one hold in the other.
class Function {
public:
    explicit Function(const std::string& functionName) : name(functionName) {}
    Function(const Function&) = delete;
    Function& operator=(const Function&) = delete;
    virtual ~Function() = default;

    virtual Type* resultType(AParamList& call) = 0;
    // The whole call: its net effect is one value of the result type on top
    // of the stack (nothing for "<void>").
    virtual Code compileCall(AParamList& call, const SourceRange& where) = 0;

    // Lower case; also the name of a user function's result variable.
    const std::string name;
};

// The type of an argument; "<void>" for an argument without one, so that a
// conversion of it fails with a message instead of a crash.
Type& argumentType(const AParamList::Param& param);

} // namespace KwKesto
