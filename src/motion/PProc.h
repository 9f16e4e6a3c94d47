// A stage of the post-processing chain. Elements pass with ownership; a
// stage that keeps an element holds its stream position on the queue until
// it passes the element on or merges it away.
#pragma once

#include <memory>

#include "motion/Geo.h"
#include "nclink/NCmdQueue.h"

namespace KwKesto {

class PProc {
public:
    explicit PProc(NCmdQueue& queue) : queue(queue) {}
    virtual ~PProc() = default;
    PProc(const PProc&) = delete;
    PProc& operator=(const PProc&) = delete;

    virtual void process(std::unique_ptr<Geo> geo) = 0;
    // Passes on what the stage keeps, in order, and forgets the previous element.
    virtual void flush() = 0;
    // flush, then flushThrough of the successor: the rest of the chain empties.
    virtual void flushThrough() = 0;
    // Deletes what the stage keeps (no hold given back) and zeroes its parameters.
    virtual void reset() = 0;

protected:
    // Keeps an element: its position is held on the queue.
    void hold(const Geo& geo) { queue.holdAdd(geo.time); }
    // Hands a kept element to next, then gives its hold back.
    void passOn(PProc& next, std::unique_ptr<Geo> geo) {
        StreamPosition time = geo->time;
        next.process(std::move(geo));
        queue.holdRelease(time);
    }

    NCmdQueue& queue;
};

// A stage with one successor: flushThrough empties it, then the rest.
class PProcNext : public PProc {
public:
    PProcNext(NCmdQueue& queue, PProc& next) : PProc(queue), next(&next) {}
    void flushThrough() final {
        flush();
        next->flushThrough();
    }

    PProc* next;

protected:
    // geo as a T, or null when it is of another kind: then what the stage
    // keeps goes on first and geo right after it.
    template <class T>
    std::unique_ptr<T> ofKindOrPass(std::unique_ptr<Geo>& geo) {
        if (!dynamic_cast<T*>(geo.get())) {
            flush();
            next->process(std::move(geo));
            return nullptr;
        }
        return std::unique_ptr<T>(static_cast<T*>(geo.release()));
    }
};

// A stage that keeps at most one element of kind T.
template <class T>
class PProcPending : public PProcNext {
public:
    using PProcNext::PProcNext;
    void flush() override {
        if (pending)
            passOn(*next, std::move(pending));
    }

    std::unique_ptr<T> pending;

protected:
    // Keeps geo in place of the pending element, which goes on.
    void advance(std::unique_ptr<T> geo) {
        hold(*geo);
        if (pending)
            passOn(*next, std::move(pending));
        pending = std::move(geo);
    }
};

} // namespace KwKesto
