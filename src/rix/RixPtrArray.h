// A growable array of pointers. Element stores and block exchanges are made
// under a critical section; element reads are not locked (they load
// atomically), so the owner serialises changes of the size against readers.
#pragma once

#include "platform/OsSync.h"

#include <cstdint>

namespace KwKesto {

class CRixPtrArray {
public:
    CRixPtrArray();
    ~CRixPtrArray();
    CRixPtrArray(const CRixPtrArray&) = delete;
    CRixPtrArray& operator=(const CRixPtrArray&) = delete;

    // Sizes, indexes and counts are checked: a negative one, or a result past
    // the i32 range, answers 1803; a failed allocation 1802. Nothing changes then.
    uint32_t SetSize(int32_t newSize, int32_t growBy = -1); // growBy -1 keeps the step; 0 is automatic
    int32_t GetSize() const { return size_; }
    int32_t GetCount() const { return size_; }
    int32_t GetCapacity() const { return capacity_; }

    void* GetAt(int32_t index) const; // null when the index is out of range
    int32_t SetAt(int32_t index, void* value); // 1, or 0 when the index is out of range
    uint32_t SetAtGrow(int32_t index, void* value);
    int32_t Append(const CRixPtrArray& other); // the old size, or -1 when the array cannot grow
    uint32_t Copy(const CRixPtrArray& other);
    uint32_t InsertAt(int32_t index, void* value, int32_t count = 1);
    uint32_t InsertAt(int32_t index, const CRixPtrArray& other);
    uint32_t RemoveAt(int32_t index, int32_t count = 1);
    uint32_t FreeExtra();

private:
    void Store(int32_t index, void* value); // under the lock
    void Install(void** block, int32_t size, int32_t capacity); // under the lock; frees the old block

    void** data_ = nullptr;
    int32_t size_ = 0;
    int32_t capacity_ = 0;
    int32_t growBy_ = 0;
    OsCriticalSection lock_;
};

// CRixTypedPtrArray: a pointer array of BASE_CLASS whose elements are of
// the pointer type TYPE.
template <class BASE_CLASS, class TYPE> class CRixTypedPtrArray : public BASE_CLASS {
public:
    TYPE GetAt(int32_t index) const { return static_cast<TYPE>(BASE_CLASS::GetAt(index)); }
    int32_t SetAt(int32_t index, TYPE value) { return BASE_CLASS::SetAt(index, value); }
    uint32_t SetAtGrow(int32_t index, TYPE value) { return BASE_CLASS::SetAtGrow(index, value); }
    uint32_t InsertAt(int32_t index, TYPE value, int32_t count = 1) { return BASE_CLASS::InsertAt(index, value, count); }
    TYPE operator[](int32_t index) const { return GetAt(index); }
};

} // namespace KwKesto
