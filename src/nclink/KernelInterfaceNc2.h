// The link to the controller's NC kernel: the buffered Rix server on which
// the kernel reads, writes and commands the interpreter, a synchronous Rix
// client to the kernel (this node, port 500), the kernel channels and
// groups, the R-parameter map and the log listener that forwards error and
// warning lines to the kernel's side.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nclink/RixServerBuffered.h"
#include "rix/RixSync.h"
#include "vm/KernelInterface.h"

namespace KwKesto {

class ChannelNc2;
class Controller;
class LogListenerNc2;
class Variable;
struct TransHistoryEntry;

inline constexpr uint16_t kernelServerPort = 11600;
inline constexpr uint16_t kernelPort = 500;
inline constexpr uint32_t kernelServerVersion = 0x10100;

class KernelInterfaceNc2 : public KernelInterface {
public:
    // Builds the server, the listener (added to the log) and the client.
    KernelInterfaceNc2(Controller* controller, const std::string& workingDirectory);
    // channelClear, the R-parameter variables, the listener (removed from
    // the log), the server, the client.
    ~KernelInterfaceNc2() override;
    KernelInterfaceNc2(const KernelInterfaceNc2&) = delete;
    KernelInterfaceNc2& operator=(const KernelInterfaceNc2&) = delete;

    void start() override;
    void stop() override;
    // Flushes every channel, then serves the queued events in arrival order.
    void execute() override;
    void wait() override;
    void wake() override;
    bool isReady() override;
    uint64_t sectionLimit() override;
    void stackmachineStateChanged(StackmachineEntry& entry) override;

    // Whether the router ended the server's or the client's port: the kernel
    // can no longer be reached, nor reach the interpreter. A router that only
    // reports itself stopped has not. Any thread.
    bool routerConnectionLost();

    // Something came from the kernel (a request, a frame, an answer to a
    // batch): a waiting machine's quiet time starts again. Controller thread.
    void kernelHeard();
    // While a channel's machine waits for the kernel and nothing has come
    // from it for a second, asks the kernel's port, at most once a second,
    // for its device information. A port that has lost its peer (the
    // router's "no such port", or no answer in time while the router runs)
    // ends every waiting machine with the error. Controller thread.
    void kernelPresenceCheck();

    // Takes ownership.
    void channelAdd(ChannelNc2* channel);
    void channelClear();
    void flushAll();

    // The channel of an id or of a machine's entry, or null.
    ChannelNc2* channelById(uint32_t id) const;
    ChannelNc2* channelByEntry(const StackmachineEntry* entry) const;

    // One queued request (controller thread); answers it exactly once.
    void executeEvent(RixServerBuffered::Event& event);
    void executeEventRead(RixServerBuffered::Read& event);
    void executeEventWrite(RixServerBuffered::Write& event);
    void executeEventReadwrite(RixServerBuffered::Readwrite& event);
    void executeEventCmd(RixServerBuffered::Cmd& event);
    // An NC command event frame (command 0x4016).
    void nccmdEvent(const RixServerBuffered::Cmd& event);
    // Discovery (raw frame 0x401E): channels and groups from the kernel's
    // tables, the R-parameter layout; answers the frame.
    void InitInterpreter(RixServerBuffered::Cmd& event);
    // Whether a requester or frame source is the kernel: this node, port 500.
    bool fromKernel(const LumAddr& source) const;
    // Whether a frame from elsewhere is a sync frame of ours come back
    // unchanged (with our own address as its source): the event shape
    // syncSend writes, a token its channel still awaits, and a machine that
    // waits for its sync. The token is then taken.
    bool syncReturned(const RixServerBuffered::Cmd& event);
    // The shared word of R-parameter key channel * 1000 + n, or null when
    // the layout has none.
    uint64_t* rParameterWord(uint32_t key) const;
    // The shared word of the kernel's section limit (an f64): word 0 of the
    // shared block, r0 of the first channel, which the kernel writes through
    // the I/O area; null while sections are off.
    uint64_t* sectionLimitWord() const;
    // The shared block anew: r0..r899 per channel and r900..r999 once for
    // all, by index and then by channel; attached and zeroed.
    void rParametersLayout();
    // The 80-byte interpolation-rules reply for the entry in force at serial.
    static void ipolRulesGet(uint32_t serial, const TransHistoryEntry& entry, uint8_t out[80]);

    Controller* controller;
    std::unique_ptr<RixServerBuffered> server;
    std::unique_ptr<LogListenerNc2> logListener;
    CRixSync client;
    LumAddr kernelAddr;
    uint8_t sectionsOn = 0;
    std::vector<std::unique_ptr<ChannelNc2>> channels;
    std::map<uint32_t, ChannelNc2*> channelsById;
    std::map<const StackmachineEntry*, ChannelNc2*> channelsByEntry;
    std::map<uint32_t, uint64_t> rParameters;
    std::string workingDirectory;
    std::vector<std::unique_ptr<Variable>> rVariables;
    // The last token given to a sync frame; each sync of the link gets a new one.
    uint64_t syncToken = 0;
    // Whether a machine waited for the kernel at the last presence check,
    // and when the kernel's port is asked next.
    bool presenceWatched = false;
    std::chrono::steady_clock::time_point presenceProbeAt{};

private:
    // The probe's result: 0 or the kernel's own answer, else the way's error.
    uint32_t presenceProbe();
    // Whether a probe's result says that the kernel's port has no peer.
    bool kernelGone(uint32_t result);
};

// Lines of a channel's program text around a text offset: linesBefore
// lines before the offset's line and linesAfter after it; empty without a
// program or for a negative offset.
std::string sourceLinesGet(const ChannelNc2* channel, int32_t offset, int32_t linesBefore, int32_t linesAfter);

// The nc2l run's link: always ready, no section limit, state reports ignored.
// A run that can never reach its kernel again ends: once the router
// connection is lost, execute asks the controller to quit.
class KernelInterfaceNc2Light final : public KernelInterfaceNc2 {
public:
    using KernelInterfaceNc2::KernelInterfaceNc2;
    bool isReady() override { return true; }
    uint64_t sectionLimit() override { return ~uint64_t(0); }
    void stackmachineStateChanged(StackmachineEntry&) override {}
    // As the base while the router connection holds; once it is lost, posts
    // the controller's quit and serves nothing more.
    void execute() override;
    // Whether execute found the router connection lost.
    bool routerLost() const { return routerLost_; }

private:
    bool routerLost_ = false;
};

} // namespace KwKesto
