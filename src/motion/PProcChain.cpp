// Building and resetting the post-processing chain.
#include "motion/PProcChain.h"

namespace KwKesto {

// Wires the stages from the sink back to the head, since each takes its successor by reference,
// and resets them in the same order.
PProcChain::PProcChain(NCmdQueue& queue)
    : sink(queue), accurateStopAuto(queue, sink), accurateStopSkip(queue, accurateStopAuto, sink),
      beziermerge(queue, accurateStopSkip), bezierifier(queue, beziermerge), linemerge(queue, bezierifier),
      breakdetect(queue, linemerge), bezierSkip(queue, breakdetect, accurateStopSkip) {}

void PProcChain::reset() {
    // A stage is reset only after the stages it feeds.
    PProc* tailToHead[] = {&sink,       &accurateStopAuto, &accurateStopSkip, &beziermerge,
                           &bezierifier, &linemerge,        &breakdetect,      &bezierSkip};
    for (PProc* stage : tailToHead)
        stage->reset();
}

} // namespace KwKesto
