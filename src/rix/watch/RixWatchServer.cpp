// Requests of the watch server by index group. (First cut: the CRix defaults.)
#include "rix/watch/RixWatchServer.h"

namespace KwKesto {

CRixWatchServerR3::CRixWatchServerR3() { OsUserInitializeCriticalSection(&dataLock_); }

CRixWatchServerR3::~CRixWatchServerR3() { OsUserDeleteCriticalSection(&dataLock_); }

void CRixWatchServerR3::RixWriteIndication(const LumAddr* source, uint32_t invokeId, uint32_t indexGroup,
                                           uint32_t indexOffset, uint32_t length, const uint8_t* data) {
    CRix::RixWriteIndication(source, invokeId, indexGroup, indexOffset, length, data);
}

void CRixWatchServerR3::RixReadIndication(const LumAddr* source, uint32_t invokeId, uint32_t indexGroup,
                                          uint32_t indexOffset, uint32_t length) {
    CRix::RixReadIndication(source, invokeId, indexGroup, indexOffset, length);
}

void CRixWatchServerR3::RixReadWriteIndication(const LumAddr* source, uint32_t invokeId, uint32_t indexGroup,
                                               uint32_t indexOffset, uint32_t readLength, uint32_t writeLength,
                                               const uint8_t* data) {
    CRix::RixReadWriteIndication(source, invokeId, indexGroup, indexOffset, readLength, writeLength, data);
}

void CRixWatchServerR3::RixAddDeviceNotificationIndication(const LumAddr* source, uint32_t invokeId,
                                                           uint32_t indexGroup, uint32_t indexOffset,
                                                           RixNotificationAttrib attrib) {
    CRix::RixAddDeviceNotificationIndication(source, invokeId, indexGroup, indexOffset, attrib);
}

void CRixWatchServerR3::RixDelDeviceNotificationIndication(const LumAddr* source, uint32_t invokeId,
                                                           uint32_t handle) {
    CRix::RixDelDeviceNotificationIndication(source, invokeId, handle);
}

uint32_t CRixWatchServerR3::RixWriteResponse(const LumAddr* target, uint32_t invokeId, uint32_t result) {
    return CRix::RixWriteResponse(target, invokeId, result);
}

uint32_t CRixWatchServerR3::RixReadResponse(const LumAddr* target, uint32_t invokeId, uint32_t result,
                                            uint32_t length, const void* data) {
    return CRix::RixReadResponse(target, invokeId, result, length, data);
}

uint32_t CRixWatchServerR3::RixReadWriteResponse(const LumAddr* target, uint32_t invokeId, uint32_t result,
                                                 uint32_t length, const void* data) {
    return CRix::RixReadWriteResponse(target, invokeId, result, length, data);
}

void CRixWatchServerR3::RixWriteConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result) {
    CRix::RixWriteConfirmation(source, invokeId, result);
}

void CRixWatchServerR3::RixReadConfirmation(const LumAddr* source, uint32_t invokeId, uint32_t result,
                                            uint32_t length, const uint8_t* data) {
    CRix::RixReadConfirmation(source, invokeId, result, length, data);
}

uint32_t CRixWatchServerR3::ReadForWatch(uint32_t, uint32_t, uint32_t*, void*) { return RIXERR_INVALIDGRP; }
uint32_t CRixWatchServerR3::WriteForWatch(uint32_t, uint32_t, uint32_t, const void*) { return RIXERR_INVALIDGRP; }
uint32_t CRixWatchServerR3::RixReservedOperation1() { return RIXERR_SRVNOTSUPP; }
uint32_t CRixWatchServerR3::RixReservedOperation2() { return RIXERR_SRVNOTSUPP; }
uint32_t CRixWatchServerR3::GetServerCycle() { return serverCycle_; }
void CRixWatchServerR3::SetServerCycle(uint32_t cycle) { serverCycle_ = cycle; }
uint32_t CRixWatchServerR3::GetSubCycleBase() { return 0; }
uint32_t CRixWatchServerR3::RixInternalResponse(uint32_t, uint32_t, uint32_t, const void*) {
    return RIXERR_SRVNOTSUPP;
}
void* CRixWatchServerR3::GetDataAddress(uint32_t, uint32_t, uint32_t*) { return nullptr; }
CRixLog* CRixWatchServerR3::GetLogger() { return nullptr; }
void CRixWatchServerR3::OnSymbolVersionChanged() {}
bool CRixWatchServerR3::HasSymbolTable() { return table_ != nullptr; }
void CRixWatchServerR3::LockData() {}
void CRixWatchServerR3::UnlockData() {}
uint8_t* CRixWatchServerR3::AllocSymbolMemory(uint64_t bytes) {
    return bytes > UINT32_MAX ? nullptr : RixAllocBuffer(uint32_t(bytes));
}
void CRixWatchServerR3::FreeSymbolMemory(uint8_t* memory) { RixFreeBuffer(memory); }

} // namespace KwKesto
