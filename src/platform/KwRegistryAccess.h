// The registry's key and value functions: each obtains the process-wide
// instance (5 when there is none) and answers a result code of KwRegistry.h.
#pragma once

#include "platform/KwRegistry.h"

#include <cstdint>

namespace KwKesto {

uint32_t KwRegOpenKey(KwRegHandle key, const char* path, uint32_t options, uint32_t access, KwRegHandle* result);
// Creates every missing component; disposition 1 created, 2 existed.
uint32_t KwRegCreateKey(KwRegHandle key, const char* path, uint32_t reserved, char* className, uint32_t options,
                        uint32_t access, void* securityAttributes, KwRegHandle* result, uint32_t* disposition);
uint32_t KwRegCloseKey(KwRegHandle key);
uint32_t KwRegQueryValue(KwRegHandle key, const char* name, uint32_t* reserved, uint32_t* type, uint8_t* data,
                         uint32_t* size);
uint32_t KwRegSetValue(KwRegHandle key, const char* name, uint32_t reserved, uint32_t type, const uint8_t* data,
                       uint32_t size);
uint32_t KwRegDeleteValue(KwRegHandle key, const char* name);
uint32_t KwRegEnumKey(KwRegHandle key, uint32_t index, char* name, uint32_t* nameSize, uint32_t* reserved,
                      char* className, uint32_t* classSize, uint64_t* lastWrite);
uint32_t KwRegEnumValue(KwRegHandle key, uint32_t index, char* name, uint32_t* nameSize, uint32_t* reserved,
                        uint32_t* type, uint8_t* data, uint32_t* dataSize);
uint32_t KwRegQueryInfoKey(KwRegHandle key, char* className, uint32_t* classSize, uint32_t* reserved,
                           uint32_t* subKeys, uint32_t* maxSubKeyLen, uint32_t* maxClassLen, uint32_t* values,
                           uint32_t* maxValueNameLen, uint32_t* maxValueLen, uint32_t* securityDescriptor,
                           uint64_t* lastWrite);
uint32_t KwRegDeleteKey(KwRegHandle key, const char* path);
uint32_t KwRegDeleteTree(KwRegHandle key, const char* path);
// Wide name and data; SZ values come back as wide characters.
uint32_t KwRegQueryValueW(KwRegHandle key, const wchar_t* name, uint32_t* reserved, uint32_t* type, wchar_t* data,
                          uint32_t* size);

// Operations the registry does not support: 50 (the last four 5 without an instance).
uint32_t KwRegConnectRegistry(const char* machine, KwRegHandle key, KwRegHandle* result);
uint32_t KwRegNotifyChangeKeyValue(KwRegHandle key, int32_t watchSubtree, uint32_t filter, void* event,
                                   int32_t asynchronous);
uint32_t KwRegLoadKey(KwRegHandle key, const char* subKey, const char* file);
uint32_t KwRegSaveKey(KwRegHandle key, const char* file, void* securityAttributes);
uint32_t KwRegRestoreKey(KwRegHandle key, const char* file, uint32_t flags);
uint32_t KwRegUnLoadKey(KwRegHandle key, const char* subKey);

} // namespace KwKesto
