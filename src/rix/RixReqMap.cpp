// Invoke ids of pending requests.
#include "rix/RixReqMap.h"

namespace KwKesto {

uint32_t CRixReqMap::Add(RixPendingRecord* record) {
    if (pending_.size() >= UINT32_MAX) // ids 1..0xFFFFFFFF all pending
        return 0;
    uint32_t id = next_;
    // Skips 0 and ids still pending; the unsigned step takes 0xFFFFFFFF to 0 and then to 1. The
    // size test above leaves a free id, so the loop ends.
    while (id == 0 || (!pending_.empty() && pending_.contains(id)))
        ++id;
    pending_.emplace(id, record);
    next_ = id + 1;
    return id;
}

void CRixReqMap::Remove(uint32_t invokeId) { pending_.erase(invokeId); }

RixPendingRecord* CRixReqMap::Find(uint32_t invokeId) const {
    const auto found = pending_.find(invokeId);
    return found == pending_.end() ? nullptr : found->second;
}

} // namespace KwKesto
