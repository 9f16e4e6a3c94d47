// Integer arithmetic that wraps in the width of its type (no signed
// overflow, the most negative value divided by -1 is itself) and the one
// conversion of floating-point values to integers with its NaN and range rule.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace KwKesto {

// Conversions between the real types and integer-to-real conversions round
// as IEEE 754 prescribes, overflowing to infinities.
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559);

// The unsigned type an integer of type V is computed in: at least unsigned
// int, so narrow operands are never promoted to a signed int that overflows.
template <class V>
using WrapUnsigned = std::make_unsigned_t<decltype(V() + V())>;

template <class V>
constexpr V wrapAdd(V a, V b) {
    using U = WrapUnsigned<V>;
    return static_cast<V>(static_cast<U>(a) + static_cast<U>(b));
}

template <class V>
constexpr V wrapSub(V a, V b) {
    using U = WrapUnsigned<V>;
    return static_cast<V>(static_cast<U>(a) - static_cast<U>(b));
}

template <class V>
constexpr V wrapMul(V a, V b) {
    using U = WrapUnsigned<V>;
    return static_cast<V>(static_cast<U>(a) * static_cast<U>(b));
}

template <class V>
constexpr V wrapNeg(V a) {
    using U = WrapUnsigned<V>;
    return static_cast<V>(U(0) - static_cast<U>(a));
}

// Truncating division and its remainder; b is not 0.
template <class V>
constexpr V wrapDiv(V a, V b) {
    if constexpr (std::is_signed_v<V>)
        if (b == -1)
            return wrapNeg(a);
    return static_cast<V>(a / b);
}

template <class V>
constexpr V wrapMod(V a, V b) {
    if constexpr (std::is_signed_v<V>)
        if (b == -1)
            return 0;
    return static_cast<V>(a % b);
}

// x truncated toward zero when that fits the signed type I, else (NaN,
// infinities, out of range) the most negative value of I.
template <class I>
I truncOrMin(double x) {
    constexpr double limit = -static_cast<double>(std::numeric_limits<I>::min());
    const double t = std::trunc(x);
    return t >= -limit && t < limit ? static_cast<I>(t) : std::numeric_limits<I>::min();
}

// x truncated toward zero modulo 2^64 when the truncation lies in
// -2^63 .. 2^64 - 1, else 2^63: the 64-bit conversion, and for a result with
// bit 63 set also the conversion of x - 2^63, or-ed together.
inline uint64_t truncModulo64(double x) {
    uint64_t r = static_cast<uint64_t>(truncOrMin<int64_t>(x));
    if (static_cast<int64_t>(r) < 0)
        r |= static_cast<uint64_t>(truncOrMin<int64_t>(x - 0x1p63));
    return r;
}

} // namespace KwKesto
