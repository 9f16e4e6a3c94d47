// The G-code processor of a channel: the modal state (units, references,
// feed, plane, zero offsets, tool, radius compensation, exact stop), the
// block serials, the motion canvas for the path axes, the auxiliary axes,
// the tool table and the transformation history.
#pragma once

#include <cfloat>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/Namespace.h"
#include "motion/BlockContext.h"
#include "motion/Canvas6d.h"
#include "motion/GProcessor.h"
#include "motion/InterpolationLinear.h"
#include "motion/ToolTable.h"
#include "motion/Units.h"
#include "motion/ZeroOffset.h"

namespace KwKesto {

// The parameters of tool radius compensation, in the member order of the
// trcparamtype structure.
struct RadiusCompensationParams {
    double approachradius = 0.0;
    double approachangle = 0.0;
    double departradius = 0.0;
    double departangle = 0.0;
    double offset = 0.0;
    uint64_t limit = 1;
};

// The 32 bits that a kernel integer field (H value, tool number, M number)
// carries for value: the two's complement of its integer part, so that
// 3000000000 and -1294967296 give the same bits. A value whose integer part
// lies outside -2147483648..4294967295 has none and raises "Invalid value
// %s of parameter %s: its integer part lies outside
// -2147483648..4294967295." (NaN and infinities: "... not a finite
// number."), naming the parameter as given.
uint32_t kernelInteger(double value, const char* parameter);

// The words of the block being processed, by address, with the flags that
// live for one block. The processor reuses one from block to block, so
// that processing allocates nothing once warmed up.
struct BlockWords {
    enum Slot : uint8_t {
        slotA, slotB, slotC, slotX, slotY, slotZ, slotI, slotJ, slotK, slotU, slotD,
        slotF, slotN, slotP, slotH, slotS, slotT, slotQ1, slotCount = slotQ1 + 5
    };
    double value[slotCount] = {};
    bool given[slotCount] = {};
    // G and M numbers, ascending; M numbers as given, up to 4294967295.
    std::vector<int32_t> g;
    std::vector<int64_t> m;
    uint8_t accurateStop = 0;
    uint8_t noMotion = 0;
    uint8_t dwell = 0;
};

class GProcessorNc2 : public GProcessor {
public:
    explicit GProcessorNc2(NInterface* nInterface);
    // Saves the tool table when a tool data file name is remembered; a
    // failing save is dropped.
    ~GProcessorNc2() override;

    void processBlock(int32_t level, const GBlock& words, const SourceRange& range) override;
    // Reset, frame update and axis query as block 0, modal reset of the NC
    // interface; the machine then waits on signal 2 (when enabled).
    void programStart() override;
    // pathClose (the held contour goes out), NInterface::finish.
    void programEnd() override;
    // Declares the NC types and appends the NC natives, bound to this processor.
    void registerNatives(SymbolTable& table, std::vector<FunctionNative*>& natives) override;
    // Every modal default; keeps the settable zero offsets, the tool table,
    // its file name, the history and its switch.
    void reset() override;
    // Ends a running parallel path and turns Bezier smoothing and the
    // automatic exact stop off.
    virtual void radiusCompensationOff();

    // History entry, serial + 1, delivery of everything before the new block.
    void blockEnd();
    // Pushes NCmdHst with the letter's previous value (0 at first), then remembers value.
    void hstSet(char letter, double value);
    void mFuncPush(double number);
    void syncPush();
    void queryaxesPush();
    void accurateStopPush();
    void sleepPush(double seconds);
    void msgPush(const std::string& text);
    // Queues the kernel function record.
    void nc2FuncPush(Nc2FuncPayload payload);
    // Kernel function 29 with the type (0 ficonstant, 1 filinear), then a block end.
    void feedInterpolationSet(uint32_t type);
    void accurateStopSet(uint8_t on);
    void delDtgSet();
    // "Tool Number D%d does not lie in range D0..D255." for d > 255.
    void toolSelect(uint32_t d);
    // side 0 off, 1 left, 2 right of the contour, radius in mm.
    void radiusCompensationSet(uint32_t side, double radius);
    // NCmdUpdateaxes with the position in program coordinates and the q values.
    void updateaxesPush();
    // The kernel's axis positions: x, y, z, q1..q5.
    void axesPositionSet(const double positions[8]);
    void transPush(std::unique_ptr<TransBase> transformation) { programmed->push(std::move(transformation)); }
    uint32_t transDepth() const { return programmed->depth(); }
    void transRestore(uint32_t depth) { programmed->restore(depth); }

    // Unit and reference setters; the arguments are enumerators.
    void unitLengthSet(uint32_t unit);
    void unitAngleSet(uint32_t unit);
    void unitTimeSet(uint32_t unit);
    void unitVelocitySet(uint32_t lengthUnit, uint32_t timeUnit);
    void programmingReferenceSet(uint32_t reference);
    void circleCenterReferenceSet(uint32_t reference);
    double lengthFactor() const { return unitLengthFactor[unitLength]; }
    double angleFactor() const { return unitAngleFactor[unitAngle]; }
    double timeFactor() const { return unitTimeFactor[unitTime]; }
    // A programmed feed in mm/s.
    double feedFactor() const { return feedFactorOf(unitVelocityLength, unitVelocityTime); }
    static double feedFactorOf(uint32_t lengthUnit, uint32_t timeUnit) {
        return unitLengthFactor[lengthUnit] / unitTimeFactor[timeUnit];
    }

    // Zero offsets: settable 0..3 (G54..G57), programmable 0..1 (G58, G59),
    // selection -1..3. Indices are not checked.
    ZeroOffset& zeroOffsetA(int32_t index) { return zeroOffsetsA[index]; }
    void zeroOffsetASet(int32_t index, const ZeroOffset& offset);
    ZeroOffset& zeroOffsetP(int32_t index) { return zeroOffsetsP[index]; }
    void zeroOffsetPSet(int32_t index, const ZeroOffset& offset);
    void zeroOffsetSelect(int32_t index);
    // Refuses, naming the axis (X, Y, Z, Q1..Q5), a settable offset whose
    // sum with the two programmable ones is not finite; checked before such
    // offsets are stored or selected.
    static void zeroOffsetSumCheck(const ZeroOffset& settable, const ZeroOffset& p0, const ZeroOffset& p1);
    // The effective zero offset into the zero-offset matrix and the q offsets.
    void zeroOffsetUpdate();
    // The selected tool's offset into the tool-offset matrix.
    void toolOffsetUpdate();
    // Records the state at the end of the current block while the switch is on.
    void transHistoryAdd();
    // The entry with the greatest key not above (major, minor), or none.
    const TransHistoryEntry* transHistoryFind(uint64_t major, double minor) const;

    // Circles in program coordinates from the canvas position: by centre,
    // by radius (large: the radius was programmed negative) and through an
    // intermediate point. Clockwise and the centre's plane follow the
    // working-plane normal.
    void moveCircleCenter(bool clockwise, bool correct, const Point6& target, const Vec3& centre);
    void moveCircleRadius(bool large, bool clockwise, const Point6& target, double radius);
    void moveCircleMidpoint(const Point6& target, const Vec3& midpoint);

    // Tool data file; the name is remembered before the file is touched.
    void toolDataLoad(const std::string& name);
    void toolDataSave(const std::string& name);
    void toolDataLoadCurrent() { toolDataLoad(toolDataFileName); }
    void toolDataSaveCurrent() { toolDataSave(toolDataFileName); }

    // The canvas position in program coordinates.
    Point6 programPosition();

    Space axes;
    Space::Entry *axisA, *axisB, *axisC, *axisX, *axisY, *axisZ;
    std::vector<Space::Entry*> qAxes;
    double feed = DBL_MAX;
    // The three children of the canvas's transformation list, owned by it.
    TransMatrix* zeroOffsetMatrix = nullptr;
    double qOffsets[5] = {};
    TransList* programmed = nullptr;
    TransMatrix* toolOffsetMatrix = nullptr;
    Canvas6d canvas;
    InterpolationLinear auxiliaryAxes;
    BlockContext context;
    uint32_t reference = referenceAbsolute;
    uint32_t unitLength = unitMillimeter;
    uint32_t unitAngle = unitDegree;
    uint32_t unitTime = unitSecond;
    uint32_t unitVelocityLength = unitMillimeter;
    uint32_t unitVelocityTime = unitMinute;
    uint32_t circleCenterReference = referenceRelative;
    uint8_t accurateStop = 0;
    uint8_t delDtgPending = 0;
    std::map<int8_t, double> hstMemory;
    int32_t zeroOffsetSelected = -1;
    ZeroOffset zeroOffsetsA[4];
    ZeroOffset zeroOffsetsP[2];
    // 0 rapid, 1 line, 2 clockwise, 3 counter-clockwise, 303 three-point circle.
    uint32_t motionMode = 0;
    Vec3 planeNormal{0, 0, 1};
    // 1: the tool length points along +normal (P+1), 0: along -normal (P-1).
    uint8_t toolDirection = 1;
    std::string toolDataFileName;
    ToolTable toolTable;
    uint32_t toolSelected = 0;
    uint8_t centerCorrection = 1;
    double centerCorrectionLimit = 0.1;
    RadiusCompensationParams radiusParams;
    // Off until a program or the kernel switches it on.
    uint8_t historyActive = 0;
    std::map<StreamPosition, TransHistoryEntry> history;

private:
    void wordsCollect(const GBlock& words);
    void groupsCheck() const;
    // Every word with a unit, scaled as the block reads it, and the zero
    // offset the block stores or selects must be finite.
    void factorsCheck() const;
    // The programmable zero offset of a G58 or G59 block: X, Y, Z times lf,
    // the q words as written (0 when not given).
    ZeroOffset blockZeroOffset(double lf) const;
    void gPass1(int32_t g);
    void gPass2(int32_t g);
    void mFunctions();
    // Program end (M2, M30, the machine stopped): a collision elimination
    // still collecting ends as its own end call ends it, then radius
    // compensation off. Otherwise its elements would stay held for ever:
    // lost without a kernel, and the end's sync never reaching the kernel.
    void pathClose();
    // The auxiliary-axis move and the path move of a block; each returns
    // whether it moved.
    bool auxiliaryAxesMove();
    bool geometryMove();
    // Log and canvas call of a parallel path; a zero normal ends it.
    void parallelPathSet(int32_t side, double radius, const Vec3& normal);
    void push(std::unique_ptr<NCmd> command) { queue_.push(std::move(command)); }

    BlockWords block_;
};

} // namespace KwKesto
