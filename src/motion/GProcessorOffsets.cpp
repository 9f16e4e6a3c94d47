// Zero offsets (settable G54..G57, programmable G58/G59, the q offsets),
// the tool offset and the transformation history of the processor.
#include <algorithm>
#include <cstdio>

#include "base/ExceptionKesto.h"
#include "base/Log.h"
#include "motion/FiniteCheck.h"
#include "motion/GProcessorNc2.h"
#include "motion/Messages.h"

namespace KwKesto {

std::string zeroOffsetToString(const ZeroOffset& offset) {
    std::string text = vec3ToString(offset.xyz()) + ",[";
    char number[64];
    for (int i = 0; i < 5; ++i) {
        // The first value goes without a comma, giving "[1.000000,2.000000,...". A value such as
        // 1e300 needs over 300 characters; snprintf cuts it at 63 and still terminates the text.
        std::snprintf(number, sizeof number, i ? ",%f" : "%f", offset.q[i]);
        text += number;
    }
    return text + "]";
}

void GProcessorNc2::zeroOffsetASet(int32_t index, const ZeroOffset& offset) {
    if (Log::categoryTest(logDebugGProcessor))
        Log::print(logDebugGProcessor, trcZeroOffsetA, index, zeroOffsetToString(offset).c_str());
    zeroOffsetsA[index] = offset;
    // Runs for whichever index was stored. If that one is not selected, the effective offset comes
    // out unchanged.
    zeroOffsetUpdate();
}

void GProcessorNc2::zeroOffsetPSet(int32_t index, const ZeroOffset& offset) {
    if (Log::categoryTest(logDebugGProcessor))
        Log::print(logDebugGProcessor, trcZeroOffsetP, index, zeroOffsetToString(offset).c_str());
    // The value is kept even while no settable offset is selected, and takes effect at the next
    // selection: with X10 stored here, selecting a settable offset of X100 then gives X110.
    zeroOffsetsP[index] = offset;
    zeroOffsetUpdate();
}

void GProcessorNc2::zeroOffsetSelect(int32_t index) {
    if (Log::categoryTest(logDebugGProcessor))
        Log::print(logDebugGProcessor, trcZeroOffsetSelect, index);
    zeroOffsetSelected = index;
    zeroOffsetUpdate();
}

// Without a selected settable offset the programmable ones do not apply.
void GProcessorNc2::zeroOffsetUpdate() {
    // The early return also keeps -1 from being used as an array index below. The q offsets are
    // cleared along with the matrix, so path and auxiliary axes agree.
    if (zeroOffsetSelected < 0) {
        zeroOffsetMatrix->identitySet();
        for (double& q : qOffsets)
            q = 0.0;
        return;
    }
    // The three offsets add up axis by axis: X100 settable with X10 and X1 programmable shifts by
    // X111.
    const ZeroOffset sum = zeroOffsetSum(zeroOffsetsA[zeroOffsetSelected], zeroOffsetsP[0], zeroOffsetsP[1]);
    zeroOffsetMatrix->translationSet(sum.xyz());
    // The matrix carries x, y and z only, so the q part is kept separately.
    std::copy(std::begin(sum.q), std::end(sum.q), qOffsets);
}

void GProcessorNc2::zeroOffsetSumCheck(const ZeroOffset& settable, const ZeroOffset& p0, const ZeroOffset& p1) {
    // The sum is tested rather than its parts, because finite parts can overflow together: 1e308 +
    // 1e308 is infinite. Being static, the check works on candidate values before they are stored.
    const ZeroOffset sum = zeroOffsetSum(settable, p0, p1);
    finiteCheck(sum.xyz(), "XYZ");
    static const char* const q[5] = {"q1", "q2", "q3", "q4", "q5"};
    for (int i = 0; i < 5; ++i)
        finiteCheck(sum.q[i], q[i]);
}

// The tool's x, y, z offsets plus its length (with addition) along the
// working-plane normal, in the direction of the P word.
void GProcessorNc2::toolOffsetUpdate() {
    // D0 skips the tool table and leaves the vector at its default.
    Vec3 v;
    if (toolSelected > 0) {
        const auto d = static_cast<int32_t>(toolSelected);
        int32_t type = toolTable.type(d);
        // A tool of another type is refused before the matrix changes.
        runtimeAssert(type == toolTypeDrill || type == toolTypeMill, msgToolType, type);
        double s = toolDirection ? 1.0 : -1.0;
        // With normal (0,0,1), x offset 2, length 100 and addition 0.5, the vector is (2,0,100.5)
        // for direction 1 and (2,0,-100.5) for direction 0. It is a snapshot: a later change of
        // plane, direction or table entry shows only after another call.
        double length = toolTable.param(d, toolLength) + toolTable.param(d, toolLengthAdd);
        v = Vec3{toolTable.param(d, toolOffsetX) + length * (s * planeNormal.x),
                 toolTable.param(d, toolOffsetY) + length * (s * planeNormal.y),
                 toolTable.param(d, toolOffsetZ) + length * (s * planeNormal.z)};
    }
    toolOffsetMatrix->translationSet(v);
}

void GProcessorNc2::transHistoryAdd() {
    if (!historyActive)
        return;
    TransHistoryEntry entry;
    // With nothing selected the offsets keep their defaults, in line with zeroOffsetUpdate, where
    // the programmable ones do not apply either.
    if (zeroOffsetSelected >= 0) {
        entry.settable = zeroOffsetsA[zeroOffsetSelected].xyz();
        entry.programmable0 = zeroOffsetsP[0].xyz();
        entry.programmable1 = zeroOffsetsP[1].xyz();
    }
    const TransMatrix& transformation = programmed->matrix();
    // The elements are copied, so later pushes to or restores of the programmed list do not alter
    // the entry.
    std::copy(std::begin(transformation.m), std::end(transformation.m), entry.transformation.begin());
    entry.motionMode = motionMode;
    entry.planeNormal = planeNormal;
    entry.zeroOffsetSelected = zeroOffsetSelected;
    entry.accurateStop = accurateStop;
    entry.reference = reference;
    entry.unitLength = unitLength;
    entry.unitAngle = unitAngle;
    entry.unitTime = unitTime;
    entry.unitVelocityLength = unitVelocityLength;
    entry.unitVelocityTime = unitVelocityTime;
    entry.circleCenterReference = circleCenterReference;
    entry.centerCorrection = centerCorrection;
    entry.toolDirection = toolDirection;
    entry.parallelActive = canvas.parallelActive;
    entry.parallelNormal = canvas.parallelNormal;
    entry.feedMode = canvas.feedMode;
    entry.collisionActive = canvas.collisionActive;
    // The last entry is the newest, since serials rise and programStart clears the map when they
    // restart. An unchanged state adds nothing: if blocks 3 to 5 leave everything as block 2 did,
    // transHistoryFind answers for them with the entry of block 2.
    if (!history.empty() && history.rbegin()->second == entry)
        return;
    history[streamPosition_] = entry;
}

const TransHistoryEntry* GProcessorNc2::transHistoryFind(uint64_t major, double minor) const {
    // Finds the first entry beyond the position and steps back one. With entries at serials 2 and
    // 7, both with minor part 0, a search for serial 5 gives the entry of 2, and one for serial 1
    // gives none.
    auto after = history.upper_bound(StreamPosition{major, minor});
    // Also covers an empty history, where begin equals end.
    if (after == history.begin())
        return nullptr;
    // The pointer stays valid while further entries are added, but not beyond the clear in
    // programStart.
    return &std::prev(after)->second;
}

} // namespace KwKesto
