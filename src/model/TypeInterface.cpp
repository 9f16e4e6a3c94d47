// Interface types: the collection of methods along the EXTENDS lists, the
// table record with its offsets, and the identity variable.
#include "model/TypeInterface.h"

#include "base/ExceptionKesto.h"
#include "model/ClassMethod.h"
#include "model/Memory.h"
#include "model/Messages.h"
#include "model/TypeStruct.h"
#include "model/TypeSystem.h"
#include "model/Variable.h"

namespace KwKesto {

TypeInterface::TypeInterface(const std::string& name, const std::vector<TypeInterface*>& extended)
    : TypeScif(kindInterface, kindBit(kindInterface)), name_(name), extended_(extended) {}

// Defined here, where TypeStruct and Variable are complete types, as the unique_ptr members need
// in order to delete them.
TypeInterface::~TypeInterface() = default;

// The interface owns the record. The plain pointer stays valid as the vector grows, because only
// the owning pointers move.
TypeStruct* TypeInterface::record() {
    records_.push_back(std::make_unique<TypeStruct>());
    return records_.back().get();
}

// The extended interfaces must be complete already, since their methods, table records and offsets
// are read here. It is meant to run once per object: the lists are appended to, not cleared.
void TypeInterface::complete(const std::vector<ClassMethod*>& methods, Memory* memory) {
    methods_ = methods;
    memory_ = memory;
    for (ClassMethod* m : methods_) {
        bool inherited = false;
        for (const TypeInterface* e : extended_)
            inherited = inherited || e->hasMethod(m->methodName());
        // Of two own methods with one name the map keeps the later, but this list keeps both, so
        // the duplicate still reaches addMember of the method record.
        if (!inherited)
            newMethods_.push_back(m);
        ownMethods_[m->methodName()] = m;
    }
    allMethods_ = ownMethods_;
    for (const TypeInterface* e : extended_) {
        for (const auto& [name, m] : e->allMethods_)
            semanticAssert(!ownMethods_.count(name), msgInterfaceRedeclaration, name.c_str(), name_.c_str());
        // insert leaves existing entries alone, so a method that several extended interfaces
        // provide comes from the first of them in the list.
        allMethods_.insert(e->allMethods_.begin(), e->allMethods_.end());
    }

    TypeStruct* methodRecord = record();
    for (const ClassMethod* m : newMethods_)
        methodRecord->addMember(m->methodName(), addrType);
    // Each extended interface's whole table record is embedded, so its part of the table keeps the
    // layout that interface has on its own, and its offsets only need shifting.
    TypeStruct* nested = record();
    for (TypeInterface* e : extended_)
        nested->addMember(e->keyword(), e->tableRecord_);
    tableRecord_ = record();
    tableRecord_->addMember("vmt", addrType);
    tableRecord_->addMember("inext", addrType);
    tableRecord_->addMember("offset", addrType);
    tableRecord_->addMember("method", methodRecord);
    tableRecord_->addMember("interface", nested);
    identityRecord_ = record();
    identityRecord_->addMember("vmt", addrType);
    tableVariable_ = std::make_unique<Variable>(memory_, "_VMT_" + name_, identityRecord_, 0, accessNone);

    // Offsets count from the start of the table, past the three leading addresses. With one-word
    // addresses and one own method a, a lies at 3 and the nested tables start at 4; the sole
    // method b of an extended interface, at 3 in its own table, then lies at 4 + 3 = 7.
    const uint64_t methodsAt = tableRecord_->memberOffsetByName("method");
    for (int32_t k = 0; k < methodRecord->memberCount(); ++k)
        methodOffsets_[methodRecord->memberName(k)] = methodsAt + methodRecord->memberOffset(k);
    const uint64_t nestedAt = tableRecord_->memberOffsetByName("interface");
    interfaceTableOffsets_[this] = 0;
    for (size_t k = 0; k < extended_.size(); ++k) {
        const TypeInterface* e = extended_[k];
        const uint64_t at = nestedAt + nested->memberOffset(static_cast<int32_t>(k));
        // emplace keeps the first offset of a name, matching the choice of method in allMethods_.
        // The table offsets below are assigned instead, so an interface reached by several paths
        // is recorded at its last place.
        for (const auto& [name, offset] : e->methodOffsets_)
            methodOffsets_.emplace(name, at + offset);
        for (const auto& [interface, offset] : e->interfaceTableOffsets_)
            interfaceTableOffsets_[interface] = at + offset;
    }
    // The set includes the interface itself, so extends also holds for the interface as its own
    // target.
    interfaceSet_.insert(this);
    for (const TypeInterface* e : extended_)
        interfaceSet_.insert(e->interfaceSet_.begin(), e->interfaceSet_.end());
}

// The copy shares the method objects and the extended interfaces, but completing it places another
// identity variable in the same memory. The original must be complete, as its memory is null
// before that.
Type* TypeInterface::clone() const {
    auto* copy = new TypeInterface(name_, extended_);
    copy->complete(methods_, memory_);
    return copy;
}

uint64_t TypeInterface::size() const { return addrType->size(); }

std::string TypeInterface::name() const { return "Interface " + name_ + " ()"; }

Code TypeInterface::defaultValue() const { return addrType->initialOrDefaultValue(); }

ClassMethod* methodIn(const MethodMap& methods, const std::string& name) {
    auto it = methods.find(name);
    return it == methods.end() ? nullptr : it->second;
}

MethodUser* methodUserOrFail(const MethodMap& methods, const std::string& type, const std::string& name) {
    ClassMethod* m = methodIn(methods, name);
    // The call on m below relies on the assertion not returning when the name is absent.
    semanticAssert(m != nullptr, msgClassMethodUndeclared, type.c_str(), name.c_str());
    return m->user();
}

ClassMethod* TypeInterface::classMethod(const std::string& name) const { return methodIn(allMethods_, name); }

// Inherited methods are found too, as the look-up goes through allMethods_; an unknown name gives
// null here, while methodOrFail refuses it.
MethodUser* TypeInterface::findMethod(const std::string& name) const {
    ClassMethod* m = classMethod(name);
    return m ? m->user() : nullptr;
}

MethodUser* TypeInterface::methodOrFail(const std::string& name) const {
    return methodUserOrFail(allMethods_, name_, name);
}

// The set holds every interface reached through the lists: one look-up,
// where walking the lists would follow each path of a lattice of
// interfaces that extend the same ones.
bool TypeInterface::extends(const TypeScif* target) const {
    return target->isInterface() && interfaceSet_.count(static_cast<const TypeInterface*>(target)) != 0;
}

Code TypeInterface::vmtAddressCode(const SourceRange& range) const {
    Code address = tableVariable_->addressCode();
    // addressCode takes no source range, so the place of use is set on the code afterwards.
    address.setLocation(range);
    return address;
}

} // namespace KwKesto
