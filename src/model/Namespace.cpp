// Namespace paths, value-name resolution and spaces. The enumeration
// search keeps the scopes still to visit on a stack of its own.
#include "model/Namespace.h"

#include "base/ExceptionKesto.h"
#include "model/Messages.h"
#include "model/Pool.h"
#include "model/TypeEnum.h"
#include "model/Variable.h"

namespace KwKesto {

namespace {

// Plain counter: namespaces are created on the one thread that compiles.
uint64_t namespaceCounter = 0;

} // namespace

Namespace::Namespace(Namespace* parent, const std::string& name)
    : parent_(parent), name_(name), creationIndex_(namespaceCounter++) {}

Namespace* Namespace::find(const std::string& path) { return walk(path, nullptr); }

Namespace* Namespace::findOrCreate(const std::string& path, Pool& pool) { return walk(path, &pool); }

// Descends one dot-separated component at a time from this namespace. The pool selects the mode:
// null makes a missing component end the search with null, otherwise the child is created and the
// walk goes on. An empty path yields this namespace itself.
Namespace* Namespace::walk(const std::string& path, Pool* pool) {
    Namespace* current = this;
    size_t pos = 0;
    while (pos < path.size()) {
        size_t dot = path.find('.', pos);
        if (dot == std::string::npos)
            dot = path.size();
        const std::string component = path.substr(pos, dot - pos);
        auto it = current->children_.find(component);
        if (it != current->children_.end()) {
            current = it->second;
        } else if (pool) {
            Namespace* child = pool->add(new Namespace(current, component));
            current->children_.emplace(component, child);
            current = child;
        } else {
            return nullptr;
        }
        // After the last component this lies one past the end, which ends the loop; "A." gives the
        // same result as "A".
        pos = dot + 1;
    }
    return current;
}

// Visits the given scope, its parents, then the imported scopes with their own parents and
// imports. It does not stop at a hit, so an inner enumeration never hides an outer one: a second
// hit is refused as ambiguous. Null when nothing matches.
EnumValue* lookupEnumValue(const Scope<Type>* types, const std::string& name) {
    EnumValue* result = nullptr;
    std::vector<const Scope<Type>*> pending;
    const Scope<Type>* s = types;
    while (s) {
        // Pushed in reverse, so that a scope's first import is popped before its later ones.
        for (auto it = s->imported().rbegin(); it != s->imported().rend(); ++it)
            pending.push_back(*it);
        for (Type* t : s->items()) {
            if (!t->isEnum())
                continue;
            if (EnumValue* hit = t->asEnum()->findValueOrNull(name)) {
                semanticAssert(result == nullptr, msgEnumValueAmbiguous, name.c_str());
                result = hit;
            }
        }
        s = s->parent();
        if (!s && !pending.empty()) {
            s = pending.back();
            pending.pop_back();
        }
    }
    return result;
}

ProgramObject* lookupValueName(const Scope<Variable>* variables, const Scope<Type>* types, const std::string& name) {
    // Searched before the variables, so an ambiguous enumeration value is refused even if a
    // variable has that name.
    EnumValue* e = lookupEnumValue(types, name);
    Variable* v = variables->lookup(name);
    semanticAssert(!(v && e), msgEnumValueOrVariable, name.c_str());
    ProgramObject* result = v ? static_cast<ProgramObject*>(v) : e;
    semanticAssert(result != nullptr, msgUndeclaredValueName, name.c_str());
    return result;
}

Space::Entry* Space::add(const std::string& name) {
    // Each entry has its own allocation, so returned pointers stay valid while the vector grows.
    // Adding a name again keeps the older entry, but get then finds the newer one.
    entries_.push_back(std::make_unique<Entry>(Entry{this, name, 0}));
    index_[name] = entries_.size() - 1;
    return entries_.back().get();
}

Space::Entry* Space::get(const std::string& name) const {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : entries_[it->second].get();
}

} // namespace KwKesto
