// Dynamic symbols and symbol names of the watch server. (First cut: none.)
#include "rix/watch/RixWatchServer.h"

namespace KwKesto {

uint32_t CRixWatchServerR3::GetMemberPath(const uint8_t*, uint32_t, uint32_t, char*, uint32_t) { return 0; }
uint32_t CRixWatchServerR3::GetSymbolNameAt(uint32_t, uint32_t, uint32_t, char*, uint32_t) { return 0; }
uint32_t CRixWatchServerR3::GetSymbolNameInEntry(const uint8_t*, uint32_t, uint32_t, char*, uint32_t) { return 0; }
uint32_t CRixWatchServerR3::GetDynSymbolName(const RixDynSymbol*, char*, uint32_t, const uint8_t* const*, uint32_t) {
    return 0;
}
RixDynSymbol* CRixWatchServerR3::RixGetDynSymbolArrayEntry(uint32_t) { return nullptr; }
uint32_t CRixWatchServerR3::GetHandleByName(const char*, uint32_t, uint32_t*) { return 0; }
RixDynSymbol* CRixWatchServerR3::RixParseSymbol(RixSymbolSlot*, const char*, const char*, const char*, uint32_t,
                                                uint32_t, uint32_t*) {
    return nullptr;
}
bool CRixWatchServerR3::ArrayIndexToOffset(uint32_t, uint32_t, const uint8_t*, const uint32_t*, uint32_t*) {
    return false;
}
bool CRixWatchServerR3::OffsetToArrayIndex(uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t*) { return false; }
uint32_t CRixWatchServerR3::ReleaseHandle(uint32_t handle) {
    return (handle & RIX_DYN_HANDLE_BIT) == 0 ? 0u : uint32_t(RIXERR_INVALIDOFFSET);
}
void CRixWatchServerR3::RixIncreaseDynSymPool() {}
void CRixWatchServerR3::OnDynSymPoolAnswer(uint32_t, uint32_t, const uint8_t*) { poolRequestPending_ = 0; }
uint32_t CRixWatchServerR3::BuildDynSymbolEntry(uint32_t, uint8_t** entry, uint32_t* length) {
    *entry = nullptr;
    *length = 0;
    return RIXERR_SYMBOLNOTFOUND;
}

} // namespace KwKesto
