// A motion canvas set up as the G-code processor sets it up: a queue that
// delivers to a recording NC interface, the three transformation children,
// and a stream position that moves on by one block per move.
#pragma once

#include <memory>
#include <string>

#include "motion/Canvas6d.h"
#include "nclink/NCmdQueue.h"
#include "nclink/RecordingNInterface.h"

namespace KwKestoTest {

struct CanvasRig {
    CanvasRig() {
        queue.nInterfaceSet(&recorder);
        auto zero = std::make_unique<TransMatrix>();
        auto list = std::make_unique<TransList>();
        auto tool = std::make_unique<TransMatrix>();
        zeroOffset = zero.get();
        programmed = list.get();
        toolOffset = tool.get();
        canvas.transList.push(std::move(zero));
        canvas.transList.push(std::move(list));
        canvas.transList.push(std::move(tool));
        canvas.motionAttributes.feed = 10;
    }

    // The end of a block: the serial moves on and the queue may deliver.
    void blockEnd() {
        time = {time.major + 1, 0.0};
        queue.deliverUpTo({time.major, blockBoundary});
    }
    void g0(const Point6& p) {
        canvas.moveLine(p, MotionAttributes::rapid(), context, time);
        blockEnd();
    }
    void g1(const Point6& p) {
        canvas.moveLine(p, canvas.motionAttributes, context, time);
        blockEnd();
    }
    void feed(double f) { canvas.motionAttributes.feed = f; }
    // Lines through the given points, one block each.
    void polyline(std::initializer_list<Point6> points) {
        for (const Point6& p : points)
            g1(p);
    }
    // Pushes a programmed transformation.
    TransMatrix& transPush() {
        auto m = std::make_unique<TransMatrix>();
        TransMatrix& result = *m;
        programmed->push(std::move(m));
        return result;
    }
    std::string trace() { return recorder.take(); }

    RecordingNInterface recorder;
    NCmdQueue queue;
    StreamPosition time{1, 0.0};
    BlockContext context;
    Canvas6d canvas{queue, time};
    TransMatrix* zeroOffset;
    TransList* programmed;
    TransMatrix* toolOffset;
};

} // namespace KwKestoTest
