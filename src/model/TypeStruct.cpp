// Structure types: members, layout, names and member-wise values.
#include "model/TypeStruct.h"

#include "base/ExceptionKesto.h"
#include "model/Emit.h"
#include "model/Messages.h"

namespace KwKesto {

// The offset is the size before the new member is added, so the order of calls fixes the layout:
// members of 1, 256 and 1 words get offsets 0, 1 and 257, and the size becomes 258.
void TypeStruct::addMember(const std::string& name, Type* type) {
    semanticAssert(!hasMember(name), msgMemberTwice, name.c_str());
    members_.push_back({name, type, size_});
    size_ = wordsAdd(size_, type->size());
}

// Copies the member list but not the member types: both structures point to the same Type objects.
Type* TypeStruct::clone() const {
    auto* copy = new TypeStruct;
    copy->members_ = members_;
    copy->size_ = size_;
    return copy;
}

void TypeStruct::nameAppend(TypeName& out) const {
    out << "Struct (";
    // Stops as soon as the output is full, which also bounds the work for deeply nested
    // structures.
    for (size_t i = 0; i < members_.size() && !out.full(); ++i)
        out << (i ? "; " : "") << members_[i].name << ":" << *members_[i].type;
    out << ")";
}

uint64_t TypeStruct::memberOffset(int32_t i) const {
    if (i < 1)
        return 0;
    return i < memberCount() ? members_[static_cast<size_t>(i)].offset : size_;
}

int32_t TypeStruct::memberIndex(const std::string& name) const {
    for (size_t i = 0; i < members_.size(); ++i)
        if (members_[i].name == name)
            return static_cast<int32_t>(i);
    return -1;
}

Type* TypeStruct::memberTypeOrFail(const std::string& name) const {
    int32_t i = memberIndex(name);
    semanticAssert(i >= 0, msgMemberUndeclared, name.c_str());
    return memberType(i);
}

// An unknown name gives index -1, which memberOffset turns into 0, the same result as for the
// first member. Callers that must tell them apart use hasMember or memberTypeOrFail.
uint64_t TypeStruct::memberOffsetByName(const std::string& name) const { return memberOffset(memberIndex(name)); }

// Must stay in step with valueFromParts: above stackWords that method returns before it asks for
// any member's value, so no parts are listed.
void TypeStruct::valueParts(std::vector<const Type*>& parts) const {
    if (size_ <= stackWords)
        for (const Member& m : members_)
            parts.push_back(m.type);
}

Code TypeStruct::valueFromParts(const TypeValues& values, const MemberInits* init) const {
    if (size_ > stackWords)
        return genValueBeyondStack(size_);
    Code value;
    for (const Member& m : members_) {
        // Without init the iterator is only a placeholder; the test of init below comes first, so
        // it is never compared or read.
        auto it = init ? init->find(m.name) : MemberInits::const_iterator();
        value = joinCode(value, init && it != init->end() ? it->second : values.of(m.type));
    }
    return value;
}

} // namespace KwKesto
