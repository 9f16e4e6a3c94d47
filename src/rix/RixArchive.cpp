// Archive block transfers and the heap-buffered archive.
#include "rix/RixArchive.h"

#include "rix/RixErrors.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace KwKesto {

// Copies values and byte blocks between a caller and a buffer running from start_ to end_, with
// pos_ as the cursor. The stream operators go through Insert and Extract to Write and Read, which
// move what fits and call FlushBuffer or LoadMore when more is needed. A failure there sets
// error_, which ends the loop and blocks later transfers until Reset.
static_assert(std::endian::native == std::endian::little, "archives copy values in the machine's byte order");

template <class T> CRixArchive& CRixArchive::Insert(T value) {
    if constexpr (std::is_same_v<T, bool>)
        Insert(uint8_t{value});
    else
        Write(&value, sizeof value);
    return *this;
}

template <class T> CRixArchive& CRixArchive::Extract(T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        uint8_t byte = 0;
        Extract(byte);
        value = byte != 0;
    } else {
        // Starts at zero and is assigned even after a failed Read: the caller gets 0, or the first
        // bytes that still arrived, not its old value.
        T read{};
        Read(&read, sizeof read);
        value = read;
    }
    return *this;
}

#define KESTO_RIX_ARCHIVE_OPERATORS(T)                                                                        \
    CRixArchive& CRixArchive::operator<<(T value) { return Insert(value); }                                   \
    CRixArchive& CRixArchive::operator>>(T& value) { return Extract(value); }
KESTO_RIX_ARCHIVE_TYPES(KESTO_RIX_ARCHIVE_OPERATORS)
#undef KESTO_RIX_ARCHIVE_OPERATORS

void CRixArchive::Read(void* destination, uint32_t count) {
    auto* out = static_cast<uint8_t*>(destination);
    while (count != 0 && error_ == 0) {
        uint32_t n = std::min<uint64_t>(count, end_ - pos_);
        if (out != nullptr && n != 0) {
            std::memcpy(out, pos_, n);
            out += n;
        }
        pos_ += n;
        count -= n;
        // A block that ends exactly at end_ asks for nothing more, so reading the last byte of a
        // source raises no error.
        if (count != 0)
            LoadMore();
    }
}

void CRixArchive::Write(const void* source, uint32_t count) {
    auto* in = static_cast<const uint8_t*>(source);
    while (count != 0 && error_ == 0) {
        uint32_t n = std::min<uint64_t>(count, end_ - pos_);
        if (in != nullptr && n != 0) {
            std::memcpy(pos_, in, n);
            in += n;
        }
        pos_ += n;
        count -= n;
        if (count != 0)
            FlushBuffer();
    }
}

CR3TpArchive::CR3TpArchive(const void* source, uint64_t sourceSize, uint32_t mode, uint32_t bufferSize)
    : CRixArchive(mode), source_(static_cast<const uint8_t*>(source)), sourceSize_(source ? sourceSize : 0) {
    OsUserInitializeCriticalSection(&lock_);
    // Zeroed, so that reading what was never written gives zeros.
    start_ = static_cast<uint8_t*>(std::calloc(bufferSize == 0 ? 1 : bufferSize, 1));
    if (start_ == nullptr) {
        error_ = RIXERR_NOMEMORY;
        return;
    }
    bufferSize_ = bufferSize;
    end_ = start_ + bufferSize;
    // A loading archive starts with nothing unread, so the first Read calls LoadMore.
    pos_ = IsLoading() ? end_ : start_;
}

CR3TpArchive::~CR3TpArchive() {
    if (IsStoring() && (mode_ & MODE_KEEP_POSITION) == 0) {
        pos_ = start_;
        error_ = 0;
    }
    std::free(start_);
    OsUserDeleteCriticalSection(&lock_);
}

void CR3TpArchive::Reset() {
    // sourceUsed_ stays, so a loading archive rereads its current buffer, not the source from its
    // beginning.
    pos_ = start_;
    error_ = 0;
}

void CR3TpArchive::FillBuffer() {
    uint64_t left = sourceSize_ - sourceUsed_;
    if (left == 0 || bufferSize_ == 0) { // nothing to load, or nowhere to put it
        error_ = RIXERR_NOMEMORY;
        return;
    }
    uint32_t unread = static_cast<uint32_t>(end_ - pos_);
    if (unread != 0)
        std::memmove(start_, pos_, unread);
    uint32_t n = std::min<uint64_t>(bufferSize_ - unread, left);
    if (n != 0)
        std::memcpy(start_ + unread, source_ + sourceUsed_, n);
    sourceUsed_ += n;
    pos_ = start_;
    // A 10-byte source and a 4-byte buffer load 4, 4 and 2 bytes; end_ then sits at start_ + 2,
    // which keeps stale bytes out of reach.
    end_ = start_ + unread + n;
}

void CR3TpArchive::FlushBuffer() {
    OsCriticalSectionLock hold(lock_);
    uint32_t used = GetPosition();
    // Computed in 64 bits: 0x80000000 doubled is refused below instead of wrapping to 0.
    uint64_t newSize = bufferSize_ == 0 ? 1 : uint64_t{bufferSize_} * 2;
    auto* buffer = newSize > UINT32_MAX ? nullptr : static_cast<uint8_t*>(std::calloc(newSize, 1));
    if (buffer == nullptr) {
        error_ = RIXERR_NOMEMORY;
        return;
    }
    if (used != 0)
        std::memcpy(buffer, start_, used);
    std::free(start_);
    uint32_t oldSize = bufferSize_;
    bufferSize_ = static_cast<uint32_t>(newSize);
    start_ = buffer;
    end_ = start_ + bufferSize_;
    // Write calls this with a full buffer, so oldSize is where it left off: 6 bytes written at
    // position 2 of 4 put 2 before the growth and 4 from offset 4.
    pos_ = IsLoading() ? end_ : start_ + oldSize;
}

} // namespace KwKesto
