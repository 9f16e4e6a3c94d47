// Block assembly of a kernel channel: the commands of one stream position
// are kept one per kind and, when the position changes, encoded in a fixed
// order: M functions by timing class with their handshakes, the block-search
// continue point, H, S and T, measuring start, interpolation rules and
// geometry, measuring end, exact stop, dwell, the M functions after the
// motion, synchronisation and the axis query.
#include "nclink/NInterfaceNc2.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <set>

#include "base/ExceptionKesto.h"
#include "motion/GProcessorNc2.h"
#include "nclink/ChannelNc2.h"
#include "nclink/Messages.h"

namespace KwKesto {

namespace {

// Timing classes of an M function, in the order of the descriptor's bits.
enum MClass { setBefore, setAfter, resetBefore, resetAfter, resetAtEnd, mClassCount };
constexpr uint32_t mClassBit[mClassCount] = {0x02, 0x08, 0x10, 0x20, 0x80};
// The timing values the kernel's descriptors may carry; any other value
// leaves the M function out.
constexpr uint32_t mFastAccepted[] = {2, 8, 24, 34, 130, 136, 152, 162};

enum : uint32_t { mKindSet = 1, mKindReset = 2, mKindTest = 3 };
enum : uint32_t { handshakeBefore = 1, handshakeAfter = 4 };
// The M number that resets H, S, T and every M function first.
constexpr uint32_t mProgramEnd = 30;

// The reset list of a descriptor: u32 numbers from byte 16 up to the first
// 0xFFFFFFFF or the descriptor's end.
constexpr size_t resetListAt = 16;

// The M functions of one position, sorted into their timing classes.
struct MBlock {
    uint32_t handshake = 0;
    uint32_t handshakeNumber = ~0u;
    int64_t snr = -1;
    SourceRange source;
    double n = 0.0;
    std::set<uint32_t> classes[mClassCount];

    std::vector<uint32_t> numbers(MClass c) const { return {classes[c].begin(), classes[c].end()}; }
};

void mFuncClassify(MBlock& block, const MFuncDesc& desc, uint32_t number) {
    if (desc.hsk() != 0) {
        runtimeAssert(block.handshake == 0, msgHandshakeConflict);
        block.handshake = desc.hsk();
        block.handshakeNumber = number;
    }
    const uint32_t fast = desc.fast();
    if (std::find(std::begin(mFastAccepted), std::end(mFastAccepted), fast) == std::end(mFastAccepted))
        return;
    for (int c = 0; c < mClassCount; ++c) {
        if (fast & mClassBit[c])
            block.classes[c].insert(number);
    }
    // The numbers it resets go out in the phase in which it is set.
    std::set<uint32_t>& resets = block.classes[(fast & mClassBit[setBefore]) ? resetBefore : resetAfter];
    for (size_t at = resetListAt; at + 4 <= MFuncDesc::size; at += 4) {
        const uint32_t reset = desc.u32At(at);
        if (reset == 0xFFFFFFFFu)
            break;
        resets.insert(reset);
    }
}

// The M records of one side of the motion: resets, sets, then the
// handshake's stop and test, all with the source and number of the last M
// function.
void mPhaseSend(ChannelNc2& ch, const MBlock& m, MClass resets, MClass sets, uint32_t handshake) {
    ch.sourceSet(m.source, m.n);
    ch.mfuncSend(mKindReset, m.numbers(resets), m.snr);
    ch.mfuncSend(mKindSet, m.numbers(sets), m.snr);
    if (m.handshake == handshake) {
        ch.stopSend(m.snr);
        ch.mfuncSend(mKindTest, {m.handshakeNumber}, m.snr);
    }
}

// The first five values of an array (fewer when it is shorter).
void qValuesCopy(double q[5], const std::vector<double>& values) {
    std::copy_n(values.begin(), std::min<size_t>(values.size(), 5), q);
}

int64_t snrOf(const NCmd& command) { return static_cast<int64_t>(command.snr); }

// Plane code of a circle: 3, 2, 1 for a unit normal along +x, +y, +z, else 0.
uint32_t planeCode(const Vec3& unitNormal) {
    if (unitNormal.x > 0.9999)
        return 3;
    if (unitNormal.y > 0.9999)
        return 2;
    if (unitNormal.z > 0.9999)
        return 1;
    return 0;
}

// A command of kind T goes into slot, replacing what it held.
template <class T>
bool slotTake(std::unique_ptr<NCmd>& command, std::unique_ptr<T>& slot) {
    if (!dynamic_cast<T*>(command.get()))
        return false;
    slot.reset(static_cast<T*>(command.release()));
    return true;
}

} // namespace

NInterfaceNc2::~NInterfaceNc2() { NInterfaceNc2::reset(); }

void NInterfaceNc2::reset() {
    key = streamStart;
    geo.reset();
    wait.reset();
    hValue.reset();
    sValue.reset();
    tValue.reset();
    mFuncs.clear();
    interpolate.reset();
    sync.reset();
    queryaxes.reset();
    accurateStop.reset();
    delDtg.reset();
    suppressCont.reset();
}

void NInterfaceNc2::blockKeyReset() { key = streamStart; }

void NInterfaceNc2::deliver(std::unique_ptr<NCmd> command) {
    if (!(command->time == key)) {
        blockFlush();
        key = command->time;
    }
    if (slotTake(command, geo) || slotTake(command, wait))
        return;
    if (dynamic_cast<NCmdMFunc*>(command.get())) {
        mFuncs.emplace_back(static_cast<NCmdMFunc*>(command.release()));
        return;
    }
    if (auto* hst = dynamic_cast<NCmdHst*>(command.get())) {
        switch (hst->letter) {
        case 'h': slotTake(command, hValue); break;
        case 's': slotTake(command, sValue); break;
        case 't': slotTake(command, tValue); break;
        default: break;
        }
        return;
    }
    if (slotTake(command, sync) || slotTake(command, queryaxes) || slotTake(command, interpolate))
        return;
    if (auto* msg = dynamic_cast<NCmdMsg*>(command.get())) {
        channel->msgSend(msg->text, snrOf(*msg));
        return;
    }
    if (auto* func = dynamic_cast<NCmdNc2Func*>(command.get())) {
        channel->funcSend(func->payload, snrOf(*func));
        return;
    }
    if (slotTake(command, accurateStop) || slotTake(command, delDtg))
        return;
    if (auto* update = dynamic_cast<NCmdUpdateaxes*>(command.get())) {
        frame = update->frame;
        auto it = update->values.find(&channel->gProcessor->auxiliaryAxes);
        if (it != update->values.end())
            qValuesCopy(qValues, it->second);
        return;
    }
    slotTake(command, suppressCont);
    // Anything else (a tool command) goes without a record.
}

void NInterfaceNc2::modalReset() {
    channel->defaultsSend(-1);
    channel->ipolRulesSend(0, 1, 1, 0, 0, 0, -1);
}

void NInterfaceNc2::blockKeySet(const StreamPosition& position) {
    if (position == key)
        return;
    blockFlush();
    key = position;
}

void NInterfaceNc2::blockFlush() {
    ChannelNc2& ch = *channel;
    auto sourceOf = [&ch](const NCmd& command) { ch.sourceSet(command.source, command.n); };
    ch.recordTime = key;

    MBlock m;
    for (const auto& mFunc : mFuncs) {
        m.source = mFunc->source;
        m.n = mFunc->n;
        m.snr = snrOf(*mFunc);
        // Its 32 bits; the G-code processor already refused numbers beyond them.
        const uint32_t number = kernelInteger(mFunc->number, "M");
        if (number == mProgramEnd)
            ch.defaultsSend(m.snr);
        if (const MFuncDesc* desc = ch.mFuncDesc(number))
            mFuncClassify(m, *desc, number);
    }

    mPhaseSend(ch, m, resetBefore, setBefore, handshakeBefore);

    if (suppressCont) {
        frame = suppressCont->frame;
        std::fill(std::begin(qValues), std::end(qValues), 0.0);
        auto it = suppressCont->values.find(&ch.gProcessor->auxiliaryAxes);
        if (it != suppressCont->values.end())
            qValuesCopy(qValues, it->second);
        sourceOf(*suppressCont);
        ch.bsearchSend(qValues, snrOf(*suppressCont), frame.x, frame.y, frame.z);
    }

    if (hValue) {
        sourceOf(*hValue);
        ch.hvalueSend(kernelInteger(hValue->value, "H"), snrOf(*hValue));
    }
    if (sValue) {
        sourceOf(*sValue);
        ch.spindleSend(0, 0, snrOf(*sValue), sValue->value);
    }
    if (tValue) {
        sourceOf(*tValue);
        ch.toolNrSend(kernelInteger(tValue->value, "T"), snrOf(*tValue));
    }

    if (interpolate)
        qValuesCopy(qValues, interpolate->to);
    if (delDtg) {
        sourceOf(*delDtg);
        ch.measSend(2, snrOf(*delDtg));
    }

    if (geo)
        geometrySend();
    else if (interpolate) {
        sourceOf(*interpolate);
        double q[5] = {};
        qValuesCopy(q, interpolate->to);
        ch.auxAxisSend(q, snrOf(*interpolate), frame.x, frame.y, frame.z, interpolate->speed);
    }

    if (delDtg) {
        sourceOf(*delDtg);
        ch.measSend(0, snrOf(*delDtg));
    }
    if (accurateStop) {
        sourceOf(*accurateStop);
        ch.stopSend(snrOf(*accurateStop));
    }
    if (wait) {
        sourceOf(*wait);
        ch.waitSend(snrOf(*wait), wait->seconds);
    }

    mPhaseSend(ch, m, resetAfter, setAfter, handshakeAfter);
    ch.mfuncSend(mKindReset, m.numbers(resetAtEnd), m.snr);

    if (sync) {
        sourceOf(*sync);
        ch.syncSend(snrOf(*sync));
    }
    if (queryaxes) {
        sourceOf(*queryaxes);
        ch.queryAxes();
    }
    reset();
}

void NInterfaceNc2::geometrySend() {
    ChannelNc2& ch = *channel;
    const Geo& element = *geo->geo;
    const int64_t snr = snrOf(*geo);
    ch.sourceSet(geo->source, geo->n);
    const MotionAttributes& attributes = element.attributes;
    runtimeAssert(attributes.feed > 0, msgVelocityZero);
    frame = element.to;
    const double speed = attributes.feed;

    auto lineSend = [&] {
        const uint32_t feedType = attributes.feed == DBL_MAX && attributes.rapidFeed == DBL_MAX ? 1 : 0;
        ch.ipolRulesSend(feedType, 1, 1, 0, 0, 0, snr);
        ch.lineSend(qValues, snr, element.to.x, element.to.y, element.to.z, speed);
    };
    if (dynamic_cast<const GeoLine*>(&element)) {
        lineSend();
        return;
    }
    if (auto* helix = dynamic_cast<const GeoHelix*>(&element)) {
        if (std::fabs(helix->angle) * helix->radius <= 1e-6) {
            // No sweep: a purely axial move is a line, anything else nothing.
            if (std::fabs(helix->height) >= 1e-6)
                lineSend();
            return;
        }
        const Vec3 unitNormal = vec3NormalizeSafe(helix->normal);
        const Vec3 rotation = unitNormal * helix->angle;
        const Vec3& c = helix->center;
        ch.ipolRulesSend(0, 0, 1, 0, 0, 0, snr);
        if (std::fabs(helix->height) < 1e-6)
            ch.circleSend(qValues, planeCode(unitNormal), snr, element.to.x, element.to.y, element.to.z, c.x, c.y,
                          c.z, rotation.x, rotation.y, rotation.z, speed);
        else
            ch.helixSend(qValues, planeCode(unitNormal), snr, element.to.x, element.to.y, element.to.z, c.x, c.y,
                         c.z, rotation.x, rotation.y, rotation.z, helix->height / helix->angle, speed);
        return;
    }
    if (auto* bezier = dynamic_cast<const GeoBezier*>(&element)) {
        ch.ipolRulesSend(0, 0, 1, 0, 0, 0, snr);
        const std::vector<Vec3>& cps = bezier->controlPoints;
        double cp[4][3] = {};
        for (size_t i = 0; i < std::min<size_t>(cps.size(), 4); ++i) {
            cp[i][0] = cps[i].x;
            cp[i][1] = cps[i].y;
            cp[i][2] = cps[i].z;
        }
        if (cps.size() == 2)
            ch.bezier3Send(qValues, snr, element.to.x, element.to.y, element.to.z, cp[0], cp[1], speed);
        else if (cps.size() == 4)
            ch.bezier5Send(qValues, snr, element.to.x, element.to.y, element.to.z, cp[0], cp[1], cp[2], cp[3], speed);
    }
}

} // namespace KwKesto
