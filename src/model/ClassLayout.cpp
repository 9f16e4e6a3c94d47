// The layout of a completed class: object, method table with the tables of
// its interfaces, the offsets compiled code needs, the table's contents and
// the object's default value, all read from structure records.
#include <algorithm>

#include "base/ExceptionKesto.h"
#include "model/ClassMethod.h"
#include "model/Emit.h"
#include "model/Memory.h"
#include "model/Messages.h"
#include "model/Scope.h"
#include "model/TypeClass.h"
#include "model/TypeFunction.h"
#include "model/TypePointer.h"
#include "model/TypeRelations.h"
#include "model/TypeStruct.h"
#include "model/TypeSystem.h"
#include "model/Variable.h"
#include "vm/cmd/Memory.h"

namespace KwKesto {

namespace {

const SourceRange noRange;

Code addressConstant(uint64_t value, const SourceRange& range) {
    Code out;
    return genConstInteger(out, static_cast<int64_t>(value), *addrType, range);
}

// The constant refers to the label itself, not to a number, so the entry gets its address only
// when the code is linked.
Code entryOf(const ClassMethod& method) {
    Code out;
    return genItem(out, new CmdConstLabel(method.entryLabel()), noRange);
}

// The classes from the root of the chain down to the class.
std::vector<const TypeClass*> chainOf(const TypeClass* c) {
    std::vector<const TypeClass*> chain;
    for (; c; c = c->base())
        chain.push_back(c);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

} // namespace

ClassLayout::ClassLayout() = default;
ClassLayout::~ClassLayout() = default;

// The layout owns each record made here, so the records can point at one another for as long as
// the layout lives.
TypeStruct* TypeClass::record() {
    auto* made = new TypeStruct;
    layout_->types.emplace_back(made);
    return made;
}

// The base must be laid out before, since its records, offsets and table address are read here.
// Within the method the order matters too: offsets come from finished records, and the table's
// code comes after all offsets it writes.
void TypeClass::layOut(Memory* tableMemory) {
    ClassLayout& l = *layout_;
    const ClassLayout* b = base_ ? base_->layout_.get() : nullptr;

    // Only methods that open a new slot are listed. An override has no slot of its own here;
    // tableCode puts it into the inherited one.
    TypeStruct* methodRecord = record();
    for (const ClassMethod* m : l.newMethods)
        methodRecord->addMember(m->methodName(), addrType);
    TypeStruct* tables = record();
    for (TypeInterface* i : interfaces_)
        tables->addMember(i->keyword(), i->tableRecord());
    l.vmtRecord = record();
    // The base's part goes first, so an inherited slot keeps the offset it has in the base's own
    // table. Code compiled against the base can then call through a derived table, and the base's
    // offsets can be copied below.
    if (b)
        l.vmtRecord->addMember("base", b->vmtRecord);
    l.vmtRecord->addMember("method", methodRecord);
    l.vmtRecord->addMember("interface", tables);
    // A clone is used because this member gets its own initial value further down, which must not
    // end up on the shared addrType.
    Type* inextType = addrType->clone();
    l.types.emplace_back(inextType);
    Type* baseTable = voidType->pointerType();
    if (b) {
        baseTable = cloneTypeWithInitialValue(b->tableRecord->pointerType(), base_->vmtAddressCode(noRange));
        l.types.emplace_back(baseTable);
    }
    l.tableRecord = record();
    l.tableRecord->addMember("basevmt", baseTable);
    l.tableRecord->addMember("inext", inextType);
    l.tableRecord->addMember("img", l.vmtRecord);

    const uint64_t img = l.tableRecord->memberOffsetByName("img");
    if (b)
        l.methodOffsets = b->methodOffsets;
    const uint64_t methodsAt = img + l.vmtRecord->memberOffsetByName("method");
    for (int32_t k = 0; k < methodRecord->memberCount(); ++k)
        l.methodOffsets[methodRecord->memberName(k)] = methodsAt + methodRecord->memberOffset(k);
    const uint64_t tablesAt = img + l.vmtRecord->memberOffsetByName("interface");
    for (size_t k = 0; k < interfaces_.size(); ++k) {
        const uint64_t at = tablesAt + tables->memberOffset(static_cast<int32_t>(k));
        // emplace leaves an existing name alone: a method with a slot in the class part keeps that
        // offset, and the interface only adds names not yet known.
        for (const auto& [name, offset] : interfaces_[k]->methodOffsets())
            l.methodOffsets.emplace(name, at + offset);
    }
    if (b)
        l.interfaceTableOffsets = b->interfaceTableOffsets;
    for (size_t k = 0; k < interfaces_.size(); ++k) {
        const uint64_t at = tablesAt + tables->memberOffset(static_cast<int32_t>(k));
        // Here assignment replaces an inherited entry, so an interface listed again by this class
        // is reached through the newer table.
        for (const auto& [interface, offset] : interfaces_[k]->interfaceTableOffsets())
            l.interfaceTableOffsets[interface] = at + offset;
    }
    l.tableVariable = std::make_unique<Variable>(tableMemory, "_VMT_" + name_, l.tableRecord, 0, accessNone);

    if (b)
        l.allInterfaces = b->allInterfaces;
    for (const TypeInterface* i : interfaces_)
        l.allInterfaces.insert(i->interfaceSet().begin(), i->interfaceSet().end());

    l.attributeRecord = record();
    for (const Variable* v : l.attributeMemory->variables()) {
        const char* attribute = v->name().c_str();
        semanticAssert(!l.attributeRecord->hasMember(v->name()), msgAttributeTwice, attribute, name_.c_str());
        semanticAssert(!(base_ && base_->hasMember(v->name())), msgAttributeInherited, attribute, name_.c_str());
        l.attributeRecord->addMember(v->name(), v->type());
    }
    // An interface the base implements keeps its one field in the base part.
    l.interfaceFieldRecord = record();
    for (TypeInterface* j : l.allInterfaces)
        if (!(b && b->allInterfaces.count(j))) {
            // ownFields and the record grow together: entry k of the list is member k of the
            // record, which the offset search below relies on.
            l.ownFields.push_back(j);
            l.interfaceFieldRecord->addMember(j->keyword(), addrType);
        }
    l.coreRecord = record();
    l.coreRecord->addMember("base", b ? static_cast<Type*>(b->coreRecord) : voidType);
    l.coreRecord->addMember("attr", l.attributeRecord);
    l.coreRecord->addMember("iface", l.interfaceFieldRecord);
    // The table pointer stands once, in front of the nested cores. That is why the base
    // contributes its core and not its whole instance, and why inherited member offsets stay
    // valid.
    l.instanceRecord = record();
    l.instanceRecord->addMember("vmt", l.tableRecord->pointerType());
    l.instanceRecord->addMember("core", l.coreRecord);

    const uint64_t core = l.instanceRecord->memberOffsetByName("core");
    if (b) {
        l.memberIndexMap = b->memberIndexMap;
        l.memberVariables = b->memberVariables;
        l.memberOffsets = b->memberOffsets;
        l.memberOwners = b->memberOwners;
    }
    const uint64_t attributesAt = core + l.coreRecord->memberOffsetByName("attr");
    for (Variable* v : l.attributeMemory->variables()) {
        // The index is taken before the push, and the variable, owner and offset lists grow in
        // step. With two inherited attributes the first own one gets index 2 in all three.
        l.memberIndexMap[v->name()] = static_cast<uint32_t>(l.memberVariables.size());
        l.memberVariables.push_back(v);
        l.memberOwners.push_back(this);
        l.memberOffsets.push_back(attributesAt + l.attributeRecord->memberOffsetByName(v->name()));
    }
    const uint64_t fieldsAt = core + l.coreRecord->memberOffsetByName("iface");
    for (TypeInterface* j : l.allInterfaces) {
        auto own = std::find(l.ownFields.begin(), l.ownFields.end(), j);
        // An interface without an own field came from the base's set, so b is not null in the last
        // branch and its map has the entry.
        l.interfaceFieldOffsets[j] =
            own != l.ownFields.end()
                ? fieldsAt + l.interfaceFieldRecord->memberOffset(static_cast<int32_t>(own - l.ownFields.begin()))
                : b->interfaceFieldOffsets.at(j);
    }

    // The chain of interface tables runs in ascending table offsets.
    std::vector<TypeInterface*> chain(l.allInterfaces.begin(), l.allInterfaces.end());
    // Sorting by offset makes the chain independent of the order in which the set yields its
    // interfaces.
    std::stable_sort(chain.begin(), chain.end(), [&](TypeInterface* x, TypeInterface* y) {
        return l.interfaceTableOffsets.at(x) < l.interfaceTableOffsets.at(y);
    });
    // Tables at offsets 5, 9 and 12 get the successors 9, 12 and 0. Zero can mark the end because
    // the table's header words lie before the first interface table.
    for (size_t k = 0; k < chain.size(); ++k)
        l.nextTable[chain[k]] = k + 1 < chain.size() ? l.interfaceTableOffsets.at(chain[k + 1]) : 0;
    inextType->initialValueSet(addressConstant(chain.empty() ? 0 : l.interfaceTableOffsets.at(chain.front()), noRange));
    // This has to wait until nextTable and interfaceFieldOffsets are filled, as tableCode reads
    // both.
    l.vmtRecord->initialValueSet(tableCode());

    l.memberMemory = std::make_unique<MemoryObject>();
    // The parent is a plain pointer into the base's layout, which therefore has to outlive this
    // scope.
    l.memberScope = std::make_unique<Scope<Variable>>(b ? b->memberScope.get() : nullptr);
    for (const Variable* v : l.attributeMemory->variables()) {
        // These are new variables placed at their offset within the object; of the attribute's
        // flags only varConstant is carried over.
        l.variables.push_back(std::make_unique<Variable>(l.memberMemory.get(), memberOffsetByName(v->name()),
                                                         v->name(), v->type(), v->flags() & varConstant,
                                                         accessNone));
        l.memberScope->add(v->name(), l.variables.back().get());
    }
}

// The entries of every class of the chain, root first, each filled with the
// implementation this class's objects run.
Code TypeClass::tableCode() const {
    Code code;
    for (const TypeClass* c : chainOf(this)) {
        // The slots come from class c, but the lookup starts at this class, so an override lands
        // in the slot its base opened. The order, methods and then interfaces for each class, must
        // match vmtRecord.
        for (const ClassMethod* m : c->layout_->newMethods)
            code = joinCode(code, entryOf(*classMethod(m->methodName())));
        for (TypeInterface* i : c->interfaces_)
            code = joinCode(code, interfaceTableCode(i));
    }
    return code;
}

// The table of the interface and, after it, those of the interfaces it
// extends, depth first in list order, all with this class's offsets.
Code TypeClass::interfaceTableCode(TypeInterface* i) const {
    const ClassLayout& l = *layout_;
    Code code;
    std::vector<TypeInterface*> pending{i};
    while (!pending.empty()) {
        TypeInterface* j = pending.back();
        pending.pop_back();
        // Each interface table starts with three words: the address of the interface's own table,
        // the offset of the next table in the chain, and the offset of the object's field for this
        // interface.
        code = joinCode(code, joinCodes({j->vmtAddressCode(noRange), addressConstant(l.nextTable.at(j), noRange),
                                         addressConstant(l.interfaceFieldOffsets.at(j), noRange)}));
        for (const ClassMethod* im : j->newMethods()) {
            // Each interface method needs an implementation by this point, because the result of
            // the lookup is used at once.
            const ClassMethod* impl = classMethod(im->methodName());
            semanticAssert(typeEquals(impl->signature(), im->signature()), msgInterfaceTableSignature,
                           im->methodName().c_str(), im->owner ? im->owner->keyword().c_str() : "<undef>",
                           j->keyword().c_str());
            code = joinCode(code, entryOf(*impl));
        }
        const auto& extended = j->extendedInterfaces();
        // The list is pushed in reverse so that its first interface is popped first: for [A, B]
        // the table of A and all that A extends come before B.
        pending.insert(pending.end(), extended.rbegin(), extended.rend());
    }
    return code;
}

// The field holds the address of the interface's table inside this class's table: the table's
// start plus the offset found in the layout.
Code TypeClass::fieldValue(TypeInterface* i, const SourceRange& range) const {
    Code add;
    genAddAddress(add, range);
    return joinCodes({vmtAddressCode(range), addressConstant(layout_->interfaceTableOffsets.at(i), range), add});
}

void TypeClass::valueParts(std::vector<const Type*>& parts) const {
    // Nothing is listed for an object too large for the stack, as valueFromParts then asks for no
    // part. The order is free, since values are looked up by type.
    if (size() <= stackWords)
        for (const TypeClass* c = this; c; c = c->base())
            for (const Variable* v : c->layout_->attributeMemory->variables())
                parts.push_back(v->type());
}

Code TypeClass::valueFromParts(const TypeValues& values, const MemberInits* init) const {
    if (size() > stackWords)
        return genValueBeyondStack(size());
    // The words are pushed in the order of the instance record: table address, then for each class
    // from the root its attributes and its own interface fields.
    Code value = vmtAddressCode(noRange);
    for (const TypeClass* c : chainOf(this)) {
        for (const Variable* v : c->layout_->attributeMemory->variables()) {
            // init may be null; the empty iterator is then not compared, because the test of init
            // comes first. An attribute missing from init takes the default of its type.
            auto it = init ? init->find(v->name()) : MemberInits::const_iterator();
            value = joinCode(value, init && it != init->end() ? it->second : values.of(v->type()));
        }
        for (TypeInterface* j : c->layout_->ownFields)
            value = joinCode(value, fieldValue(j, noRange));
    }
    return value;
}

Code TypeClass::interfaceFieldsCode(const SourceRange& range) const {
    const int64_t words = wordsOperand(size());
    Code code;
    for (const auto& [j, offset] : layout_->interfaceFieldOffsets) {
        Code store, drop;
        // The object is on top of the stack with the new value above it. For 10 words and a field
        // at offset 4 the target is 4 - 10 - 1 = -7, which is word 4 of the object; the drop then
        // uncovers the object for the next field.
        genItem(store, new CmdCopyTo(-1, static_cast<int64_t>(offset) - words - 1, 1), range);
        genSpAdd(drop, -1, range);
        code = joinCodes({code, fieldValue(j, range), store, drop});
    }
    return code;
}

Type* TypeClass::clone() const {
    auto* copy = new TypeClass(name_, base_, interfaces_, isFinal_, isAbstract_);
    copy->origin_ = origin_;
    // The clone shares the layout, so both see the same records and offsets.
    copy->layout_ = layout_;
    return copy;
}

// Valid only after layOut has made the instance record.
uint64_t TypeClass::size() const { return layout_->instanceRecord->size(); }

Code TypeClass::vmtAddressCode(const SourceRange& range) const {
    Code address = layout_->tableVariable->addressCode();
    address.setLocation(range);
    return address;
}

} // namespace KwKesto
