// The kernel command records of a channel: each encoder fills one
// zero-filled record from the record context and its arguments and appends
// it to the pending list.
#include "nclink/ChannelNc2.h"

#include <cmath>

#include "base/ExceptionKesto.h"
#include "base/Log.h"
#include "motion/Vec3.h"
#include "nclink/Messages.h"
#include "vm/Stackmachine.h"

namespace KwKesto {

namespace {

// Record types.
enum : uint32_t {
    recGeometry = 2,
    recFunction = 4,
    recMFunc = 5,
    recWait = 6,
    recSpindle = 7,
    recIpolRules = 8,
    recStop = 11,
    recHValue = 13,
    recToolNr = 14,
    recMeasuring = 16,
    recBlockSearch = 26,
};

// Geometry subtypes.
enum : uint32_t {
    geoLine = 1,
    geoCircle = 2,
    geoHelix = 3,
    geoAuxAxes = 4,
    geoBezierQuintic = 6,
    geoBezierCubic = 10,
};

// The first byte after the header.
constexpr size_t bodyAt = 24;
// Byte offsets of the geometry record.
constexpr size_t geoSubtypeAt = bodyAt, geoPlaneAt = 28, geoEndAt = 32, geoSpeedAt = 56, geoCenterAt = 64,
                 geoRotationAt = 88, geoZPerRadAt = 112, geoQAt = 120, geoCp3At = 160, geoCp4At = 184;
// Bezier records carry the second control point where circles have their
// centre and the first where circles have their rotation vector.
constexpr size_t geoCp2At = geoCenterAt, geoCp1At = geoRotationAt;

// The 64-bit type matters: put stores eight bytes at 24 to 31, so the message code follows at 32
// and the text at 36.
constexpr uint64_t funcMessage = 26;
constexpr uint32_t messageCode = 145;
constexpr size_t messageAt = 36, messageChars = 80;
constexpr size_t mfuncSlots = 8;
// The one kind that mfuncSend accepts with an empty number list.
constexpr uint32_t mfuncResetAll = 99;

// One record under construction: zero-filled, typed stores at byte offsets;
// a real that is not finite stops the record before it is sent.
struct RecordBytes {
    // Sized for the longer record, so one type serves both lengths; send copies only the first 160
    // bytes of a short one. The zero fill gives every field that an encoder leaves out the value
    // 0.
    uint8_t bytes[nc2BezierRecordSize] = {};

    // The argument's type sets the field width: a uint32_t fills 4 bytes, a double or uint64_t 8.
    // Changing a parameter's type therefore changes the record layout. Offset plus width must stay
    // within the 208 bytes.
    template <class T>
    void put(size_t offset, T value) {
        // Runs before the store and gets the offset as well, so a refused value leaves the record
        // unsent.
        recordFieldCheck(value, offset);
        std::memcpy(bytes + offset, &value, sizeof value);
    }
    // Three consecutive doubles, 24 bytes in all: an end point at 32 fills 32 to 55, and the speed
    // follows at 56.
    void putXyz(size_t offset, double x, double y, double z) {
        put(offset, x);
        put(offset + 8, y);
        put(offset + 16, z);
    }
    void putXyz(size_t offset, const double p[3]) { putXyz(offset, p[0], p[1], p[2]); }
};

// The fields of every geometry subtype: subtype, plane, end point, speed and q1..q5.
RecordBytes geometry(uint32_t subtype, uint32_t plane, double x, double y, double z, double speed,
                     const double q[5]) {
    // The header stays zero here; the calling encoder writes it afterwards. The five q values fill
    // 120 to 159, which ends exactly at the short record's 160 bytes, so only Bezier records have
    // room for more.
    RecordBytes r;
    r.put(geoSubtypeAt, subtype);
    r.put(geoPlaneAt, plane);
    r.putXyz(geoEndAt, x, y, z);
    r.put(geoSpeedAt, speed);
    for (size_t i = 0; i < 5; ++i)
        r.put(geoQAt + 8 * i, q[i]);
    return r;
}

// Used for the trace text only. Kind 99 has no name here, but its usual empty number list prints
// no trace line either.
const char* mfuncKindName(uint32_t kind) {
    switch (kind) {
    case 1: return "set";
    case 2: return "reset";
    case 3: return "test";
    default: return "<unknown>";
    }
}

} // namespace

namespace {

// Truncation toward zero into 64 bits; NaN gives 0, values beyond the range its ends.
int64_t truncSaturated(double value) {
    // NaN fails every comparison, so it must be caught before the range checks; converting it to
    // an integer would be undefined.
    if (std::isnan(value))
        return 0;
    // The bound is 2^63, which a double holds exactly while INT64_MAX it does not; hence >= here.
    // Without these checks the cast below would be undefined for large values.
    if (value >= 9223372036854775808.0)
        return INT64_MAX;
    if (value <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(value);
}

} // namespace

// Fills the first 24 bytes only, so encoders may call it before or after they store the body. It
// reads recordTime, recordSource and recordN, which must already describe the command being
// encoded.
void ChannelNc2::headerWrite(uint8_t* record, uint32_t type, int64_t snr) const {
    // Six 32-bit words. A source that is not valid gives the offset 0xFFFFFFFF, and a negative snr
    // becomes 0. recordN loses its fraction and keeps the low 32 bits: 12.7 gives 12, and -1 gives
    // 0xFFFFFFFF.
    const uint32_t header[6] = {
        type,
        static_cast<uint32_t>(recordTime.major),
        recordSource.valid ? recordSource.begin.inputOffset : 0xFFFFFFFFu,
        static_cast<uint32_t>(truncSaturated(recordN)),
        snr < 0 ? 0u : static_cast<uint32_t>(snr),
        0,
    };
    std::memcpy(record, header, sizeof header);
}

// Queues only; flush does the sending later. The record is copied to the heap because the encoders
// build it in a local variable that is gone when they return.
void ChannelNc2::send(const uint8_t* record, uint32_t size) {
    Log::print(logDebugKiIO, "ChannelNc2::send %d bytes", static_cast<int>(size));
    // The tag follows from the size alone: 208 gives 0x61, any other size 0x60. A Bezier record
    // sent with the short size would lose its last control points and carry the wrong tag.
    Record entry{std::make_unique<uint8_t[]>(size), size, size == nc2BezierRecordSize ? nc2TagBezier : nc2TagRecord};
    std::memcpy(entry.bytes.get(), record, size);
    pending.push_back(std::move(entry));
    // Kept in step with the list; whatever adds or removes records must change both.
    ++pendingCount;
}

void ChannelNc2::valueSend(uint32_t type, uint32_t value, int64_t snr) {
    RecordBytes r;
    headerWrite(r.bytes, type, snr);
    r.put(bodyAt, value);
    send(r.bytes, nc2RecordSize);
}

void ChannelNc2::lineSend(const double q[5], int64_t snr, double x, double y, double z, double speed) {
    if (Log::categoryTest(logDebugKiGeo))
        Log::print(logDebugKiGeo, trcNc2Line, x, y, z, q[0], q[1], q[2], q[3], q[4], speed);
    RecordBytes r = geometry(geoLine, 0, x, y, z, speed, q);
    headerWrite(r.bytes, recGeometry, snr);
    send(r.bytes, nc2RecordSize);
}

void ChannelNc2::circleSend(const double q[5], uint32_t plane, int64_t snr, double x, double y, double z, double cx,
                            double cy, double cz, double tx, double ty, double tz, double speed) {
    if (Log::categoryTest(logDebugKiGeo))
        Log::print(logDebugKiGeo, trcNc2Circle, x, y, z, cx, cy, cz, tx, ty, tz, q[0], q[1], q[2], q[3], q[4], speed);
    RecordBytes r = geometry(geoCircle, plane, x, y, z, speed, q);
    // Centre at 64 to 87 and rotation vector at 88 to 111; the helix adds its zPerRad at 112 to
    // 119, just before the q values.
    r.putXyz(geoCenterAt, cx, cy, cz);
    r.putXyz(geoRotationAt, tx, ty, tz);
    headerWrite(r.bytes, recGeometry, snr);
    send(r.bytes, nc2RecordSize);
}

void ChannelNc2::helixSend(const double q[5], uint32_t plane, int64_t snr, double x, double y, double z, double cx,
                           double cy, double cz, double tx, double ty, double tz, double zPerRad, double speed) {
    if (Log::categoryTest(logDebugKiGeo))
        Log::print(logDebugKiGeo, trcNc2Helix, x, y, z, cx, cy, cz, tx, ty, tz, zPerRad, q[0], q[1], q[2], q[3],
                   q[4], speed);
    RecordBytes r = geometry(geoHelix, plane, x, y, z, speed, q);
    r.putXyz(geoCenterAt, cx, cy, cz);
    r.putXyz(geoRotationAt, tx, ty, tz);
    r.put(geoZPerRadAt, zPerRad);
    headerWrite(r.bytes, recGeometry, snr);
    send(r.bytes, nc2RecordSize);
}

void ChannelNc2::bezier3Send(const double q[5], int64_t snr, double x, double y, double z, const double cp1[3],
                             const double cp2[3], double speed) {
    if (Log::categoryTest(logDebugKiGeo))
        Log::print(logDebugKiGeo, trcNc2Bezier3, x, y, z, cp1[0], cp1[1], cp1[2], cp2[0], cp2[1], cp2[2], q[0], q[1],
                   q[2], q[3], q[4], speed);
    RecordBytes r = geometry(geoBezierCubic, 0, x, y, z, speed, q);
    // The second control point comes first in the record, at 64, and the first one after it, at
    // 88. The cubic curve also uses the 208-byte record, with 160 to 207 left zero.
    r.putXyz(geoCp2At, cp2);
    r.putXyz(geoCp1At, cp1);
    headerWrite(r.bytes, recGeometry, snr);
    send(r.bytes, nc2BezierRecordSize);
}

void ChannelNc2::bezier5Send(const double q[5], int64_t snr, double x, double y, double z, const double cp1[3],
                             const double cp2[3], const double cp3[3], const double cp4[3], double speed) {
    if (Log::categoryTest(logDebugKiGeo))
        Log::print(logDebugKiGeo, trcNc2Bezier5, x, y, z, cp1[0], cp1[1], cp1[2], cp2[0], cp2[1], cp2[2], cp3[0],
                   cp3[1], cp3[2], cp4[0], cp4[1], cp4[2], q[0], q[1], q[2], q[3], q[4], speed);
    RecordBytes r = geometry(geoBezierQuintic, 0, x, y, z, speed, q);
    r.putXyz(geoCp2At, cp2);
    r.putXyz(geoCp1At, cp1);
    // The third and fourth points fill 160 to 183 and 184 to 207, the part that only the long
    // record has.
    r.putXyz(geoCp3At, cp3);
    r.putXyz(geoCp4At, cp4);
    headerWrite(r.bytes, recGeometry, snr);
    send(r.bytes, nc2BezierRecordSize);
}

void ChannelNc2::auxAxisSend(const double q[5], int64_t snr, double x, double y, double z, double speed) {
    if (Log::categoryTest(logDebugKiGeo))
        Log::print(logDebugKiGeo, trcNc2AuxAxis, q[0], q[1], q[2], q[3], q[4], speed);
    // The end point x, y, z goes into the record too, although the trace line shows just the q
    // values and the speed.
    RecordBytes r = geometry(geoAuxAxes, 0, x, y, z, speed, q);
    headerWrite(r.bytes, recGeometry, snr);
    send(r.bytes, nc2RecordSize);
}

void ChannelNc2::stopSend(int64_t snr) {
    if (Log::categoryTest(logDebugKiGeo))
        Log::print(logDebugKiGeo, trcNc2Stop);
    RecordBytes r;
    headerWrite(r.bytes, recStop, snr);
    send(r.bytes, nc2RecordSize);
}

void ChannelNc2::waitSend(int64_t snr, double delay) {
    // The delay first: a refused one sends not even the stop.
    RecordBytes r;
    r.put(bodyAt, delay);
    // A wait is two records, the stop and then the delay, both with the same snr. The stop is
    // queued first, so the order in the pending list is stop, wait.
    stopSend(snr);
    if (Log::categoryTest(logDebugKiGeo))
        Log::print(logDebugKiGeo, trcNc2Wait, delay);
    headerWrite(r.bytes, recWait, snr);
    send(r.bytes, nc2RecordSize);
}

void ChannelNc2::mfuncSend(uint32_t kind, const std::vector<uint32_t>& numbers, int64_t snr) {
    // Without numbers there is nothing to set, reset or test, so no record is queued; only reset
    // all goes on.
    if (numbers.empty() && kind != mfuncResetAll)
        return;
    if (Log::categoryTest(logDebugKiGeo)) {
        for (uint32_t number : numbers)
            Log::print(logDebugKiGeo, trcNc2MFunc, static_cast<int>(number), mfuncKindName(kind),
                       static_cast<int>(kind));
    }
    // Checked before anything is queued: nine numbers raise the error and leave the pending list
    // as it was. The list is not split over several records.
    runtimeAssert(numbers.size() <= mfuncSlots, msgMFuncLimit, static_cast<int>(numbers.size()),
                  static_cast<int>(mfuncSlots));
    RecordBytes r;
    headerWrite(r.bytes, recMFunc, snr);
    r.put(bodyAt, kind);
    // All eight slots are written, because a slot left at zero would read as M0. Numbers 3 and 8
    // give 3, 8 and six times 0xFFFFFFFF, at offsets 28 to 59.
    for (size_t i = 0; i < mfuncSlots; ++i)
        r.put(bodyAt + 4 + 4 * i, i < numbers.size() ? numbers[i] : 0xFFFFFFFFu);
    send(r.bytes, nc2RecordSize);
}

void ChannelNc2::spindleSend(uint32_t subtype, uint32_t gWord, int64_t snr, double sValue) {
    if (Log::categoryTest(logDebugKiGeo))
        Log::print(logDebugKiGeo, trcNc2Spindle, static_cast<int>(subtype), static_cast<int>(gWord),
                   static_cast<int>(toInt32(sValue)));
    RecordBytes r;
    headerWrite(r.bytes, recSpindle, snr);
    r.put(bodyAt, subtype);
    r.put(bodyAt + 4, gWord);
    // The record carries the full double at 32, while the trace shows it converted to an integer.
    r.put(bodyAt + 8, sValue);
    send(r.bytes, nc2RecordSize);
}

void ChannelNc2::hvalueSend(uint32_t value, int64_t snr) {
    if (Log::categoryTest(logDebugKiGeo))
        Log::print(logDebugKiGeo, trcNc2HValue, static_cast<int>(value));
    valueSend(recHValue, value, snr);
}

void ChannelNc2::toolNrSend(uint32_t number, int64_t snr) {
    if (Log::categoryTest(logDebugKiGeo))
        Log::print(logDebugKiGeo, trcNc2ToolNr, static_cast<int>(number));
    valueSend(recToolNr, number, snr);
}

void ChannelNc2::ipolRulesSend(uint32_t feedType, uint32_t linear, uint32_t clockwise, uint32_t exactStop,
                               uint32_t cornerDeceleration, uint32_t radiusCompensation, int64_t snr) {
    const uint32_t rules[6] = {feedType, linear, clockwise, exactStop, cornerDeceleration, radiusCompensation};
    if (Log::categoryTest(logDebugKiGeo))
        Log::print(logDebugKiGeo, trcNc2IpolRules, static_cast<int>(feedType), static_cast<int>(linear),
                   static_cast<int>(clockwise), static_cast<int>(exactStop), static_cast<int>(cornerDeceleration),
                   static_cast<int>(radiusCompensation));
    // Rules equal to the last ones queued add no record, though they are still traced. While
    // lastIpolRulesValid is 0 the stored rules don't count, so the next call queues a record
    // whatever its values.
    if (lastIpolRulesValid && std::memcmp(rules, lastIpolRules, sizeof rules) == 0)
        return;
    std::memcpy(lastIpolRules, rules, sizeof rules);
    lastIpolRulesValid = 1;
    RecordBytes r;
    headerWrite(r.bytes, recIpolRules, snr);
    for (size_t i = 0; i < 6; ++i)
        r.put(bodyAt + 4 * i, rules[i]);
    send(r.bytes, nc2RecordSize);
}

void ChannelNc2::msgSend(const std::string& text, int64_t snr) {
    if (Log::categoryTest(logDebugKiGeo))
        Log::print(logDebugKiGeo, trcNc2Msg, text.c_str());
    RecordBytes r;
    headerWrite(r.bytes, recFunction, snr);
    // Function number at 24, code at 32, text from 36 to at most 115. A text of 80 or more
    // characters fills the field without a closing NUL.
    r.put(bodyAt, funcMessage);
    r.put(bodyAt + 8, messageCode);
    // Up to the first NUL, at most 80 characters; the rest stays NUL.
    std::memcpy(r.bytes + messageAt, text.c_str(), strnlen(text.c_str(), messageChars));
    send(r.bytes, nc2RecordSize);
}

void ChannelNc2::measSend(uint32_t mode, int64_t snr) {
    if (Log::categoryTest(logDebugKiIO))
        Log::print(logDebugKiIO, trcMeasSend, static_cast<int>(mode));
    valueSend(recMeasuring, mode, snr);
}

void ChannelNc2::bsearchSend(const double q[5], int64_t snr, double x, double y, double z) {
    if (Log::categoryTest(logDebugKiIO))
        Log::print(logDebugKiIO, trcBsearchSend, static_cast<int>(snr), x, y, z, q[0], q[1], q[2], q[3], q[4]);
    RecordBytes r;
    headerWrite(r.bytes, recBlockSearch, snr);
    // This body has its own layout, not the geometry one: x, y, z at 24 to 47 and the five q
    // values at 48 to 87.
    r.putXyz(bodyAt, x, y, z);
    for (size_t i = 0; i < 5; ++i)
        r.put(bodyAt + 24 + 8 * i, q[i]);
    // Queued before the machine is put to wait, so the record is already pending when the wait
    // begins.
    send(r.bytes, nc2RecordSize);
    // The kernel's continue request raises the signal again.
    machine()->wait(nc2SignalBlockSearch);
}

// Queues four records in this order: H value 0, spindle with all fields 0, tool number 0 and the
// reset of all M functions.
void ChannelNc2::defaultsSend(int64_t snr) {
    hvalueSend(0, snr);
    spindleSend(0, 0, snr, 0.0);
    toolNrSend(0, snr);
    // The empty list passes because the kind is 99; all eight slots then hold 0xFFFFFFFF.
    mfuncSend(mfuncResetAll, {}, snr);
}

} // namespace KwKesto
