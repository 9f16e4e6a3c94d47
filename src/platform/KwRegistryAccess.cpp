// The registry's key and value functions over the process-wide instance.
#include "platform/KwRegistryAccess.h"

#include "platform/OsString.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

namespace KwKesto {

// The hold stays alive until the forwarded call has returned, so the instance cannot be destroyed
// halfway through it; the wrappers below rely on the same scope. The two unnamed parameters,
// options and access, are ignored: an open handle carries no access rights of its own. A missing
// key is answered with kwRegNotFound, since create is passed as false.
uint32_t KwRegOpenKey(KwRegHandle key, const char* path, uint32_t, uint32_t, KwRegHandle* result) {
    KwRegistryHold r;
    return r ? r->OpenKey(key, path, result, false, nullptr) : kwRegAccessDenied;
}

uint32_t KwRegCreateKey(KwRegHandle key, const char* path, uint32_t, char*, uint32_t, uint32_t, void*,
                        KwRegHandle* result, uint32_t* disposition) {
    KwRegistryHold r;
    return r ? r->OpenKey(key, path, result, true, disposition) : kwRegAccessDenied;
}

uint32_t KwRegCloseKey(KwRegHandle key) {
    KwRegistryHold r;
    return r ? r->CloseKey(key) : kwRegAccessDenied;
}

uint32_t KwRegQueryValue(KwRegHandle key, const char* name, uint32_t*, uint32_t* type, uint8_t* data,
                         uint32_t* size) {
    KwRegistryHold r;
    return r ? r->QueryValue(key, name, type, data, size) : kwRegAccessDenied;
}

// Nothing here checks writable(): the value changes in the document in memory even on a read-only
// instance, and only saving depends on that flag.
uint32_t KwRegSetValue(KwRegHandle key, const char* name, uint32_t, uint32_t type, const uint8_t* data,
                       uint32_t size) {
    KwRegistryHold r;
    return r ? r->SetValue(key, name, type, data, size) : kwRegAccessDenied;
}

uint32_t KwRegDeleteValue(KwRegHandle key, const char* name) {
    KwRegistryHold r;
    return r ? r->DeleteValue(key, name) : kwRegAccessDenied;
}

uint32_t KwRegEnumKey(KwRegHandle key, uint32_t index, char* name, uint32_t* nameSize, uint32_t*, char* className,
                      uint32_t* classSize, uint64_t* lastWrite) {
    KwRegistryHold r;
    return r ? r->EnumKey(key, index, name, nameSize, className, classSize, lastWrite) : kwRegAccessDenied;
}

uint32_t KwRegEnumValue(KwRegHandle key, uint32_t index, char* name, uint32_t* nameSize, uint32_t*,
                        uint32_t* type, uint8_t* data, uint32_t* dataSize) {
    KwRegistryHold r;
    return r ? r->EnumValue(key, index, name, nameSize, type, data, dataSize) : kwRegAccessDenied;
}

uint32_t KwRegQueryInfoKey(KwRegHandle key, char* className, uint32_t* classSize, uint32_t*, uint32_t* subKeys,
                           uint32_t* maxSubKeyLen, uint32_t* maxClassLen, uint32_t* values,
                           uint32_t* maxValueNameLen, uint32_t* maxValueLen, uint32_t* securityDescriptor,
                           uint64_t* lastWrite) {
    KwRegistryHold r;
    return r ? r->QueryInfoKey(key, className, classSize, subKeys, maxSubKeyLen, maxClassLen, values,
                               maxValueNameLen, maxValueLen, securityDescriptor, lastWrite)
             : kwRegAccessDenied;
}

uint32_t KwRegDeleteKey(KwRegHandle key, const char* path) {
    KwRegistryHold r;
    return r ? r->DeleteKey(key, path) : kwRegAccessDenied;
}

uint32_t KwRegDeleteTree(KwRegHandle key, const char* path) {
    KwRegistryHold r;
    return r ? r->DeleteTree(key, path) : kwRegAccessDenied;
}

// Reads through the narrow function and converts afterwards. The name is narrowed first, and size
// counts bytes, not wide characters.
uint32_t KwRegQueryValueW(KwRegHandle key, const wchar_t* name, uint32_t* reserved, uint32_t* type, wchar_t* data,
                          uint32_t* size) {
    if (!name)
        return kwRegInvalidParameter;
    const COsString narrowName(name);
    // A size of zero is accepted only as a query for the needed size; together with a buffer it is
    // refused.
    if (size && *size == 0) {
        if (data)
            return kwRegInvalidParameter;
        return KwRegQueryValue(key, narrowName, reserved, type, nullptr, size);
    }
    // With either size or data missing nothing can be copied, so only the type and, if size is
    // given, the byte count are fetched.
    if (!size || !data)
        return KwRegQueryValue(key, narrowName, reserved, type, nullptr, size);
    // The value is read into a buffer of the same byte capacity, because its text has to be
    // widened before it reaches the caller. Clearing data first means a failed read leaves zeros
    // there, not old content.
    std::vector<uint8_t> temp(*size, 0);
    memset(data, 0, *size);
    uint32_t t = 0;
    const uint32_t rc = KwRegQueryValue(key, narrowName, reserved, &t, temp.data(), size);
    // Set before the result is checked, so a failed lookup reports type 0, while a value that is
    // merely too long still reports its real type.
    if (type)
        *type = t;
    if (rc != kwRegOk)
        return rc;
    // The limit is the caller's capacity in wide characters: 16 bytes with a 4-byte wchar_t allow
    // at most 4. mbstowcs converts by the current C locale.
    if (t == 1) {
        mbstowcs(data, reinterpret_cast<const char*>(temp.data()), temp.size() / sizeof(wchar_t));
    } else if (t != 2 && (t < 6 || t > 10)) {
        memcpy(data, temp.data(), temp.size());
    }
    return rc;
}

uint32_t KwRegConnectRegistry(const char*, KwRegHandle, KwRegHandle*) {
    return kwRegNotSupported;
}

uint32_t KwRegNotifyChangeKeyValue(KwRegHandle, int32_t, uint32_t, void*, int32_t) {
    return kwRegNotSupported;
}

// The temporary hold only tests whether an instance can be had, creating one if there is none, and
// is released at the end of the expression.
uint32_t KwRegLoadKey(KwRegHandle, const char*, const char*) {
    return KwRegistryHold() ? kwRegNotSupported : kwRegAccessDenied;
}

uint32_t KwRegSaveKey(KwRegHandle, const char*, void*) {
    return KwRegistryHold() ? kwRegNotSupported : kwRegAccessDenied;
}

uint32_t KwRegRestoreKey(KwRegHandle, const char*, uint32_t) {
    return KwRegistryHold() ? kwRegNotSupported : kwRegAccessDenied;
}

uint32_t KwRegUnLoadKey(KwRegHandle, const char*) {
    return KwRegistryHold() ? kwRegNotSupported : kwRegAccessDenied;
}

} // namespace KwKesto
