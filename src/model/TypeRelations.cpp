// Type equality walks both types with a stack of pairs still to compare, so
// nested element, member and parameter types need no recursion, and
// compares each pair once. The common
// type comes from the intersection of the conversion masks.
#include "model/TypeRelations.h"

#include <bit>
#include <set>
#include <utility>
#include <vector>

#include "base/ExceptionKesto.h"
#include "model/Messages.h"
#include "model/TypeArray.h"
#include "model/TypeEnum.h"
#include "model/TypeFunction.h"
#include "model/TypePointer.h"
#include "model/TypeScif.h"
#include "model/TypeString.h"
#include "model/TypeSystem.h"
#include "model/Variable.h"

namespace KwKesto {

namespace {

// Compares one pair without descending; pairs to compare next go on the stack.
bool shallowEquals(Type* a, Type* b, std::vector<std::pair<Type*, Type*>>& pending) {
    if (a->kind() != b->kind())
        return false;
    switch (a->kind()) {
    case kindPointer: {
        Type* pa = a->asPointer()->pointee();
        Type* pb = b->asPointer()->pointee();
        if (!pa || !pb)
            return !pa && !pb;
        pending.emplace_back(pa, pb);
        return true;
    }
    case kindString:
        return a->asString()->capacity() == b->asString()->capacity();
    case kindWstring:
        return a->asWstring()->capacity() == b->asWstring()->capacity();
    case kindArray: {
        const TypeArray* xa = a->asArray();
        const TypeArray* xb = b->asArray();
        const auto& da = xa->dimensions();
        const auto& db = xb->dimensions();
        if (da.size() != db.size())
            return false;
        for (size_t i = 0; i < da.size(); ++i)
            if (da[i].lo != db[i].lo || da[i].hi != db[i].hi)
                return false;
        pending.emplace_back(xa->element(), xb->element());
        return true;
    }
    case kindEnum:
        return a->asEnum()->identity() == b->asEnum()->identity();
    case kindStruct: {
        const TypeScif* sa = a->asScif();
        const TypeScif* sb = b->asScif();
        if (sa->memberCount() != sb->memberCount())
            return false;
        for (int32_t i = 0; i < sa->memberCount(); ++i) {
            if (sa->memberName(i) != sb->memberName(i))
                return false;
            pending.emplace_back(sa->memberType(i), sb->memberType(i));
        }
        return true;
    }
    case kindClass:
    case kindInterface:
        return a->asScif()->identity() == b->asScif()->identity();
    case kindFunction: {
        const auto& pa = a->asFunction()->parameters();
        const auto& pb = b->asFunction()->parameters();
        if (pa.size() != pb.size())
            return false;
        for (size_t i = 0; i < pa.size(); ++i) {
            if (pa[i]->name() != pb[i]->name() || pa[i]->flags() != pb[i]->flags())
                return false;
            pending.emplace_back(pa[i]->type(), pb[i]->type());
        }
        return true;
    }
    default:
        // The elementary kinds, WCHAR and void: the kind is the type.
        return true;
    }
}

// Both are strings of one kind: the larger capacity, the first on a tie.
Type* widerString(Type* a, Type* b, bool (Type::*test)() const) {
    Type* sa = (a->*test)() ? a : nullptr;
    Type* sb = (b->*test)() ? b : nullptr;
    if (sa && sb)
        return static_cast<TypeStringBase*>(sb)->capacity() > static_cast<TypeStringBase*>(sa)->capacity() ? sb : sa;
    return sa ? sa : sb;
}

Type* commonClass(Type* a, Type* b) {
    TypeScif* ca = a->asScif();
    TypeScif* cb = b->asScif();
    if (ca->derivesFrom(cb))
        return b;
    if (cb->derivesFrom(ca))
        return a;
    return nullptr;
}

Type* commonInterface(Type* a, Type* b) {
    Type* i = a->isInterface() ? a : b;
    Type* x = i == a ? b : a;
    if (x->isClass())
        return x->asScif()->implements(i->asScif()) ? i : nullptr;
    if (x->asScif()->extends(i->asScif()))
        return i;
    if (i->asScif()->extends(x->asScif()))
        return x;
    return nullptr;
}

// Pointers meet in pointers to a common class, level for level; the null
// pointer meets every pointer.
Type* commonPointer(Type* a, Type* b) {
    if (!a->asPointer()->pointee())
        return b;
    if (!b->asPointer()->pointee())
        return a;
    int levels = 0;
    while (a->isPointer() && b->isPointer()) {
        a = a->asPointer()->pointee();
        b = b->asPointer()->pointee();
        ++levels;
    }
    Type* c = commonType(a, b);
    if (!c || !c->isClass())
        return nullptr;
    for (int i = 0; i < levels; ++i)
        c = c->pointerType();
    return c;
}

} // namespace

bool typeEquals(Type* a, Type* b) {
    // Elementary types are settled without touching the heap.
    std::vector<std::pair<Type*, Type*>> pending;
    if (a != b && !shallowEquals(a, b, pending))
        return false;
    // Each pair is compared once: types whose members repeat each other
    // would otherwise be compared once per path, exponentially often.
    std::set<std::pair<Type*, Type*>> compared;
    while (!pending.empty()) {
        auto [x, y] = pending.back();
        pending.pop_back();
        if (x == y || !compared.insert({x, y}).second)
            continue;
        if (!shallowEquals(x, y, pending))
            return false;
    }
    return true;
}

Type* commonType(Type* a, Type* b) {
    if (typeEquals(a, b))
        return a;
    const uint64_t m = a->conversionMask() & b->conversionMask();
    if (m == 0 || (m & kindBit(kindIntegerLiteral)))
        return nullptr;
    const uint32_t k = static_cast<uint32_t>(std::countr_zero(m));
    if (k < kindUsint || k > kindPointer)
        return nullptr;
    switch (k) {
    case kindString:
        return widerString(a, b, &Type::isString);
    case kindWstring:
        return widerString(a, b, &Type::isWstring);
    case kindClass:
        return commonClass(a, b);
    case kindInterface:
        return commonInterface(a, b);
    case kindPointer:
        return commonPointer(a, b);
    default:
        // Arrays, enumerations, structures, void and functions never meet;
        // the elementary kinds meet in their predefined type.
        return predefinedTypeOfKind(k);
    }
}

bool isImplicitlyConvertible(Type* from, Type* to) {
    Type* c = commonType(from, to);
    return c && typeEquals(c, to);
}

Type* commonTypeOrFail(Type* a, Type* b) {
    Type* c = commonType(a, b);
    if (!c)
        semanticAssert(0, msgTypesNotCombinable, a->name().c_str(), b->name().c_str());
    return c;
}

} // namespace KwKesto
