// CRixSyncProgress: the synchronous client that, while it waits for a
// response, calls a progress callback once per interval; the callback can
// end the wait early.
#pragma once

#include "rix/RixSync.h"

#include <atomic>
#include <cstdint>

namespace KwKesto {

// Called with the context and the milliseconds waited so far; nonzero stops waiting.
using RixProgressCallback = uint32_t (*)(uint64_t context, uint32_t elapsedMs);

class CRixSyncProgress : public CRixSync {
public:
    using CRixSync::CRixSync;

    // Without a callback or with an interval below 1 ms, the plain wait. Else
    // rounds of one interval each, within the response time-out; a callback
    // that asks to stop ends the request with 1861 at once.
    uint32_t WaitResponse(uint32_t invokeId, OS_USER_EVENT_HANDLE event) override;

    virtual uint32_t GetProgressInterval();
    virtual void SetProgressInterval(uint32_t intervalMs);
    virtual void SetProgressCallback(RixProgressCallback callback, uint64_t context);

private:
    std::atomic<RixProgressCallback> callback_{nullptr};
    std::atomic<uint64_t> context_{0};
    std::atomic<int32_t> interval_{0};
};

} // namespace KwKesto
