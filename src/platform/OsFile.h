// Files and directories in the handle style: files and devices opened as
// kind-1 handles with an advisory lock for the sharing mode, reading,
// writing, device control, positioning, information, pattern search and
// path operations. Every path is normalised first (backslashes to slashes,
// runs of slashes collapsed). Failures leave the reason in errno.
#pragma once

#include "platform/OsHandle.h"
#include "platform/OsString.h"

#include <sys/stat.h>

#include <cstdint>

namespace KwKesto {

// Access, creation disposition and attribute values.
inline constexpr uint32_t OS_GENERIC_READ = 0x80000000;
inline constexpr uint32_t OS_GENERIC_WRITE = 0x40000000;
inline constexpr uint32_t OS_FILE_SHARE_READ = 1;
enum : int32_t {
    OS_CREATE_NEW = 1,
    OS_CREATE_ALWAYS = 2,
    OS_OPEN_EXISTING = 3,
    OS_OPEN_ALWAYS = 4,
    OS_TRUNCATE_EXISTING = 5,
};
inline constexpr uint32_t OS_FILE_ATTRIBUTE_DIRECTORY = 16;
inline constexpr uint32_t OS_FILE_ATTRIBUTE_NORMAL = 128;
inline constexpr uint32_t OS_INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
inline constexpr uint32_t OS_MOVEFILE_REPLACE_EXISTING = 1;
// Device request that carries OsDeviceControl.
inline constexpr unsigned long OS_DEVICE_CONTROL_REQUEST = 0xC0205401;

class _OsUserFileHandle : public _OsUserHandle {
public:
    explicit _OsUserFileHandle(int fd) : _OsUserHandle(osKindFile), fd(fd) {}
    int32_t Close() override;

    int32_t fd;
    uint8_t reserved = 0;
};

using OS_USER_FILE_HANDLE = _OsUserFileHandle*;
// The failure result of the opening and search functions.
inline OS_USER_FILE_HANDLE const OS_INVALID_FILE_HANDLE = reinterpret_cast<OS_USER_FILE_HANDLE>(~uintptr_t(0));

struct OsFileTime {
    uint32_t low;
    uint32_t high;
};

struct OsFileInformation {
    uint32_t attributes;
    OsFileTime creationTime;
    OsFileTime lastAccessTime;
    OsFileTime lastWriteTime;
    uint32_t volumeSerial;
    uint32_t sizeHigh;
    uint32_t sizeLow;
    uint32_t links;
    uint32_t indexHigh;
    uint32_t indexLow;
};

struct OsFindData {
    uint32_t attributes;
    OsFileTime creationTime;
    OsFileTime lastAccessTime;
    OsFileTime lastWriteTime;
    uint32_t sizeHigh;
    uint32_t sizeLow;
    uint32_t reserved0;
    uint32_t reserved1;
    char name[260];
    char alternateName[14];
};

// The record a device request carries (32 bytes).
struct OsDeviceControl {
    uint32_t code;
    uint32_t inputSize;
    uint32_t bytesReturned;
    uint32_t outputSize;
    uint64_t input;
    uint64_t output;
};
static_assert(sizeof(OsDeviceControl) == 32);

class OsFindHandle;
using OS_USER_FIND_HANDLE = OsFindHandle*;

// Backslashes become slashes and runs of slashes collapse into one.
COsString OsPathNormalize(const char* path);

OS_USER_FILE_HANDLE OsUserCreateFile(const char* path, uint32_t access, uint32_t shareMode, void* securityAttributes,
                                     int32_t creationDisposition, int32_t flagsAndAttributes,
                                     OS_USER_FILE_HANDLE templateFile);
int32_t OsUserReadFile(OS_USER_FILE_HANDLE file, void* buffer, uint32_t length, uint32_t* bytesRead,
                       void* overlapped);
int32_t OsUserWriteFile(OS_USER_FILE_HANDLE file, const void* buffer, uint32_t length, uint32_t* bytesWritten,
                        void* overlapped);
int32_t OsUserDeviceIoControl(OS_USER_FILE_HANDLE file, uint32_t code, void* input, uint32_t inputSize,
                              void* output, uint32_t outputSize, uint32_t* bytesReturned);
uint32_t OsUserSetFilePointer(OS_USER_FILE_HANDLE file, int32_t low, uint32_t* high, uint32_t method);
int32_t OsUserSetEndOfFile(OS_USER_FILE_HANDLE file);
int32_t OsUserGetFileInformation(OS_USER_FILE_HANDLE file, OsFileInformation* info);
uint32_t OsUserGetFileSize(OS_USER_FILE_HANDLE file, uint32_t* high);

OS_USER_FIND_HANDLE OsUserFindFirstFile(const char* pattern, OsFindData* data);
int32_t OsUserFindNextFile(OS_USER_FIND_HANDLE find, OsFindData* data);
int32_t OsUserFindClose(OS_USER_FIND_HANDLE find);

int32_t OsUserDeleteFile(const char* path);
int32_t OsUserCreateDirectory(const char* path);
int32_t OsUserRemoveDirectory(const char* path);
int OsUserMkdir(const char* path, uint32_t mode);
int OsUserRmdir(const char* path);
uint32_t OsUserGetFileAttributes(const char* path);
int32_t OsUserIsRegularFile(const char* path);
char* OsUserGetCurrentDirectory(uint32_t size, char* buffer);
uint32_t OsUserAttributesFromMode(const struct stat* status);
int32_t OsUserMoveFile(const char* oldPath, const char* newPath, uint32_t flags);
int32_t OsUserCopyFile(const char* source, const char* destination, int32_t failIfExists);

} // namespace KwKesto
