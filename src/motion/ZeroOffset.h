// Zero offsets and the record of the modal state at a block boundary that
// the transformation history keeps per stream position.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "motion/Vec3.h"

namespace KwKesto {

// x, y, z in mm, then q1..q5 in the auxiliary axes' own units.
struct ZeroOffset {
    double x = 0.0, y = 0.0, z = 0.0;
    double q[5] = {};

    Vec3 xyz() const { return {x, y, z}; }
};

// The effective offset: a settable offset plus the two programmable ones.
inline ZeroOffset zeroOffsetSum(const ZeroOffset& settable, const ZeroOffset& p0, const ZeroOffset& p1) {
    const Vec3 xyz = settable.xyz() + p0.xyz() + p1.xyz();
    ZeroOffset sum{xyz.x, xyz.y, xyz.z};
    for (int i = 0; i < 5; ++i)
        sum.q[i] = settable.q[i] + p0.q[i] + p1.q[i];
    return sum;
}

// The x, y, z part as vec3ToString writes it, ",[", q1..q5 with six
// decimals separated by ",", and "]".
std::string zeroOffsetToString(const ZeroOffset& offset);

struct TransHistoryEntry {
    // The selected settable offset and the two programmable ones (x, y, z);
    // all zero when no settable offset is selected.
    Vec3 settable;
    Vec3 programmable0;
    Vec3 programmable1;
    // The twelve values of the composed programmed transformations.
    std::array<double, 12> transformation{};
    uint32_t motionMode = 0;
    Vec3 planeNormal;
    int32_t zeroOffsetSelected = -1;
    uint8_t accurateStop = 0;
    uint32_t reference = 0;
    uint32_t unitLength = 0, unitAngle = 0, unitTime = 0;
    uint32_t unitVelocityLength = 0, unitVelocityTime = 0;
    uint32_t circleCenterReference = 0;
    uint8_t centerCorrection = 0;
    uint8_t toolDirection = 0;
    uint8_t parallelActive = 0;
    Vec3 parallelNormal;
    int32_t feedMode = 0;
    uint8_t collisionActive = 0;

    // Field by field; the floating-point values with ==, so a NaN never equals.
    friend bool operator==(const TransHistoryEntry& a, const TransHistoryEntry& b) = default;
};

} // namespace KwKesto
