/*
 * Keeps bytes in a linked list of heap chunks, appended at the tail and drained at the head. Front
 * lends the first chunk's unread bytes and Consume gives them up, so a reader alternates the two.
 * The running cost covers chunk headers and allocator overhead, and CostAfter predicts it before
 * an Append.
 */
#include "lumrouter/ByteQueue.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace KwKesto {

namespace {

constexpr size_t MIN_CHUNK = 256;
constexpr size_t MAX_CHUNK = 64 * 1024;
constexpr size_t MALLOC_OVERHEAD = 16; // the allocator's own header per block

} // namespace

size_t CByteQueue::ChunkCapacity(size_t queued) { return std::clamp(queued, MIN_CHUNK, MAX_CHUNK); }

size_t CByteQueue::ChunkCost(size_t capacity) { return sizeof(Chunk) + capacity + MALLOC_OVERHEAD; }

size_t CByteQueue::CostAfter(size_t count) const {
    const size_t room = tail_ != nullptr ? tail_->capacity - tail_->end : 0;
    if (count <= room)
        return cost_;
    const size_t capacity = ChunkCapacity(size_ + count);
    // Rounds up: 100000 bytes into an empty queue give capacity 65536 and two chunks.
    const size_t chunks = (count - room + capacity - 1) / capacity;
    return cost_ + chunks * ChunkCost(capacity);
}

void CByteQueue::Append(const uint8_t* head, size_t headSize, const uint8_t* data, size_t dataSize) {
    // Both pieces in chunks of one capacity, as CostAfter counts them.
    const size_t capacity = ChunkCapacity(size_ + headSize + dataSize);
    // The capacity is computed before this call because AppendPiece raises size_.
    AppendPiece(head, headSize, capacity);
    AppendPiece(data, dataSize, capacity);
}

void CByteQueue::AppendPiece(const uint8_t* bytes, size_t count, size_t capacity) {
    size_ += count;
    while (count != 0) {
        if (tail_ == nullptr || tail_->end == tail_->capacity) {
            // Header and bytes share one block, so a single delete frees both.
            Chunk* chunk = ::new (::operator new(sizeof(Chunk) + capacity)) Chunk{nullptr, capacity, 0, 0};
            (tail_ != nullptr ? tail_->next : head_) = chunk;
            tail_ = chunk;
            cost_ += ChunkCost(capacity);
        }
        const size_t piece = std::min(count, tail_->capacity - tail_->end);
        std::memcpy(tail_->Bytes() + tail_->end, bytes, piece);
        tail_->end += piece;
        bytes += piece;
        count -= piece;
    }
}

std::pair<const uint8_t*, size_t> CByteQueue::Front() const {
    if (head_ == nullptr)
        return {nullptr, 0};
    return {head_->Bytes() + head_->begin, head_->end - head_->begin};
}

// The queue must not be empty and count must not exceed what Front returned: nothing carries over
// into the next chunk.
void CByteQueue::Consume(size_t count) {
    head_->begin += count;
    size_ -= count;
    // A chunk goes once it is sent, the last one too: an empty queue holds
    // nothing. Every chunk but the last is full.
    if (head_->begin == head_->end) {
        Chunk* next = head_->next;
        cost_ -= ChunkCost(head_->capacity);
        ::operator delete(head_);
        head_ = next;
        // Otherwise the next append would write through a pointer to the freed chunk.
        if (head_ == nullptr)
            tail_ = nullptr;
    }
}

void CByteQueue::Clear() {
    while (head_ != nullptr) {
        Chunk* next = head_->next;
        ::operator delete(head_);
        head_ = next;
    }
    tail_ = nullptr;
    size_ = 0;
    cost_ = 0;
}

} // namespace KwKesto
