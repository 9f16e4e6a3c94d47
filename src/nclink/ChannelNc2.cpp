// A kernel channel: construction with its machine, processor and NC
// interface; the state mirror; the batched sending of pending records with
// back-pressure on signal 3; function and sync records; program load, stop
// and reset; M-function descriptors and groups.
#include "nclink/ChannelNc2.h"

#include <algorithm>
#include <cstdio>

#include "base/ExceptionKesto.h"
#include "base/Log.h"
#include "frontend/ScannerInputFile.h"
#include "motion/GProcessorNc2.h"
#include "nclink/KernelInterfaceNc2.h"
#include "nclink/Messages.h"
#include "nclink/NCmd.h"
#include "nclink/NInterfaceNc2.h"
#include "platform/OsTime.h"
#include "rix/lum/LumFrame.h"
#include "vm/Controller.h"
#include "vm/StackmachineInterpreter.h"

namespace KwKesto {

namespace {

// Index groups of the kernel, each plus the channel or group id.
constexpr uint32_t groupChannelState = 0x2100;
constexpr uint32_t groupChannelCommand = 0x2200;
constexpr uint32_t groupKernelGroup = 0x3200;
// Used without an id added: the channel id travels in the data of the request instead.
constexpr uint32_t groupQueryAxes = 0x1408;
// Offsets in the channel state group.
constexpr uint32_t offsetError = 1;
// Takes the single state codes that stateSend writes.
constexpr uint32_t offsetState = 3;
// Takes the program path with its terminating zero; a lone zero byte means no program.
constexpr uint32_t offsetProgram = 7;
// Goes with the channel command group, not the state group, and is written without data.
constexpr uint32_t offsetChannelReset = 15;
// Group functions.
constexpr uint32_t groupFunctionReset = 1;
constexpr uint32_t groupFunctionStop = 2;
// Written at offsetError, and only when the run ended with a runtime error.
constexpr uint32_t errorRuntime = 0x4112;

constexpr uint32_t recordTypeFunction = 4;
constexpr uint32_t recordTypeSync = 10;
// The payload of a function or sync record starts at this offset, right behind the header.
constexpr uint32_t recordHeaderSize = 24;
// The frame the kernel sends back when it reaches a sync record; the data
// offset of its token.
constexpr uint16_t syncFrameCommand = 0x4016;
// Counted from the end of the frame header; the eight bytes of the token fill 16 to 23.
constexpr uint32_t syncTokenOffset = 16;

// The channel's tool data file: "<id>.WZ" inside the working directory.
std::string toolDataFileOf(const std::string& workingDirectory, uint32_t id) {
    std::string name = workingDirectory;
    // "/data" and "/data/" both give "/data/3.WZ" for channel 3. An empty directory gets no slash,
    // so the path stays relative and does not start at the root.
    if (!name.empty() && name.back() != '/')
        name += '/';
    return name + std::to_string(id) + ".WZ";
}

void perf(const char* text) {
    if (Log::categoryTest(logDebugPerf))
        Log::print(logDebugPerf, "%s", text);
}

} // namespace

// The function number is the index offset and there is no data: stopping group 5 writes to 0x3205
// at offset 2. The channel pointer must be set, which groupAdd does. The result of the write is
// not looked at, so a caller learns nothing of a failure.
void GroupNc2::groupFuncSend(uint32_t function) {
    KernelInterfaceNc2& link = *channel->kernelLink;
    Log::print(logDebugKiIO, chGroupFuncSend, static_cast<int>(function));
    perf(chGroupFuncSendBegin);
    link.client.RixSyncWrite(&link.kernelAddr, groupKernelGroup + id, function, 0, nullptr);
    perf(chGroupFuncSendEnd);
}

// The parts are built in the order they need each other: the NC interface, the processor that
// writes to it, then the machine that runs on the processor.
ChannelNc2::ChannelNc2(KernelInterfaceNc2* kernelLink, uint32_t id, const std::string& name, uint32_t bufferSize,
                       uint32_t itpType)
    : kernelLink(kernelLink), id(id), name(name), bufferSize(bufferSize), itpType(itpType) {
    nInterface = std::make_unique<NInterfaceNc2>(this);
    gProcessor = std::make_unique<GProcessorNc2>(nInterface.get());
    auto machine = std::make_unique<StackmachineInterpreter>(gProcessor.get());
    gProcessor->interpreterSet(machine.get());
    entry = kernelLink->controller->addMachine(machine.get(), name);
    // Given up only after addMachine has returned; if that call throws, the unique_ptr still
    // deletes the machine.
    machine.release();
    // Taken over without sending, so the first sendState reports only a state that differs from
    // this one.
    lastState = entry->state();
    try {
        gProcessor->toolDataLoad(toolDataFileOf(kernelLink->workingDirectory, id));
    } catch (...) {
        // No destructor runs for a half-built channel: the controller must
        // not keep the machine. The processor forgets the file, so the partly
        // read table is not saved over it.
        gProcessor->toolDataFileName.clear();
        delete kernelLink->controller->removeMachine(entry);
        entry = nullptr;
        throw;
    }
}

// Takes the parts down against the order of construction: the machine goes while the processor it
// points to still exists. The controller only hands the machine back; deleting it is done here.
ChannelNc2::~ChannelNc2() {
    mFuncDescs.clear();
    groups.clear();
    if (entry)
        delete kernelLink->controller->removeMachine(entry);
    entry = nullptr;
    // The processor's queue resets the NC interface when it goes.
    gProcessor.reset();
    nInterface.reset();
    program.reset();
    pending.clear();
    pendingCount = 0;
}

// Maps a machine state to the code the kernel knows: 2 gives 5, 4 gives 12, and anything from 5 up
// gives 13. The entries are the same codes with which the sequences in sendState end, so the two
// must be changed together.
uint32_t ChannelNc2::itpState(uint32_t machineState) {
    static constexpr uint32_t codes[] = {1, 2, 5, 2, 12};
    return machineState < std::size(codes) ? codes[machineState] : 13;
}

Stackmachine* ChannelNc2::machine() const { return entry ? entry->machine() : nullptr; }

// A running machine that is blocked is the case in which flush reports a vanished kernel as an
// error of the run.
bool ChannelNc2::waitsForKernel() const {
    return entry != nullptr && entry->state() == StackmachineEntry::stateRunning && entry->machine()->isBlocked();
}

// The current instruction may carry no source location. The search then goes forward from the
// program counter, a negative one counting as 0, to the first instruction that has one. If none
// has, the result stays invalid. The channel must have a machine.
SourceRange ChannelNc2::waitLocation() const {
    const Stackmachine& m = *machine();
    SourceRange location = m.currentLocation();
    const CodeLinked& code = m.code();
    for (size_t i = size_t(std::max<int64_t>(m.pcGet(), 0)); !location.valid && i < code.size(); ++i)
        location = code.item(i)->location;
    return location;
}

ExceptionRuntime ChannelNc2::kernelGoneError(uint32_t result) const {
    char message[160];
    std::snprintf(message, sizeof message, msgKernelGone, static_cast<unsigned long>(result));
    return ExceptionRuntime(message, waitLocation());
}

// Puts the machine into its error state; the kernel hears of it at the next sendState.
void ChannelNc2::fail(const ExceptionKesto& error) {
    Log::print(logError, chError, name.c_str(), error.what());
    entry->setError(error);
}

// Mirrors a change of the machine state to the kernel. Some states are passed through as a
// sequence whose last code is the one that remains, so the order of the writes matters: a start
// sends 3, 4 and then 5. Only the state found at the call counts; one that came and went between
// two calls is not sent.
void ChannelNc2::sendState() {
    const uint32_t state = entry->state();
    if (state == lastState)
        return;
    switch (state) {
    case StackmachineEntry::stateUndefined:
        stateSend(1);
        break;
    case StackmachineEntry::stateStopped:
        stateSend(15);
        stateSend(2);
        break;
    case StackmachineEntry::stateRunning:
        stateSend(3);
        stateSend(4);
        stateSend(5);
        break;
    case StackmachineEntry::stateFinished:
        stateSend(9);
        stateSend(2);
        break;
    case StackmachineEntry::stateError:
        stateSend(11);
        stateSend(12);
        // Other errors, such as those of a compilation, show as state 12 without an error code.
        if (dynamic_cast<const ExceptionRuntime*>(entry->error())) {
            const uint32_t code = errorRuntime;
            stateWrite(offsetError, &code, sizeof code);
        }
        break;
    default:
        break;
    }
    lastState = state;
}

// A failed write is only logged. sendState records the state as sent all the same, so the code is
// not written again until the state changes.
void ChannelNc2::stateSend(uint32_t code) {
    perf(chStateSendBegin);
    const uint32_t result =
        kernelLink->client.RixSyncWrite(&kernelLink->kernelAddr, groupChannelState + id, offsetState, sizeof code, &code);
    Log::print(logDebugKiIO, chStateSend, static_cast<int>(code), static_cast<int>(result));
    perf(chStateSendEnd);
}

void ChannelNc2::stateWrite(uint32_t offset, const void* data, uint32_t length) {
    perf(chStateWriteBegin);
    kernelLink->client.RixSyncWrite(&kernelLink->kernelAddr, groupChannelState + id, offset, length, data);
    perf(chStateWriteEnd);
}

// For callers that can not go on without a group; groupGet is the variant that returns null
// instead.
GroupNc2& ChannelNc2::groupFirst() const {
    GroupNc2* group = groupGet();
    runtimeAssert(group != nullptr, chNoGroup, static_cast<int>(id));
    return *group;
}

// Sends pending records in batches and turns the reply into back-pressure on the machine. A short
// batch waits for more records unless the machine is blocked or not running, or enough flushes
// have passed with records left over. Errors do not leave this method: they drop the pending
// records and put the machine into its error state.
void ChannelNc2::flush() {
    Stackmachine* m = machine();
    // A blocked or halted machine adds no records, so waiting for a full batch could last forever.
    const bool force = entry->state() != StackmachineEntry::stateRunning || m->isBlocked();
    const bool perfOn = Log::categoryTest(logDebugPerf);
    if (perfOn)
        Log::print(logDebugPerf, chFlushBegin, static_cast<int>(pendingCount), static_cast<int>(idleFlushes),
                   static_cast<int>(force));
    // Records wait while a kernel that took nothing is not yet due again.
    const bool due = fullDelayMs == 0 || std::chrono::steady_clock::now() >= fullRetryAt;
    if (!due)
        congestionHold(*m, perfOn);
    try {
        while (due) {
            const uint64_t n = pendingCount;
            if (n == 0 || (n < nc2BatchRecords && !force && idleFlushes < nc2IdleFlushesMax))
                break;
            idleFlushes = 0;
            // Without a group this throws inside the try, so records that have nowhere to go end
            // the run with an error.
            const uint32_t indexGroup = groupKernelGroup + groupFirst().id;

            // One run: records of the first one's tag, at most a batch and a buffer full.
            const uint32_t tag = pending.front().tag;
            // The tag is the index offset of the whole write, so one write can carry only one tag.
            // Tags 7, 7, 9 give a run of two, and the record tagged 9 opens the next run.
            uint32_t count = 0;
            uint32_t size = 0;
            for (auto it = pending.begin(); it != pending.end() && count < nc2BatchRecords && it->tag == tag &&
                                            size + it->size <= nc2SendBufferSize;
                 ++it, ++count) {
                // Only copied: the records stay in the queue until the reply tells how many the
                // kernel took.
                std::memcpy(sendBuffer + size, it->bytes.get(), it->size);
                size += static_cast<uint32_t>(it->size);
            }

            uint32_t reply[2] = {0, 0};
            uint32_t bytesRead = 0;
            if (perfOn)
                Log::print(logDebugPerf, "%s", chSendBegin);
            const uint32_t result = kernelLink->client.RixSyncReadWriteEx(
                &kernelLink->kernelAddr, indexGroup, tag, sizeof reply, reply, size, sendBuffer, &bytesRead);
            if (perfOn)
                Log::print(logDebugPerf, "%s", chSendEnd);
            Log::print(logDebugKiIO, chFlushSent, static_cast<int>(count), static_cast<int>(reply[0]),
                       static_cast<int>(reply[1]), static_cast<int>(size), static_cast<int>(indexGroup),
                       static_cast<int>(tag));

            // A reply that claims more than was sent takes only what was sent.
            const uint32_t consumed = std::min(reply[0], count);
            // With 10 records sent and 4 taken, 4 leave the front and the other 6 are sent again
            // in their old order. The queue and pendingCount must shrink together.
            for (uint32_t i = 0; i < consumed; ++i)
                pending.pop_front();
            pendingCount -= consumed;
            // Any progress ends the back-off, so a kernel that took a part and is full again
            // starts over with the shortest delay.
            if (consumed != 0)
                fullDelayMs = 0;
            // A full kernel has answered too, so both results count as a sign of life.
            if (result == 0 || result == nc2KernelFull)
                kernelLink->kernelHeard();

            // The router's "no such port" for a machine that waits: the
            // kernel has gone away, which the run is told where it waits.
            if (result == LUM_ERR_NO_PORT && waitsForKernel())
                throw kernelGoneError(result);
            // Any other result throws and is handled below, where the remaining records are
            // dropped.
            if (result != nc2KernelFull)
                runtimeAssert(result == 0, chRixError, static_cast<unsigned long>(result));
            // A full kernel, or one that takes nothing, gets the rest on a
            // later flush, not in a loop that never ends.
            if (result == nc2KernelFull || consumed == 0) {
                // The delay doubles with each flush that gets nothing through, up to the maximum:
                // a first delay of 1 and a maximum of 8 would give 1, 2, 4, 8, 8.
                fullDelayMs = fullDelayMs == 0 ? nc2FullDelayFirstMs : std::min(2 * fullDelayMs, nc2FullDelayMaxMs);
                fullRetryAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(fullDelayMs);
                congestionHold(*m, perfOn);
                if (perfOn && result == nc2KernelFull)
                    Log::print(logDebugPerf, "%s", chFlushFull);
                break;
            }
        }
    } catch (const ExceptionKesto& error) {
        // Dropping the records also brings the count under the congestion limit, so the signal is
        // given back further down.
        pending.clear();
        pendingCount = 0;
        fail(error);
    }
    // Counts flushes that left records behind; once the maximum is reached, even a short batch is
    // sent.
    if (pendingCount != 0)
        ++idleFlushes;
    // The counterpart of congestionHold. Signalling only at a count of 0 keeps the signal from
    // piling up above 1, which congestionHold relies on when it tests for exactly 1.
    if (pendingCount <= nc2CongestionLimit && m->signalCount(nc2CongestionSignal) == 0) {
        m->signal(nc2CongestionSignal);
        if (perfOn)
            Log::print(logDebugPerf, "%s", chFlushCongestionLifted);
    }
    if (perfOn)
        Log::print(logDebugPerf, chFlushEnd, static_cast<int>(pendingCount));
}

// Takes the congestion signal once the queue is above its limit. With the count already at 0 the
// hold is in place, and a second wait is not added.
void ChannelNc2::congestionHold(Stackmachine& m, bool perfOn) {
    if (pendingCount > nc2CongestionLimit && m.signalCount(nc2CongestionSignal) == 1) {
        m.wait(nc2CongestionSignal);
        if (perfOn)
            Log::print(logDebugPerf, "%s", chFlushCongestion);
    }
}

// Besides the records, this forgets the back-off, so the next flush is due at once, and gives back
// a held congestion signal, since an empty queue has no reason to hold the machine. The channel
// must have a machine.
void ChannelNc2::pendingClear() {
    pending.clear();
    pendingCount = 0;
    fullDelayMs = 0;
    Stackmachine* m = machine();
    if (m->signalCount(nc2CongestionSignal) == 0)
        m->signal(nc2CongestionSignal);
}

void ChannelNc2::sourceSet(const NCmd& command) { sourceSet(command.source, command.n); }

void ChannelNc2::sourceSet(const SourceRange& source, double n) {
    recordSource = source;
    recordN = n;
}

void ChannelNc2::funcSend(const Nc2FuncBytes& payload, int64_t snr) {
    Log::print(logDebugKiIO, "%s", chFuncSend);
    // Zero-filled, so bytes behind a short payload do not carry stack contents to the kernel.
    uint8_t record[nc2RecordSize] = {};
    headerWrite(record, recordTypeFunction, snr);
    std::memcpy(record + recordHeaderSize, payload.data(), payload.size());
    send(record, nc2RecordSize);
}

// Queues a record that holds a complete router frame. The kernel returns that frame when it
// reaches the record, and the token in it tells which sync was reached.
void ChannelNc2::syncSend(int64_t snr) {
    Log::print(logDebugKiGeo, "%s", chSync);
    // Built here, zero-filled, as the router port would allocate it: the
    // kernel sends it back unchanged.
    uint8_t frame[nc2SyncFrameSize] = {};
    LumHeader header{};
    // The address of the server port is used when that port is open, else that of the client port;
    // the returned frame goes to the port named here.
    CLumPort& own = kernelLink->server && kernelLink->server->IsPortOpen()
                        ? static_cast<CLumPort&>(*kernelLink->server)
                        : static_cast<CLumPort&>(kernelLink->client);
    // The port's own address as the source, this node as the target.
    own.FillHeader(&header, syncFrameCommand, nc2SyncFrameSize - LUM_HEADER_SIZE, own.GetNetId(), 0, 0, 0, 0);
    std::memcpy(frame, &header, sizeof header);
    // Data: u32 event type 0 (sync) at 0, the channel id at 8, 0 at 12, the
    // token at 16.
    const uint64_t token = ++kernelLink->syncToken;
    std::memcpy(frame + LUM_HEADER_SIZE + 8, &id, sizeof id);
    std::memcpy(frame + LUM_HEADER_SIZE + syncTokenOffset, &token, sizeof token);
    // Noted before the record is queued, so the token is known by the time its frame can come
    // back. The list is bounded: beyond the maximum the oldest token is forgotten, and its frame
    // would no longer be recognised.
    syncsAwaited.push_back(token);
    if (syncsAwaited.size() > nc2SyncsAwaitedMax)
        syncsAwaited.pop_front();

    uint8_t record[nc2RecordSize] = {};
    headerWrite(record, recordTypeSync, snr);
    std::memcpy(record + recordHeaderSize, frame, nc2SyncFrameSize);
    send(record, nc2RecordSize);
}

// Tells whether a returned token is still waited for and strikes it off, so a second frame with
// the same token gets false. Tokens cleared by a stop or a reset get false as well.
bool ChannelNc2::syncAwaited(uint64_t token) {
    const auto it = std::find(syncsAwaited.begin(), syncsAwaited.end(), token);
    if (it == syncsAwaited.end())
        return false;
    syncsAwaited.erase(it);
    return true;
}

// Repeats a send only while the kernel reports full; any other result is returned at once. retries
// counts the repeats: 3 means at most four sends with three sleeps between them. The calling
// thread is blocked during the sleeps, and the last result may still be "full".
uint32_t ChannelNc2::sendWhileFull(const std::function<uint32_t()>& send, uint32_t retries, uint32_t sleepMs) {
    uint32_t result = send();
    for (uint32_t i = 0; result == nc2KernelFull && i < retries; ++i) {
        OsUserSleep(sleepMs);
        result = send();
    }
    return result;
}

void ChannelNc2::queryAxes() {
    perf(chQueryAxesBegin);
    const uint32_t data[3] = {6, id, 0};
    const uint32_t result = sendWhileFull(
        [&] {
            return kernelLink->client.RixWriteRequest(&kernelLink->kernelAddr, 0, groupQueryAxes, 0, sizeof data,
                                                      data);
        },
        nc2FullRetries, nc2FullRetryMs);
    runtimeAssert(result == 0, chRixError, static_cast<unsigned long>(result));
    perf(chQueryAxesEnd);
}

// The kernel is told the path only after the program has compiled. A failure is both stored in the
// entry, so that the state mirror shows it, and passed on to the caller.
void ChannelNc2::programLoad(const std::string& path) {
    try {
        program = std::make_unique<ScannerInputFile>();
        program->open(path);
        Log::print(logInfo, chFileLoaded, name.c_str(), path.c_str());
        entry->compile(*program);
        // The length includes the terminating zero, so a path of 10 characters writes 11 bytes.
        stateWrite(offsetProgram, path.c_str(), static_cast<uint32_t>(path.size() + 1));
    } catch (const ExceptionKesto& error) {
        entry->setError(error);
        throw;
    }
}

// A channel without a group still stops on this side: the missing group is only a warning, and the
// queue and the machine are reset in any case.
void ChannelNc2::channelStop() {
    if (GroupNc2* group = groupGet())
        group->groupFuncSend(groupFunctionStop);
    else
        Log::print(logWarning, chNoGroup, static_cast<int>(id));
    // Cleared before the machine is reset, so records of the stopped program are not sent by a
    // later flush.
    pendingClear();
    // A sync frame of the stopped program that comes back late releases nothing.
    syncsAwaited.clear();
    entry->reset();
}

// A kernel that refuses the reset, or a missing group, is logged and does not keep this side from
// being reset.
void ChannelNc2::channelReset() {
    try {
        groupFirst().groupFuncSend(groupFunctionReset);
        channelResetSend();
        // Reached only when the channel reset was accepted; after a failed one the old value
        // stays.
        lastIpolRulesValid = 0;
    } catch (const ExceptionKesto& error) {
        Log::print(logWarning, chResetFailed, name.c_str(), error.what());
    }
    const uint8_t noProgram = 0;
    stateWrite(offsetProgram, &noProgram, 1);
    pendingClear();
    syncsAwaited.clear();
    entry->reset();
}

void ChannelNc2::channelResetSend() {
    perf(chResetSendBegin);
    Log::print(logDebugKiIO, "%s", chResetSend);
    const uint32_t result = kernelLink->client.RixSyncWrite(&kernelLink->kernelAddr, groupChannelCommand + id,
                                                            offsetChannelReset, 0, nullptr);
    runtimeAssert(result == 0, chRixError, static_cast<unsigned long>(result));
    perf(chResetSendEnd);
}

// Copies exactly MFuncDesc::size bytes, so the caller's buffer must hold at least that many and is
// not needed afterwards. A second descriptor with the same number replaces the first.
void ChannelNc2::mFuncDescAdd(const uint8_t record[MFuncDesc::size]) {
    MFuncDesc desc;
    std::memcpy(desc.bytes, record, MFuncDesc::size);
    Log::print(logDebugKiState, chMFuncDescAdd, name.c_str(), static_cast<int>(desc.nr()),
               static_cast<int>(desc.hsk()), static_cast<int>(desc.fast()));
    mFuncDescs[desc.nr()] = desc;
}

// Null means that no descriptor was added for this number. The descriptor returned remains owned
// by the channel.
const MFuncDesc* ChannelNc2::mFuncDesc(uint32_t number) const {
    auto it = mFuncDescs.find(number);
    return it == mFuncDescs.end() ? nullptr : &it->second;
}

// The channel takes ownership of the group. Another group already held under the same id is
// deleted, so pointers to it must not be used after this call.
void ChannelNc2::groupAdd(GroupNc2* group) {
    group->channel = this;
    std::unique_ptr<GroupNc2>& slot = groups[group->id];
    // Adding the group held already must not delete it.
    if (slot.get() != group)
        slot.reset(group);
    Log::print(logDebugKiState, chGroupAdd, static_cast<int>(group->id), static_cast<int>(group->type),
               group->name.c_str(), static_cast<int>(id));
}

// Returns the first group in the order of the container, or null when there is none; the channel
// stays the owner. Where several groups are held, stop, reset and the sending of records use this
// one only.
GroupNc2* ChannelNc2::groupGet() const { return groups.empty() ? nullptr : groups.begin()->second.get(); }

} // namespace KwKesto
