// INTERFACE ... END_INTERFACE: method declarations that may extend other
// interfaces. A value is the address of the field in an object that holds
// the object's table for the interface; 0 is the null reference.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "model/TypeScif.h"

namespace KwKesto {

class ClassMethod;
class Memory;
class TypeStruct;
class Variable;

using InterfaceSet = std::set<TypeInterface*, TypeCreationOrder>;
using InterfaceOffsets = std::map<TypeInterface*, uint64_t, TypeCreationOrder>;
using MethodMap = std::map<std::string, ClassMethod*>;
using MethodOffsets = std::map<std::string, uint64_t>;

// The method of the name in the map, or null; and its MethodUser, refused
// with "Class '%s' does not declare method '%s'." (type, method) when absent.
ClassMethod* methodIn(const MethodMap& methods, const std::string& name);
MethodUser* methodUserOrFail(const MethodMap& methods, const std::string& type, const std::string& name);

class TypeInterface final : public TypeScif {
public:
    // The name as written; usable after complete.
    TypeInterface(const std::string& name, const std::vector<TypeInterface*>& extended);
    ~TypeInterface() override;

    // Collects and lays out the methods and places the identity variable
    // in the memory. Refuses an own method that an extended interface
    // declares and two own methods of one name.
    void complete(const std::vector<ClassMethod*>& methods, Memory* memory);

    TypeInterface* asInterface() override { return this; }
    bool isInterface() const override { return true; }
    // Completed anew: a different interface with an identity of its own.
    Type* clone() const override;
    uint64_t size() const override;
    // "Interface I ()".
    std::string name() const override;
    // The null reference.
    Code defaultValue() const override;
    std::string keyword() const override { return name_; }
    // "Class '%s' does not declare method '%s'." for a name it lacks.
    MethodUser* methodOrFail(const std::string& name) const override;
    MethodUser* findMethod(const std::string& name) const override;
    // With the address of an interface reference on top: the call through
    // the table of the referenced object's field; the result replaces the
    // address. The direct flag is ignored.
    Code compileMethodCall(const std::string& name, AParamList& call, const SourceRange& range, bool) override;
    // This interface, or one its list extends, directly or not.
    bool extends(const TypeScif* target) const override;

    ClassMethod* classMethod(const std::string& name) const;
    // Whether the interface or one it extends declares the method.
    bool hasMethod(const std::string& name) const { return allMethods_.count(name) != 0; }
    // The address of the identity variable.
    Code vmtAddressCode(const SourceRange& range) const;
    // With an interface reference on top: the address of its object.
    Code objectAddressCode() const;

    const std::vector<TypeInterface*>& extendedInterfaces() const { return extended_; }
    const InterfaceSet& interfaceSet() const { return interfaceSet_; }
    const std::vector<ClassMethod*>& methods() const { return methods_; }
    const std::vector<ClassMethod*>& newMethods() const { return newMethods_; }
    const MethodMap& allMethods() const { return allMethods_; }
    // Word offsets in the table record: of each method's entry, and of the
    // table of each interface of the set (this one at 0).
    const MethodOffsets& methodOffsets() const { return methodOffsets_; }
    const InterfaceOffsets& interfaceTableOffsets() const { return interfaceTableOffsets_; }
    TypeStruct* tableRecord() const { return tableRecord_; }
    // The type of the identity variable: one member "vmt" of "<addr>".
    TypeStruct* identityRecord() const { return identityRecord_; }
    Variable* tableVariable() const { return tableVariable_.get(); }

private:
    TypeStruct* record();

    std::string name_;
    std::vector<TypeInterface*> extended_;
    InterfaceSet interfaceSet_;
    Memory* memory_ = nullptr;
    std::vector<ClassMethod*> methods_;
    std::vector<ClassMethod*> newMethods_;
    MethodMap ownMethods_;
    MethodMap allMethods_;
    MethodOffsets methodOffsets_;
    InterfaceOffsets interfaceTableOffsets_;
    TypeStruct* tableRecord_ = nullptr;
    TypeStruct* identityRecord_ = nullptr;
    std::vector<std::unique_ptr<TypeStruct>> records_;
    std::unique_ptr<Variable> tableVariable_;
};

} // namespace KwKesto
