// The history and block-search natives on the channel's command queue.
#include "ncfunctions/HistoryNatives.h"

#include "motion/GProcessorNc2.h"
#include "nclink/NCmdQueue.h"

namespace KwKesto {

// The offset that parameter() returns is kept in a member, and execute reads the argument back at
// that offset through a NativeFrame. The read must match the declared type: lintType goes with
// st::S64, boolType with st::U1.
FunctionNativeHistoryLimitSet::FunctionNativeHistoryLimitSet(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("historylimitset", voidType, processor), limit_(parameter("limit", lintType)) {}

void FunctionNativeHistoryLimitSet::execute(Stackmachine& machine, const SourceRange&) {
    processor->queue().historyLimitSet(NativeFrame(machine, *this).get<st::S64>(limit_));
}

FunctionNativeHistoryReplay::FunctionNativeHistoryReplay(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("historyreplay", voidType, processor) {
    // Per mark: its sequence number, x, y, z, then q1 .. q5 (q<axis><mark>).
    for (Mark* mark : {&first_, &last_}) {
        // The address tells the two marks apart, so one loop body declares both: the first mark
        // gets x1, y1, z1 and q11 to q51, the last gets x2, y2, z2 and q12 to q52.
        const std::string digit = mark == &first_ ? "1" : "2";
        mark->snr = parameter(mark == &first_ ? "first" : "last", lintType);
        for (const char* axis : {"x", "y", "z"})
            mark->xyz.push_back(parameter(axis + digit, lrealType));
        for (const char* q : {"q1", "q2", "q3", "q4", "q5"})
            mark->q.push_back(parameter(q + digit, lrealType));
    }
    forward_ = parameter("forward", boolType);
}

void FunctionNativeHistoryReplay::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    // A mark has no parameters for the last three components of a Point6, so they are filled with
    // zero; q1 to q5 travel separately in the vector built by values.
    auto point = [&](const Mark& mark) {
        const Vec3 xyz = frame.finiteVec3(mark.xyz);
        return Point6{xyz.x, xyz.y, xyz.z, 0.0, 0.0, 0.0};
    };
    auto values = [&](const Mark& mark) {
        std::vector<double> q;
        for (int64_t offset : mark.q)
            q.push_back(frame.finite(offset));
        return q;
    };
    // All sixteen reals are read through the finite reads before replay is called. Replay receives
    // pointers to these locals, which end with this call.
    const Point6 firstPoint = point(first_), lastPoint = point(last_);
    const std::vector<double> firstValues = values(first_), lastValues = values(last_);
    processor->queue().replay(frame.get<st::S64>(first_.snr), &firstPoint, &firstValues,
                              frame.get<st::S64>(last_.snr), &lastPoint, &lastValues,
                              frame.get<st::U1>(forward_));
}

FunctionNativeSuppressUntil::FunctionNativeSuppressUntil(GProcessorNc2& processor, const NcTypes&)
    : FunctionNativeBound("suppressuntil", voidType, processor), n_(parameter("n", lintType)),
      serial_(parameter("serial", lintType)), fraction_(parameter("fraction", lrealType)),
      wait_(parameter("wait", boolType)), all_(parameter("all", boolType)) {}

void FunctionNativeSuppressUntil::execute(Stackmachine& machine, const SourceRange&) {
    const NativeFrame frame(machine, *this);
    NCmdQueue& queue = processor->queue();
    const int64_t n = frame.get<st::S64>(n_);
    const int64_t serial = frame.get<st::S64>(serial_);
    const double fraction = frame.real(fraction_);
    // The flags are stored in every case, also when the search is switched off.
    queue.suppressAll = frame.get<st::U1>(all_);
    queue.suppressWait = frame.get<st::U1>(wait_);
    // A positive n wins over serial: n = 120 with serial = 7 searches for 120 and ignores 7, while
    // n = 0 with serial = 7 searches by serial. When neither is positive, the search mode is set
    // to 0.
    if (n > 0)
        queue.suppressUntilN(n, fraction);
    else if (serial > 0)
        queue.suppressUntilSnr(serial, fraction);
    else
        queue.suppressMode = 0;
}

} // namespace KwKesto
