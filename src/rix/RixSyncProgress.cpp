// The progress client's wait in rounds of one interval.
#include "rix/RixSyncProgress.h"

namespace KwKesto {

// Splits the response wait into rounds of one interval and calls the callback after each round
// that times out. Every path ends in the base class, which unregisters the request.
uint32_t CRixSyncProgress::WaitResponse(uint32_t invokeId, OS_USER_EVENT_HANDLE event) {
    const RixProgressCallback callback = callback_;
    const int32_t interval = interval_;
    if (callback == nullptr || interval < 1)
        return CRixSync::WaitResponse(invokeId, event);
    const uint64_t context = context_;
    const uint64_t step = uint64_t(interval);
    // Rounded up: 5000 ms at an interval of 300 ms gives 17 rounds, so up to 5100 ms.
    const uint64_t rounds = (uint64_t(GetResponseTimeout()) + step - 1) / step;
    uint32_t waited = OS_WAIT_TIMEOUT;
    for (uint64_t i = 0; i < rounds; ++i) {
        waited = OsUserWaitForEventEx(event, uint32_t(step), 0);
        if (waited != OS_WAIT_TIMEOUT)
            break;
        if (callback(context, uint32_t(step * i)) != 0)
            break;
    }
    return FinishWait(invokeId, waited);
}

uint32_t CRixSyncProgress::GetProgressInterval() { return uint32_t(interval_.load()); }

void CRixSyncProgress::SetProgressInterval(uint32_t intervalMs) { interval_ = int32_t(intervalMs); }

// The context is stored first because the wait loads the callback first: a new callback is then
// not paired with the previous context.
void CRixSyncProgress::SetProgressCallback(RixProgressCallback callback, uint64_t context) {
    context_ = context;
    callback_ = callback;
}

} // namespace KwKesto
