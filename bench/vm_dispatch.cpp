// Instruction dispatch: a hand-built counting loop (load, add, store,
// compare, branch) run on the stack machine, directly and under the
// controller. Reports instructions (executed Cmds, labels not counted) per second.
#include <benchmark/benchmark.h>

#include "vm/Controller.h"
#include "vm/StackmachineInterpreter.h"
#include "vm/cmd/Arith.h"
#include "vm/cmd/Compare.h"
#include "vm/cmd/Const.h"
#include "vm/cmd/Control.h"
#include "vm/cmd/Memory.h"

using namespace KwKesto;

namespace {

constexpr int64_t counter = 1;
constexpr int perIteration = 9;

// i := 0; loop: i := i + 1; if i < n goto loop; halt.
CodeLinked countingLoop(int32_t n) {
    Code code;
    auto add = [&code](CodeItem* item) { code = joinCode(code, Code(item)); };
    Label* loop = new Label;
    add(new CmdConstDint(0));
    add(new CmdConstLint(counter));
    add(new CmdSt(1));
    add(loop);
    add(new CmdConstLint(counter));
    add(new CmdLd(1));
    add(new CmdConstDint(1));
    add(new CmdAddDint);
    add(new CmdDup(1));
    add(new CmdConstLint(counter));
    add(new CmdSt(1));
    add(new CmdConstDint(n));
    add(new CmdLtDint);
    add(new CmdBranchTrue(loop));
    add(new CmdHalt);
    return CodeLinked(code);
}

class IdleKernel : public KernelInterface {
public:
    void start() override { ready = true; }
    void stop() override { ready = false; }
    void execute() override {}
    void wait() override {}
    void wake() override {}
    bool isReady() override { return ready; }
    uint64_t sectionLimit() override { return ~uint64_t(0); }
    void stackmachineStateChanged(StackmachineEntry&) override {}
    bool ready = false;
};

// Runs the loop of n iterations once per benchmark iteration through runOnce.
template <class RunOnce>
void measure(benchmark::State& state, Stackmachine& m, RunOnce runOnce) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        runOnce();
        if (m.load<st::S32>(counter) != n)
            state.SkipWithError("wrong count");
    }
    state.SetItemsProcessed(state.iterations() * n * perIteration);
}

void machineRun(benchmark::State& state) {
    StackmachineInterpreter m(nullptr);
    m.load(countingLoop(static_cast<int32_t>(state.range(0))));
    measure(state, m, [&m] {
        m.restart();
        m.run();
    });
}
BENCHMARK(machineRun)->Arg(1000000)->Unit(benchmark::kMillisecond);

void controllerRun(benchmark::State& state) {
    StackmachineInterpreter m(nullptr);
    IdleKernel kernel;
    Controller controller;
    controller.kernel = &kernel;
    controller.stopWhenIdle = 1;
    StackmachineEntry* entry = controller.addMachine(&m, "bench");
    entry->load(countingLoop(static_cast<int32_t>(state.range(0))));
    measure(state, m, [&] {
        entry->start();
        controller.postStart();
        controller.run();
    });
}
BENCHMARK(controllerRun)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace
