// The processor's lifecycle (construction, reset, program start and end,
// destruction), the end of a block, the operations that push single NC
// commands, radius compensation and the unit and reference setters.
#include "motion/GProcessorNc2.h"

#include <charconv>
#include <cmath>

#include "base/ExceptionKesto.h"
#include "base/Log.h"
#include "motion/FiniteCheck.h"
#include "motion/Messages.h"
#include "ncfunctions/NcNatives.h"
#include "nclink/NCmd.h"
#include "nclink/NInterface.h"
#include "vm/StackmachineInterpreter.h"

namespace KwKesto {

namespace {

// Tested before each trace call below, so that building the trace arguments costs nothing while
// the category is off.
bool traced() { return Log::categoryTest(logDebugGProcessor); }

} // namespace

uint32_t kernelInteger(double value, const char* parameter) {
    // Truncating first makes the range apply to the integer part: 4294967295.7 passes as
    // 4294967295 and -2147483648.9 as -2147483648. NaN fails both comparisons and so reaches the
    // refusals below.
    const double whole = std::trunc(value);
    // The detour over int64_t is needed because converting a negative double straight to uint32_t
    // is undefined. From int64_t the value wraps modulo 2^32, so -1 gives 4294967295.
    if (whole >= -2147483648.0 && whole <= 4294967295.0) [[likely]]
        return static_cast<uint32_t>(static_cast<int64_t>(whole));
    if (!std::isfinite(value))
        nonFiniteRefuse(value, parameter);
    // The shortest text that reads back as the value: 4294967296, 1e+300.
    char text[32];
    *std::to_chars(text, text + sizeof text - 1, value).ptr = '\0';
    runtimeAssert(false, msgValueNot32Bit, text, parameter);
    return 0;
}

// Members are initialised in declaration order, so axes must stay declared before the axis
// pointers, and qAxes before auxiliaryAxes, which receives it.
GProcessorNc2::GProcessorNc2(NInterface* nInterface)
    : GProcessor(nInterface), axisA(axes.add("a")), axisB(axes.add("b")), axisC(axes.add("c")),
      axisX(axes.add("x")), axisY(axes.add("y")), axisZ(axes.add("z")),
      qAxes{axes.add("q1"), axes.add("q2"), axes.add("q3"), axes.add("q4"), axes.add("q5")},
      canvas(queue_, streamPosition_), auxiliaryAxes(queue_, qAxes) {
    // The canvas applies the tool offset first, then the programmed
    // transformations, then the zero offset.
    auto zero = std::make_unique<TransMatrix>();
    auto list = std::make_unique<TransList>();
    auto tool = std::make_unique<TransMatrix>();
    // The raw pointers are taken before ownership moves into the canvas's list. They stay valid
    // because only the ownership moves, not the matrices and the list themselves.
    zeroOffsetMatrix = zero.get();
    programmed = list.get();
    toolOffsetMatrix = tool.get();
    canvas.transList.push(std::move(zero));
    canvas.transList.push(std::move(list));
    canvas.transList.push(std::move(tool));
    block_.g.reserve(8);
    block_.m.reserve(8);
    // This has to come after the three pushes: reset works through zeroOffsetMatrix, programmed
    // and toolOffsetMatrix. The qualified name shows that no override of a derived class runs
    // during construction.
    GProcessorNc2::reset();
}

GProcessorNc2::~GProcessorNc2() {
    // An empty name means that no tool file was loaded or saved, and toolDataSave would refuse it.
    if (toolDataFileName.empty())
        return;
    // An exception that left the destructor would terminate the process.
    try {
        toolDataSave(toolDataFileName);
    } catch (...) {
        // A destructor reports nothing: the old file stays as it was.
    }
}

void GProcessorNc2::registerNatives(SymbolTable& table, std::vector<FunctionNative*>& natives) {
    registerNcNatives(*this, table, natives);
}

void GProcessorNc2::reset() {
    canvas.reset();
    auxiliaryAxes.setPosition(std::vector<double>(qAxes.size(), 0.0));
    GProcessor::reset();
    feed = DBL_MAX;
    context = BlockContext{};
    reference = referenceAbsolute;
    unitLength = unitMillimeter;
    unitAngle = unitDegree;
    unitTime = unitSecond;
    unitVelocityLength = unitMillimeter;
    unitVelocityTime = unitMinute;
    circleCenterReference = referenceRelative;
    accurateStop = 0;
    delDtgPending = 0;
    // With the memory empty, the next hstSet of a letter again reports 0 as its previous value.
    hstMemory.clear();
    motionMode = 0;
    planeNormal = Vec3{0, 0, 1};
    toolDirection = 1;
    centerCorrection = 1;
    centerCorrectionLimit = 0.1;
    radiusParams = RadiusCompensationParams{};
    // Deselecting first means that the two zeroOffsetPSet calls only clear stored values, while
    // the effective offset stays at identity. The settable offsets are not touched.
    zeroOffsetSelect(-1);
    zeroOffsetPSet(0, ZeroOffset{});
    zeroOffsetPSet(1, ZeroOffset{});
    programmed->restore(0);
    // D0 queues no 't' command, since toolSelect sends one only for numbers above 0; it just
    // recomputes the tool offset.
    toolSelect(0);
}

void GProcessorNc2::programStart() {
    reset();
    // The serials start again at 0: entries of an earlier run would answer
    // for blocks of this one.
    history.clear();
    updateaxesPush();
    queryaxesPush();
    if (NInterface* target = nInterface())
        target->modalReset();
    // The delivery has to precede the wait below. Otherwise the axis query would still sit in the
    // queue while the machine waits for its answer. As reset keeps the history switch, this can
    // also record the first history entry.
    blockEnd();
    // Signal 2 comes back with the kernel's axis positions.
    if (interpreter_)
        interpreter_->wait(2);
}

void GProcessorNc2::pathClose() {
    // The collected elements are dealt with while the compensation is still in force. The second
    // call is virtual, so an override in a derived class takes part in the program end too.
    canvas.endCollisionElimination();
    radiusCompensationOff();
}

void GProcessorNc2::programEnd() {
    pathClose();
    if (NInterface* target = nInterface())
        target->finish();
}

void GProcessorNc2::blockEnd() {
    // The state is recorded before the serial advances, otherwise it would be filed under the next
    // block. Ending block 4 stores the entry under serial 4, sets the position to serial 5 with
    // minor part 0, and then delivers up to the boundary of block 5.
    transHistoryAdd();
    streamPosition_ = StreamPosition{streamPosition_.major + 1, 0.0};
    queue_.deliverUpTo(StreamPosition{streamPosition_.major, blockBoundary});
}

void GProcessorNc2::hstSet(char letter, double value) {
    if (traced())
        Log::print(logDebugGProcessor, trcHst, letter, value);
    // A letter seen for the first time is inserted with 0.0. The command is built before the
    // memory takes the new value: setting 't' to 5 and then to 7 pushes 5 with previous value 0,
    // then 7 with previous value 5.
    double& memory = hstMemory[static_cast<int8_t>(letter)];
    push(std::make_unique<NCmdHst>(letter, value, memory, context, streamPosition_));
    memory = value;
}

void GProcessorNc2::mFuncPush(double number) {
    if (traced())
        Log::print(logDebugGProcessor, trcMFunc, number);
    push(std::make_unique<NCmdMFunc>(number, context, streamPosition_));
}

void GProcessorNc2::syncPush() {
    if (traced())
        Log::print(logDebugGProcessor, trcSync);
    push(std::make_unique<NCmdSync>(context, streamPosition_));
}

void GProcessorNc2::queryaxesPush() {
    if (traced())
        Log::print(logDebugGProcessor, trcQueryaxes);
    push(std::make_unique<NCmdQueryaxes>(context, streamPosition_));
}

void GProcessorNc2::accurateStopPush() {
    if (traced())
        Log::print(logDebugGProcessor, trcAccurateStop);
    push(std::make_unique<NCmdAccurateStop>(context, streamPosition_));
}

void GProcessorNc2::sleepPush(double seconds) {
    if (traced())
        Log::print(logDebugGProcessor, trcSleep, seconds);
    push(std::make_unique<NCmdWait>(seconds, context, streamPosition_));
}

void GProcessorNc2::msgPush(const std::string& text) {
    if (traced())
        Log::print(logDebugGProcessor, trcMsg, text.c_str());
    push(std::make_unique<NCmdMsg>(text, context, streamPosition_));
}

void GProcessorNc2::nc2FuncPush(Nc2FuncPayload payload) {
    push(std::make_unique<NCmdNc2Func>(payload.bytes, context, streamPosition_));
}

void GProcessorNc2::feedInterpolationSet(uint32_t type) {
    Nc2FuncPayload payload(29);
    // A type of 2 or more is not written into the record, yet the record is queued all the same.
    if (type < 2)
        payload.put(8, type);
    nc2FuncPush(std::move(payload));
    // Ending the block hands the record on at once and gives whatever follows a new serial.
    blockEnd();
}

void GProcessorNc2::accurateStopSet(uint8_t on) {
    // Changes the modal state only; accurateStopPush is the one that queues a command.
    accurateStop = on;
    if (traced())
        Log::print(logDebugGProcessor, trcAccurateStopSet, on);
}

void GProcessorNc2::delDtgSet() {
    if (traced())
        Log::print(logDebugGProcessor, trcDelDtg);
    // Queues nothing: the request is only noted here, and reset drops it.
    delDtgPending = 1;
}

void GProcessorNc2::toolSelect(uint32_t d) {
    // Checked before anything is stored, so a refused number leaves the previous tool selected.
    runtimeAssert(d < 256, msgToolRange, static_cast<int32_t>(d));
    toolSelected = d;
    if (d > 0)
        hstSet('t', toolTable.number(static_cast<int32_t>(d)));
    // Reads toolSelected, so it must follow the assignment above.
    toolOffsetUpdate();
}

void GProcessorNc2::parallelPathSet(int32_t side, double radius, const Vec3& normal) {
    if (traced())
        Log::print(logDebugGProcessor, trcRadiusCompensation, side, radius);
    // Side and radius serve the log only. The canvas learns both from the normal, through its
    // direction and its length.
    canvas.setParallelPath(normal, radiusParams.limit, radiusParams.offset, radiusParams.approachradius,
                           radiusParams.approachangle, radiusParams.departradius, radiusParams.departangle);
}

void GProcessorNc2::radiusCompensationSet(uint32_t side, double radius) {
    // An unknown side is logged but leaves the running compensation as it is.
    if (side > 2) {
        if (traced())
            Log::print(logDebugGProcessor, trcRadiusCompensation, static_cast<int32_t>(side), radius);
        return;
    }
    // The normal's length carries the radius and its sign the side. With plane normal (0,0,1) and
    // radius 5, left gives (0,0,5), right (0,0,-5) and off the zero vector. A negative radius
    // therefore swaps the sides, and a radius of 0 ends the path just as side 0 does.
    Vec3 normal = side == 1 ? planeNormal * radius : side == 2 ? planeNormal * -radius : Vec3{};
    parallelPathSet(static_cast<int32_t>(side), radius, normal);
}

void GProcessorNc2::radiusCompensationOff() {
    parallelPathSet(0, 0.0, Vec3{});
    // Selecting side 0 through radiusCompensationSet ends the parallel path too, but leaves these
    // two stages as they were.
    canvas.chain.bezierSkip.setSkip(1);
    canvas.chain.accurateStopSkip.setSkip(1);
}

Point6 GProcessorNc2::programPosition() { return canvas.programPosition(); }

void GProcessorNc2::updateaxesPush() {
    AxesValues values{{&auxiliaryAxes, auxiliaryAxes.values()}};
    push(std::make_unique<NCmdUpdateaxes>(programPosition(), values, context, streamPosition_));
}

void GProcessorNc2::axesPositionSet(const double positions[8]) {
    // Elements 3 to 7 are q1 to q5, so the array must hold eight values. Both positions are set
    // before updateaxesPush, which reads them back for its command.
    auxiliaryAxes.setPosition(std::vector<double>(positions + 3, positions + 8));
    canvas.placeAt(canvas.programPointOf(Point6{positions[0], positions[1], positions[2]}));
    updateaxesPush();
}

void GProcessorNc2::unitLengthSet(uint32_t unit) {
    // The value must be an enumerator: it indexes the name table here and the factor table in
    // lengthFactor without a range check.
    unitLength = unit;
    if (traced())
        Log::print(logDebugGProcessor, trcUnitLength, unitLengthName[unit]);
}

void GProcessorNc2::unitAngleSet(uint32_t unit) {
    unitAngle = unit;
    if (traced())
        Log::print(logDebugGProcessor, trcUnitAngle, unitAngleName[unit]);
}

void GProcessorNc2::unitTimeSet(uint32_t unit) {
    unitTime = unit;
    if (traced())
        Log::print(logDebugGProcessor, trcUnitTime, unitTimeName[unit]);
}

void GProcessorNc2::unitVelocitySet(uint32_t lengthUnit, uint32_t timeUnit) {
    // Kept apart from unitLength and unitTime, so lengths in one unit can go with feeds in
    // another. With millimetre and minute, a programmed feed of 600 comes to 10 mm/s through
    // feedFactor.
    unitVelocityLength = lengthUnit;
    unitVelocityTime = timeUnit;
    if (traced())
        Log::print(logDebugGProcessor, trcUnitSpeed, unitLengthName[lengthUnit], unitTimeName[timeUnit]);
}

void GProcessorNc2::programmingReferenceSet(uint32_t value) {
    reference = value;
    if (traced())
        Log::print(logDebugGProcessor, trcReference, referenceName(value));
}

void GProcessorNc2::circleCenterReferenceSet(uint32_t value) {
    circleCenterReference = value;
    if (traced())
        Log::print(logDebugGProcessor, trcCircleCenterReference, referenceName(value));
}

void GProcessorNc2::toolDataLoad(const std::string& name) {
    runtimeAssert(!name.empty(), msgToolLoadEmptyName);
    // From here on the destructor saves the table under this name.
    toolDataFileName = name;
    toolTable.load(name);
}

void GProcessorNc2::toolDataSave(const std::string& name) {
    runtimeAssert(!name.empty(), msgToolSaveEmptyName);
    // toolDataSaveCurrent passes this very member, which makes the line a self-assignment;
    // std::string permits that.
    toolDataFileName = name;
    toolTable.save(name);
}

} // namespace KwKesto
