// CLASS ... END_CLASS: base class, implemented interfaces, attributes and
// methods. A value is the object: its table's address, then per class of
// the chain from the root its attributes and interface fields.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "model/TypeInterface.h"

namespace KwKesto {

class MemoryObject;
class TypeClass;
template <class T> class Scope;

// What completion builds; the class owns it, and a clone shares it.
struct ClassLayout {
    ClassLayout();
    ~ClassLayout();

    Memory* attributeMemory = nullptr;
    std::vector<ClassMethod*> methods;
    // The own methods that neither override nor implement an interface of
    // the own list: each has an entry of its own in the table.
    std::vector<ClassMethod*> newMethods;
    MethodMap ownMethods;
    MethodMap allMethods;
    InterfaceSet allInterfaces;
    // Word offsets: of each method's entry and of each interface's table
    // from the start of the table; of each interface field in an object.
    MethodOffsets methodOffsets;
    InterfaceOffsets interfaceTableOffsets;
    InterfaceOffsets interfaceFieldOffsets;
    // The interfaces whose field lies in the class's own part of an object,
    // in the order of the fields.
    std::vector<TypeInterface*> ownFields;
    // Table offset of each interface's successor in the chain of interface
    // tables, 0 for the last.
    InterfaceOffsets nextTable;
    TypeStruct* vmtRecord = nullptr;
    TypeStruct* tableRecord = nullptr;
    TypeStruct* attributeRecord = nullptr;
    TypeStruct* interfaceFieldRecord = nullptr;
    TypeStruct* coreRecord = nullptr;
    TypeStruct* instanceRecord = nullptr;
    std::unique_ptr<Variable> tableVariable;
    std::unique_ptr<MemoryObject> memberMemory;
    std::unique_ptr<Scope<Variable>> memberScope;
    std::map<std::string, uint32_t> memberIndexMap;
    std::vector<Variable*> memberVariables;
    std::vector<uint64_t> memberOffsets;
    std::vector<const TypeClass*> memberOwners;
    // The records and copies of types made on the way, and the variables of
    // the member scope.
    std::vector<std::unique_ptr<Type>> types;
    std::vector<std::unique_ptr<Variable>> variables;
};

class TypeClass final : public TypeScif {
public:
    // The name in lower case; usable after complete.
    TypeClass(const std::string& name, TypeClass* base, const std::vector<TypeInterface*>& interfaces, bool isFinal,
              bool isAbstract);
    ~TypeClass() override;

    // The attributes are the variables of attributeMemory; the method table
    // is placed in tableMemory. Sets each method's owner, checks, inherits
    // and lays out; the first broken rule ends it with its message.
    void complete(Memory* attributeMemory, const std::vector<ClassMethod*>& methods, Memory* tableMemory);

    TypeClass* asClass() override { return this; }
    bool isClass() const override { return true; }
    // A copy that is the same class (equal to it, with its layout, table and
    // methods) and can carry an initial value of its own.
    Type* clone() const override;
    uint64_t size() const override;
    // "Class c (x:int; y:lreal)": the own attributes only.
    std::string name() const override { return TypeName::of(*this); }
    void nameAppend(TypeName& out) const override;
    // The table address, then per class of the chain from the root its
    // attributes' initial values and its interface fields, each addressing
    // this class's table for its interface.
    Code defaultValue() const override { return typeValue(*this); }
    void valueParts(std::vector<const Type*>& parts) const override;
    Code valueFromParts(const TypeValues& values, const MemberInits* init) const override;

    std::string keyword() const override { return name_; }
    bool hasMember(const std::string& name) const override { return layout_->memberIndexMap.count(name) != 0; }
    int32_t memberCount() const override { return static_cast<int32_t>(layout_->memberVariables.size()); }
    std::string memberName(int32_t i) const override;
    Type* memberType(int32_t i) const override;
    uint64_t memberOffset(int32_t i) const override { return layout_->memberOffsets[static_cast<size_t>(i)]; }
    // The next three refuse a name that is no member.
    int32_t memberIndex(const std::string& name) const override;
    Type* memberTypeOrFail(const std::string& name) const override;
    uint64_t memberOffsetByName(const std::string& name) const override;
    void checkAccess(const std::string& name, Type* context) const override;
    MethodUser* methodOrFail(const std::string& name) const override;
    MethodUser* findMethod(const std::string& name) const override;
    // With the object's address on top: the call, through the object's
    // table or (direct) to the method found by name; the result replaces
    // the address.
    Code compileMethodCall(const std::string& name, AParamList& call, const SourceRange& range,
                           bool direct) override;
    // The default value with the given attributes' codes, inherited
    // attributes included.
    Code initCode(const MemberInits& init) const override { return typeValue(*this, &init); }

    bool derivesFrom(const TypeScif* target) const override;
    // Through the class's own IMPLEMENTS list only.
    bool implements(const TypeScif* i) const override;
    // A clone answers its original.
    const TypeScif* identity() const override { return origin_; }

    // The offset of the field for the interface in an object; refused with
    // "Class '%s' does not implement interface '%s'".
    uint64_t checkImplements(TypeInterface* i) const;
    // The address of the method table.
    Code vmtAddressCode(const SourceRange& range) const;
    // With a value of this class on top, made from an object of a derived
    // class: points its interface fields at this class's tables.
    Code interfaceFieldsCode(const SourceRange& range) const;

    ClassMethod* classMethod(const std::string& name) const;
    TypeClass* base() const { return base_; }
    bool isFinal() const { return isFinal_; }
    bool isAbstract() const { return isAbstract_; }
    const std::vector<TypeInterface*>& interfaces() const { return interfaces_; }
    const ClassLayout& layout() const { return *layout_; }
    const TypeClass* memberOwner(int32_t i) const { return layout_->memberOwners[static_cast<size_t>(i)]; }

private:
    void checkMethods(bool& hasAbstract) const;
    void checkInterfaces() const;
    void layOut(Memory* tableMemory);
    TypeStruct* record();
    Code tableCode() const;
    Code interfaceTableCode(TypeInterface* i) const;
    Code fieldValue(TypeInterface* i, const SourceRange& range) const;

    std::string name_;
    TypeClass* base_;
    std::vector<TypeInterface*> interfaces_;
    bool isFinal_;
    bool isAbstract_;
    const TypeClass* origin_;
    std::shared_ptr<ClassLayout> layout_;
};

// The access rule of members, which methods share: from the declaring
// class anything; from a class derived from it public and protected
// members; from anywhere else (context null included) public ones.
void checkMemberAccess(uint32_t access, const std::string& member, const TypeClass& owner, Type* context);

} // namespace KwKesto
