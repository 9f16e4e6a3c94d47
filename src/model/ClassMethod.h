// What class and interface types know of a method: name, signature, access,
// flags, owner, entry, and how a call binds its arguments. The functions
// layer's MethodUser implements it; the types see methods only this way.
#pragma once

#include <cstdint>
#include <string>

#include "model/CallFrame.h"

namespace KwKesto {

class AParamList;
class Label;
class MethodUser;
class TypeClass;
class TypeFunction;

class ClassMethod {
public:
    ClassMethod(uint32_t access, bool isOverride, bool isFinal, bool isAbstract)
        : access(access), isOverride(isOverride), isFinal(isFinal), isAbstract(isAbstract) {}
    ClassMethod(const ClassMethod&) = delete;
    ClassMethod& operator=(const ClassMethod&) = delete;
    virtual ~ClassMethod() = default;

    // Lower case.
    virtual const std::string& methodName() const = 0;
    // The formal parameters, without the result and without THIS.
    virtual TypeFunction* signature() const = 0;
    virtual Label* entryLabel() const = 0;
    virtual MethodUser* user() = 0;
    // The argument part of a call of the method on an object whose address
    // the caller has pushed before the head: result slot and parameters,
    // THIS left out. Refuses arguments that do not bind.
    virtual FrameCall frameCall(AParamList& call) = 0;

    // The declaring class, set when the class completes; null for a method
    // of an interface. access is one of accessPublic .. accessInternal.
    TypeClass* owner = nullptr;
    const uint32_t access;
    const bool isOverride;
    const bool isFinal;
    const bool isAbstract;
};

} // namespace KwKesto
