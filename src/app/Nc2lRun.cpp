// The nc2l run: one kernel channel per file, each with one group, compiled
// at start-up and run on the main thread.
#include "app/Nc2lRun.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>

#include "app/Parameters.h"
#include "app/Startup.h"
#include "base/ExceptionKesto.h"
#include "base/Log.h"
#include "nclink/ChannelNc2.h"
#include "nclink/KernelInterfaceNc2.h"
#include "vm/Controller.h"
#include "vm/StackmachineEntry.h"

namespace KwKesto {

namespace {

constexpr uint32_t channelBufferSize = 65536;

// Each segment's leading decimal number (0 without one), as 32 bits.
std::vector<uint32_t> groupIds(const std::string& text) {
    std::vector<uint32_t> ids;
    for (const std::string& segment : listSplit(text, ','))
        ids.push_back(static_cast<uint32_t>(std::strtoull(segment.c_str(), nullptr, 10)));
    return ids;
}

bool recordsPending(const KernelInterfaceNc2& kernel) {
    for (const auto& channel : kernel.channels)
        if (!channel->pending.empty())
            return true;
    return false;
}

} // namespace

int runNc2l(const std::vector<std::string>& files, const std::string& groups, const std::string& language) {
    Log::logStderrSet(true);
    const std::vector<uint32_t> ids = groupIds(groups);
    if (ids.size() != files.size()) {
        writeStderr("Number of group IDs must match the number of supplied input files\n");
        return 1;
    }

    // The kernel interface goes first, then the controller.
    Controller controller;
    std::unique_ptr<KernelInterfaceNc2Light> kernel;
    std::vector<StackmachineEntry*> entries;
    try {
        kernel = std::make_unique<KernelInterfaceNc2Light>(&controller, workingDirectory);
        controller.kernel = kernel.get();
        for (size_t i = 0; i < files.size(); ++i) {
            auto channel = std::make_unique<ChannelNc2>(kernel.get(), static_cast<uint32_t>(i),
                                                        "Channel " + std::to_string(i), channelBufferSize, 0);
            ChannelNc2* added = channel.get();
            kernel->channelAdd(channel.release());
            added->groupAdd(new GroupNc2(ids[i], 0, "Group " + std::to_string(ids[i]), 0));
            entries.push_back(added->entry);
        }
    } catch (const std::exception& error) {
        writeStderr(std::string("Can not set up the kernel channels: ") + error.what() + "\n");
        return 1;
    }
    controller.attachMemory();

    for (size_t i = 0; i < files.size(); ++i) {
        entries[i]->languageSet(language);
        try {
            entries[i]->compileFile(files[i]);
        } catch (const ExceptionKesto& error) {
            writeStderr(std::string(error.what()) + "\n");
            return 1;
        }
        entries[i]->start();
    }

    // The start event opens the kernel link's ports.
    controller.postStart();
    controller.stopWhenDone = 1;
    const bool ended = controller.run();
    try {
        // Records that a full kernel left pending go out before the end.
        while (ended && !kernel->routerLost() && recordsPending(*kernel)) {
            kernel->wait();
            kernel->execute();
        }
    } catch (const std::exception& error) {
        Log::print(logError, "Terminate due to critical failure '%s'", error.what());
        return 1;
    }
    bool failed = !ended;
    for (const StackmachineEntry* entry : entries)
        failed = failed || entry->state() == StackmachineEntry::stateError;
    // Nothing reaches the kernel any more: the programs can not go on. A
    // record that was on its way as the router went failed its machine
    // first (its request waited for an answer that never came).
    if (kernel->routerLost() || (failed && kernel->routerConnectionLost())) {
        writeStderr("Connection to the router lost\n");
        return 1;
    }
    return failed ? 1 : 0;
}

} // namespace KwKesto
