// One channel of the NC kernel: its stack machine (registered with the
// controller), G-code processor and NC interface; the kernel records that
// the encoders queue for it, sent in batches with back-pressure on the
// machine's signal 3; the mirror of the machine's state into the kernel's
// channel state; program load, stop and reset; the M-function descriptors.
// A GroupNc2 is a kernel group attached to a channel.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/ExceptionKesto.h"
#include "base/SourceRange.h"
#include "motion/StreamPosition.h"
#include "nclink/NCmd.h"

namespace KwKesto {

class ChannelNc2;
class GProcessorNc2;
class KernelInterfaceNc2;
class NInterfaceNc2;
class ScannerInputFile;
class Stackmachine;
class StackmachineEntry;

// Kernel record layout: 160 bytes (tag 0x60) or 208 (Bezier, tag 0x61), a
// 24-byte header.
inline constexpr uint32_t nc2RecordSize = 160;
inline constexpr uint32_t nc2BezierRecordSize = 208;
inline constexpr uint32_t nc2TagRecord = 0x60;
inline constexpr uint32_t nc2TagBezier = 0x61;
inline constexpr uint32_t nc2SendBufferSize = 8192;
inline constexpr uint32_t nc2BatchRecords = 8;
// Kernel result: the record buffer is full.
inline constexpr uint32_t nc2KernelFull = 0x423F;
// Flushes of a running machine that leave fewer than a batch pending before
// they are sent anyway.
inline constexpr uint32_t nc2IdleFlushesMax = 33;
// Pending records above which a full kernel holds the machine on signal 3.
inline constexpr uint64_t nc2CongestionLimit = 1024;
// A kernel that takes no record is asked again after a delay that doubles
// from the first to the last and stays there until it takes records again.
inline constexpr uint32_t nc2FullDelayFirstMs = 10;
inline constexpr uint32_t nc2FullDelayMaxMs = 250;
inline constexpr uint32_t nc2CongestionSignal = 3;
// The other machine signals of a kernel channel: sync reached, release of
// a program's wait, axis positions arrived, retrace hold, block-search hit.
inline constexpr uint32_t nc2SignalSync = 0;
inline constexpr uint32_t nc2SignalRelease = 1;
inline constexpr uint32_t nc2SignalAxes = 2;
inline constexpr uint32_t nc2SignalRetrace = 4;
inline constexpr uint32_t nc2SignalBlockSearch = 5;
// The axis query's retries while the kernel is full, and their interval.
inline constexpr uint32_t nc2FullRetries = 50;
inline constexpr uint32_t nc2FullRetryMs = 100;
// The frame a sync record carries, which the kernel sends back: a 32-byte
// header and 88 data bytes.
inline constexpr uint32_t nc2SyncFrameSize = 120;
// Sync tokens a channel keeps while their frames have not come back.
inline constexpr size_t nc2SyncsAwaitedMax = 64;
// The block record the kernel reads: kind, offset in the file, file name.
inline constexpr size_t nc2BlockInfoSize = 268;
using Nc2BlockInfo = std::array<uint8_t, nc2BlockInfoSize>;

// An M-function descriptor as the kernel writes it.
struct MFuncDesc {
    static constexpr size_t size = 232;
    uint8_t bytes[size] = {};
    uint32_t u32At(size_t offset) const {
        uint32_t v;
        std::memcpy(&v, bytes + offset, 4);
        return v;
    }
    uint32_t nr() const { return u32At(0); }
    uint32_t hsk() const { return u32At(4); }
    uint32_t fast() const { return u32At(8); }
};

class GroupNc2 {
public:
    GroupNc2(uint32_t id, uint32_t type, const std::string& name, uint32_t nrInChannel)
        : id(id), type(type), name(name), nrInChannel(nrInChannel) {}
    virtual ~GroupNc2() = default;

    // Synchronous write to (0x3200 + id, function) without data; the result is ignored.
    void groupFuncSend(uint32_t function);

    uint32_t id;
    uint32_t type;
    std::string name;
    ChannelNc2* channel = nullptr;
    uint32_t nrInChannel;
};

class ChannelNc2 {
public:
    struct Record {
        std::unique_ptr<uint8_t[]> bytes;
        uint64_t size;
        uint32_t tag;
    };

    // Builds the NC interface, the processor and the machine, registers the
    // machine with the link's controller and loads the tool data file.
    ChannelNc2(KernelInterfaceNc2* kernelLink, uint32_t id, const std::string& name, uint32_t bufferSize,
               uint32_t itpType);
    // Removes the machine from the controller and deletes it, the processor,
    // the NC interface, the program, the groups and the pending records.
    virtual ~ChannelNc2();
    ChannelNc2(const ChannelNc2&) = delete;
    ChannelNc2& operator=(const ChannelNc2&) = delete;

    // Kernel state code of a machine state.
    static uint32_t itpState(uint32_t machineState);

    Stackmachine* machine() const;
    // Whether the machine runs and waits on a signal: every signal of a
    // kernel channel's machine comes from the kernel.
    bool waitsForKernel() const;
    // Where the machine waits: at the instruction it executed last (a call
    // such as sync or queryaxes, or at the program start its first
    // instruction), or, when that has no location, the next one that has.
    SourceRange waitLocation() const;
    // The error of a machine whose kernel has gone away while it waits, with
    // the result of the request that found it out, at the wait location.
    ExceptionRuntime kernelGoneError(uint32_t result) const;
    // Logs the error ("<channel>: <error>") and puts the machine into the
    // error state with it.
    void fail(const ExceptionKesto& error);

    // State mirroring and state writes to 0x2100 + id.
    void sendState();
    void stateSend(uint32_t code);
    void stateWrite(uint32_t offset, const void* data, uint32_t length);

    // Sends pending records in batches (controller turn); a kernel that
    // took nothing is not asked again before fullRetryAt.
    void flush();
    // Drops the pending records, lifts a congestion hold, forgets a full kernel.
    void pendingClear();

    // Header context of the records that follow.
    void sourceSet(const NCmd& command);
    void sourceSet(const SourceRange& source, double n);

    // Record encoders: each builds one record from the context and appends it.
    void lineSend(const double q[5], int64_t snr, double x, double y, double z, double speed);
    void circleSend(const double q[5], uint32_t plane, int64_t snr, double x, double y, double z, double cx,
                    double cy, double cz, double tx, double ty, double tz, double speed);
    void helixSend(const double q[5], uint32_t plane, int64_t snr, double x, double y, double z, double cx,
                   double cy, double cz, double tx, double ty, double tz, double zPerRad, double speed);
    // cp are x, y, z triples: two for the cubic, four for the quintic curve.
    void bezier3Send(const double q[5], int64_t snr, double x, double y, double z, const double cp1[3],
                     const double cp2[3], double speed);
    void bezier5Send(const double q[5], int64_t snr, double x, double y, double z, const double cp1[3],
                     const double cp2[3], const double cp3[3], const double cp4[3], double speed);
    void auxAxisSend(const double q[5], int64_t snr, double x, double y, double z, double speed);
    void stopSend(int64_t snr);
    void waitSend(int64_t snr, double delay);
    // kind 1 set, 2 reset, 3 test, 99 reset all; more than 8 numbers: runtime error.
    void mfuncSend(uint32_t kind, const std::vector<uint32_t>& numbers, int64_t snr);
    void spindleSend(uint32_t subtype, uint32_t gWord, int64_t snr, double sValue);
    void hvalueSend(uint32_t value, int64_t snr);
    void toolNrSend(uint32_t number, int64_t snr);
    void ipolRulesSend(uint32_t feedType, uint32_t linear, uint32_t clockwise, uint32_t exactStop,
                       uint32_t cornerDeceleration, uint32_t radiusCompensation, int64_t snr);
    void msgSend(const std::string& text, int64_t snr);
    void measSend(uint32_t mode, int64_t snr);
    void bsearchSend(const double q[5], int64_t snr, double x, double y, double z);
    void defaultsSend(int64_t snr);
    void funcSend(const Nc2FuncBytes& payload, int64_t snr);
    // The sync frame carries a new token of the link after the event's
    // head; the channel awaits it until the frame comes back.
    void syncSend(int64_t snr);
    // Whether the token is awaited; it is no longer.
    bool syncAwaited(uint64_t token);

    // Write without waiting to 0x1408: {6, id, 0}; the kernel answers with event 3.
    void queryAxes();
    // Calls send, and again after sleepMs while it answers the kernel-full
    // code, at most retries times more; the last answer.
    static uint32_t sendWhileFull(const std::function<uint32_t()>& send, uint32_t retries, uint32_t sleepMs);

    // Kind 0 without a program, 3 at the machine's stored error, else 2 at
    // the line of offset (0xFFFFFFFF: currentOffset); then the offset in the
    // file and the file name.
    Nc2BlockInfo blockInfoGet(uint32_t offset) const;

    void programLoad(const std::string& path);
    void channelStop();
    void channelReset();
    void channelResetSend();

    void mFuncDescClear() { mFuncDescs.clear(); }
    void mFuncDescAdd(const uint8_t record[MFuncDesc::size]);
    // The descriptor of an M number, or null.
    const MFuncDesc* mFuncDesc(uint32_t number) const;

    void groupAdd(GroupNc2* group);
    // The group with the smallest id, or null.
    GroupNc2* groupGet() const;

    KernelInterfaceNc2* kernelLink;
    uint32_t id;
    std::string name;
    uint32_t bufferSize;
    uint32_t itpType;
    std::unique_ptr<NInterfaceNc2> nInterface;
    std::unique_ptr<GProcessorNc2> gProcessor;
    std::map<uint32_t, MFuncDesc> mFuncDescs;
    StackmachineEntry* entry = nullptr;
    uint32_t lastState = 0;
    std::map<uint32_t, std::unique_ptr<GroupNc2>> groups;
    SourceRange recordSource;
    double recordN = 0.0;
    uint32_t currentOffset = 0;
    StreamPosition recordTime = streamStart;
    std::unique_ptr<ScannerInputFile> program;
    std::list<Record> pending;
    uint64_t pendingCount = 0;
    uint32_t idleFlushes = 0;
    // The delay after the kernel last took nothing (0 while it takes
    // records), and when it is asked again.
    uint32_t fullDelayMs = 0;
    std::chrono::steady_clock::time_point fullRetryAt{};
    uint8_t sendBuffer[nc2SendBufferSize] = {};
    uint32_t lastIpolRules[6] = {};
    uint8_t lastIpolRulesValid = 0;
    // Tokens of the sync frames sent whose return is awaited, oldest first;
    // at most nc2SyncsAwaitedMax.
    std::deque<uint64_t> syncsAwaited;

private:
    // The group the channel's records, stop and reset go to; a runtime
    // error when the channel has none.
    GroupNc2& groupFirst() const;
    // Header of a new zero-filled record of size bytes and the given type.
    void headerWrite(uint8_t* record, uint32_t type, int64_t snr) const;
    // Copies the record into pending with its tag (by size).
    void send(const uint8_t* record, uint32_t size);
    // A record whose one field is a u32 right after the header.
    void valueSend(uint32_t type, uint32_t value, int64_t snr);
    // While the kernel takes nothing, more than nc2CongestionLimit pending
    // records hold the machine on signal 3.
    void congestionHold(Stackmachine& m, bool perfOn);
};

} // namespace KwKesto
