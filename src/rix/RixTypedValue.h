// A 32-byte tagged value: a 16-byte type identifier, size, element count,
// kind and flags, and 8 bytes that hold the value itself or the address of a
// separate block. Blocks come from the malloc family.
#pragma once

#include <cstdint>

namespace KwKesto {

class RixTypedValue {
public:
    enum Kind : uint8_t {
        KIND_EMPTY = 0,
        KIND_I16 = 2,
        KIND_I32 = 3,
        KIND_F32 = 4,
        KIND_F64 = 5,
        KIND_BOOL = 11,
        KIND_U8 = 16,
        KIND_I8 = 17,
        KIND_U16 = 18,
        KIND_U32 = 19,
        KIND_I64 = 20,
        KIND_U64 = 21,
        KIND_TEXT = 30,  // characters and NUL
        KIND_BLOCK = 65, // bytes of a type identified otherwise
    };
    static constexpr uint8_t FLAG_BLOCK = 0x1; // the value lies in a separate block
    static constexpr uint8_t FLAG_OWNED = 0x2; // that block is released by this value
    static constexpr uint32_t TYPE_MAGIC = 0x18071995;

    RixTypedValue() = default;
    ~RixTypedValue() { Clear(); }
    // Copies go through Assign, which reports a failed allocation.
    RixTypedValue(const RixTypedValue&) = delete;
    RixTypedValue& operator=(const RixTypedValue&) = delete;
    RixTypedValue(RixTypedValue&& other) noexcept;
    RixTypedValue& operator=(RixTypedValue&& other) noexcept;

    void Clear();
    void ZeroTail();
    bool IsSignedInteger() const;
    // Identifier, size, kind, flags and the value's bytes; not the element count.
    bool Equal(const RixTypedValue& other) const;
    bool NotEqual(const RixTypedValue& other) const { return !Equal(other); }

    // 0, or 1802 when a block cannot be allocated (the value is then clear).
    uint32_t Assign(const RixTypedValue& other);
    // With noBlock a value of more than 8 bytes gets no bytes at all.
    uint32_t AssignEx(const RixTypedValue& other, bool keep, bool noCopy, bool zeroTail, bool noBlock);
    uint32_t AssignTyped(const uint8_t* identifier, uint32_t size, const void* data, uint16_t count, bool keep);

    // With keep the caller guarantees that the value is clear.
    void SetBool(bool value, bool keep = false);
    void SetU8(uint8_t value, bool keep = false);
    void SetI8(int8_t value, bool keep = false);
    void SetU16(uint16_t value, bool keep = false);
    void SetI16(int16_t value, bool keep = false);
    void SetU32(uint32_t value, bool keep = false);
    void SetI32(int32_t value, bool keep = false);
    void SetU64(uint64_t value, bool keep = false);
    void SetI64(int64_t value, bool keep = false);
    void SetF32(float value, bool keep = false);
    void SetF64(double value, bool keep = false);
    // 0, 1802, or 1803 for a null or oversized text (the value is then unchanged).
    uint32_t SetString(const char* text, bool keep = false);

    // Null unless the kind is text and its bytes hold a NUL.
    const char* GetString() const;
    // 0 for arrays and non-elementary kinds; integers out of the target's range give 0.
    bool GetBool() const;
    uint8_t GetU8() const;
    int8_t GetI8() const;
    uint16_t GetU16() const;
    int16_t GetI16() const;
    uint32_t GetU32() const;
    int32_t GetI32() const;
    uint64_t GetU64() const;
    int64_t GetI64() const;
    float GetF32() const;
    double GetF64() const;

    // false when the new size passes 32 bits or a block cannot be allocated.
    bool SetCount(uint16_t count);
    // Gives an owned block to the caller (read it through Data first): 1, else 0.
    int32_t Detach();

    const uint8_t* Identifier() const { return id_; }
    uint32_t Size() const { return size_; }
    uint16_t Count() const { return count_; }
    uint8_t GetKind() const { return kind_; }
    uint8_t Flags() const { return flags_; }
    // The value's bytes (the field or the block), or null when there are none.
    const uint8_t* Data() const;

private:
    struct Number;
    template <class T> void SetElementary(Kind kind, T value, bool keep);
    template <class T> T GetInteger() const;
    bool ReadNumber(Number& number) const;
    uint8_t* Block() const;
    void SetBlock(uint8_t* block);
    uint8_t* NewBlock(uint32_t size); // zeroed; clears the value when it fails

    uint8_t id_[16] = {};
    uint32_t size_ = 0;
    uint16_t count_ = 0;
    uint8_t kind_ = KIND_EMPTY;
    uint8_t flags_ = 0;
    uint8_t value_[8] = {};
};

} // namespace KwKesto
