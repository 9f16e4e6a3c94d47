// The unit tables of the G-code side: factors that turn a programmed length,
// angle or time into millimetres, radians or seconds, and the names of the
// units and programming references in log lines. Indexed by the values of
// the enumerations unitlength, unitangle, unittime and referencetype.
#pragma once

#include <cstdint>

namespace KwKesto {

inline constexpr uint32_t unitLengthCount = 7;
inline constexpr uint32_t unitAngleCount = 4;
inline constexpr uint32_t unitTimeCount = 5;

// 0 meter, 1 centimeter, 2 millimeter, 3 micrometer, 4 nanometer, 5 inch,
// 6 foot (12 x 25.4 in double precision: 304.79999999999995).
inline constexpr double unitLengthFactor[unitLengthCount] = {1000.0, 10.0, 1.0, 0.001, 1e-06, 25.4, 12 * 25.4};
// 0 radian, 1 degree, 2 gon, 3 turn.
inline constexpr double unitAngleFactor[unitAngleCount] = {1.0, 0.017453292519943295, 0.015707963267948967,
                                                           6.283185307179586};
// 0 second, 1 millisecond, 2 microsecond, 3 minute, 4 hour.
inline constexpr double unitTimeFactor[unitTimeCount] = {1.0, 0.001, 1e-06, 60.0, 3600};

inline constexpr const char* unitLengthName[unitLengthCount] = {"meter",     "centimeter", "millimeter", "micrometer",
                                                                "nanometer", "inch",       "foot"};
inline constexpr const char* unitAngleName[unitAngleCount] = {"radian", "degree", "gon", "turn"};
inline constexpr const char* unitTimeName[unitTimeCount] = {"second", "millisecond", "microsecond", "minute",
                                                            "hour"};

inline constexpr uint32_t unitMillimeter = 2;
inline constexpr uint32_t unitInch = 5;
inline constexpr uint32_t unitDegree = 1;
inline constexpr uint32_t unitSecond = 0;
inline constexpr uint32_t unitMinute = 3;

// referencetype: 0 absolute (G90), 1 relative (G91).
inline constexpr uint32_t referenceAbsolute = 0;
inline constexpr uint32_t referenceRelative = 1;

// "absolute", "relative", or "" for any other value.
inline const char* referenceName(uint32_t reference) {
    return reference == referenceAbsolute ? "absolute" : reference == referenceRelative ? "relative" : "";
}

static_assert(unitLengthFactor[6] == 304.79999999999995, "the foot is 12 inches in double precision");

} // namespace KwKesto
