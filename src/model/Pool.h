// The owner of everything a compilation creates: each object is wrapped in a
// typed handle when it is registered, and the pool deletes the objects in
// registration order, oldest first, when it is destroyed after linking.
#pragma once

#include <memory>
#include <vector>

namespace KwKesto {

class Pool {
public:
    class Handle {
    public:
        virtual ~Handle() = default;
    };

    // Deletes its object as T, so a type registered through its base is
    // deleted through the base's virtual destructor.
    template <class T>
    class HandleTyped final : public Handle {
    public:
        explicit HandleTyped(T* object) : object(object) {}
        ~HandleTyped() override { delete object; }
        T* const object;
    };

    Pool() = default;
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ~Pool();

    // Takes ownership and returns the same pointer; null is allowed.
    template <class T>
    T* add(T* object) {
        auto handle = std::make_unique<HandleTyped<T>>(object);
        handles_.push_back(std::move(handle));
        return object;
    }

    size_t size() const { return handles_.size(); }

private:
    std::vector<std::unique_ptr<Handle>> handles_;
};

} // namespace KwKesto
