// Bytes waiting to be sent to one peer: whole messages appended at the back,
// taken from the front as the socket accepts them. Messages share chunks
// (small answers do not cost an allocation each), and the queue counts what
// it allocates, so a peer's bound is a bound on the router's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace KwKesto {

class CByteQueue {
public:
    CByteQueue() = default;
    ~CByteQueue() { Clear(); }
    CByteQueue(const CByteQueue&) = delete;
    CByteQueue& operator=(const CByteQueue&) = delete;

    bool Empty() const { return size_ == 0; }
    size_t Size() const { return size_; }
    // Bytes allocated for the queue, its chunks' bookkeeping included.
    size_t Cost() const { return cost_; }
    // What Cost() becomes once count more bytes are appended.
    size_t CostAfter(size_t count) const;

    // Appends a message in up to two pieces.
    void Append(const uint8_t* head, size_t headSize, const uint8_t* data = nullptr, size_t dataSize = 0);
    // The bytes at the front that lie in one piece (none when empty).
    std::pair<const uint8_t*, size_t> Front() const;
    // Drops count bytes of Front() (at most its size).
    void Consume(size_t count);
    void Clear();

private:
    struct Chunk {
        Chunk* next;
        size_t capacity;
        size_t begin; // the first byte not yet consumed
        size_t end;   // the end of the bytes appended
        uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
    };

    // The capacity of the chunks an append adds, for a queue that then
    // holds queued bytes: about as much again, between bounds.
    static size_t ChunkCapacity(size_t queued);
    static size_t ChunkCost(size_t capacity);
    void AppendPiece(const uint8_t* bytes, size_t count, size_t capacity);

    Chunk* head_ = nullptr;
    Chunk* tail_ = nullptr;
    size_t size_ = 0;
    size_t cost_ = 0;
};

} // namespace KwKesto
