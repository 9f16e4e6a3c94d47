// CRixArray: a growable array of values of TYPE (handed out as ARG_TYPE),
// with size, capacity, a grow-by value and a lock held while the storage is
// replaced. New places are default-constructed; shrinking and removing
// destroy elements.
#pragma once

#include "platform/OsSync.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

namespace KwKesto {

template <class TYPE, class ARG_TYPE> class CRixArray {
public:
    CRixArray() { OsUserInitializeCriticalSection(&lock_); }
    ~CRixArray() {
        SetSize(0);
        OsUserDeleteCriticalSection(&lock_);
    }
    CRixArray(const CRixArray&) = delete;
    CRixArray& operator=(const CRixArray&) = delete;

    // False when the storage cannot grow. Growing past the capacity takes
    // the larger of size and capacity + grow-by (or, with grow-by 0, size/8
    // limited to 4..1024); the elements move under the lock.
    bool SetSize(int32_t size) {
        if (size < 0)
            return false;
        if (size > capacity_) {
            const int64_t step = growBy_ != 0 ? growBy_ : std::clamp(size_ / 8, 4, 1024);
            const int64_t capacity = std::max<int64_t>(size, std::min<int64_t>(int64_t(capacity_) + step, INT32_MAX));
            auto* block = static_cast<TYPE*>(::operator new(size_t(capacity) * sizeof(TYPE), std::nothrow));
            if (block == nullptr)
                return false;
            TYPE* old;
            {
                OsCriticalSectionLock hold(lock_);
                for (int32_t i = 0; i < size_; ++i) {
                    new (block + i) TYPE(std::move(data_[i]));
                    data_[i].~TYPE();
                }
                old = std::exchange(data_, block);
                capacity_ = int32_t(capacity);
            }
            ::operator delete(old);
        }
        for (int32_t i = size_; i < size; ++i)
            new (data_ + i) TYPE();
        for (int32_t i = size; i < size_; ++i)
            data_[i].~TYPE();
        size_ = size;
        if (size == 0 && data_ != nullptr) {
            TYPE* old;
            {
                OsCriticalSectionLock hold(lock_);
                old = std::exchange(data_, nullptr);
                capacity_ = 0;
            }
            ::operator delete(old);
        }
        return true;
    }
    int32_t GetSize() const { return size_; }
    ARG_TYPE operator[](int32_t index) { return data_[index]; }
    // Destroys the element and moves the later ones down by one place.
    void RemoveAt(int32_t index) {
        if (index < 0 || index >= size_)
            return;
        for (int32_t i = index; i + 1 < size_; ++i)
            data_[i] = std::move(data_[i + 1]);
        SetSize(size_ - 1);
    }

private:
    TYPE* data_ = nullptr;
    int32_t size_ = 0;
    int32_t capacity_ = 0;
    int32_t growBy_ = 0;
    OsCriticalSection lock_;
};

} // namespace KwKesto
