// Device notifications of the watch server. (First cut: no client lists.)
#include "rix/watch/RixWatchServer.h"

namespace KwKesto {

void CRixWatchServerR3::RixDeviceNotificationConfirmation(const LumAddr* source, uint32_t invokeId,
                                                          uint32_t result) {
    CRix::RixDeviceNotificationConfirmation(source, invokeId, result);
}
uint32_t CRixWatchServerR3::RixAddNotification(const LumAddr*, uint32_t, uint32_t, uint32_t, uint32_t* handle,
                                               RixNotificationAttrib, uint32_t, uint32_t) {
    *handle = 0;
    return RIXERR_NOTIFYHNDINVALID;
}
uint32_t CRixWatchServerR3::RixDelNotification(const LumAddr*, uint32_t) { return RIXERR_NOTIFYHNDINVALID; }
uint32_t CRixWatchServerR3::InitClientLists(uint32_t cycle, uint32_t) {
    serverCycle_ = cycle;
    return 0;
}
uint32_t CRixWatchServerR3::GrowClientLists(uint32_t) { return 0; }
uint32_t CRixWatchServerR3::FreeClientLists() {
    nextNotificationHandle_ = 1;
    FreeSymbolData(&table_);
    return 0;
}
uint32_t CRixWatchServerR3::CheckNotificationList(uint64_t, uint32_t) { return 0; }
bool CRixWatchServerR3::HasNotificationClient(const LumAddr&) const { return false; }
void CRixWatchServerR3::CheckVersionClients(uint64_t) {}

} // namespace KwKesto
