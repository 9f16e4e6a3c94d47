// Scopes: the names of labels, types, variables or functions declared in one
// place, with the enclosing scope to search next. The translator makes a new
// child scope per declaration, so chains grow as long as a program's list of
// declarations; lookup walks them with a loop and never recurses.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/ExceptionKesto.h"
#include "model/Messages.h"

namespace KwKesto {

class Function;
class Memory;
class Pool;
class Type;
class Variable;

// Names are compared byte for byte; the translator lower-cases them first.
// A scope owns neither its items nor its parent or imported scopes.
template <class T>
class Scope {
public:
    explicit Scope(Scope* parent = nullptr) : parent_(parent) {}
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // Declares the item in this scope; a name this scope already declares is
    // refused, a name of an outer scope is shadowed.
    Scope* add(const std::string& name, T* item) {
        semanticAssert(index_.find(name) == index_.end(), msgMultipleDeclarations, name.c_str());
        index_.emplace(name, items_.size());
        items_.push_back(item);
        names_.push_back(name);
        return this;
    }

    // The item the name denotes here, or null. A scope's own declaration ends
    // the search; otherwise the parent and the imported scopes are searched,
    // and two hits among them (even of one object) are ambiguous.
    T* lookup(const std::string& name) const;

    // Makes the names of another scope visible here, after the parent's.
    void importAdd(Scope* scope) { imported_.push_back(scope); }

    Scope* parent() const { return parent_; }
    // Hangs a scope made before its surroundings below them (a method's
    // variables below the members of its class, completed later).
    void parentSet(Scope* parent) { parent_ = parent; }
    const std::vector<Scope*>& imported() const { return imported_; }
    const std::vector<T*>& items() const { return items_; }
    const std::vector<std::string>& names() const { return names_; }

private:
    T* own(const std::string& name) const {
        auto it = index_.find(name);
        return it == index_.end() ? nullptr : items_[it->second];
    }

    Scope* parent_;
    std::vector<Scope*> imported_;
    std::vector<T*> items_;
    std::vector<std::string> names_;
    std::map<std::string, uint64_t> index_;
};

// The search visits the parent chain and, from every scope it passes, the
// imported scopes with their own chains. A scope that declares the name is a
// hit and is not searched beyond. Exactly one hit is the result: any two
// hits meet in some scope as two of its searched neighbours, which is what
// makes a name ambiguous.
template <class T>
T* Scope<T>::lookup(const std::string& name) const {
    T* result = nullptr;
    bool found = false;
    std::vector<const Scope*> pending;
    const Scope* s = this;
    for (;;) {
        if (T* hit = s->own(name)) {
            semanticAssert(!found, msgAmbiguousName, name.c_str());
            result = hit;
            found = true;
            s = nullptr;
        } else {
            for (auto it = s->imported_.rbegin(); it != s->imported_.rend(); ++it)
                pending.push_back(*it);
            s = s->parent_;
        }
        if (!s) {
            if (pending.empty())
                return result;
            s = pending.back();
            pending.pop_back();
        }
    }
}

// The scope's lookup; null is refused with "Undeclared Identifier".
template <class T>
T* lookupOrFail(const Scope<T>* scope, const std::string& name) {
    T* item = scope->lookup(name);
    semanticAssert(item != nullptr, msgUndeclaredIdentifier, name.c_str());
    return item;
}

// A new scope below the parent with one declaration; the caller pools it.
template <class T>
Scope<T>* newScope(Scope<T>* parent, const std::string& name, T* item) {
    Scope<T>* scope = new Scope<T>(parent);
    try {
        scope->add(name, item);
    } catch (...) {
        delete scope;
        throw;
    }
    return scope;
}

inline Scope<Type>* newTypeScope(Scope<Type>* parent, const std::string& name, Type* type) {
    return newScope(parent, name, type);
}
inline Scope<Variable>* newVariableScope(Scope<Variable>* parent, const std::string& name, Variable* variable) {
    return newScope(parent, name, variable);
}
inline Scope<Function>* newFunctionScope(Scope<Function>* parent, const std::string& name, Function* function) {
    return newScope(parent, name, function);
}

// A new pooled scope below the parent declaring one new pooled variable per
// name, in order, each placed in the memory area when one is given.
Scope<Variable>* declareVariables(Scope<Variable>* parent, const std::vector<std::string>& names, Memory* memory,
                                  Type* type, uint64_t flags, uint32_t access, Pool& pool);

} // namespace KwKesto
