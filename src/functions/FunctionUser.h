// Functions and methods written in ZEL. A call locates its in-out targets,
// pushes the result slot and the parameters (the frame), jumps to the entry
// with a frame header of three words, and after the return removes the
// parameters, storing outputs and in-outs back; the result stays on top.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "functions/Function.h"
#include "model/ClassMethod.h"
#include "model/Scope.h"

namespace KwKesto {

class MemoryLocal;
class MemoryParam;
class TypeFunction;
class Variable;

class FunctionUser : public Function {
public:
    // The frame already holds the result variable (named like the
    // function), then the parameters in declaration order.
    FunctionUser(const std::string& name, Scope<Variable>* scope, Type* result, MemoryLocal* locals,
                 MemoryParam* frame, const SourceRange& declared);
    ~FunctionUser() override;

    // The callable code: entry label, body, return, exit label. Called once.
    void setBody(const Code& body);

    Type* resultType(AParamList& call) override;
    Code compileCall(AParamList& call, const SourceRange& where) override;

    Scope<Variable>* scope() const { return scope_; }
    Type* result() const { return result_; }
    MemoryLocal* locals() const { return locals_; }
    MemoryParam* frame() const { return frame_; }
    const SourceRange& declared() const { return declared_; }
    Label* entry() const { return entry_; }
    Label* exit() const { return exit_; }
    // Shared, empty until setBody.
    const Code& code() const { return code_; }
    TypeFunction* type() const { return type_.get(); }

protected:
    // parameterEnd: the frame variables that are parameters end before it.
    FunctionUser(const std::string& name, Scope<Variable>* scope, Type* result, MemoryLocal* locals,
                 MemoryParam* frame, const SourceRange& declared, size_t parameterEnd);

private:
    Scope<Variable>* scope_;
    Type* result_;
    MemoryLocal* locals_;
    MemoryParam* frame_;
    SourceRange declared_;
    Label* entry_;
    Label* exit_;
    // Hold the two labels until the code places them.
    Code entryHeld_;
    Code exitHeld_;
    Code code_;
    std::unique_ptr<TypeFunction> type_;
};

// A method of a class or interface; its frame ends with "this", which its
// signature leaves out. The class fills in the owner when it completes.
// access is one of accessPublic .. accessInternal (model/Variable.h).
class MethodUser final : public FunctionUser, public ClassMethod {
public:
    MethodUser(const std::string& name, Scope<Variable>* scope, Type* result, MemoryLocal* locals,
               MemoryParam* frame, uint32_t access, bool isOverride, bool isFinal, bool isAbstract,
               const SourceRange& declared);

    const std::string& methodName() const override { return name; }
    TypeFunction* signature() const override { return type(); }
    Label* entryLabel() const override { return entry(); }
    MethodUser* user() override { return this; }
    // The frame without "this": result slot and parameters.
    FrameCall frameCall(AParamList& call) override;
};

} // namespace KwKesto
