// The pointer array: growth by a step (automatic: 4 below 40 elements, else
// an eighth of the size up to 1024), block exchanges and element stores under
// the critical section.
#include "rix/RixPtrArray.h"

#include "rix/RixErrors.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace KwKesto {

namespace {

// Sizes are kept as i32, so sums are formed in 64 bits and compared with this before they are
// narrowed.
constexpr int64_t MAX_SIZE = INT32_MAX;

// Callers pass a count above zero, because calloc may answer null for zero and that would read as
// a lack of memory.
void** allocate(int64_t count) { return static_cast<void**>(std::calloc(static_cast<size_t>(count), sizeof(void*))); }

// The ranges overlap when InsertAt and RemoveAt shift elements inside one block, hence memmove.
// The test lets empty arrays pass their null block.
void copyElements(void** to, void* const* from, int64_t count) {
    if (count > 0)
        std::memmove(to, from, static_cast<size_t>(count) * sizeof(void*));
}

} // namespace

CRixPtrArray::CRixPtrArray() { OsUserInitializeCriticalSection(&lock_); }

// Frees the block only; the objects the elements point to are left alone.
CRixPtrArray::~CRixPtrArray() {
    std::free(data_);
    OsUserDeleteCriticalSection(&lock_);
}

// The index must already be checked. The release store pairs with the acquire load in GetAt, so a
// reader that sees the pointer also sees what was written to the object before it was stored.
void CRixPtrArray::Store(int32_t index, void* value) {
    OsCriticalSectionLock hold(lock_);
    std::atomic_ref<void*>(data_[index]).store(value, std::memory_order_release);
}

// Takes ownership of block, which may be null with size 0. GetAt reads the block without the lock,
// so no reader may run across this exchange.
void CRixPtrArray::Install(void** block, int32_t size, int32_t capacity) {
    void** old;
    {
        OsCriticalSectionLock hold(lock_);
        old = data_;
        data_ = block;
        size_ = size;
        capacity_ = capacity;
    }
    std::free(old);
}

uint32_t CRixPtrArray::SetSize(int32_t newSize, int32_t growBy) {
    if (newSize < 0 || growBy < -1)
        return RIXERR_INVALIDPARM;
    if (growBy != -1)
        growBy_ = growBy;
    // Size 0 gives the block back instead of keeping its capacity.
    if (newSize == 0) {
        Install(nullptr, 0, 0);
        return RIXERR_NOERROR;
    }
    if (data_ == nullptr) {
        void** block = allocate(newSize);
        if (block == nullptr)
            return RIXERR_NOMEMORY;
        Install(block, newSize, newSize);
        return RIXERR_NOERROR;
    }
    if (newSize > capacity_) {
        // With the automatic step, a full array of 40 elements asked for 41 gets a step of 40 / 8
        // = 5 and a capacity of 45; one of 10 elements gets a step of 4.
        int64_t step = growBy_ != 0 ? growBy_ : size_ < 40 ? 4 : std::min(size_ / 8, 1024);
        // A jump past the step takes exactly the size asked for: capacity 45 and new size 100 give
        // 100.
        int64_t capacity = std::max<int64_t>(newSize, std::min(capacity_ + step, MAX_SIZE));
        void** block = allocate(capacity); // zeroed from the old size up
        if (block == nullptr)
            return RIXERR_NOMEMORY;
        copyElements(block, data_, size_);
        Install(block, newSize, static_cast<int32_t>(capacity));
        return RIXERR_NOERROR;
    }
    // After a shrink the kept block still holds old pointers above the size, so they are cleared
    // before they count as elements again.
    if (newSize > size_)
        std::memset(data_ + size_, 0, static_cast<size_t>(newSize - size_) * sizeof(void*));
    size_ = newSize;
    return RIXERR_NOERROR;
}

void* CRixPtrArray::GetAt(int32_t index) const {
    if (index < 0 || index >= size_)
        return nullptr;
    return std::atomic_ref<void*>(data_[index]).load(std::memory_order_acquire);
}

int32_t CRixPtrArray::SetAt(int32_t index, void* value) {
    if (index < 0 || index >= size_)
        return 0;
    Store(index, value);
    return 1;
}

uint32_t CRixPtrArray::SetAtGrow(int32_t index, void* value) {
    if (index < 0 || int64_t{index} + 1 > MAX_SIZE)
        return RIXERR_INVALIDPARM;
    // Skipped elements become null: index 7 in an array of 3 gives size 8 with elements 3 to 6
    // null.
    if (index >= size_) {
        if (uint32_t error = SetSize(index + 1))
            return error;
    }
    Store(index, value);
    return RIXERR_NOERROR;
}

int32_t CRixPtrArray::Append(const CRixPtrArray& other) {
    int32_t count = other.size_; // taken first: other may be this array
    int32_t old = size_;
    if (int64_t{old} + count > MAX_SIZE || SetSize(old + count) != RIXERR_NOERROR)
        return -1;
    // Taken only after SetSize, which locks for itself in Install. For a self-append other.data_
    // is read here and so is the new block already.
    OsCriticalSectionLock hold(lock_);
    copyElements(data_ + old, other.data_, count);
    return old;
}

uint32_t CRixPtrArray::Copy(const CRixPtrArray& other) {
    if (&other == this)
        return RIXERR_NOERROR;
    if (uint32_t error = SetSize(other.size_))
        return error;
    OsCriticalSectionLock hold(lock_);
    copyElements(data_, other.data_, other.size_);
    return RIXERR_NOERROR;
}

uint32_t CRixPtrArray::InsertAt(int32_t index, void* value, int32_t count) {
    if (index < 0 || count < 0)
        return RIXERR_INVALIDPARM;
    // Inserting 3 elements at index 2 of 5 grows the array to 8, moves elements 2 to 4 up to 5 to
    // 7 and then fills 2 to 4. An index at or past the end only grows the array, with null in the
    // gap.
    if (index < size_) {
        int32_t old = size_;
        if (int64_t{old} + count > MAX_SIZE)
            return RIXERR_INVALIDPARM;
        if (uint32_t error = SetSize(old + count))
            return error;
        OsCriticalSectionLock hold(lock_);
        copyElements(data_ + index + count, data_ + index, old - index);
    } else {
        if (int64_t{index} + count > MAX_SIZE)
            return RIXERR_INVALIDPARM;
        if (uint32_t error = SetSize(index + count))
            return error;
    }
    for (int32_t i = 0; i < count; ++i)
        Store(index + i, value);
    return RIXERR_NOERROR;
}

uint32_t CRixPtrArray::InsertAt(int32_t index, const CRixPtrArray& other) {
    int32_t count = other.size_;
    if (count == 0)
        return index < 0 ? RIXERR_INVALIDPARM : RIXERR_NOERROR;
    // Inserting an array into itself reads from a copy taken before the move.
    void** copy = nullptr;
    void* const* from = other.data_;
    if (&other == this) {
        copy = allocate(count);
        if (copy == nullptr)
            return RIXERR_NOMEMORY;
        copyElements(copy, data_, count);
        from = copy;
    }
    // Opens the gap filled with the first element; the loop below then writes the real values over
    // it.
    uint32_t error = InsertAt(index, from[0], count);
    if (error == RIXERR_NOERROR) {
        for (int32_t i = 0; i < count; ++i)
            Store(index + i, from[i]);
    }
    std::free(copy);
    return error;
}

uint32_t CRixPtrArray::RemoveAt(int32_t index, int32_t count) {
    if (index < 0 || count < 0 || int64_t{index} + count > size_)
        return RIXERR_INVALIDPARM;
    // The capacity stays, and the slots above the new size keep their old pointers until SetSize
    // clears them.
    OsCriticalSectionLock hold(lock_);
    copyElements(data_ + index, data_ + index + count, size_ - index - count);
    size_ -= count;
    return RIXERR_NOERROR;
}

uint32_t CRixPtrArray::FreeExtra() {
    if (capacity_ <= size_)
        return RIXERR_NOERROR;
    // An empty array installs a null block, which frees the old one.
    void** block = nullptr;
    if (size_ != 0) {
        block = allocate(size_);
        if (block == nullptr)
            return RIXERR_NOMEMORY;
        copyElements(block, data_, size_);
    }
    Install(block, size_, size_);
    return RIXERR_NOERROR;
}

} // namespace KwKesto
