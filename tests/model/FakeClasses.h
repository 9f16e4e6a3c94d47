// Minimal class and interface types: just what the type relations ask of
// them (kind, mask, identity, derivation, implemented and extended
// interfaces), so their rules are tested apart from completion and layout.
#pragma once

#include <string>
#include <vector>

#include "model/TypeScif.h"
#include "model/TypeSystem.h"

namespace KwKestoTest {

using namespace KwKesto;

// Identity is the object's address. A clone keeps the name and the parents but is a different
// interface, so it extends the parents of its source and not the source itself. The pointers in
// extended_ are not owned and must outlive this object.
class FakeInterface final : public TypeScif {
public:
    FakeInterface(const std::string& name, std::vector<FakeInterface*> extended = {})
        : TypeScif(kindInterface, kindBit(kindInterface)), name_(name), extended_(std::move(extended)) {}

    bool isInterface() const override { return true; }
    Type* clone() const override { return new FakeInterface(name_, extended_); }
    uint64_t size() const override { return 1; }
    std::string name() const override { return "Interface " + name_ + " ()"; }
    Code defaultValue() const override { return addrType->defaultValue(); }
    std::string keyword() const override { return name_; }
    // Depth-first search that matches the interface itself first. With C extending B and B
    // extending A, C reaches A through B, while A never reaches C. Nothing records visited
    // interfaces, so the parent graph must be free of cycles.
    bool extends(const TypeScif* target) const override {
        if (target == this)
            return true;
        for (const FakeInterface* e : extended_)
            if (e->extends(target))
                return true;
        return false;
    }

private:
    std::string name_;
    std::vector<FakeInterface*> extended_;
};

class FakeClass final : public TypeScif {
public:
    // The mask carries the interface bit beside the class bit, whereas an interface carries just
    // its own.
    FakeClass(const std::string& name, FakeClass* base = nullptr, std::vector<FakeInterface*> interfaces = {})
        : TypeScif(kindClass, kindBit(kindClass) | kindBit(kindInterface)), name_(name), base_(base),
          interfaces_(std::move(interfaces)) {}

    bool isClass() const override { return true; }
    Type* clone() const override { return new FakeClass(name_, base_, interfaces_); }
    uint64_t size() const override { return 1; }
    std::string name() const override { return "Class " + name_ + " ()"; }
    Code defaultValue() const override { return Code(); }
    std::string keyword() const override { return name_; }
    // The walk begins at this, so a class derives from itself; a null target gives false.
    bool derivesFrom(const TypeScif* target) const override {
        for (const FakeClass* c = this; c; c = c->base_)
            if (c == target)
                return true;
        return false;
    }
    // Only the class's own list counts, not its base class's.
    bool implements(const TypeScif* i) const override {
        // extends() also matches the interface itself, so with J extending I, a class listing J
        // implements both.
        for (const FakeInterface* own : interfaces_)
            if (own->extends(i))
                return true;
        return false;
    }

private:
    std::string name_;
    FakeClass* base_;
    std::vector<FakeInterface*> interfaces_;
};

} // namespace KwKestoTest
