// CRixReqMap: the pending requests of a client by invoke id. Invoke id 0 is
// never handed out: it marks a request sent without waiting, and Add answers
// it when no id is free. The owner serialises access (its port lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace KwKesto {

struct RixPendingRecord; // the waiting request, defined by the client

class CRixReqMap {
public:
    explicit CRixReqMap(uint32_t nextInvokeId = 1) : next_(nextInvokeId) {}
    virtual ~CRixReqMap() = default;

    // Registers record under the first id from the next one on that is not
    // pending, wrapping past 0xFFFFFFFF to 1; answers the id, or 0 when every
    // id is pending.
    uint32_t Add(RixPendingRecord* record);
    void Remove(uint32_t invokeId);
    // The pending record, or null.
    RixPendingRecord* Find(uint32_t invokeId) const;
    size_t Count() const { return pending_.size(); }

private:
    uint32_t next_;
    std::unordered_map<uint32_t, RixPendingRecord*> pending_;
};

} // namespace KwKesto
