// The run-time error for a value that is not a finite number, shared by the
// G-code words, the natives' real arguments and the geometry the canvas
// builds in machine coordinates, and the error for a derived speed.
#pragma once

#include <cmath>
#include <string_view>

#include "base/SourceRange.h"
#include "motion/Vec3.h"

namespace KwKesto {

class Geo;

// "nan" (without its sign), "inf" or "-inf": how the errors name a value
// that is not finite.
const char* nonFiniteText(double value);

// Raises "Invalid value %s of parameter %s: not a finite number." for value
// (nan without its sign, inf or -inf) with the parameter's name as given.
[[noreturn]] void nonFiniteRefuse(double value, const char* parameter);

// The same error located at block.
[[noreturn]] void nonFiniteRefuse(double value, const char* parameter, const SourceRange& block);

// Nothing for a finite value; else the error above naming the address
// upper-cased (x: X), as a G-code word is named.
[[noreturn]] void nonFiniteAddressRefuse(double value, std::string_view address);
inline void finiteCheck(double value, std::string_view address) {
    if (!std::isfinite(value)) [[unlikely]]
        nonFiniteAddressRefuse(value, address);
}

// The axes of a point: X, Y, Z, A, B, C.
void finiteCheck(const Point6& p);
// x, y and z named by the three letters of names ("XYZ", "IJK").
void finiteCheck(const Vec3& v, const char* names);

// Nothing when every point, vector and scalar that describes the element is
// finite and a circle or helix stays within the range over its whole sweep;
// else the error above, located at the block of the element: a stage that
// derives elements refuses what it made at the move it came from.
void finiteCheck(const Geo& geo);

// Raises "Speed %s of the path is not a finite number." located at the
// block of the element whose speed it is.
[[noreturn]] void nonFiniteSpeedRefuse(double speed, const SourceRange& block);

} // namespace KwKesto
