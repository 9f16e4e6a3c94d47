// One executed G-code block: words collected by address, modal groups and
// the words' values in their units checked, then tool, G codes in two
// passes, feed, H/S/T, M codes, auxiliary axes, the move, exact stop and
// delete distance to go, dwell, and the end of the block.
#include <algorithm>
#include <cmath>

#include "base/ExceptionKesto.h"
#include "base/Log.h"
#include "motion/FiniteCheck.h"
#include "motion/GProcessorNc2.h"
#include "motion/Messages.h"
#include "nclink/NCmd.h"
#include "vm/StackmachineInterpreter.h"

namespace KwKesto {

namespace {

// What a one-letter address collects: its slot, and the message for a
// second occurrence in one block (null: the last one wins).
struct AddressRow {
    int8_t slot; // slotNone: not an address
    const char* twice;
};

constexpr int8_t slotNone = -1;

// Indexed by letter - 'a'. e, l, o, q, r, v and w alone are no addresses;
// g and m collect G and M numbers.
constexpr AddressRow addressRows[26] = {
    {BlockWords::slotA, nullptr},            {BlockWords::slotB, nullptr},           {BlockWords::slotC, nullptr},
    {BlockWords::slotD, msgParameterTwice},  {slotNone, nullptr},               {BlockWords::slotF, msgParameterTwice},
    {slotNone, nullptr},                {BlockWords::slotH, msgHParameterTwice}, {BlockWords::slotI, msgParameterTwice},
    {BlockWords::slotJ, msgParameterTwice},  {BlockWords::slotK, msgParameterTwice}, {slotNone, nullptr},
    {slotNone, nullptr},                {BlockWords::slotN, msgParameterTwice}, {slotNone, nullptr},
    {BlockWords::slotP, nullptr},            {slotNone, nullptr},               {slotNone, nullptr},
    {BlockWords::slotS, msgSParameterTwice}, {BlockWords::slotT, msgTParameterTwice}, {BlockWords::slotU, nullptr},
    {slotNone, nullptr},                {slotNone, nullptr},               {BlockWords::slotX, nullptr},
    {BlockWords::slotY, nullptr},            {BlockWords::slotZ, nullptr},
};

// The G codes the processor knows, each with its modal group (0: none);
// within a group in the order in which exclusion is checked.
struct GCodeRow {
    int32_t number;
    uint8_t group;
};

constexpr GCodeRow gCodeRows[] = {
    {0, 1},  {1, 1},  {2, 1},  {3, 1},  {4, 1},  {58, 1},  {59, 1},  {303, 1}, // motion and non-modal
    {70, 2}, {71, 2}, {700, 2}, {710, 2},                                     // units
    {90, 3}, {91, 3},                                                         // programming reference
    {53, 4}, {54, 4}, {55, 4},  {56, 4},  {57, 4},                            // zero offset selection
    {40, 5}, {41, 5}, {42, 5},                                                // radius compensation
    {17, 6}, {18, 6}, {19, 6},                                                // working plane
    {9, 0},  {31, 0}, {60, 0},  {74, 0},
};

// Enters n into the ascending set; false when it is there already.
template <class Integer>
bool codeInsert(std::vector<Integer>& set, Integer n) {
    auto at = std::lower_bound(set.begin(), set.end(), n);
    if (at != set.end() && *at == n)
        return false;
    set.insert(at, n);
    return true;
}

bool codeHas(const std::vector<int32_t>& set, int32_t n) { return std::binary_search(set.begin(), set.end(), n); }

// The integer a G or M value stands for, within 0.001.
bool codeInteger(double value, double& rounded) {
    rounded = std::round(value);
    return std::fabs(value - rounded) < 0.001;
}

} // namespace

void GProcessorNc2::processBlock(int32_t level, const GBlock& words, const SourceRange& range) {
    if (level >= 0 && ((disableMask_ >> (level % 64)) & 1)) {
        if (Log::categoryTest(logDebugGCode))
            Log::print(logDebugGCode, trcSuppressed);
        return;
    }
    BlockWords& block = block_;
    wordsCollect(words);
    groupsCheck();
    factorsCheck();
    if (block.given[BlockWords::slotN])
        context.n = block.value[BlockWords::slotN];
    context.source = range;

    if (block.given[BlockWords::slotD]) {
        double value = block.value[BlockWords::slotD];
        double rounded = std::round(value);
        runtimeAssert(std::fabs(value - rounded) < 0.01, msgToolNotInteger, value);
        // Compared unsigned: D-1 is out of range as D256 is.
        toolSelect(static_cast<uint32_t>(toInt32(rounded)));
    }
    if (block.given[BlockWords::slotP]) {
        double value = block.value[BlockWords::slotP];
        runtimeAssert(value == 1.0 || value == -1.0, msgToolDirection, value);
        toolDirection = value == 1.0;
        toolOffsetUpdate();
    }
    for (int32_t g : block.g)
        gPass1(g);
    for (int32_t g : block.g)
        gPass2(g);
    if (block.given[BlockWords::slotF] && !block.dwell) {
        feed = block.value[BlockWords::slotF] * feedFactor();
        canvas.motionAttributes.feed = feed;
    }
    if (block.given[BlockWords::slotH])
        hstSet('h', block.value[BlockWords::slotH]);
    if (block.given[BlockWords::slotS])
        hstSet('s', block.value[BlockWords::slotS]);
    if (block.given[BlockWords::slotT])
        hstSet('t', block.value[BlockWords::slotT]);
    mFunctions();
    bool moved = auxiliaryAxesMove();
    moved = geometryMove() || moved;

    if (block.accurateStop)
        accurateStopPush();
    if (delDtgPending) {
        runtimeAssert(moved, msgDelDtgNoMove);
        push(std::make_unique<NCmdDelDtg>(context, streamPosition_));
        syncPush();
        if (interpreter_)
            interpreter_->wait(0);
        delDtgPending = 0;
    }
    if (block.dwell) {
        bool x = block.given[BlockWords::slotX];
        runtimeAssert(x != block.given[BlockWords::slotF], msgDwellTime);
        sleepPush((x ? block.value[BlockWords::slotX] : block.value[BlockWords::slotF]) * timeFactor());
    }
    blockEnd();
}

void GProcessorNc2::wordsCollect(const GBlock& words) {
    BlockWords& block = block_;
    std::fill(std::begin(block.given), std::end(block.given), false);
    block.g.clear();
    block.m.clear();
    block.accurateStop = accurateStop;
    block.noMotion = 0;
    block.dwell = 0;
    for (const GWord& word : words) {
        const std::string& address = word.address;
        // A word given as NaN or infinity stops the block before anything moves.
        finiteCheck(word.value, address);
        int32_t slot = slotNone;
        char letter = address.empty() ? '\0' : address[0];
        if (address.size() == 1 && letter >= 'a' && letter <= 'z') {
            double rounded = 0.0;
            if (letter == 'g') {
                runtimeAssert(codeInteger(word.value, rounded), msgGCodeNotInteger, word.value);
                const int32_t number = toInt32(rounded);
                runtimeAssert(codeInsert(block.g, number), msgGCodeTwice, number);
                continue;
            }
            if (letter == 'm') {
                runtimeAssert(codeInteger(word.value, rounded), msgMCodeNotInteger, word.value);
                // The M number goes to the kernel in 32 bits.
                kernelInteger(rounded, "M");
                const auto number = static_cast<int64_t>(rounded);
                runtimeAssert(codeInsert(block.m, number), msgMCodeTwice, static_cast<long long>(number));
                continue;
            }
            const AddressRow& row = addressRows[letter - 'a'];
            slot = row.slot;
            if (slot != slotNone && row.twice && block.given[slot]) {
                if (row.twice == msgParameterTwice)
                    runtimeAssert(false, msgParameterTwice, letter);
                runtimeAssert(false, "%s", row.twice);
            }
            // H, T and the block number N go to the kernel in 32 bits.
            if (slot == BlockWords::slotH || slot == BlockWords::slotT || slot == BlockWords::slotN)
                kernelInteger(word.value, slot == BlockWords::slotH ? "H" : slot == BlockWords::slotT ? "T" : "N");
        } else if (address.size() == 2 && letter == 'q' && address[1] >= '1' && address[1] <= '5') {
            slot = BlockWords::slotQ1 + (address[1] - '1');
        }
        runtimeAssert(slot != slotNone, msgAddressInvalid, address.c_str());
        block.value[slot] = word.value;
        block.given[slot] = true;
    }
}

void GProcessorNc2::groupsCheck() const {
    const std::vector<int32_t>& g = block_.g;
    if (g.size() < 2)
        return;
    int32_t found[7] = {-1, -1, -1, -1, -1, -1, -1};
    for (const GCodeRow& row : gCodeRows) {
        if (row.group == 0 || !codeHas(g, row.number))
            continue;
        runtimeAssert(found[row.group] < 0, msgGCodesExclusive, row.number, found[row.group]);
        found[row.group] = row.number;
    }
}

void GProcessorNc2::factorsCheck() const {
    const BlockWords& block = block_;
    const std::vector<int32_t>& g = block.g;
    const bool* given = block.given;
    const double* value = block.value;
    // The units as this block's G70, G71, G700 or G710 leave them (one at
    // most); in a G4 block X and F are the dwell time.
    double lf = lengthFactor(), ff = feedFactor();
    bool dwell = false;
    if (!g.empty()) {
        if (codeHas(g, 70) || codeHas(g, 700))
            lf = unitLengthFactor[unitInch];
        else if (codeHas(g, 71) || codeHas(g, 710))
            lf = unitLengthFactor[unitMillimeter];
        if (codeHas(g, 700))
            ff = feedFactorOf(unitInch, unitMinute);
        else if (codeHas(g, 710))
            ff = feedFactorOf(unitMillimeter, unitMinute);
        dwell = codeHas(g, 4);
    }
    const double tf = timeFactor();
    // By unit: an angle, a length, X (a length, or a dwell time), F (a feed, or a dwell time).
    const double factors[4] = {angleFactor(), lf, dwell ? tf : lf, dwell ? tf : ff};
    static constexpr struct {
        uint8_t slot;
        uint8_t unit;
        char address[2];
    } scaled[] = {{BlockWords::slotA, 0, "a"}, {BlockWords::slotB, 0, "b"}, {BlockWords::slotC, 0, "c"},
                  {BlockWords::slotX, 2, "x"}, {BlockWords::slotY, 1, "y"}, {BlockWords::slotZ, 1, "z"},
                  {BlockWords::slotI, 1, "i"}, {BlockWords::slotJ, 1, "j"}, {BlockWords::slotK, 1, "k"},
                  {BlockWords::slotU, 1, "u"}, {BlockWords::slotF, 3, "f"}};
    for (const auto& word : scaled)
        if (given[word.slot])
            finiteCheck(value[word.slot] * factors[word.unit], word.address);
    if (g.empty())
        return;

    // The effective zero offset after this block: with the settable offset
    // it selects (G53..G57 come before G58 and G59) and the programmable
    // offset it sets, when all of X, Y and Z are given for it.
    int32_t selected = zeroOffsetSelected;
    bool changed = false;
    for (int32_t code = 53; code <= 57; ++code)
        if (codeHas(g, code)) {
            selected = code == 53 ? -1 : code - 54;
            changed = true;
        }
    ZeroOffset programmable[2] = {zeroOffsetsP[0], zeroOffsetsP[1]};
    for (int32_t index = 0; index < 2; ++index) {
        if (!codeHas(g, 58 + index) || !given[BlockWords::slotX] || !given[BlockWords::slotY] ||
            !given[BlockWords::slotZ])
            continue;
        programmable[index] = blockZeroOffset(lf);
        changed = true;
    }
    if (changed && selected >= 0)
        zeroOffsetSumCheck(zeroOffsetsA[selected], programmable[0], programmable[1]);
}

ZeroOffset GProcessorNc2::blockZeroOffset(double lf) const {
    const bool* given = block_.given;
    const double* value = block_.value;
    ZeroOffset offset{value[BlockWords::slotX] * lf, value[BlockWords::slotY] * lf, value[BlockWords::slotZ] * lf};
    for (int i = 0; i < 5; ++i)
        offset.q[i] = given[BlockWords::slotQ1 + i] ? value[BlockWords::slotQ1 + i] : 0.0;
    return offset;
}

void GProcessorNc2::gPass1(int32_t g) {
    BlockWords& block = block_;
    switch (g) {
    case 0:
        accurateStopSet(0);
        block.accurateStop = 0;
        motionMode = 0;
        break;
    case 1:
    case 2:
    case 3:
    case 303:
        motionMode = static_cast<uint32_t>(g);
        break;
    case 4:
        block.noMotion = 1;
        block.dwell = 1;
        break;
    case 9:
        block.accurateStop = 1;
        break;
    case 17:
        planeNormal = Vec3{0, 0, 1};
        break;
    case 18:
        planeNormal = Vec3{0, 1, 0};
        break;
    case 19:
        planeNormal = Vec3{1, 0, 0};
        break;
    case 31:
        delDtgSet();
        break;
    case 58:
    case 59:
        block.noMotion = 1;
        break;
    case 60:
        accurateStopSet(1);
        block.accurateStop = 1;
        break;
    case 70:
        unitLengthSet(unitInch);
        break;
    case 71:
        unitLengthSet(unitMillimeter);
        break;
    case 90:
        programmingReferenceSet(referenceAbsolute);
        break;
    case 91:
        programmingReferenceSet(referenceRelative);
        break;
    case 700:
        unitLengthSet(unitInch);
        unitVelocitySet(unitInch, unitMinute);
        break;
    case 710:
        unitLengthSet(unitMillimeter);
        unitVelocitySet(unitMillimeter, unitMinute);
        break;
    case 40:
    case 41:
    case 42:
    case 53:
    case 54:
    case 55:
    case 56:
    case 57:
    case 74:
        break;
    default:
        runtimeAssert(false, msgGCodeInvalid, g);
    }
}

void GProcessorNc2::gPass2(int32_t g) {
    BlockWords& block = block_;
    switch (g) {
    case 40: {
        // The depart arc moves as this block does: at its feed, or rapid.
        MotionAttributes depart = canvas.motionAttributes;
        if (block.given[BlockWords::slotF] && !block.dwell)
            depart.feed = block.value[BlockWords::slotF] * feedFactor();
        canvas.departAs(motionMode == 0 ? MotionAttributes::rapid() : depart);
        parallelPathSet(0, 0.0, Vec3{});
        break;
    }
    case 41:
    case 42: {
        runtimeAssert(toolSelected != 0, msgRadiusNoTool);
        const auto d = static_cast<int32_t>(toolSelected);
        int32_t type = toolTable.type(d);
        runtimeAssert(type == toolTypeMill, msgRadiusToolType, type, toolTypeMill);
        // The radius as stored, without the length factor; its two parts
        // may sum beyond the range.
        double r = toolTable.radius(d);
        if (!std::isfinite(r)) [[unlikely]]
            nonFiniteRefuse(r, "radius");
        parallelPathSet(g - 40, r, planeNormal * (g == 41 ? r : -r));
        break;
    }
    case 53:
    case 54:
    case 55:
    case 56:
    case 57:
        zeroOffsetSelect(g == 53 ? -1 : g - 54);
        break;
    case 58:
    case 59: {
        bool* given = block.given;
        runtimeAssert(given[BlockWords::slotX] && given[BlockWords::slotY] && given[BlockWords::slotZ], msgZeroOffsetXyz);
        zeroOffsetPSet(g - 58, blockZeroOffset(lengthFactor()));
        given[BlockWords::slotX] = given[BlockWords::slotY] = given[BlockWords::slotZ] = false;
        break;
    }
    default:
        break;
    }
}

void GProcessorNc2::mFunctions() {
    for (int64_t m : block_.m) {
        if (m != 2 && m != 30) {
            mFuncPush(static_cast<double>(m));
            continue;
        }
        // Program end: the machine waits for the kernel to reach this point
        // and then runs on at the end of its code.
        pathClose();
        mFuncPush(static_cast<double>(m));
        syncPush();
        if (interpreter_) {
            interpreter_->wait(0);
            interpreter_->jumpToEnd();
        }
    }
}

bool GProcessorNc2::auxiliaryAxesMove() {
    BlockWords& block = block_;
    const bool* given = block.given + BlockWords::slotQ1;
    if (std::none_of(given, given + 5, [](bool g) { return g; }))
        return false;
    std::vector<double> targets = auxiliaryAxes.values();
    for (int i = 0; i < 5; ++i) {
        if (!given[i])
            continue;
        double value = block.value[BlockWords::slotQ1 + i];
        targets[i] = reference == referenceRelative ? targets[i] + value : value + qOffsets[i];
        // Adding the current value or the offset may overflow a finite word.
        const char address[] = {'q', static_cast<char>('1' + i), '\0'};
        finiteCheck(targets[i], address);
    }
    runtimeAssert(!block.noMotion, msgQAxisBlock);
    auxiliaryAxes.moveTo(targets, context, streamPosition_, motionMode != 0 ? feed : DBL_MAX);
    return true;
}

bool GProcessorNc2::geometryMove() {
    BlockWords& block = block_;
    const bool* given = block.given;
    const double* value = block.value;
    if (block.noMotion)
        return false;
    const bool circle = motionMode == 2 || motionMode == 3 || motionMode == 303;
    const bool xyz = given[BlockWords::slotX] || given[BlockWords::slotY] || given[BlockWords::slotZ];
    const bool ijku = given[BlockWords::slotI] || given[BlockWords::slotJ] || given[BlockWords::slotK] || given[BlockWords::slotU];
    if (!xyz && !(circle && ijku))
        return false;

    const Point6 p = programPosition();
    // Where the program stands: after a parallel path the end of the
    // programmed contour, while the tool stands at the end of the offset
    // path. Incremental words count from it; an axis not given leaves the
    // tool where it is, in either reference.
    const bool apart = canvas.programmedApart();
    const Point6 from = apart ? canvas.programmedPosition() : p;
    const double lf = lengthFactor();
    const double af = angleFactor();
    // x, y, z relative under G91; a, b, c always absolute.
    const bool relative = reference == referenceRelative;
    // Scaling or adding the current position may overflow a finite word.
    auto checked = [](double v, const char* address) {
        finiteCheck(v, address);
        return v;
    };
    auto length = [&](int slot, double current, double start, const char* address) {
        return given[slot] ? checked(relative ? value[slot] * lf + start : value[slot] * lf, address) : current;
    };
    auto angle = [&](int slot, double current, const char* address) {
        return given[slot] ? checked(value[slot] * af, address) : current;
    };
    const Point6 target{length(BlockWords::slotX, p.x, from.x, "x"), length(BlockWords::slotY, p.y, from.y, "y"),
                        length(BlockWords::slotZ, p.z, from.z, "z"), angle(BlockWords::slotA, p.a, "a"),
                        angle(BlockWords::slotB, p.b, "b"),          angle(BlockWords::slotC, p.c, "c")};
    auto scaled = [&](int slot, const char* address) { return given[slot] ? checked(value[slot] * lf, address) : 0.0; };
    const Vec3 ijk{scaled(BlockWords::slotI, "i"), scaled(BlockWords::slotJ, "j"), scaled(BlockWords::slotK, "k")};

    switch (motionMode) {
    case 0:
        if (Log::categoryTest(logDebugGProcessor))
            Log::print(logDebugGProcessor, trcMoveRapid, point6ToString(target).c_str());
        canvas.moveLine(target, MotionAttributes::rapid(), context, streamPosition_);
        break;
    case 1:
        if (Log::categoryTest(logDebugGProcessor))
            Log::print(logDebugGProcessor, trcMoveLine, point6ToString(target).c_str());
        canvas.moveLine(target, canvas.motionAttributes, context, streamPosition_);
        break;
    default: {
        if (motionMode != 303 && given[BlockWords::slotU]) {
            double u = scaled(BlockWords::slotU, "u");
            moveCircleRadius(u < 0, motionMode == 2, target, std::fabs(u));
            break;
        }
        // The centre (or intermediate point): relative to the start, or
        // absolute with the start's coordinate where a word is missing.
        Vec3 point = circleCenterReference == referenceRelative
                         ? p.xyz() + ijk
                         : Vec3{given[BlockWords::slotI] ? ijk.x : p.x, given[BlockWords::slotJ] ? ijk.y : p.y,
                                given[BlockWords::slotK] ? ijk.z : p.z};
        checked(point.x, "i");
        checked(point.y, "j");
        checked(point.z, "k");
        if (motionMode == 303)
            moveCircleMidpoint(target, point);
        else
            moveCircleCenter(motionMode == 2, centerCorrection, target, point);
    }
    }
    // In the axes it left out, the program still stands apart from the tool.
    if (apart && !(given[BlockWords::slotX] && given[BlockWords::slotY] && given[BlockWords::slotZ]))
        canvas.programmedKeep(target.withXyz({given[BlockWords::slotX] ? target.x : from.x,
                                              given[BlockWords::slotY] ? target.y : from.y,
                                              given[BlockWords::slotZ] ? target.z : from.z}));
    return true;
}

} // namespace KwKesto
