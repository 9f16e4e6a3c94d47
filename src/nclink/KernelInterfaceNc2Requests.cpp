// The kernel's reads, writes and read-writes of the interpreter's index
// groups: channel parameters, state, functions and I/O area. Every request
// is answered exactly once; a failed check answers its Rix error code and
// no error of a handler leaves the controller loop.
#include "nclink/KernelInterfaceNc2.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "base/ExceptionKesto.h"
#include "base/Log.h"
#include "frontend/ScannerInputFile.h"
#include "motion/GProcessorNc2.h"
#include "motion/Trans.h"
#include "nclink/ChannelNc2.h"
#include "nclink/ExceptionRix.h"
#include "nclink/Messages.h"
#include "nclink/NCmdQueue.h"
#include "rix/RixErrors.h"
#include "rix/lum/LumFrame.h"
#include "rix/lum/UmMessage.h"
#include "vm/Stackmachine.h"
#include "vm/StackmachineEntry.h"

namespace KwKesto {

namespace {

// Ranges of the index group (the group without its channel byte).
constexpr uint32_t rangeParameters = 0x2000;
constexpr uint32_t rangeState = 0x2100;
constexpr uint32_t rangeFunctions = 0x2200;
constexpr uint32_t rangeIo = 0x2300;

// Rix codes of the kernel's own.
constexpr uint32_t errorNoChannelBlock = 0x4010;
// Answered to a release request when a release signal is already pending.
constexpr uint32_t errorNotWaiting = 0x410A;
// Serves both as the answer to the write and as the word sent to the channel state when a program
// does not compile.
constexpr uint32_t errorCompile = 0x4111;

// The largest answer a Rix response frame can carry: the router's frame
// data limit less the response's result and length words.
constexpr uint64_t answerMax = UM_MAX_FRAME_BODY - LUM_HEADER_SIZE - 2 * sizeof(uint32_t);

// Channel parameters.
constexpr uint32_t offsetHistory = 0x54;
constexpr uint32_t offsetTransHistory = 0x53;
constexpr uint32_t offsetMFuncDescs = 17;
// The kind is the high word of an index offset. Byte 1 below it holds the zero-offset component or
// the tool index, byte 0 the slot or the parameter column: 0x00040302 is kind 4, tool 3, column 2.
constexpr uint32_t kindZeroOffsets = 1;
constexpr uint32_t kindToolNumbers = 2;
constexpr uint32_t kindToolTypes = 3;
constexpr uint32_t kindToolParams = 4;
constexpr uint32_t zeroOffsetComponents = 8;
// Two 4-byte words and fourteen doubles: 8 + 14 * 8 = 120.
constexpr uint32_t toolEntrySize = 120;

// Channel state.
constexpr uint32_t stateItp = 3;
constexpr uint32_t stateErrorOffset = 16;

// Channel functions.
enum FunctionOffset : uint32_t {
    functionStart = 2,
    functionLoad = 4,
    functionStepMode = 5,
    functionReset = 16,
    functionStop = 17,
    functionRetraceOn = 20,
    functionRetraceOff = 21,
    functionBlockSearch = 24,
    functionContinue = 25,
    functionSaveTools = 34,
    functionLoadTools = 35,
    functionToolsZero = 38,
    functionZeroOffsetsZero = 39,
    functionRelease = 48,
};
constexpr uint32_t loadPathMax = 1024;
constexpr uint16_t stepModeAllowed = 0x1001;
// Two words, direction and command index, and eight doubles: 8 + 8 * 8 = 72.
constexpr uint32_t retraceSize = 72;
constexpr uint32_t blockSearchSize = 24;

// Read-writes of the channel state.
enum ReadwriteOffset : uint32_t {
    readwriteSourceLine = 17,
    readwriteBlockInfo = 18,
    readwriteIpolRules = 19,
    readwriteOffsets = 20,
    readwriteRotation = 21,
};
constexpr uint32_t sourceLineMin = 10;
// Sixteen words take 64 bytes; the last 16 bytes stay zero.
constexpr uint32_t ipolRulesSize = 80;
// The serial in the first 8 bytes, then three vectors of three doubles: 8 + 9 * 8 = 80.
constexpr uint32_t offsetsSize = 80;
constexpr uint32_t rotationSize = 32;
// A read-write with this serial looks up no history entry and is answered with zeros.
constexpr uint32_t noSerial = 0xFFFFFFFF;

// I/O area.
constexpr uint32_t ioRParameters = 0x10000000;
// Must equal the count used when the R-parameters are laid out, since it is the factor in the keys
// on both sides.
constexpr uint32_t rParameterCount = 1000;
constexpr uint32_t ioDisplayText = 1;
constexpr uint32_t ioGroupDisplayText = 0x20000001;
constexpr uint32_t displayTextMin = 30;
constexpr char displayText[] = "<DisplayText>";

// The enable mask of a block search that holds everything back.
constexpr uint64_t enableBlockSearchAll = 32;

constexpr char functionsWriteOnly[] = "channel functions are written only";

// Drops the channel id in the low byte: 0x2103 becomes 0x2100, the state of channel 3.
uint32_t groupRange(uint32_t indexGroup) { return indexGroup & ~uint32_t(0xFF); }

// The bytes of a request, read only within their size.
class Payload {
public:
    // Keeps a reference to the event's bytes, so a Payload must not outlive the event it was made
    // from.
    explicit Payload(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    template <class T>
    T at(size_t offset) const {
        // The size is compared by subtraction after the offset is known to be inside, so no sum
        // can wrap. Reading a double at 0 from 4 bytes fails here with RIXERR_INVALIDSIZE.
        rixAssert(offset <= bytes_.size() && sizeof(T) <= bytes_.size() - offset, RIXERR_INVALIDSIZE);
        T value;
        // Copied rather than cast, because a value may lie at any byte offset and need not be
        // aligned for its type.
        std::memcpy(&value, bytes_.data() + offset, sizeof value);
        return value;
    }
    uint32_t u32(size_t offset) const { return at<uint32_t>(offset); }
    double f64(size_t offset) const { return at<double>(offset); }
    const uint8_t* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }

private:
    const std::vector<uint8_t>& bytes_;
};

// A zero-filled answer of a checked size.
class Answer {
public:
    explicit Answer(uint64_t size) {
        // The size usually comes straight from the request's read length, so it is checked before
        // memory is allocated for it.
        rixAssert(size <= answerMax, RIXERR_INVALIDSIZE, "answer larger than a response can carry");
        bytes.assign(size_t(size), 0);
    }
    template <class T>
    void put(size_t offset, T value) {
        // A value that does not fit completely is dropped without an error and its bytes stay
        // zero; callers that need it delivered must check the length beforehand.
        if (offset <= bytes.size() && sizeof value <= bytes.size() - offset)
            std::memcpy(bytes.data() + offset, &value, sizeof value);
    }
    // As much of the text as fits; the rest stays zero.
    void text(const std::string& text) {
        // A text as long as the answer or longer is cut and then has no terminating zero.
        if (!bytes.empty() && !text.empty())
            std::memcpy(bytes.data(), text.data(), std::min(text.size(), bytes.size()));
    }

    std::vector<uint8_t> bytes;
};

// Tools i .. i + count - 1 must all exist.
void toolRangeCheck(uint32_t index, uint64_t count) {
    // A count of 0 is treated as 1, so the index itself must exist even when nothing is read. The
    // sum is formed in 64 bits and cannot wrap for a huge count.
    rixAssert(index >= 1 && index <= uint32_t(ToolTable::toolCount) &&
                  index + std::max<uint64_t>(count, 1) - 1 <= uint64_t(ToolTable::toolCount),
              RIXERR_INVALIDOFFSET, "tool index out of range");
}

void toolColumnCheck(uint32_t column) {
    rixAssert(column >= 1 && column <= uint32_t(ToolTable::paramCount), RIXERR_INVALIDOFFSET,
              "tool parameter column out of range");
}

// The 120-byte tool entry as the kernel reads and writes it: number, type,
// fourteen parameters.
void toolEntryPut(Answer& answer, const ToolEntry& entry) {
    answer.put(0, entry.number);
    answer.put(4, entry.type);
    for (int32_t k = 0; k < ToolTable::paramCount; ++k)
        answer.put(8 + 8 * size_t(k), entry.param[k]);
}

ToolEntry toolEntryOf(const Payload& data) {
    ToolEntry entry;
    entry.number = data.at<int32_t>(0);
    entry.type = data.at<int32_t>(4);
    for (int32_t k = 0; k < ToolTable::paramCount; ++k)
        entry.param[k] = data.f64(8 + 8 * size_t(k));
    return entry;
}

// Components 1..8 of a zero offset: x, y, z, q1..q5.
double& zeroOffsetComponent(ZeroOffset& offset, uint32_t component) {
    // Components 4 to 8 fall to the default and become q[0] to q[4]. There is no check here: the
    // caller must have refused 0 and anything above 8, or the index would leave the array.
    switch (component) {
    case 1:
        return offset.x;
    case 2:
        return offset.y;
    case 3:
        return offset.z;
    default:
        return offset.q[component - 4];
    }
}

// The shared block holds the bits of a double in each 64-bit word; this reinterprets them and
// converts nothing.
double wordValue(const uint64_t* word) {
    double value;
    std::memcpy(&value, word, sizeof value);
    return value;
}

// The begin offset in the file of the machine's stored error, or -1.
int64_t errorFileOffset(const StackmachineEntry& entry) {
    const ExceptionKesto* error = entry.error();
    if (error == nullptr || !error->location().valid)
        return -1;
    return error->location().begin.fileOffset;
}

// The programmed transformation of a history entry.
bool entryAngles(const TransHistoryEntry& entry, double& rx, double& ry, double& rz) {
    // The angles are in radians and may be used only when the result is true; the rotation
    // read-write refuses the request otherwise.
    TransMatrix matrix;
    std::copy(entry.transformation.begin(), entry.transformation.end(), std::begin(matrix.m));
    return matrix.anglesGet(rx, ry, rz);
}

// Returns a reference into the channel's history, or refuses the request, so callers need no null
// check.
const TransHistoryEntry& entryAt(ChannelNc2& channel, uint32_t serial) {
    const TransHistoryEntry* entry = channel.gProcessor->transHistoryFind(serial, DBL_MAX);
    rixAssert(entry != nullptr, RIXERR_INVALIDDATA, "no history entry for the serial");
    return *entry;
}

// Every shared word of R-parameters n .. n + count - 1 of the channel, or a
// refusal before any of them is touched.
std::vector<uint64_t*> rParameterWords(const KernelInterfaceNc2& link, uint32_t channel, uint32_t n,
                                       uint32_t count) {
    std::vector<uint64_t*> words;
    words.reserve(count);
    for (uint32_t k = 0; k < count; ++k) {
        // The key follows the layout's rule: channel 2 with n = 10 and k = 1 gives 2011.
        uint64_t* word = link.rParameterWord(channel * rParameterCount + n + k);
        rixAssert(word != nullptr, RIXERR_INVALIDOFFSET, "no shared word for the R-parameter");
        words.push_back(word);
    }
    return words;
}

// R-parameters from n: a nonzero multiple of 8 bytes within the thousand.
uint32_t rParameterCountOf(uint32_t n, uint32_t length) {
    // The sum is formed in 64 bits so that it cannot wrap. From n = 998, 16 bytes reach exactly
    // 1000 and pass, while 24 bytes reach 1001 and are refused.
    rixAssert(length != 0 && length % 8 == 0 && uint64_t(n) + length / 8 <= rParameterCount, RIXERR_INVALIDSIZE);
    return length / 8;
}

ChannelNc2& channelOf(const KernelInterfaceNc2& link, uint32_t indexGroup) {
    ChannelNc2* channel = link.channelById(indexGroup & 0xFF);
    rixAssert(channel != nullptr, RIXERR_INVALIDGRP, "no channel with that id");
    return *channel;
}

// Reads of the channel parameters.
std::vector<uint8_t> parametersRead(ChannelNc2& channel, uint32_t offset, uint32_t length) {
    // The two history offsets are compared whole before the offset is taken apart: their high word
    // is 0, a kind the switch below does not know and would refuse.
    GProcessorNc2& processor = *channel.gProcessor;
    if (offset == offsetHistory) {
        Log::print(logDebugKiIO, kiNc2ReadHistory);
        rixAssert(length >= 4, RIXERR_INVALIDSIZE);
        Answer answer(4);
        // A write of this offset sets the limit either to the largest int64 or to 0, so the read
        // reports just whether history is kept.
        answer.put(0, uint32_t(processor.queue().historyLimit() > 0 ? 1 : 0));
        return answer.bytes;
    }
    if (offset == offsetTransHistory) {
        rixAssert(length == 4, RIXERR_INVALIDSIZE);
        Answer answer(4);
        answer.put(0, uint32_t(processor.historyActive));
        return answer.bytes;
    }
    const uint32_t index = (offset >> 8) & 0xFF;
    switch (offset >> 16) {
    case kindZeroOffsets: {
        Log::print(logDebugKiIO, kiNc2ReadZeroOffsets, static_cast<unsigned long long>(offset), int(length));
        const uint32_t slot = offset & 0xFF;
        const uint32_t component = index;
        // Slot and component are tested first, so 88 - 8 * slot cannot wrap. Slot 1 allows 80
        // bytes, all ten values, and slot 10 allows 8 bytes, one value; this also keeps count
        // within the array below.
        rixAssert(slot >= 1 && slot <= 10 && component >= 1 && component <= zeroOffsetComponents && length != 0 &&
                      length % 8 == 0 && length <= 88 - 8 * slot,
                  RIXERR_INVALIDOFFSET);
        // Always ten values, as the log line below prints all of them however few were asked for.
        double values[10] = {};
        const uint32_t count = length / 8;
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t s = slot + k;
            ZeroOffset* zeroOffset = nullptr;
            // Slots 1, 3, 5 and 7 are zeroOffsetA(0) to zeroOffsetA(3), slots 9 and 10 are
            // zeroOffsetP(0) and zeroOffsetP(1). The even slots up to 8 have nothing behind them
            // and read as 0.0. A read of 24 bytes from slot 7 thus gives zeroOffsetA(3), 0.0 and
            // zeroOffsetP(0).
            if (s % 2 == 1 && s <= 7)
                zeroOffset = &processor.zeroOffsetA(int32_t(s / 2));
            else if (s >= 9)
                zeroOffset = &processor.zeroOffsetP(int32_t(s - 9));
            values[k] = zeroOffset != nullptr ? zeroOffsetComponent(*zeroOffset, component) : 0.0;
        }
        Log::print(logDebugKiIO, kiNc2ReadZeroOffsetsResult, values[0], values[1], values[2], values[3], values[4],
                   values[5], values[6], values[7], values[8], values[9]);
        Answer answer(length);
        for (uint32_t k = 0; k < count; ++k)
            answer.put(8 * size_t(k), values[k]);
        return answer.bytes;
    }
    case kindToolNumbers:
    case kindToolTypes: {
        // Two bytes per tool, for consecutive tools from index: index 5 with 6 bytes covers tools
        // 5, 6 and 7. A length of 0 passes and gives an empty answer.
        rixAssert(length % 2 == 0, RIXERR_INVALIDSIZE);
        const uint32_t count = length / 2;
        toolRangeCheck(index, count);
        Answer answer(length);
        for (uint32_t k = 0; k < count; ++k) {
            const int32_t tool = int32_t(index + k);
            const int32_t value = (offset >> 16) == kindToolNumbers ? processor.toolTable.number(tool)
                                                                     : processor.toolTable.type(tool);
            // The low 16 bits of the value go out here; the whole tool entry of column 0 carries
            // all 32.
            answer.put(2 * size_t(k), uint16_t(value));
        }
        return answer.bytes;
    }
    case kindToolParams: {
        const uint32_t column = offset & 0xFF;
        // Columns count from 1, which leaves 0 free to mean the whole entry of one tool.
        if (column == 0) {
            rixAssert(length == toolEntrySize, RIXERR_INVALIDSIZE);
            toolRangeCheck(index, 1);
            Answer answer(toolEntrySize);
            toolEntryPut(answer, processor.toolTable.entry(int32_t(index)));
            return answer.bytes;
        }
        rixAssert(length % 8 == 0, RIXERR_INVALIDSIZE);
        // The values run over tools, not over columns: index 3, column 2 and 16 bytes give
        // parameter 2 of tools 3 and 4.
        const uint32_t count = length / 8;
        toolColumnCheck(column);
        toolRangeCheck(index, count);
        Answer answer(length);
        for (uint32_t k = 0; k < count; ++k)
            answer.put(8 * size_t(k), processor.toolTable.param(int32_t(index + k), int32_t(column)));
        return answer.bytes;
    }
    default:
        throw ExceptionRix(RIXERR_INVALIDOFFSET, kiNc2InvalidParameter);
    }
}

std::vector<uint8_t> stateRead(ChannelNc2& channel, uint32_t offset, uint32_t length) {
    rixAssert(length == 4, RIXERR_INVALIDSIZE);
    Answer answer(4);
    switch (offset) {
    // These offsets are accepted and answered with the zero that a new Answer holds.
    case 1:
    case 8:
    case 0x700:
        break;
    case stateItp: {
        const uint32_t state = ChannelNc2::itpState(channel.entry->state());
        Log::print(logDebugKiIO, kiNc2ReadItpState, int(state));
        answer.put(0, state);
        break;
    }
    case stateErrorOffset:
        // Without an error or a valid location the offset is -1, which the kernel receives as
        // 0xFFFFFFFF.
        answer.put(0, uint32_t(errorFileOffset(*channel.entry)));
        break;
    default:
        throw ExceptionRix(RIXERR_INVALIDOFFSET, kiNc2InvalidState);
    }
    return answer.bytes;
}

// Logs an interpreter error of a request: the channel's name, the error
// and the program line at its location.
void failureLog(const ChannelNc2* channel, const std::exception& error) {
    // The line stays empty unless the exception is an ExceptionKesto with a valid location; only
    // then is there a program offset to look up.
    std::string line;
    const auto* kesto = dynamic_cast<const ExceptionKesto*>(&error);
    if (kesto != nullptr && kesto->location().valid)
        line = sourceLinesGet(channel, int32_t(kesto->location().begin.fileOffset), 0, 0);
    Log::print(logError, kiNc2WriteFailed, channel != nullptr ? channel->name.c_str() : "", error.what(),
               line.c_str());
}

} // namespace

// The handlers return their bytes or throw. The catch blocks turn an exception into a result code,
// and the response at the end sends either the data or the code. A range outside the known ones is
// answered on the spot and returns.
void KernelInterfaceNc2::executeEventRead(RixServerBuffered::Read& event) {
    uint32_t result = RIXERR_NOERROR;
    std::vector<uint8_t> answer;
    try {
        // The channel first, then the range.
        ChannelNc2& channel = channelOf(*this, event.indexGroup);
        const uint32_t range = groupRange(event.indexGroup);
        // The range is a multiple of 0x100, so what passes is exactly one of the four ranges, and
        // the default case of the switch below is the I/O area.
        if (range < rangeParameters || range > rangeIo) {
            Log::print(logError, kiNc2ReadUnhandled, int(range));
            server->RixReadResponse(&event.requester, event.invokeId, RIXERR_INVALIDOFFSET, 0, nullptr);
            return;
        }
        const uint32_t offset = event.indexOffset;
        const uint32_t length = event.length;
        switch (range) {
        case rangeParameters:
            answer = parametersRead(channel, offset, length);
            break;
        case rangeState:
            answer = stateRead(channel, offset, length);
            break;
        case rangeFunctions:
            throw ExceptionRix(RIXERR_INVALIDACCESS, functionsWriteOnly);
        default: {
            // The subtraction is unsigned, so one comparison tests both ends: an offset below
            // 0x10000000 wraps to a large number, as offset 1 does to 0xF0000001, and falls
            // through to the display text.
            const uint32_t n = offset - ioRParameters;
            if (n < rParameterCount) {
                const uint32_t count = rParameterCountOf(n, length);
                const std::vector<uint64_t*> words = rParameterWords(*this, channel.id, n, count);
                Answer values(length);
                for (uint32_t k = 0; k < count; ++k) {
                    const double value = wordValue(words[k]);
                    Log::print(logDebugKiIO, kiNc2RParamRead, int(n + k), value);
                    values.put(8 * size_t(k), value);
                }
                answer = std::move(values.bytes);
            } else if (offset == ioDisplayText) {
                // The text has 13 characters; the rest of the answer, whose length is the one
                // asked for, stays zero.
                rixAssert(length >= displayTextMin, RIXERR_INVALIDSIZE);
                Answer text(length);
                text.text(displayText);
                answer = std::move(text.bytes);
            } else {
                throw ExceptionRix(RIXERR_INVALIDOFFSET, "");
            }
            break;
        }
        }
    } catch (const ExceptionRix& error) {
        Log::print(logError, kiNc2ReadRixError, error.given.c_str(), int(error.code));
        result = error.code;
    } catch (const std::exception& error) {
        failureLog(channelById(event.indexGroup & 0xFF), error);
        result = RIXERR_GENERIC;
    }
    // A failed read is answered with length 0 and a null pointer, never with partial data.
    if (result != RIXERR_NOERROR)
        answer.clear();
    server->RixReadResponse(&event.requester, event.invokeId, result, uint32_t(answer.size()),
                            answer.empty() ? nullptr : answer.data());
}

namespace {

// Reals the kernel writes into the offsets, the tool table and a retrace's
// mark must be finite: a NaN or an infinity is refused (1798) before
// anything changes, so no such value reaches the path or the tool data
// file, whose reader refuses it.
void realsFiniteAssert(const Payload& data, size_t at, size_t count) {
    for (size_t k = 0; k < count; ++k)
        rixAssert(std::isfinite(data.f64(at + 8 * k)), RIXERR_INVALIDDATA, kiNc2NotFinite);
}

void parametersWrite(ChannelNc2& channel, uint32_t offset, const Payload& data) {
    GProcessorNc2& processor = *channel.gProcessor;
    const size_t length = data.size();
    if (offset == offsetHistory) {
        Log::print(logDebugKiIO, kiNc2WriteHistory);
        rixAssert(length == 4, RIXERR_INVALIDSIZE);
        // Any nonzero word means history without a limit, zero means none is kept.
        processor.queue().historyLimitSet(data.u32(0) != 0 ? std::numeric_limits<int64_t>::max() : 0);
        return;
    }
    if (offset == offsetTransHistory) {
        Log::print(logDebugKiIO, kiNc2WriteTransHistory);
        rixAssert(length == 4, RIXERR_INVALIDSIZE);
        processor.historyActive = data.u32(0) != 0 ? 1 : 0;
        return;
    }
    const uint32_t index = (offset >> 8) & 0xFF;
    switch (offset >> 16) {
    case 0: {
        rixAssert(offset == offsetMFuncDescs, RIXERR_INVALIDOFFSET);
        Log::print(logDebugKiIO, kiNc2WriteMFuncDescs);
        // A write replaces the whole list. The payload is a row of records of MFuncDesc::size
        // bytes each, and an empty one leaves the channel without descriptions.
        channel.mFuncDescClear();
        rixAssert(length % MFuncDesc::size == 0, RIXERR_INVALIDSIZE);
        for (size_t at = 0; at < length; at += MFuncDesc::size)
            channel.mFuncDescAdd(data.data() + at);
        return;
    }
    case kindZeroOffsets: {
        // The value is read for the log only if it is there: at() would throw on a shorter
        // payload, and the request would be answered with RIXERR_INVALIDSIZE instead of the
        // RIXERR_INVALIDOFFSET of the check below.
        Log::print(logDebugKiIO, kiNc2WriteZeroOffsets, static_cast<unsigned long long>(offset), int(length),
                   length >= 8 ? data.f64(0) : 0.0);
        const uint32_t slot = offset & 0xFF;
        const uint32_t component = index;
        // Writes end at slot 8, while reads go on to 10, so the two zeroOffsetP slots cannot be
        // changed here. Slot 1 allows 72 - 8 = 64 bytes, which is eight values; slot 8 allows one.
        rixAssert(slot >= 1 && slot <= 8 && component >= 1 && component <= zeroOffsetComponents && length != 0 &&
                      length % 8 == 0 && length <= 72 - 8 * slot,
                  RIXERR_INVALIDOFFSET);
        realsFiniteAssert(data, 0, length / 8);
        for (size_t k = 0; k < length / 8; ++k) {
            const uint32_t s = slot + uint32_t(k);
            const double value = data.f64(8 * k);
            // An even slot has no offset behind it and takes nothing but 0.0. Reads return 0.0 for
            // these slots, so a block read from slots 1 to 8 can be written back unchanged.
            if (s % 2 == 0) {
                rixAssert(value == 0.0, RIXERR_INVALIDDATA, "value for an unused zero-offset slot");
                continue;
            }
            const int32_t j = int32_t(s / 2);
            // One component is changed in a copy and the offset is then set as a whole, so the
            // other seven keep their values. Slot 3 with component 2 changes y of offset 1.
            ZeroOffset zeroOffset = processor.zeroOffsetA(j);
            zeroOffsetComponent(zeroOffset, component) = value;
            processor.zeroOffsetASet(j, zeroOffset);
        }
        return;
    }
    // A tool index or column out of range fails in the tool table (1792).
    case kindToolNumbers:
    case kindToolTypes: {
        rixAssert(length >= 2, RIXERR_INVALIDSIZE);
        // The value is taken as signed, so the bytes FF FF arrive as -1. Anything after the first
        // two bytes is ignored; a write sets one tool, whereas a read can cover several.
        const int16_t value = data.at<int16_t>(0);
        if ((offset >> 16) == kindToolNumbers)
            processor.toolTable.numberSet(int32_t(index), value);
        else
            processor.toolTable.typeSet(int32_t(index), value);
        return;
    }
    case kindToolParams: {
        const uint32_t column = offset & 0xFF;
        if (column == 0) {
            rixAssert(length == toolEntrySize, RIXERR_INVALIDSIZE);
            // The check starts at byte 8, behind the number and the type, which are integers.
            realsFiniteAssert(data, 8, ToolTable::paramCount);
            processor.toolTable.entrySet(int32_t(index), toolEntryOf(data));
            return;
        }
        // One real is taken from the start of the payload; further bytes are ignored.
        rixAssert(length >= 8, RIXERR_INVALIDSIZE);
        realsFiniteAssert(data, 0, 1);
        processor.toolTable.paramSet(int32_t(index), int32_t(column), data.f64(0));
        return;
    }
    default:
        throw ExceptionRix(RIXERR_INVALIDOFFSET, "");
    }
}

// A function payload of the retrace: the function at byte 0, then two
// words at bytes 8 and 12.
void retraceFuncSend(ChannelNc2& channel, uint32_t function, uint32_t at8, uint32_t at12) {
    Nc2FuncPayload payload(function);
    payload.put(8, at8);
    payload.put(12, at12);
    channel.funcSend(payload.bytes, -1);
}

// Both retrace functions arrive here, and the direction in the payload, not the function's offset,
// decides what is done: 1 replays forward from the given command, 2 replays backward to it. All
// checks come before the first change to the channel.
void retrace(ChannelNc2& channel, const Payload& data) {
    rixAssert(data.size() == retraceSize, RIXERR_INVALIDSIZE);
    const uint32_t direction = data.u32(0);
    const uint32_t commandIndex = data.u32(4);
    rixAssert(direction == 1 || direction == 2, RIXERR_INVALIDPARM);
    // The mark cuts the commands at its ends: a NaN or an infinity there
    // would reach the path, so it is refused before anything changes.
    realsFiniteAssert(data, 8, 8);
    double v[8];
    for (size_t k = 0; k < 8; ++k)
        v[k] = data.f64(8 + 8 * k);
    Log::print(logDebugKiIO, kiNc2Retrace, int(direction), int(commandIndex), v[0], v[1], v[2], v[3], v[4], v[5],
               v[6], v[7]);
    Stackmachine& machine = *channel.machine();
    NCmdQueue& queue = channel.gProcessor->queue();
    channel.pendingClear();
    const bool forward = direction == 1;
    // Forward raises the retrace signal if its count is 0, and backward takes it back if the count
    // is 1. The counts are tested first so that a second request in the same direction neither
    // adds another signal nor waits for one that is not there.
    if (forward && machine.signalCount(nc2SignalRetrace) == 0) {
        machine.signal(nc2SignalRetrace);
        Log::print(logDebugKiIO, kiNc2RetraceContinue);
    } else if (!forward && machine.signalCount(nc2SignalRetrace) == 1) {
        machine.wait(nc2SignalRetrace);
        Log::print(logDebugKiIO, kiNc2RetraceHold);
    }
    // The mark's eight reals are x, y, z and five further axes. The three other members of the
    // point and the last three of the eight axis values are filled with zero.
    const Point6 p{v[0], v[1], v[2], 0.0, 0.0, 0.0};
    const std::vector<double> q{v[3], v[4], v[5], v[6], v[7], 0.0, 0.0, 0.0};
    // The kernel is told the direction before the replay puts out commands, and the payload after
    // the replay closes it, so this order must be kept.
    retraceFuncSend(channel, 28, 1, direction);
    if (forward) {
        // Forward, the mark belongs to the beginning: the range starts at commandIndex with p and
        // q and has no upper end. Backward, below, the range has no lower end and p and q belong
        // to its upper end at commandIndex.
        queue.replay(int64_t(commandIndex), &p, &q, std::numeric_limits<int64_t>::max(), nullptr, nullptr, true);
        // A sync is sent only when the count of its signal is 0.
        if (machine.signalCount(nc2SignalSync) == 0)
            channel.syncSend(-1);
        retraceFuncSend(channel, 28, 0, 1);
    } else {
        queue.replay(std::numeric_limits<int64_t>::min(), nullptr, nullptr, int64_t(commandIndex), &p, &q, false);
        retraceFuncSend(channel, 32, 2, 2);
    }
}

// Two independent choices are made here: the flags set what is held back during the search, and
// the mode sets what ends it. Of the 24 bytes, 0 to 11 and 16 to 19 are used.
void blockSearch(ChannelNc2& channel, const Payload& data) {
    rixAssert(data.size() == blockSearchSize, RIXERR_INVALIDSIZE);
    const double length = data.f64(0);
    const uint32_t blockId = data.u32(8);
    const uint16_t mode = data.at<uint16_t>(16);
    const uint16_t flags = data.at<uint16_t>(18);
    Log::print(logDebugKiIO, kiNc2BlockSearch, length, unsigned(blockId), int(mode), int(flags));
    rixAssert(std::isfinite(length), RIXERR_INVALIDDATA, "block-search length not finite");
    NCmdQueue& queue = channel.gProcessor->queue();
    switch (flags) {
    case 0:
    case 2:
        queue.suppressAll = 0;
        queue.suppressWait = 0;
        break;
    case 1:
        // Narrows the machine's enable mask for the time of the search; functionContinue sets all
        // its bits again.
        channel.machine()->enableSet(enableBlockSearchAll);
        queue.suppressAll = 1;
        queue.suppressWait = 1;
        break;
    case 3:
        queue.suppressAll = 0;
        queue.suppressWait = 1;
        break;
    default:
        throw ExceptionRix(RIXERR_INVALIDPARM, "block-search flags");
    }
    switch (mode) {
    // Mode 0 ends a search instead of starting one.
    case 0:
        queue.suppressMode = 0;
        break;
    case 1:
        // The length is divided by 100 before it reaches the queue, so 250 is passed on as 2.5.
        // Mode 2 does the same and differs in the number that blockId is compared with.
        queue.suppressUntilN(int64_t(blockId), length / 100);
        break;
    case 2:
        queue.suppressUntilSnr(int64_t(blockId), length / 100);
        break;
    default:
        throw ExceptionRix(RIXERR_INVALIDPARM, "block-search mode");
    }
}

void functionsWrite(ChannelNc2& channel, uint32_t offset, const Payload& data) {
    GProcessorNc2& processor = *channel.gProcessor;
    Stackmachine& machine = *channel.machine();
    switch (offset) {
    case functionStart:
        Log::print(logDebugKiIO, kiNc2WriteStart);
        channel.entry->start();
        return;
    case functionLoad: {
        // The path ends at the first zero byte, or at the end of the payload if there is none. The
        // size limit below applies to the whole payload, including what follows the zero.
        const uint8_t* end = std::find(data.data(), data.data() + data.size(), uint8_t(0));
        std::string path(data.data(), end);
        Log::print(logDebugKiIO, kiNc2WriteLoad, int(path.size()));
        rixAssert(data.size() < loadPathMax, RIXERR_INVALIDSIZE);
        // The path may arrive with backslashes as separators; it is loaded with forward slashes.
        std::replace(path.begin(), path.end(), '\\', '/');
        channel.programLoad(path);
        return;
    }
    case functionStepMode:
        Log::print(logDebugKiIO, kiNc2WriteStepMode);
        rixAssert(data.size() == 2, RIXERR_INVALIDSIZE);
        // Only bits 0 and 12 may be set, so 0, 0x0001, 0x1000 and 0x1001 are accepted and 0x0002
        // is refused. An accepted mode changes nothing here.
        rixAssert((data.at<uint16_t>(0) & ~stepModeAllowed & 0xFFFF) == 0, RIXERR_SRVNOTSUPP);
        return;
    case functionReset:
        Log::print(logDebugKiIO, kiNc2WriteReset);
        channel.channelReset();
        return;
    case functionStop:
        Log::print(logDebugKiIO, kiNc2WriteStop);
        channel.channelStop();
        return;
    case functionRetraceOn:
    case functionRetraceOff:
        Log::print(logDebugKiIO, kiNc2WriteRetrace);
        retrace(channel, data);
        return;
    case functionBlockSearch:
        Log::print(logDebugKiIO, kiNc2WriteBlockSearch);
        blockSearch(channel, data);
        return;
    case functionContinue: {
        Log::print(logDebugKiIO, kiNc2WriteContinue);
        NCmdQueue& queue = processor.queue();
        // Continuing makes sense only after the search has found its block, which the queue shows
        // as mode 4. The queue is continued first, and then the machine is signalled and its
        // enable mask opened again, which undoes the narrowing done by block-search flag 1.
        rixAssert(queue.suppressMode == 4, RIXERR_INVALIDPARM, "no block-search hit");
        queue.suppressContinue();
        machine.signal(nc2SignalBlockSearch);
        machine.enableSet(~uint64_t(0));
        return;
    }
    case functionSaveTools:
        Log::print(logDebugKiIO, kiNc2WriteSaveTools);
        processor.toolDataSaveCurrent();
        return;
    case functionLoadTools:
        Log::print(logDebugKiIO, kiNc2WriteLoadTools);
        processor.toolDataLoadCurrent();
        return;
    case functionToolsZero:
        Log::print(logDebugKiIO, kiNc2WriteToolsZero);
        processor.toolTable.clear();
        return;
    case functionZeroOffsetsZero:
        Log::print(logDebugKiIO, kiNc2WriteZeroOffsetsZero);
        // Clears the four offsets that the write of zero offsets can reach; the zeroOffsetP ones
        // are left alone.
        for (int32_t j = 0; j < 4; ++j)
            processor.zeroOffsetASet(j, ZeroOffset{});
        return;
    case functionRelease:
        // At most one release may be pending. A second request before the machine has used the
        // first is refused, so signals cannot pile up and let a later wait pass at once.
        rixAssert(machine.signalCount(nc2SignalRelease) < 1, errorNotWaiting, "machine not waiting");
        machine.signal(nc2SignalRelease);
        return;
    default:
        throw ExceptionRix(RIXERR_INVALIDOFFSET, "");
    }
}

} // namespace

void KernelInterfaceNc2::executeEventWrite(RixServerBuffered::Write& event) {
    // Looked up before the try block because the handlers for errors need it as well, for the
    // channel's name in the log and for the state after a failed compilation. It may be null
    // there.
    ChannelNc2* channel = channelById(event.indexGroup & 0xFF);
    const Payload data(event.data);
    try {
        // The channel first, then the range.
        rixAssert(channel != nullptr, RIXERR_INVALIDGRP, "no channel with that id");
        const uint32_t range = groupRange(event.indexGroup);
        if (range < rangeParameters || range > rangeIo) {
            Log::print(logError, kiNc2WriteUnhandled, int(range));
            server->RixWriteResponse(&event.requester, event.invokeId, RIXERR_INVALIDOFFSET);
            return;
        }
        switch (range) {
        case rangeParameters:
            parametersWrite(*channel, event.indexOffset, data);
            break;
        case rangeState:
            throw ExceptionRix(RIXERR_INVALIDACCESS, "");
        case rangeFunctions:
            functionsWrite(*channel, event.indexOffset, data);
            break;
        default: {
            Log::print(logDebugKiIO, kiNc2WriteIoArea);
            // As in the read, an offset below the R-parameters wraps to a large number and fails
            // the check that follows.
            const uint32_t n = event.indexOffset - ioRParameters;
            rixAssert(n < rParameterCount, RIXERR_INVALIDOFFSET);
            const uint32_t count = rParameterCountOf(n, uint32_t(data.size()));
            // All words are resolved before the first is written, so a request that reaches a
            // missing word changes nothing.
            const std::vector<uint64_t*> words = rParameterWords(*this, channel->id, n, count);
            // The eight bytes are stored as they came, bit for bit; the conversion to double
            // serves the log alone.
            for (uint32_t k = 0; k < count; ++k) {
                *words[k] = data.at<uint64_t>(8 * size_t(k));
                Log::print(logDebugKiIO, kiNc2RParamWrite, int(n + k), data.f64(8 * size_t(k)));
            }
            break;
        }
        }
    } catch (const ExceptionRix& error) {
        Log::print(logError, kiNc2WriteRixError, error.given.c_str(), int(error.code));
        server->RixWriteResponse(&event.requester, event.invokeId, error.code);
        return;
    } catch (const std::exception& error) {
        // A program that does not compile is reported to the kernel's
        // channel state as well; other errors only answer.
        failureLog(channel, error);
        const bool compile = dynamic_cast<const ExceptionSyntax*>(&error) != nullptr ||
                             dynamic_cast<const ExceptionSemantic*>(&error) != nullptr;
        server->RixWriteResponse(&event.requester, event.invokeId, compile ? errorCompile : RIXERR_GENERIC);
        // The request has been answered by now; the state message is a second, separate notice to
        // the kernel.
        if (compile && channel != nullptr)
            channel->stateWrite(1, &errorCompile, sizeof errorCompile);
        return;
    }
    server->RixWriteResponse(&event.requester, event.invokeId, RIXERR_NOERROR);
}

namespace {

// Read-writes 17..21 of the channel state; v is the written word.
std::vector<uint8_t> stateReadwrite(const KernelInterfaceNc2& link, uint32_t indexGroup, uint32_t offset,
                                    uint32_t readLength, uint32_t writeLength, const Payload& data) {
    // This check also makes the default case below stand for readwriteRotation alone.
    rixAssert(offset >= readwriteSourceLine && offset <= readwriteRotation, RIXERR_INVALIDOFFSET);
    rixAssert(writeLength == 4 && data.size() == 4, RIXERR_INVALIDSIZE);
    const uint32_t v = data.u32(0);
    ChannelNc2* channel = link.channelById(indexGroup & 0xFF);
    switch (offset) {
    case readwriteSourceLine: {
        rixAssert(readLength >= sourceLineMin, RIXERR_INVALIDSIZE);
        rixAssert(channel != nullptr, RIXERR_INVALIDGRP);
        Answer answer(readLength);
        // The word is an offset into the program text. One with the top bit set counts as negative
        // and leaves the answer all zero, with no error.
        if (int32_t(v) >= 0)
            answer.text(sourceLinesGet(channel, int32_t(v), 0, 0));
        return answer.bytes;
    }
    case readwriteBlockInfo: {
        rixAssert(readLength >= nc2BlockInfoSize, RIXERR_INVALIDSIZE);
        // A missing channel has a code of its own here, unlike in the other cases.
        rixAssert(channel != nullptr, errorNoChannelBlock);
        // The answer has the size of the block info even if more bytes were asked for.
        const Nc2BlockInfo info = channel->blockInfoGet(v);
        return std::vector<uint8_t>(info.begin(), info.end());
    }
    case readwriteIpolRules: {
        rixAssert(readLength >= 4 && readLength % 4 == 0, RIXERR_INVALIDSIZE);
        rixAssert(channel != nullptr, RIXERR_INVALIDGRP);
        // The full 80 bytes are built first and then cut, as ipolRulesGet() writes all of them: a
        // read length of 12 gets the first three words, one of 100 gets 80 bytes.
        Answer answer(ipolRulesSize);
        if (v != noSerial)
            KernelInterfaceNc2::ipolRulesGet(v, entryAt(*channel, v), answer.bytes.data());
        answer.bytes.resize(std::min<size_t>(readLength, ipolRulesSize));
        return answer.bytes;
    }
    case readwriteOffsets: {
        rixAssert(readLength >= offsetsSize, RIXERR_INVALIDSIZE);
        rixAssert(channel != nullptr, RIXERR_INVALIDGRP);
        Answer answer(offsetsSize);
        if (v != noSerial) {
            const TransHistoryEntry& entry = entryAt(*channel, v);
            answer.put(0, v);
            const Vec3* offsets[] = {&entry.settable, &entry.programmable0, &entry.programmable1};
            // Bytes 4 to 7 stay zero so that the nine doubles start at a multiple of 8; the last
            // one lies at 72.
            size_t at = 8;
            for (const Vec3* o : offsets)
                for (double value : {o->x, o->y, o->z}) {
                    answer.put(at, value);
                    at += 8;
                }
        }
        return answer.bytes;
    }
    default: {
        rixAssert(readLength >= rotationSize, RIXERR_INVALIDSIZE);
        rixAssert(channel != nullptr, RIXERR_INVALIDGRP);
        Answer answer(rotationSize);
        if (v != noSerial) {
            double rx = 0.0, ry = 0.0, rz = 0.0;
            // The angles are filled in by this call, so it has to come before the values are put
            // into the answer.
            rixAssert(entryAngles(entryAt(*channel, v), rx, ry, rz), RIXERR_INVALIDDATA,
                      "transformation is no rotation");
            const double degrees = 180.0 / std::numbers::pi;
            answer.put(0, v);
            answer.put(8, rx * degrees);
            answer.put(16, ry * degrees);
            answer.put(24, rz * degrees);
        }
        return answer.bytes;
    }
    }
}

// The group's display text: the line of the machine's error, or the lines
// around the written offset.
std::vector<uint8_t> displayTextReadwrite(const KernelInterfaceNc2& link, uint32_t indexGroup, uint32_t offset,
                                          uint32_t readLength, uint32_t writeLength, const Payload& data) {
    // Of the whole I/O area, this offset is the only one that can be read and written in one
    // request.
    if (offset != ioGroupDisplayText) {
        Log::print(logError, kiNc2DispTextRange);
        throw ExceptionRix(RIXERR_INVALIDOFFSET, "");
    }
    rixAssert(readLength >= displayTextMin && writeLength == 4 && data.size() == 4, RIXERR_INVALIDSIZE);
    const uint32_t v = data.u32(0);
    Answer answer(readLength);
    const ChannelNc2* channel = link.channelById(indexGroup & 0xFF);
    // The cases are ordered by precedence. An unknown channel is answered with a text and not with
    // an error. A stored error wins over the written offset, and if it has no valid location its
    // offset is -1, for which sourceLinesGet() returns nothing. Otherwise the line at the offset
    // is shown with one line before and one after it.
    if (channel == nullptr)
        answer.text("---");
    else if (channel->entry->error() != nullptr)
        answer.text(sourceLinesGet(channel, int32_t(errorFileOffset(*channel->entry)), 0, 0));
    else if (int32_t(v) >= 0)
        answer.text(sourceLinesGet(channel, int32_t(v), 1, 1));
    return answer.bytes;
}

} // namespace

// Here the range is tested first and the channel is left to the handlers, the reverse of reads and
// writes, because the display text has an answer even for an unknown channel.
void KernelInterfaceNc2::executeEventReadwrite(RixServerBuffered::Readwrite& event) {
    const uint32_t range = groupRange(event.indexGroup);
    if (range < rangeParameters || range > rangeIo) {
        Log::print(logError, kiNc2ReadwriteUnhandled, int(range));
        server->RixReadWriteResponse(&event.requester, event.invokeId, RIXERR_INVALIDOFFSET, 0, nullptr);
        return;
    }
    uint32_t result = RIXERR_NOERROR;
    std::vector<uint8_t> answer;
    const Payload data(event.data);
    // The request's numbers are logged only when it fails, from both catch blocks.
    auto trace = [&] {
        Log::print(logDebugKiIO, kiNc2ReadwriteTrace, int(event.invokeId), int(event.indexGroup),
                   int(event.indexOffset), int(event.readLength), int(event.writeLength));
    };
    try {
        switch (range) {
        case rangeParameters:
            throw ExceptionRix(RIXERR_INVALIDOFFSET, "");
        case rangeState:
            answer = stateReadwrite(*this, event.indexGroup, event.indexOffset, event.readLength, event.writeLength,
                                    data);
            break;
        case rangeFunctions:
            throw ExceptionRix(RIXERR_INVALIDACCESS, functionsWriteOnly);
        default:
            answer = displayTextReadwrite(*this, event.indexGroup, event.indexOffset, event.readLength,
                                          event.writeLength, data);
            break;
        }
    } catch (const ExceptionRix& error) {
        trace();
        Log::print(logError, kiNc2ReadwriteRixError, error.given.c_str(), int(error.code));
        result = error.code;
    } catch (const std::exception& error) {
        trace();
        failureLog(channelById(event.indexGroup & 0xFF), error);
        result = RIXERR_GENERIC;
    }
    if (result != RIXERR_NOERROR)
        answer.clear();
    server->RixReadWriteResponse(&event.requester, event.invokeId, result, uint32_t(answer.size()),
                                 answer.empty() ? nullptr : answer.data());
}

// Translates a history entry into sixteen words of fixed positions, each a code for one setting.
// Words 2 and 8 are not set and stay zero, and a zero in some of the others means that no code
// applies.
void KernelInterfaceNc2::ipolRulesGet(uint32_t serial, const TransHistoryEntry& entry, uint8_t out[80]) {
    uint32_t words[16] = {};
    words[0] = serial;
    words[1] = 0x1000 + entry.motionMode;
    const Vec3 normal = vec3Normalize(entry.planeNormal);
    // The plane is named only if its normal points almost exactly along the positive x, y or z
    // axis. An oblique normal, or one such as (0, 0, -1), gives 0.
    words[3] = normal.x > 0.9999 ? 0x1013 : normal.y > 0.9999 ? 0x1012 : normal.z > 0.9999 ? 0x1011 : 0;
    // The sign of the dot product tells whether the parallel normal points to the same side as the
    // plane normal (0x1029) or not (0x102A).
    words[4] = !entry.parallelActive ? 0x1028 : entry.parallelNormal.dot(entry.planeNormal) > 0 ? 0x1029 : 0x102A;
    words[5] = entry.toolDirection != 0 ? 0x2002 : 0x2003;
    // The selected offset counts up from the base code: 0 gives 0x1036 and 3 gives 0x1039.
    words[6] = uint32_t(0x1036 + entry.zeroOffsetSelected);
    words[7] = entry.accurateStop != 0 ? 0x103C : 0;
    words[9] = entry.reference != 0 ? 0x105B : 0x105A;
    const bool perMinute = entry.unitVelocityTime == unitMinute;
    // The first code of each pair needs the velocity in the same length unit and per minute.
    // Millimeters with millimeters per minute give 0x12C6, while millimeters with any other
    // velocity unit give 0x1047. A length unit that is neither of the two leaves 0.
    if (entry.unitLength == unitMillimeter)
        words[10] = entry.unitVelocityLength == unitMillimeter && perMinute ? 0x12C6 : 0x1047;
    else if (entry.unitLength == unitInch)
        words[10] = entry.unitVelocityLength == unitInch && perMinute ? 0x12BC : 0x1046;
    // Modes 0, 1 and 2 give 0x2005, 0x2006 and 0x2007.
    words[11] = entry.feedMode < 3 ? uint32_t(0x2005 + entry.feedMode) : 0;
    words[12] = entry.centerCorrection != 0 ? 0x2008 : 0x2009;
    words[13] = entry.circleCenterReference != 0 ? 0x200A : 0x200B;
    words[14] = entry.collisionActive != 0 ? 0x200C : 0x200D;
    double rx = 0.0, ry = 0.0, rz = 0.0;
    words[15] = entryAngles(entry, rx, ry, rz) && (rx > 1e-6 || ry > 1e-6 || rz > 1e-6) ? 0x200E : 0x200F;
    // The words cover 64 of the 80 bytes, so the rest must be cleared; out has to have room for
    // all 80.
    std::memset(out, 0, 80);
    std::memcpy(out, words, sizeof words);
}

// Returns the line that holds the offset together with the given number of lines before and after
// it, including the last line feed. In "a\nbb\nc\n", offset 2 with 0 and 0 gives "bb\n"; with 1
// and 1 it gives the whole text. No channel, no program or an offset outside the text gives an
// empty string.
std::string sourceLinesGet(const ChannelNc2* channel, int32_t offset, int32_t linesBefore, int32_t linesAfter) {
    if (channel == nullptr || channel->program == nullptr || offset < 0)
        return {};
    const std::string& text = channel->program->displayTextWhole();
    const size_t at = size_t(offset);
    // An offset equal to the size is allowed; it stands at the end of the text.
    if (at > text.size())
        return {};
    // Each search backward starts one character before the last line feed
    // found; a search that finds none begins the lines at the start.
    size_t begin = 0;
    int64_t from = int64_t(at);
    for (int32_t i = 0; i <= linesBefore; ++i) {
        // A line feed at index 0 leaves from at -1. Converted to size_t that would be npos, and
        // rfind would start again from the end of the text, so the negative case is caught first.
        const size_t found = from < 0 ? std::string::npos : text.rfind('\n', size_t(from));
        if (found == std::string::npos) {
            begin = 0;
            break;
        }
        begin = found + 1;
        from = int64_t(found) - 1;
    }
    size_t end = text.size();
    // The search forward starts at the offset itself and moves past each line feed found, so end
    // always lies behind a line feed or at the end of the text.
    size_t next = at;
    for (int32_t i = 0; i <= linesAfter; ++i) {
        const size_t found = text.find('\n', next);
        if (found == std::string::npos) {
            end = text.size();
            break;
        }
        end = found + 1;
        next = found + 1;
    }
    return text.substr(begin, end - begin);
}

// The block holds a kind at byte 0, a file offset at byte 4 and the file name from byte 8. Kind 3
// is the position of the machine's error, kind 2 the start of the program line at the offset, and
// an all-zero block means that no program is loaded.
Nc2BlockInfo ChannelNc2::blockInfoGet(uint32_t offset) const {
    Nc2BlockInfo info{};
    if (program == nullptr)
        return info;
    auto fill = [&info](uint32_t kind, const SourcePosition& position) {
        std::memcpy(info.data(), &kind, 4);
        std::memcpy(info.data() + 4, &position.fileOffset, 4);
        const std::string& file = position.file.str();
        // A longer name is cut to the room left; a shorter one is followed by the zeros the block
        // started with.
        std::memcpy(info.data() + 8, file.data(), std::min<size_t>(file.size(), nc2BlockInfoSize - 8));
    };
    // A stored error wins over the offset asked for, which is then not even checked.
    if (const ExceptionKesto* error = entry->error()) {
        fill(3, error->location().begin);
        return info;
    }
    const std::string& text = program->displayTextWhole();
    // 0xFFFFFFFF asks for the channel's current position instead of a given one. The check below
    // covers both, and the end of the text itself is allowed.
    const uint32_t p = offset == 0xFFFFFFFF ? currentOffset : offset;
    rixAssert(p <= text.size(), RIXERR_INVALIDDATA, "offset beyond the program text");
    const size_t lineFeed = text.rfind('\n', p);
    const size_t lineStart = lineFeed == std::string::npos ? 0 : lineFeed + 1;
    // The line start is an offset in the whole display text; positionOfOffset() turns it into the
    // file and the offset that are reported.
    fill(2, program->positionOfOffset(uint32_t(lineStart)));
    return info;
}

} // namespace KwKesto
