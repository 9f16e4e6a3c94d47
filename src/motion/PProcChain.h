// The post-processing chain of one canvas, head to sink:
//   bezierSkip -> breakdetect -> linemerge -> bezierifier -> beziermerge
//     -> accurateStopSkip -> accurateStopAuto -> sink
// bezierSkip on bypass jumps to accurateStopSkip, accurateStopSkip on bypass
// to the sink; both start on bypass, so a fresh chain passes every element
// unchanged to the sink.
#pragma once

#include "motion/PProcAccurateStopAuto.h"
#include "motion/PProcBezierifier.h"
#include "motion/PProcBeziermerge.h"
#include "motion/PProcBreakdetect.h"
#include "motion/PProcLinemerge.h"
#include "motion/PProcSink.h"
#include "motion/PProcSkip.h"

namespace KwKesto {

class PProcChain {
public:
    explicit PProcChain(NCmdQueue& queue);

    PProc& head() { return bezierSkip; }
    // Resets every stage from the tail to the head.
    void reset();

    // Declared from the tail to the head: each stage is built with its successor.
    PProcSink sink;
    PProcAccurateStopAuto accurateStopAuto;
    PProcSkip accurateStopSkip;
    PProcBeziermerge beziermerge;
    PProcBezierifier bezierifier;
    PProcLinemerge linemerge;
    PProcBreakdetect breakdetect;
    PProcSkip bezierSkip;
};

} // namespace KwKesto
