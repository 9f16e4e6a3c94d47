// STRUCT ... END_STRUCT: named members in declaration order, laid out one
// after another without gaps. A member's offset and the structure's size
// are summed when the member is added (its type is complete by then), so
// no query walks the member types again: nested structures cost one step
// per member however often they repeat each other.
#pragma once

#include <vector>

#include "model/TypeScif.h"

namespace KwKesto {

class TypeStruct final : public TypeScif {
public:
    struct Member {
        std::string name;
        Type* type;
        // The sizes of the members before it, saturated.
        uint64_t offset;
    };

    TypeStruct() : TypeScif(kindStruct, kindBit(kindStruct)) {}

    // Refuses a name that is already a member.
    void addMember(const std::string& name, Type* type);

    TypeStruct* asStruct() override { return this; }
    bool isStruct() const override { return true; }
    Type* clone() const override;
    // The members' sizes summed, saturated at the largest u64.
    uint64_t size() const override { return size_; }
    // "Struct (a:int; b:lreal)".
    std::string name() const override { return TypeName::of(*this); }
    void nameAppend(TypeName& out) const override;
    // Each member's initial or default value, in member order.
    Code defaultValue() const override { return typeValue(*this); }
    void valueParts(std::vector<const Type*>& parts) const override;
    Code valueFromParts(const TypeValues& values, const MemberInits* init) const override;

    std::string keyword() const override { return "STRUCT"; }
    bool hasMember(const std::string& name) const override { return memberIndex(name) >= 0; }
    int32_t memberCount() const override { return static_cast<int32_t>(members_.size()); }
    std::string memberName(int32_t i) const override { return members_[static_cast<size_t>(i)].name; }
    Type* memberType(int32_t i) const override { return members_[static_cast<size_t>(i)].type; }
    // 0 below the first member, the size beyond the last.
    uint64_t memberOffset(int32_t i) const override;
    // The first member of the name, -1 for none.
    int32_t memberIndex(const std::string& name) const override;
    Type* memberTypeOrFail(const std::string& name) const override;
    // 0 for a name that is no member.
    uint64_t memberOffsetByName(const std::string& name) const override;
    // A value larger than the stack is never spelled out: see
    // genValueBeyondStack.
    Code initCode(const MemberInits& init) const override { return typeValue(*this, &init); }

    const std::vector<Member>& members() const { return members_; }

private:
    std::vector<Member> members_;
    uint64_t size_ = 0;
};

} // namespace KwKesto
