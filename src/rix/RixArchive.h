// Typed byte streams: CRixArchive inserts and extracts elementary values in
// little-endian order through two block operations and leaves the buffer to a
// derived class; CR3TpArchive owns a heap buffer that doubles as it fills.
#pragma once

#include "platform/OsSync.h"

#include <cstdint>

namespace KwKesto {

// The types an archive inserts and extracts, each as its bytes in little-endian
// order; a bool is one byte, and any nonzero byte reads as true.
#define KESTO_RIX_ARCHIVE_TYPES(X)                                                                             \
    X(uint32_t) X(int32_t) X(uint8_t) X(int8_t) X(uint16_t) X(int16_t) X(float) X(double) X(bool) X(uint64_t)

class CRixArchive {
public:
    static constexpr uint32_t MODE_STORE = 0x1;
    static constexpr uint32_t MODE_LOAD = 0x2;
    static constexpr uint32_t MODE_KEEP_POSITION = 0x4; // a storing archive keeps its position at destruction

    explicit CRixArchive(uint32_t mode) : mode_(mode) {}
    virtual ~CRixArchive() = default;
    CRixArchive(const CRixArchive&) = delete;
    CRixArchive& operator=(const CRixArchive&) = delete;

#define KESTO_RIX_ARCHIVE_OPERATORS(T)                                                                        \
    virtual CRixArchive& operator<<(T value);                                                                  \
    virtual CRixArchive& operator>>(T& value);
    KESTO_RIX_ARCHIVE_TYPES(KESTO_RIX_ARCHIVE_OPERATORS)
#undef KESTO_RIX_ARCHIVE_OPERATORS

    virtual uint8_t* GetBuffer() { return start_; }
    // Block transfers; they stop at the first error. A null destination skips
    // bytes, a null source leaves them as they are.
    virtual void Read(void* destination, uint32_t count);
    virtual void Write(const void* source, uint32_t count);
    virtual void Reset() = 0;
    virtual void FillBuffer() = 0;
    virtual void LoadMore() = 0;
    virtual void FlushBuffer() = 0;
    virtual bool IsStoring() const { return (mode_ & MODE_STORE) != 0; }
    virtual bool IsLoading() const { return (mode_ & MODE_LOAD) != 0; }
    virtual uint32_t GetError() const { return error_; }
    virtual bool IsBufferEmpty() const { return IsLoading() ? pos_ == end_ : pos_ == start_; }
    virtual uint32_t GetPosition() const { return static_cast<uint32_t>(pos_ - start_); }
    uint32_t GetBufferSize() const { return bufferSize_; }

protected:
    template <class T> CRixArchive& Insert(T value);
    template <class T> CRixArchive& Extract(T& value);

    uint32_t mode_;
    uint32_t bufferSize_ = 0;
    uint8_t* pos_ = nullptr;
    uint8_t* end_ = nullptr;
    uint8_t* start_ = nullptr;
    uint32_t error_ = 0; // once nonzero, Read and Write do nothing
};

// An archive over its own heap buffer. Storing, a write past the end doubles
// the buffer; loading, the buffer is refilled from a source of known size.
class CR3TpArchive : public CRixArchive {
public:
    // A buffer that cannot be allocated leaves the archive empty with error 1802.
    CR3TpArchive(const void* source, uint64_t sourceSize, uint32_t mode, uint32_t bufferSize);
    ~CR3TpArchive() override;

    void Reset() override;
    // Keeps the unread bytes and appends the next bytes of the source; 1802
    // without a source or once the source is used up.
    void FillBuffer() override;
    void LoadMore() override { FillBuffer(); }
    // Doubles the buffer (to 1 byte when empty) under the lock; 1802 when the
    // new size would pass 32 bits or cannot be allocated.
    void FlushBuffer() override;

private:
    const uint8_t* source_;
    uint64_t sourceSize_;
    uint64_t sourceUsed_ = 0;
    OsCriticalSection lock_;
};

} // namespace KwKesto
