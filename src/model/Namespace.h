// Name management beside the scopes: the tree of declared namespaces with
// its dotted paths, the resolution of an identifier used as a value
// (variable or enumeration value), and the small named registers (spaces)
// of the G-code processor's axis names.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/Scope.h"

namespace KwKesto {

class EnumValue;
class Pool;
class ProgramObject;

class Namespace {
public:
    Namespace(Namespace* parent, const std::string& name);
    Namespace(const Namespace&) = delete;
    Namespace& operator=(const Namespace&) = delete;

    // The namespace the dotted path names below this one, or null; an empty
    // path is this namespace, a trailing "." is ignored, and an empty
    // component names a child with the empty name.
    Namespace* find(const std::string& path);
    // The same, creating every missing component; new namespaces go to the pool.
    Namespace* findOrCreate(const std::string& path, Pool& pool);

    Namespace* parent() const { return parent_; }
    const std::string& name() const { return name_; }
    const std::map<std::string, Namespace*>& children() const { return children_; }
    // Namespaces count up in order of creation, for orders by identity.
    uint64_t creationIndex() const { return creationIndex_; }

private:
    Namespace* walk(const std::string& path, Pool* pool);

    Namespace* parent_;
    std::string name_;
    std::map<std::string, Namespace*> children_;
    uint64_t creationIndex_;
};

// Orders namespaces by creation, for sets keyed by namespace.
struct NamespaceCreationOrder {
    bool operator()(const Namespace* a, const Namespace* b) const { return a->creationIndex() < b->creationIndex(); }
};

// The enumeration value of the name among the enumeration types visible
// from the scope, or null. Unlike a lookup, an inner declaration hides
// nothing: two values of the name anywhere along the way are ambiguous.
EnumValue* lookupEnumValue(const Scope<Type>* types, const std::string& name);

// What an identifier used as a value denotes; never null. A name that is
// both a variable and an enumeration value, or neither, is refused.
ProgramObject* lookupValueName(const Scope<Variable>* variables, const Scope<Type>* types, const std::string& name);

// A register of named entries in order of addition; adding a name again
// adds a new entry, which the name then denotes.
class Space {
public:
    struct Entry {
        Space* owner;
        std::string name;
        uint64_t value = 0;
    };

    Space() = default;
    Space(const Space&) = delete;
    Space& operator=(const Space&) = delete;
    virtual ~Space() = default;

    Entry* add(const std::string& name);
    // The entry the name denotes; null for a name never added.
    Entry* get(const std::string& name) const;

    const std::vector<std::unique_ptr<Entry>>& entries() const { return entries_; }

private:
    std::vector<std::unique_ptr<Entry>> entries_;
    std::map<std::string, uint64_t> index_;
};

} // namespace KwKesto
