// The member interface that structures, classes and interfaces share: data
// members with word offsets, access checks, methods, compiled method calls
// and member-wise initialisation. The defaults are those of a type without
// members or methods.
#pragma once

#include <map>
#include <string>

#include "model/Type.h"

namespace KwKesto {

class AParamList;
class MethodUser;

class TypeScif : public Type {
public:
    TypeScif* asScif() override { return this; }
    bool isScif() const override { return true; }

    // "STRUCT", or the class's or interface's name.
    virtual std::string keyword() const = 0;
    virtual bool hasMember(const std::string&) const { return false; }
    virtual int32_t memberCount() const { return 0; }
    virtual std::string memberName(int32_t) const { return std::string(); }
    virtual Type* memberType(int32_t) const { return nullptr; }
    virtual uint64_t memberOffset(int32_t) const { return 0; }
    virtual int32_t memberIndex(const std::string&) const { return 0; }
    virtual Type* memberTypeOrFail(const std::string&) const { return nullptr; }
    virtual uint64_t memberOffsetByName(const std::string&) const { return 0; }
    // Refuses an access to the member from the class context (null outside
    // any class) that the member's access class does not allow.
    virtual void checkAccess(const std::string&, Type*) const {}
    // findMethod, refusing a method that is not declared.
    virtual MethodUser* methodOrFail(const std::string& name) const;
    virtual MethodUser* findMethod(const std::string&) const { return nullptr; }
    virtual Code compileMethodCall(const std::string&, AParamList&, const SourceRange&, bool) { return Code(); }
    // The value with the given members' codes in place of their initial values.
    virtual Code initCode(const MemberInits&) const { return Code(); }

    // The relations the common-type rules ask of classes and interfaces:
    // a class derives from itself and its base classes, implements the
    // interfaces of its own list and what they extend; an interface extends
    // itself and what its list extends. False for every other type.
    virtual bool derivesFrom(const TypeScif*) const { return false; }
    virtual bool implements(const TypeScif*) const { return false; }
    virtual bool extends(const TypeScif*) const { return false; }
    // What equality of classes and interfaces compares: the type itself,
    // for a class's copy the class it was made from.
    virtual const TypeScif* identity() const { return this; }

protected:
    using Type::Type;
};

} // namespace KwKesto
