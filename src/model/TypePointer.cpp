// Names and default values of pointer types. Pointer levels nest one type
// per level, so the name is built with a loop over the levels.
#include "model/TypePointer.h"

#include "model/Emit.h"
#include "model/TypeSystem.h"

namespace KwKesto {

TypePointer::TypePointer(Type* pointee) : Type(kindPointer, kindBit(kindPointer)), pointee_(pointee) {}

uint64_t TypePointer::size() const { return addrType->size(); }

void TypePointer::nameAppend(TypeName& out) const {
    const Type* t = this;
    while (t->isPointer() && !out.full()) {
        const Type* next = static_cast<const TypePointer*>(t)->pointee_;
        if (!next) {
            out << "NullPointer";
            return;
        }
        out << "ref_to ";
        t = next;
    }
    out << *t;
}

Code TypePointer::defaultValue() const {
    Code out;
    return genConstInteger(out, defaultAddress_, *addrType, SourceRange());
}

} // namespace KwKesto
