// Class types: construction, the checks of completion (inheritance,
// overriding, abstract methods, interface conformance), member and method
// lookup, and the access rule.
#include "model/TypeClass.h"

#include "base/ExceptionKesto.h"
#include "model/ClassMethod.h"
#include "model/Memory.h"
#include "model/Messages.h"
#include "model/TypeFunction.h"
#include "model/TypeRelations.h"
#include "model/Variable.h"

namespace KwKesto {

namespace {

bool sameSignature(const ClassMethod& a, const ClassMethod& b) { return typeEquals(a.signature(), b.signature()); }

} // namespace

// Code of the owning class may use any member, code of a type convertible to the owner only public
// and protected ones, and all other code only public ones. A null context stands for code outside
// any class and falls in the last group.
void checkMemberAccess(uint32_t access, const std::string& member, const TypeClass& owner, Type* context) {
    if (context && context->isClass() && context->asClass()->identity() == owner.identity())
        return;
    // The cast only fits the parameter type of the conversion test.
    const bool derived = context && isImplicitlyConvertible(context, const_cast<TypeClass*>(&owner));
    if (derived)
        semanticAssert(access == accessPublic || access == accessProtected, msgAccessProtected, accessText(access),
                       member.c_str(), owner.keyword().c_str());
    else
        semanticAssert(access == accessPublic, msgAccessPublic, accessText(access), member.c_str(),
                       owner.keyword().c_str());
}

TypeClass::TypeClass(const std::string& name, TypeClass* base, const std::vector<TypeInterface*>& interfaces,
                     bool isFinal, bool isAbstract)
    : TypeScif(kindClass, kindBit(kindClass) | kindBit(kindInterface)), name_(name), base_(base),
      interfaces_(interfaces), isFinal_(isFinal), isAbstract_(isAbstract), origin_(this),
      layout_(std::make_shared<ClassLayout>()) {}

TypeClass::~TypeClass() = default;

// The base must be completed first, because its finished method map is read here. A failed check
// throws and leaves the layout partly filled.
void TypeClass::complete(Memory* attributeMemory, const std::vector<ClassMethod*>& methods, Memory* tableMemory) {
    ClassLayout& l = *layout_;
    l.attributeMemory = attributeMemory;
    l.methods = methods;
    for (ClassMethod* m : l.methods) {
        m->owner = this;
        const std::string& name = m->methodName();
        // A method counts as new only if neither the base, with all it inherits, nor a listed
        // interface already has the name.
        bool inherited = base_ && base_->classMethod(name);
        for (const TypeInterface* i : interfaces_)
            inherited = inherited || i->hasMethod(name);
        if (!inherited)
            l.newMethods.push_back(m);
        // The map keeps the first method of a name, so a failed emplace means the class declares
        // it twice.
        semanticAssert(l.ownMethods.emplace(name, m).second, msgMethodTwice, name.c_str(), name_.c_str());
    }
    l.allMethods = l.ownMethods;
    if (base_) {
        const MethodMap& inherited = base_->layout_->allMethods;
        // Inserting skips names already present, so own methods win over inherited ones: own A
        // with inherited A and B gives the own A and the base's B.
        l.allMethods.insert(inherited.begin(), inherited.end());
        semanticAssert(!base_->isFinal_, msgClassFinalBase, base_->name_.c_str(), name_.c_str());
    }
    bool hasAbstract = false;
    // The flag is raised by an own abstract method or by an inherited one still undefined; a class
    // marked abstract needs at least one of these.
    checkMethods(hasAbstract);
    semanticAssert(!isAbstract_ || hasAbstract, msgAbstractClassEmpty, name_.c_str());
    checkInterfaces();
    // The layout comes last, so it is made only for a class that passed every check.
    layOut(tableMemory);
}

// Steps of the overriding rules per own method, then the abstract methods
// inherited and left undefined.
void TypeClass::checkMethods(bool& hasAbstract) const {
    // The order of the checks decides which message a method with several errors gets.
    for (const ClassMethod* m : layout_->methods) {
        const char* name = m->methodName().c_str();
        const char* cls = name_.c_str();
        // The base's map includes what it inherited, so a method of a distant ancestor is found as
        // well.
        const ClassMethod* b = base_ ? base_->classMethod(m->methodName()) : nullptr;
        // These two checks together demand the override mark exactly when the base has a method of
        // that name.
        semanticAssert(!b || m->isOverride, msgOverrideUndeclared, name, cls);
        semanticAssert(b || !m->isOverride, msgOverrideWithoutBase, name, cls);
        if (b) {
            semanticAssert(b->access != accessPrivate, msgOverridePrivate, name, cls);
            semanticAssert(sameSignature(*m, *b), msgOverrideSignature, name, cls);
        }
        semanticAssert(!m->isAbstract || isAbstract_, msgAbstractInConcrete, name, cls);
        // An override can therefore not turn an inherited method abstract again.
        semanticAssert(!(m->isAbstract && m->isOverride), msgAbstractOverride, name, cls);
        if (b) {
            semanticAssert(b->access == m->access, msgOverrideAccess, name, cls);
            semanticAssert(!b->isFinal, msgOverrideFinal, name, cls);
        }
        hasAbstract = hasAbstract || m->isAbstract;
    }
    if (!base_)
        return;
    for (const auto& [name, b] : base_->layout_->allMethods) {
        // An own method of the same name has already passed the override checks above and settles
        // the inherited one.
        if (!b->isAbstract || layout_->ownMethods.count(name))
            continue;
        hasAbstract = true;
        // An abstract class may pass the method on undefined; a concrete one is refused.
        semanticAssert(isAbstract_, msgAbstractUndefined, name.c_str(), b->owner->keyword().c_str(), name_.c_str());
    }
}

void TypeClass::checkInterfaces() const {
    for (const TypeInterface* i : interfaces_)
        for (const auto& [name, im] : i->allMethods()) {
            // The lookup covers inherited methods, so a base class can supply the implementation.
            // This is why the method maps must be merged before this check.
            const ClassMethod* impl = classMethod(name);
            semanticAssert(impl != nullptr, msgInterfaceMethodMissing, name.c_str(), i->keyword().c_str(),
                           name_.c_str());
            semanticAssert(impl->access == accessPublic || impl->access == accessInternal, msgInterfaceMethodAccess,
                           name.c_str(), i->keyword().c_str(), name_.c_str());
            semanticAssert(sameSignature(*im, *impl), msgInterfaceSignature, impl->methodName().c_str(),
                           name_.c_str(), i->keyword().c_str());
        }
}

void TypeClass::nameAppend(TypeName& out) const {
    out << "Class " << name_ << " (";
    // Before completion there is no attribute memory, and the name has empty parentheses.
    if (layout_->attributeMemory) {
        const auto& attributes = layout_->attributeMemory->variables();
        // The loop also stops once the name is full, so a long attribute list costs no further
        // work.
        for (size_t i = 0; i < attributes.size() && !out.full(); ++i)
            out << (i ? "; " : "") << attributes[i]->name() << ":" << *attributes[i]->type();
    }
    out << ")";
}

std::string TypeClass::memberName(int32_t i) const {
    // The index is not checked here; it must be one that memberIndex returned or otherwise be
    // within the member list.
    return layout_->memberVariables[static_cast<size_t>(i)]->name();
}

Type* TypeClass::memberType(int32_t i) const { return layout_->memberVariables[static_cast<size_t>(i)]->type(); }

int32_t TypeClass::memberIndex(const std::string& name) const {
    auto it = layout_->memberIndexMap.find(name);
    // An unknown name throws, so the lookups by name built on this never see an invalid index.
    semanticAssert(it != layout_->memberIndexMap.end(), msgClassMember, name.c_str(), name_.c_str());
    return static_cast<int32_t>(it->second);
}

Type* TypeClass::memberTypeOrFail(const std::string& name) const { return memberType(memberIndex(name)); }

uint64_t TypeClass::memberOffsetByName(const std::string& name) const { return memberOffset(memberIndex(name)); }

void TypeClass::checkAccess(const std::string& name, Type* context) const {
    const int32_t i = memberIndex(name);
    // The rule is applied against the member's owner as memberOwner gives it, not against this
    // class.
    checkMemberAccess(layout_->memberVariables[static_cast<size_t>(i)]->access(), name, *memberOwner(i), context);
}

ClassMethod* TypeClass::classMethod(const std::string& name) const { return methodIn(layout_->allMethods, name); }

MethodUser* TypeClass::findMethod(const std::string& name) const {
    // An unknown name gives null here, while methodOrFail searches the same map and is the variant
    // that refuses.
    ClassMethod* m = classMethod(name);
    return m ? m->user() : nullptr;
}

MethodUser* TypeClass::methodOrFail(const std::string& name) const {
    return methodUserOrFail(layout_->allMethods, name_, name);
}

bool TypeClass::derivesFrom(const TypeScif* target) const {
    // The walk starts at the class itself, so a class derives from itself. Types are compared by
    // identity() and not by address.
    for (const TypeClass* c = this; c; c = c->base_)
        if (c->identity() == target->identity())
            return true;
    return false;
}

bool TypeClass::implements(const TypeScif* i) const {
    // Only the interfaces listed on this class are asked, each through its own extends; the base
    // chain is not walked.
    for (const TypeInterface* own : interfaces_)
        if (own->extends(i))
            return true;
    return false;
}

uint64_t TypeClass::checkImplements(TypeInterface* i) const {
    // The answer comes from the offsets in the layout, so it is available only after completion;
    // an interface without an entry is refused.
    auto it = layout_->interfaceFieldOffsets.find(i);
    semanticAssert(it != layout_->interfaceFieldOffsets.end(), msgNotImplemented, name_.c_str(), i->keyword().c_str());
    return it->second;
}

} // namespace KwKesto
