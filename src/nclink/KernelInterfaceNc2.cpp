// The kernel link: start and stop of the client and server ports, the
// controller turn's flush and the serving of the queued kernel requests,
// the NC command events that the kernel sends as raw frames, and the check
// that a kernel its machines wait for is still there.
#include "nclink/KernelInterfaceNc2.h"

#include "base/Log.h"
#include "model/Variable.h"
#include "motion/GProcessorNc2.h"
#include "nclink/ChannelNc2.h"
#include "nclink/ExceptionRix.h"
#include "nclink/LogListenerNc2.h"
#include "nclink/Messages.h"
#include "rix/RixErrors.h"
#include "vm/Controller.h"
#include "vm/Stackmachine.h"
#include "vm/StackmachineEntry.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

namespace KwKesto {

namespace {

constexpr const char* kernelServerName = "KwMcZel";
constexpr const char* kernelNetId = "127.0.0.1.1.1";
// The controller's idle wait for kernel requests.
constexpr int32_t waitMs = 10;
// How long a machine that waits for the kernel hears nothing from it before
// the kernel's port is asked whether it still has a peer; as long again
// after each probe.
constexpr auto presenceQuiet = std::chrono::milliseconds(1000);

// Raw frame commands of the NC command events and of discovery.
constexpr uint16_t nccmdEventCommand = 0x4016;
constexpr uint16_t initInterpreterCommand = 0x401E;
// The event frame's data: type, channel id and mask, then the event's data.
constexpr uint32_t nccmdEventHeadSize = 16;
constexpr uint32_t nccmdAxesSize = nccmdEventHeadSize + 8 * sizeof(double);
constexpr uint32_t nccmdOffsetSize = nccmdEventHeadSize + 4;

enum NccmdEventType : uint32_t {
    nccmdSyncReached = 0,
    nccmdDisableMask = 1,
    nccmdAxesPosition = 3,
    nccmdCurrentBlock = 4,
    nccmdQueryAxes = 7,
};

uint32_t u32At(const uint8_t* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// The token a sync frame carries after the event's head; 0 when it has none.
uint64_t syncTokenOf(const uint8_t* data, size_t length) {
    uint64_t token = 0;
    if (length >= nccmdEventHeadSize + sizeof token)
        std::memcpy(&token, data + nccmdEventHeadSize, sizeof token);
    return token;
}

// The eight positions of an axes event, all finite numbers.
bool axesFinite(const uint8_t* positions) {
    for (size_t k = 0; k < 8; ++k) {
        double value;
        std::memcpy(&value, positions + 8 * k, sizeof value);
        if (!std::isfinite(value))
            return false;
    }
    return true;
}

// Axis positions that are refused change nothing, so a machine that waits
// for them would wait for ever: its run ends with a run-time error where it
// waits (at the program start or at queryaxes).
void axesRefusedEnd(ChannelNc2& channel) {
    Stackmachine* machine = channel.machine();
    if (machine == nullptr || channel.entry->state() != StackmachineEntry::stateRunning ||
        machine->signalCount(nc2SignalAxes) >= 1)
        return;
    channel.fail(ExceptionRuntime(msgAxesNotFinite, channel.waitLocation()));
}

bool portStateFrame(const LumHeader& frame) {
    return (frame.stateFlags & LUM_FLAG_SYSTEM) != 0 || frame.commandId == LUM_CMD_ROUTER_STARTED ||
           frame.commandId == LUM_CMD_ROUTER_STOPPED;
}

} // namespace

KernelInterfaceNc2::KernelInterfaceNc2(Controller* controller, const std::string& workingDirectory)
    : controller(controller),
      server(std::make_unique<RixServerBuffered>(kernelServerPort, kernelServerName, kernelServerVersion,
                                                 kernelPort)),
      logListener(std::make_unique<LogListenerNc2>(server.get())), client(0, 0, nullptr), kernelAddr{},
      workingDirectory(workingDirectory) {
    LumAddrFromString(kernelAddr, kernelNetId, kernelPort);
    Log::listenerAdd(logListener.get());
}

KernelInterfaceNc2::~KernelInterfaceNc2() {
    channelClear();
    rVariables.clear();
    Log::listenerRemove(logListener.get());
    logListener.reset();
    server.reset();
}

void KernelInterfaceNc2::start() {
    Log::print(logDebugKiState, kiNc2Start);
    // A port never opened, or closed by stop, reports no running router either way.
    if (client.IsPortOpen() == 0 || client.IsRouterRunning() == 0)
        client.OpenPort(0, LUM_RECEIVE_BUFFER_SIZE, LUM_PORT_PARAMETER);
    Log::print(logDebugKiState, kiNc2ClientPort, unsigned(client.GetPort()));
    server->connect();
}

void KernelInterfaceNc2::stop() {
    Log::print(logDebugKiState, kiNc2Stop);
    client.ClosePort();
    server->disconnect();
    channelClear();
}

void KernelInterfaceNc2::execute() {
    flushAll();
    while (std::unique_ptr<RixServerBuffered::Event> event = server->takeEvent())
        executeEvent(*event);
    kernelPresenceCheck();
}

void KernelInterfaceNc2::kernelHeard() {
    // Only a waiting machine's quiet time counts; its watch starts it anew.
    if (presenceWatched)
        presenceProbeAt = std::chrono::steady_clock::now() + presenceQuiet;
}

void KernelInterfaceNc2::kernelPresenceCheck() {
    if (std::none_of(channels.begin(), channels.end(), [](const auto& c) { return c->waitsForKernel(); })) {
        presenceWatched = false;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!presenceWatched) {
        presenceWatched = true;
        presenceProbeAt = now + presenceQuiet;
        return;
    }
    if (now < presenceProbeAt)
        return;
    uint32_t result = presenceProbe();
    // A request lost as the router stopped and started again times out as
    // well: a time-out tells only when a second probe at once fails too.
    if (result == RIXERR_CLIENTTIMEOUT)
        result = presenceProbe();
    presenceProbeAt = std::chrono::steady_clock::now() + presenceQuiet;
    if (!kernelGone(result))
        return;
    // Nothing the waiting machines wait for can come: their runs end where
    // they wait, and their records go.
    for (const std::unique_ptr<ChannelNc2>& channel : channels) {
        if (channel->waitsForKernel()) {
            channel->pendingClear();
            channel->fail(channel->kernelGoneError(result));
        }
    }
}

uint32_t KernelInterfaceNc2::presenceProbe() {
    char name[16];
    uint32_t version = 0;
    const uint32_t result = client.RixSyncReadDeviceInfo(&kernelAddr, name, &version);
    Log::print(logDebugKiIO, kiNc2Presence, int(result));
    return result;
}

bool KernelInterfaceNc2::kernelGone(uint32_t result) {
    if (result == LUM_ERR_NO_PORT)
        return true;
    // No answer in time: only while the router runs and holds both ports
    // (a stopped router is no gone kernel; a lost router is told apart).
    return result == RIXERR_CLIENTTIMEOUT && client.IsRouterRunning() != 0 && !routerConnectionLost();
}

void KernelInterfaceNc2::wait() { server->waitEvent(waitMs); }

void KernelInterfaceNc2::wake() { server->wake(); }

bool KernelInterfaceNc2::isReady() { return server->state() == RixServerBuffered::stateConnected; }

bool KernelInterfaceNc2::routerConnectionLost() {
    return server->IsRouterConnectionLost() || client.IsRouterConnectionLost();
}

void KernelInterfaceNc2Light::execute() {
    if (!routerLost_ && routerConnectionLost()) {
        routerLost_ = true;
        controller->postQuit();
    }
    if (!routerLost_)
        KernelInterfaceNc2::execute();
}

uint64_t KernelInterfaceNc2::sectionLimit() {
    const uint64_t* word = sectionLimitWord();
    if (word == nullptr)
        return ~uint64_t(0);
    double limit;
    std::memcpy(&limit, word, sizeof limit);
    // Truncated; values an unsigned 64-bit integer cannot hold are clamped.
    if (!(limit >= 0.0))
        return 0;
    if (limit >= 18446744073709551616.0)
        return ~uint64_t(0);
    return uint64_t(limit);
}

void KernelInterfaceNc2::stackmachineStateChanged(StackmachineEntry& entry) {
    ChannelNc2* channel = channelByEntry(&entry);
    if (channel == nullptr)
        return;
    Log::print(logDebugKiState, kiNc2StateChanged, int(channel->id), int(entry.state()));
    channel->sendState();
}

void KernelInterfaceNc2::channelAdd(ChannelNc2* channel) {
    Log::print(logDebugKiState, kiNc2ChannelAdd, int(channel->id), channel->name.c_str(), int(channel->bufferSize),
               int(channel->itpType));
    channels.emplace_back(channel);
    channelsById[channel->id] = channel;
    channelsByEntry[channel->entry] = channel;
}

void KernelInterfaceNc2::channelClear() {
    Log::print(logDebugKiState, kiNc2ChannelClear);
    channelsById.clear();
    channelsByEntry.clear();
    std::vector<std::unique_ptr<ChannelNc2>> doomed;
    doomed.swap(channels);
    for (std::unique_ptr<ChannelNc2>& channel : doomed)
        channel.reset();
}

ChannelNc2* KernelInterfaceNc2::channelById(uint32_t id) const {
    auto it = channelsById.find(id);
    return it == channelsById.end() ? nullptr : it->second;
}

ChannelNc2* KernelInterfaceNc2::channelByEntry(const StackmachineEntry* entry) const {
    auto it = channelsByEntry.find(entry);
    return it == channelsByEntry.end() ? nullptr : it->second;
}

void KernelInterfaceNc2::flushAll() {
    for (size_t i = 0; i < channels.size(); ++i)
        channels[i]->flush();
}

// Requests of anyone but the kernel were refused by the server: every
// queued request is the kernel's.
void KernelInterfaceNc2::executeEvent(RixServerBuffered::Event& event) {
    if (event.kind != RixServerBuffered::Event::kindCmd)
        kernelHeard();
    switch (event.kind) {
    case RixServerBuffered::Event::kindRead:
        executeEventRead(static_cast<RixServerBuffered::Read&>(event));
        break;
    case RixServerBuffered::Event::kindWrite:
        executeEventWrite(static_cast<RixServerBuffered::Write&>(event));
        break;
    case RixServerBuffered::Event::kindReadwrite:
        executeEventReadwrite(static_cast<RixServerBuffered::Readwrite&>(event));
        break;
    case RixServerBuffered::Event::kindCmd:
        executeEventCmd(static_cast<RixServerBuffered::Cmd&>(event));
        break;
    default:
        break;
    }
}

void KernelInterfaceNc2::executeEventCmd(RixServerBuffered::Cmd& event) {
    if (event.rawFrame.size() < LUM_HEADER_SIZE)
        return;
    LumHeader* frame = reinterpret_cast<LumHeader*>(event.rawFrame.data());
    if (server->IsResponse(frame) != 0)
        return;
    // The port's own system frames and the router's state frames are no
    // commands: the port's handling. Any other frame from anyone but the
    // kernel is dropped unanswered.
    const bool portState = portStateFrame(*frame);
    if (!portState && !fromKernel(frame->source)) {
        // A router that leaves sources as they are brings our own sync frame
        // back with our address: taken, and not answered (it would come to
        // us). Anything else is dropped.
        if (syncReturned(event)) {
            kernelHeard();
            nccmdEvent(event);
            return;
        }
        Log::print(logError, kiNc2FrameDropped, int(frame->commandId),
                   RixServerBuffered::netIdText(frame->source.netId).c_str(), unsigned(frame->source.port));
        return;
    }
    if (!portState)
        kernelHeard();
    if (!portState && frame->commandId == initInterpreterCommand) {
        InitInterpreter(event);
        return;
    }
    if (portState || frame->commandId != nccmdEventCommand) {
        Log::print(logDebugKiIO, kiNc2EventCmd, int(frame->commandId));
        server->CLumR3Port::HandleFrame(frame);
        return;
    }
    uint32_t result = RIXERR_NOERROR;
    try {
        nccmdEvent(event);
    } catch (const ExceptionRix& error) {
        Log::print(logError, kiNc2EventCmdRixError, error.given.c_str(), int(error.code));
        result = error.code;
    }
    server->ReplyError(frame, result);
}

bool KernelInterfaceNc2::syncReturned(const RixServerBuffered::Cmd& event) {
    const LumHeader& frame = *event.header();
    if (frame.commandId != nccmdEventCommand || frame.stateFlags != 0 || frame.errorCode != 0 ||
        frame.invokeId != 0 || frame.dataLength != nc2SyncFrameSize - LUM_HEADER_SIZE ||
        event.rawFrame.size() != nc2SyncFrameSize || !LumAddrEqual(frame.source, server->GetAddr()))
        return false;
    const uint8_t* data = event.rawFrame.data() + LUM_HEADER_SIZE;
    // The data as syncSend wrote it: type 0, the channel id, mask 0, the
    // sync's token, zeros.
    const uint8_t* tail = data + nccmdEventHeadSize + sizeof(uint64_t);
    if (u32At(data) != nccmdSyncReached || u32At(data + 4) != 0 || u32At(data + 12) != 0 ||
        std::any_of(tail, data + frame.dataLength, [](uint8_t byte) { return byte != 0; }))
        return false;
    ChannelNc2* channel = channelById(u32At(data + 8));
    // Only a sync the channel's machine still waits for.
    return channel != nullptr && channel->machine()->signalCount(nc2SignalSync) < 1 &&
           channel->syncAwaited(syncTokenOf(data, frame.dataLength));
}

void KernelInterfaceNc2::nccmdEvent(const RixServerBuffered::Cmd& event) {
    // The frame's data as copied: the event is used only when it holds the
    // bytes its type needs.
    const uint8_t* data = event.rawFrame.data() + LUM_HEADER_SIZE;
    const size_t length = event.rawFrame.size() - LUM_HEADER_SIZE;
    rixAssert(length >= nccmdEventHeadSize, RIXERR_INVALIDSIZE, "NC command event shorter than its head");
    const uint32_t type = u32At(data);
    const uint32_t channelId = u32At(data + 8);
    const uint32_t mask = u32At(data + 12);
    Log::print(logDebugKiState, kiNc2NccmdEvent, int(type));
    rixAssert(type != nccmdAxesPosition || length >= nccmdAxesSize, RIXERR_INVALIDSIZE, "axis positions missing");
    rixAssert(type != nccmdCurrentBlock || length >= nccmdOffsetSize, RIXERR_INVALIDSIZE, "block offset missing");

    ChannelNc2* channel = channelById(channelId);
    if (type == nccmdAxesPosition && !axesFinite(data + nccmdEventHeadSize)) {
        if (channel != nullptr)
            axesRefusedEnd(*channel);
        throw ExceptionRix(RIXERR_INVALIDDATA, kiNc2NotFinite);
    }
    if (channel == nullptr)
        return;
    Stackmachine* machine = channel->machine();
    GProcessorNc2* processor = channel->gProcessor.get();
    switch (type) {
    case nccmdSyncReached:
        channel->syncAwaited(syncTokenOf(data, length)); // no longer awaited
        machine->signal(nc2SignalSync);
        break;
    case nccmdDisableMask:
        processor->disableMaskSet(mask);
        Log::print(logDebugKiIO, kiNc2DisableMask, int(channelId), unsigned(mask));
        break;
    case nccmdAxesPosition: {
        double positions[8];
        std::memcpy(positions, data + nccmdEventHeadSize, sizeof positions);
        processor->axesPositionSet(positions);
        machine->signal(nc2SignalAxes);
        break;
    }
    case nccmdCurrentBlock:
        channel->currentOffset = u32At(data + nccmdEventHeadSize);
        break;
    case nccmdQueryAxes:
        // A query the kernel does not take fails the channel's machine; the
        // frame is still answered.
        try {
            channel->queryAxes();
        } catch (const ExceptionKesto& error) {
            channel->fail(error);
            break;
        }
        machine->wait(nc2SignalAxes);
        break;
    default:
        break;
    }
}

} // namespace KwKesto
