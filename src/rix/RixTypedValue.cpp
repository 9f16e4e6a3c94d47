// Typed values: the kind table, setters, range-checked getters, copying and
// resizing. Values of up to 8 bytes live in the value field, larger ones in a
// block; every read of value bytes goes through Data(), which answers null
// where there are none.
#include "rix/RixTypedValue.h"

#include "rix/RixErrors.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

namespace KwKesto {

// Stores numbers, text and raw bytes under a 16-byte identifier and converts between numeric types
// on reading. Setters and the Assign methods write identifier, size and kind, then put the bytes
// in the field or in a fresh block. Numeric getters go through ReadNumber, which widens the stored
// bytes to one of three forms, and then narrow that to the type asked for. The two flag bits
// decide whether value_ holds bytes or an address, so code that changes the storage has to keep
// them in step. Blocks are released in Clear and SetCount.
static_assert(sizeof(RixTypedValue) == 32, "a typed value is a 32-byte record");
// Setters store 64 bits and getters read the first bytes of the field back; those are the
// low-order bytes just on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "values are held in the machine's byte order");

namespace {

constexpr uint32_t FIELD_SIZE = 8;

// Elementary kinds: the type number the setters write and the type numbers
// recognised in an identifier. Bool writes 0x30 and recognises 30.
struct KindRow {
    RixTypedValue::Kind kind;
    uint8_t written;
    uint8_t recognised[2];
};

// Where a kind has one type number the recognised pair repeats it; U16 accepts 4 and 5 but writes
// 5. A kind needs a row here before SetElementary can take it.
constexpr KindRow KINDS[] = {
    {RixTypedValue::KIND_I16, 6, {6, 6}},    {RixTypedValue::KIND_I32, 9, {9, 9}},
    {RixTypedValue::KIND_F32, 13, {13, 13}}, {RixTypedValue::KIND_F64, 14, {14, 14}},
    {RixTypedValue::KIND_BOOL, 0x30, {30, 30}}, {RixTypedValue::KIND_U8, 2, {1, 2}},
    {RixTypedValue::KIND_I8, 3, {3, 3}},     {RixTypedValue::KIND_U16, 5, {4, 5}},
    {RixTypedValue::KIND_U32, 8, {7, 8}},    {RixTypedValue::KIND_I64, 12, {12, 12}},
    {RixTypedValue::KIND_U64, 11, {10, 11}},
};

const KindRow* findKind(uint8_t kind) {
    for (const KindRow& row : KINDS)
        if (row.kind == kind)
            return &row;
    // SetElementary uses the result untested, which holds because the eleven setters each pass a
    // kind that has a row.
    return nullptr;
}

bool allZero(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

void writeMagic(uint8_t* id) {
    std::memset(id, 0, 16);
    uint32_t magic = RixTypedValue::TYPE_MAGIC;
    std::memcpy(id, &magic, sizeof magic);
}

// Bytes 0..3 carry the magic number. An elementary type has zeros in bytes 4..14 and its type
// number in byte 15. A text has zeros in 4..10, a 1 in byte 11 and its length in 12..15, which is
// not checked here. Everything else is a block.
RixTypedValue::Kind kindOf(const uint8_t* id) {
    uint32_t magic;
    std::memcpy(&magic, id, sizeof magic);
    if (magic != RixTypedValue::TYPE_MAGIC)
        return RixTypedValue::KIND_BLOCK;
    if (allZero(id + 4, 11)) {
        for (const KindRow& row : KINDS)
            if (id[15] == row.recognised[0] || id[15] == row.recognised[1])
                return row.kind;
        return RixTypedValue::KIND_BLOCK;
    }
    if (allZero(id + 4, 7) && id[11] == 1)
        return RixTypedValue::KIND_TEXT;
    return RixTypedValue::KIND_BLOCK;
}

// Copying the bytes out avoids any demand on their alignment.
template <class T> T readAs(const uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// A float read as an integer type: truncated toward zero, 0 outside the range.
template <class T> T truncate(double value) {
    double t = std::trunc(value);
    // The bounds are powers of two, which a double holds exactly, unlike the largest int64_t. For
    // int8_t the range runs from -128 up to but not including 128, so 127.9 gives 127 and 128.0
    // gives 0. NaN fails the comparisons and gives 0 too.
    double upper = std::ldexp(1.0, std::numeric_limits<T>::digits);
    double lower = std::numeric_limits<T>::is_signed ? -upper : 0.0;
    return t >= lower && t < upper ? static_cast<T>(t) : T{0};
}

} // namespace

// A number in its widest form; form tells which of s, u and d counts. ReadNumber fills it by
// position in braces, so the order of the members matters.
struct RixTypedValue::Number {
    enum { SIGNED, UNSIGNED, FLOAT } form;
    int64_t s = 0;
    uint64_t u = 0;
    double d = 0.0;
};

RixTypedValue::RixTypedValue(RixTypedValue&& other) noexcept { *this = std::move(other); }

RixTypedValue& RixTypedValue::operator=(RixTypedValue&& other) noexcept {
    if (&other != this) {
        // The old block has to go before the fields are overwritten, otherwise its address would
        // be lost.
        Clear();
        std::memcpy(id_, other.id_, sizeof id_);
        size_ = other.size_;
        count_ = other.count_;
        kind_ = other.kind_;
        flags_ = other.flags_;
        std::memcpy(value_, other.value_, sizeof value_);
        other.flags_ = 0; // the block moved with the value
        other.Clear();
    }
    return *this;
}

uint8_t* RixTypedValue::Block() const {
    uint8_t* block;
    std::memcpy(&block, value_, sizeof block);
    return block;
}

// Overwrites the field with the address and makes this value the owner. A block held before is not
// released here, so it must be gone by then.
void RixTypedValue::SetBlock(uint8_t* block) {
    std::memcpy(value_, &block, sizeof block);
    flags_ |= FLAG_BLOCK | FLAG_OWNED;
}

// The block comes back unattached: the caller fills it and then calls SetBlock. After a null
// answer the value is already clear and the caller just reports the failure.
uint8_t* RixTypedValue::NewBlock(uint32_t size) {
    auto* block = static_cast<uint8_t*>(std::calloc(size, 1));
    if (block == nullptr)
        Clear();
    return block;
}

const uint8_t* RixTypedValue::Data() const {
    if (flags_ & FLAG_BLOCK)
        return Block(); // null once detached
    // A size above 8 without the block flag is what AssignEx leaves with noBlock: the value has a
    // size but no bytes.
    return size_ <= FIELD_SIZE ? value_ : nullptr;
}

void RixTypedValue::Clear() {
    // Both bits are needed, since a block that is not owned is just forgotten. After Detach the
    // address is null, which std::free accepts.
    if ((flags_ & (FLAG_BLOCK | FLAG_OWNED)) == (FLAG_BLOCK | FLAG_OWNED))
        std::free(Block());
    std::memset(id_, 0, sizeof id_);
    size_ = 0;
    count_ = 0;
    kind_ = KIND_EMPTY;
    flags_ = 0;
    std::memset(value_, 0, sizeof value_);
}

// Clears the field behind the value's own bytes. An I16 of -1 fills all 8 bytes with FF;
// afterwards two FF bytes and six zeros are left.
void RixTypedValue::ZeroTail() {
    if (size_ < FIELD_SIZE && (flags_ & FLAG_BLOCK) == 0)
        std::memset(value_ + size_, 0, FIELD_SIZE - size_);
}

bool RixTypedValue::IsSignedInteger() const {
    return kind_ == KIND_I16 || kind_ == KIND_I32 || kind_ == KIND_I8 || kind_ == KIND_I64;
}

bool RixTypedValue::Equal(const RixTypedValue& other) const {
    if (std::memcmp(id_, other.id_, sizeof id_) != 0 || size_ != other.size_ || kind_ != other.kind_ ||
        flags_ != other.flags_)
        return false;
    const uint8_t* mine = Data();
    const uint8_t* theirs = other.Data();
    // Two values without bytes count as equal here; one with bytes and one without do not.
    if (mine == nullptr || theirs == nullptr)
        return mine == theirs;
    return size_ == 0 || std::memcmp(mine, theirs, size_) == 0;
}

uint32_t RixTypedValue::Assign(const RixTypedValue& other) { return AssignEx(other, false, false, false, false); }

uint32_t RixTypedValue::AssignEx(const RixTypedValue& other, bool keep, bool noCopy, bool zeroTail, bool noBlock) {
    if (&other == this)
        return RIXERR_NOERROR;
    if (!keep)
        Clear();
    std::memcpy(id_, other.id_, sizeof id_);
    size_ = other.size_;
    count_ = other.count_;
    kind_ = other.kind_;
    // The block bits tell where other keeps its bytes, not where this value will. They stay off
    // for a small value or with noBlock, and SetBlock turns them on again.
    flags_ = other.flags_ & ~(FLAG_BLOCK | FLAG_OWNED);
    const uint8_t* from = other.Data();
    if (size_ > FIELD_SIZE) {
        std::memset(value_, 0, sizeof value_);
        if (noBlock)
            return RIXERR_NOERROR;
        uint8_t* block = NewBlock(size_);
        if (block == nullptr)
            return RIXERR_NOMEMORY;
        // With noCopy, or when other has no bytes, the block stays zeroed as NewBlock made it.
        if (!noCopy && from != nullptr)
            std::memcpy(block, from, size_);
        SetBlock(block);
        return RIXERR_NOERROR;
    }
    if (!noCopy && from != nullptr && size_ != 0)
        std::memcpy(value_, from, size_);
    if (zeroTail)
        std::memset(value_ + size_, 0, FIELD_SIZE - size_);
    return RIXERR_NOERROR;
}

// size covers all elements together and is not multiplied by count. A size of 0 gives the empty
// kind whatever the identifier says. With null data a cleared value keeps zero bytes. Without
// keep, data must not point into this value, because Clear runs before the copy.
uint32_t RixTypedValue::AssignTyped(const uint8_t* identifier, uint32_t size, const void* data, uint16_t count,
                                    bool keep) {
    if (!keep)
        Clear();
    if (identifier != nullptr)
        std::memcpy(id_, identifier, sizeof id_);
    else
        std::memset(id_, 0, sizeof id_);
    size_ = size;
    count_ = count;
    kind_ = size == 0 ? KIND_EMPTY : kindOf(id_);
    if (size > FIELD_SIZE) {
        uint8_t* block = NewBlock(size);
        if (block == nullptr)
            return RIXERR_NOMEMORY;
        if (data != nullptr)
            std::memcpy(block, data, size);
        SetBlock(block);
    } else if (data != nullptr && size != 0) {
        std::memcpy(value_, data, size);
    }
    return RIXERR_NOERROR;
}

// A value that is not a single value of this kind in the field is set up
// anew (an array or a block too, so that the value never lands on a block's
// address).
template <class T> void RixTypedValue::SetElementary(Kind kind, T value, bool keep) {
    // When just the number changes, the identifier is kept as it stands: a U8 that came in under
    // type number 1 still has 1 after SetU8, while a value set up anew gets 2.
    if (kind_ != kind || count_ != 0 || (flags_ & FLAG_BLOCK) || size_ != sizeof(T)) {
        if (!keep)
            Clear();
        writeMagic(id_);
        id_[15] = findKind(kind)->written;
        size_ = sizeof(T);
        kind_ = kind;
    }
    // The whole field is written, so nothing of an earlier value survives: an I16 of -2 becomes FE
    // and seven FF bytes, a U16 of 5 becomes 05 and seven zeros.
    uint64_t bits;
    if constexpr (std::is_same_v<T, float>)
        bits = std::bit_cast<uint32_t>(value);
    else if constexpr (std::is_same_v<T, double>)
        bits = std::bit_cast<uint64_t>(value);
    else if constexpr (std::is_signed_v<T>)
        bits = static_cast<uint64_t>(static_cast<int64_t>(value)); // sign-extended
    else
        bits = value;
    std::memcpy(value_, &bits, sizeof bits);
}

void RixTypedValue::SetBool(bool value, bool keep) { SetElementary<uint8_t>(KIND_BOOL, value ? 1 : 0, keep); }
void RixTypedValue::SetU8(uint8_t value, bool keep) { SetElementary(KIND_U8, value, keep); }
void RixTypedValue::SetI8(int8_t value, bool keep) { SetElementary(KIND_I8, value, keep); }
void RixTypedValue::SetU16(uint16_t value, bool keep) { SetElementary(KIND_U16, value, keep); }
void RixTypedValue::SetI16(int16_t value, bool keep) { SetElementary(KIND_I16, value, keep); }
void RixTypedValue::SetU32(uint32_t value, bool keep) { SetElementary(KIND_U32, value, keep); }
void RixTypedValue::SetI32(int32_t value, bool keep) { SetElementary(KIND_I32, value, keep); }
void RixTypedValue::SetU64(uint64_t value, bool keep) { SetElementary(KIND_U64, value, keep); }
void RixTypedValue::SetI64(int64_t value, bool keep) { SetElementary(KIND_I64, value, keep); }
void RixTypedValue::SetF32(float value, bool keep) { SetElementary(KIND_F32, value, keep); }
void RixTypedValue::SetF64(double value, bool keep) { SetElementary(KIND_F64, value, keep); }

uint32_t RixTypedValue::SetString(const char* text, bool keep) {
    if (text == nullptr)
        return RIXERR_INVALIDPARM;
    uint64_t length = std::strlen(text);
    // The size counts the NUL and must fit 32 bits. Both refusals come before Clear, so the old
    // value survives them.
    if (length + 1 > UINT32_MAX)
        return RIXERR_INVALIDPARM;
    if (!keep)
        Clear();
    writeMagic(id_);
    id_[11] = 1;
    // A length of 300 gives the bytes 00 00 01 2C.
    for (int i = 0; i < 4; ++i) // length without the NUL, most significant byte first
        id_[12 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    size_ = static_cast<uint32_t>(length + 1);
    kind_ = KIND_TEXT;
    uint8_t* to = value_;
    // Seven characters and the NUL still fit the field; eight characters need a block.
    if (size_ > FIELD_SIZE) {
        to = NewBlock(size_);
        if (to == nullptr)
            return RIXERR_NOMEMORY;
        SetBlock(to);
    }
    std::memcpy(to, text, size_);
    return RIXERR_NOERROR;
}

// A text that came in through AssignTyped may lack its NUL, so one is looked for within size_
// bytes first. The pointer refers to this value's own storage and ends with it or with the next
// change.
const char* RixTypedValue::GetString() const {
    const uint8_t* bytes = Data();
    if (kind_ != KIND_TEXT || bytes == nullptr || std::memchr(bytes, 0, size_) == nullptr)
        return nullptr;
    return reinterpret_cast<const char*>(bytes);
}

// Reads by kind and not by size_: the field has 8 bytes, enough for the widest kind, even when
// size_ is smaller. When the answer is false, number has not been filled and must not be used.
bool RixTypedValue::ReadNumber(Number& number) const {
    const uint8_t* bytes = Data();
    if (count_ != 0 || bytes == nullptr)
        return false;
    switch (kind_) {
    case KIND_I8: number = {Number::SIGNED, readAs<int8_t>(bytes)}; return true;
    case KIND_I16: number = {Number::SIGNED, readAs<int16_t>(bytes)}; return true;
    case KIND_I32: number = {Number::SIGNED, readAs<int32_t>(bytes)}; return true;
    case KIND_I64: number = {Number::SIGNED, readAs<int64_t>(bytes)}; return true;
    case KIND_BOOL: number = {Number::UNSIGNED, 0, bytes[0] != 0}; return true;
    case KIND_U8: number = {Number::UNSIGNED, 0, readAs<uint8_t>(bytes)}; return true;
    case KIND_U16: number = {Number::UNSIGNED, 0, readAs<uint16_t>(bytes)}; return true;
    case KIND_U32: number = {Number::UNSIGNED, 0, readAs<uint32_t>(bytes)}; return true;
    case KIND_U64: number = {Number::UNSIGNED, 0, readAs<uint64_t>(bytes)}; return true;
    case KIND_F32: number = {Number::FLOAT, 0, 0, readAs<float>(bytes)}; return true;
    case KIND_F64: number = {Number::FLOAT, 0, 0, readAs<double>(bytes)}; return true;
    default: return false;
    }
}

template <class T> T RixTypedValue::GetInteger() const {
    Number n;
    if (!ReadNumber(n))
        return 0;
    switch (n.form) {
    // std::in_range compares the true values across signedness: an I16 of -1 gives 0 from GetU8,
    // and a U16 of 200 gives 0 from GetI8.
    case Number::SIGNED: return std::in_range<T>(n.s) ? static_cast<T>(n.s) : T{0};
    case Number::UNSIGNED: return std::in_range<T>(n.u) ? static_cast<T>(n.u) : T{0};
    default: return truncate<T>(n.d);
    }
}

uint8_t RixTypedValue::GetU8() const { return GetInteger<uint8_t>(); }
int8_t RixTypedValue::GetI8() const { return GetInteger<int8_t>(); }
uint16_t RixTypedValue::GetU16() const { return GetInteger<uint16_t>(); }
int16_t RixTypedValue::GetI16() const { return GetInteger<int16_t>(); }
uint32_t RixTypedValue::GetU32() const { return GetInteger<uint32_t>(); }
int32_t RixTypedValue::GetI32() const { return GetInteger<int32_t>(); }
uint64_t RixTypedValue::GetU64() const { return GetInteger<uint64_t>(); }
int64_t RixTypedValue::GetI64() const { return GetInteger<int64_t>(); }

bool RixTypedValue::GetBool() const {
    Number n;
    if (!ReadNumber(n))
        return false;
    switch (n.form) {
    case Number::SIGNED: return n.s != 0;
    case Number::UNSIGNED: return n.u != 0;
    // 0.5 is true here, although the integer getters truncate it to 0.
    default: return n.d != 0.0;
    }
}

double RixTypedValue::GetF64() const {
    Number n;
    if (!ReadNumber(n))
        return 0.0;
    switch (n.form) {
    // Integers beyond 2^53 in magnitude may be rounded, as a double has 53 bits of precision.
    case Number::SIGNED: return static_cast<double>(n.s);
    case Number::UNSIGNED: return static_cast<double>(n.u);
    default: return n.d;
    }
}

float RixTypedValue::GetF32() const {
    double value = GetF64();
    // Casting a finite double outside float's range is undefined, so the infinity is chosen by
    // hand. NaN and infinities go through the cast below.
    if (std::isfinite(value) && std::fabs(value) > FLT_MAX) // beyond float's range: infinity
        return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// size_ is the total, so the element size is size_ divided by the old count, with count 0 taken as
// one element. An I32 raised to count 3 needs 12 bytes and moves to a block, its 4 bytes first and
// zeros after them; lowered from 3 to 2 it needs 8 and moves back into the field. A false answer
// leaves the value unchanged.
bool RixTypedValue::SetCount(uint16_t count) {
    uint64_t element = size_ / (count_ == 0 ? 1u : count_);
    uint64_t newSize = element * count;
    if (newSize > UINT32_MAX)
        return false;
    // Going from 0 to 1 keeps the size, so the present storage serves on.
    if (count_ < count && !(count_ == 0 && count == 1) && newSize > FIELD_SIZE) {
        // NewBlock would clear the value on failure, and here the old contents must survive.
        auto* block = static_cast<uint8_t*>(std::calloc(newSize, 1));
        if (block == nullptr)
            return false;
        if (const uint8_t* old = Data())
            std::memcpy(block, old, std::min<uint64_t>(size_, newSize));
        if ((flags_ & (FLAG_BLOCK | FLAG_OWNED)) == (FLAG_BLOCK | FLAG_OWNED))
            std::free(Block());
        SetBlock(block);
    } else if (count_ > count && (flags_ & FLAG_BLOCK) && newSize <= FIELD_SIZE) {
        // The bytes are gathered aside because value_ still holds the block's address, which is
        // needed for the release.
        uint8_t field[FIELD_SIZE] = {};
        if (const uint8_t* old = Data())
            std::memcpy(field, old, newSize);
        if (flags_ & FLAG_OWNED)
            std::free(Block());
        flags_ &= ~(FLAG_BLOCK | FLAG_OWNED);
        std::memcpy(value_, field, sizeof field);
    }
    size_ = static_cast<uint32_t>(newSize);
    count_ = count;
    return true;
}

// The flags stay set over a null address, so Data() answers null instead of the field, and a later
// Clear has nothing to release. The caller frees the block with std::free.
int32_t RixTypedValue::Detach() {
    if ((flags_ & (FLAG_BLOCK | FLAG_OWNED)) != (FLAG_BLOCK | FLAG_OWNED))
        return 0;
    std::memset(value_, 0, sizeof value_);
    return 1;
}

} // namespace KwKesto
