// Symbol table of the watch server. (First cut: no table can be installed.)
#include "rix/watch/RixWatchServer.h"

namespace KwKesto {

RixSymbolTable* CRixWatchServerR3::AllocSymbolData(const RixDownloadHeader&, const uint8_t*, const uint8_t*) {
    return nullptr;
}
void CRixWatchServerR3::FreeSymbolData(RixSymbolTable** table) { *table = nullptr; }
uint32_t CRixWatchServerR3::RixSymbolDownload2(RixSymbolTable** table) {
    FreeSymbolData(table);
    return RIXERR_NOMEMORY;
}
uint32_t CRixWatchServerR3::GetSymbolUpload(uint32_t, const uint8_t** data, uint32_t* length) {
    *data = nullptr;
    *length = 0;
    return RIXERR_INVALIDOFFSET;
}
void CRixWatchServerR3::ResetSymbolTable() {}
uint32_t CRixWatchServerR3::GetDataTypeUpload(uint32_t offset, const uint8_t** data, uint32_t* length) {
    return GetSymbolUpload(offset, data, length);
}
const uint8_t* CRixWatchServerR3::FindDataType(const char*, const uint8_t* const*, uint32_t) { return nullptr; }
RixSymbolSlot* CRixWatchServerR3::FindSymbol(const char*) { return nullptr; }
uint32_t CRixWatchServerR3::GetLayoutSize(const uint8_t*, uint32_t) { return 0; }
uint32_t CRixWatchServerR3::GetTypeAlignment(const uint8_t*, uint32_t) { return 1; }
void CRixWatchServerR3::AlignMemberOffsets(const uint8_t*, uint8_t*, const uint8_t*, uint32_t, uint32_t) {}
void CRixWatchServerR3::AlignMemberOffset(const uint8_t*, uint8_t*, const uint8_t*, uint32_t, uint32_t, uint32_t*,
                                          uint32_t*, uint32_t*) {}
const uint8_t* CRixWatchServerR3::FindDataTypeAt(uint32_t, uint32_t, uint32_t, uint32_t) { return nullptr; }
const uint8_t* CRixWatchServerR3::FindMemberTypeAt(const uint8_t*, uint32_t, uint32_t, uint32_t) { return nullptr; }
uint32_t CRixWatchServerR3::GetElementarySize(const char*) { return 4; }
uint32_t CRixWatchServerR3::GetElementaryTypeId(const char*) { return 65; }
uint32_t CRixWatchServerR3::GetTypeSizeByName(const char* name) { return GetElementarySize(name); }

} // namespace KwKesto
