// The kernel interface of the stand-alone runs: no NC kernel at all. It
// makes one channel (machine, G-code processor, null NC interface) per
// input file, reports state changes to the log and stops the controller
// when a machine fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vm/KernelInterface.h"

namespace KwKesto {

class Controller;
class GProcessor;
class NInterfaceNull;

class KernelInterfaceNull final : public KernelInterface {
public:
    explicit KernelInterfaceNull(Controller* controller) : controller_(controller) {}
    // Removes every channel made here from the controller and deletes its
    // machine, processor and NC interface.
    ~KernelInterfaceNull() override;
    KernelInterfaceNull(const KernelInterfaceNull&) = delete;
    KernelInterfaceNull& operator=(const KernelInterfaceNull&) = delete;

    void start() override { started_ = 1; }
    void stop() override { started_ = 0; }
    void execute() override {}
    void wait() override {}
    void wake() override {}
    bool isReady() override { return started_ != 0; }
    uint64_t sectionLimit() override { return ~uint64_t(0); }
    // Logs the new state; an error also posts quit to the controller.
    void stackmachineStateChanged(StackmachineEntry& entry) override;

    // A new channel named name, registered with the controller; its
    // machine never waits on a signal.
    StackmachineEntry* channelAdd(const std::string& name);
    // The G-code processor and the NC interface of a channel made here.
    static GProcessor* processorOf(const StackmachineEntry& entry);
    static NInterfaceNull* nInterfaceOf(const StackmachineEntry& entry);

private:
    Controller* controller_;
    std::vector<StackmachineEntry*> entries_;
    uint8_t started_ = 0;
};

} // namespace KwKesto
