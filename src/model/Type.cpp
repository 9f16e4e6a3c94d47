// The type base: checked down-casts, the pointer-to cache and the initial
// value that a clone may carry.
#include "model/Type.h"

#include "base/ExceptionKesto.h"
#include "model/Messages.h"
#include "model/TypePointer.h"

namespace KwKesto {

namespace {

// Plain counter: types are created on the one thread that compiles.
uint64_t typeCounter = 0;

} // namespace

// Building starts from an empty buffer that is passed down through nested types, so the limit
// counts the whole name and not each part.
std::string TypeName::of(const Type& type) {
    TypeName out;
    type.nameAppend(out);
    return std::move(out.text_);
}

TypeName& TypeName::operator<<(const std::string& text) {
    // Only what still fits is taken: with 4090 bytes held, a text of 10 bytes adds its first 6.
    // The test keeps the subtraction from wrapping.
    if (!full())
        text_.append(text, 0, limit - text_.size());
    return *this;
}

TypeName& TypeName::operator<<(const Type& type) {
    // A full buffer ends the descent here, so the member types below are not visited at all.
    if (!full())
        type.nameAppend(*this);
    return *this;
}

Code typeValue(const Type& root, const MemberInits* init) {
    TypeValues values;
    // Each type is expanded into its parts once, then valued once they are.
    struct Entry {
        const Type* type;
        bool expanded;
    };
    std::vector<Entry> pending{{&root, false}};
    std::vector<const Type*> parts;
    // The root stays at the bottom of the stack, so the loop ends when it alone is left and
    // already expanded, which means its parts are valued.
    while (pending.size() > 1 || !pending.back().expanded) {
        Entry& top = pending.back();
        const Type* type = top.type;
        // A type used by two members is pushed twice; the second entry finds the value present and
        // is dropped.
        if (type != &root && values.values_.count(type)) {
            pending.pop_back();
        } else if (type != &root && type->hasInitialValue()) {
            // An initial value replaces the build from parts. The root is excluded, so its own
            // initial value never stands in for its default.
            values.values_.emplace(type, type->initialValue());
            pending.pop_back();
        } else if (!top.expanded) {
            // The flag is set before any push, because growing the vector can invalidate the
            // reference top; after that only the copied pointer is used.
            top.expanded = true;
            parts.clear();
            type->valueParts(parts);
            for (const Type* part : parts)
                pending.push_back({part, false});
        } else {
            // The parts were pushed above this entry, so they have been valued by the time it is
            // on top again.
            values.values_.emplace(type, type->valueFromParts(values, nullptr));
            pending.pop_back();
        }
    }
    return root.valueFromParts(values, init);
}

Type::Type(uint32_t kind, uint64_t conversionMask)
    : kind_(kind), conversionMask_(conversionMask), creationIndex_(typeCounter++) {}

Type::~Type() {
    // Pointer levels hang off each other's caches: free them in a loop.
    TypePointer* level = cachedPointerType_;
    cachedPointerType_ = nullptr;
    while (level) {
        Type* base = level;
        TypePointer* next = base->cachedPointerType_;
        // Emptying the level's cache before the delete leaves its own destructor nothing to free,
        // so a long pointer chain does not nest destructor calls.
        base->cachedPointerType_ = nullptr;
        delete level;
        level = next;
    }
}

void Type::castFail(const char* format) const {
    // The condition is constantly false, so this throws; the casts that call it therefore need no
    // return value.
    semanticAssert(0, format, name().c_str());
    __builtin_unreachable();
}

TypeString* Type::asString() { castFail(msgExpectedString); }
TypeWstring* Type::asWstring() { castFail(msgExpectedWstring); }
TypeArray* Type::asArray() { castFail(msgExpectedArray); }
TypeEnum* Type::asEnum() { castFail(msgExpectedEnum); }
TypeSubrange* Type::asSubrange() { castFail(msgExpectedSubrange); }
TypeStruct* Type::asStruct() { castFail(msgExpectedStruct); }
TypeClass* Type::asClass() { castFail(msgExpectedClass); }
TypeInterface* Type::asInterface() { castFail(msgExpectedInterface); }
TypeFunction* Type::asFunction() { castFail(msgExpectedFunction); }
TypePointer* Type::asPointer() { castFail(msgExpectedPointer); }
TypeScif* Type::asScif() { castFail(msgExpectedScif); }

void Type::initialValueSet(const Code& value) {
    hasInitialValue_ = true;
    initialValue_ = value;
}

TypePointer* Type::pointerType() {
    if (!cachedPointerType_)
        cachedPointerType_ = new TypePointer(this);
    return cachedPointerType_;
}

} // namespace KwKesto
