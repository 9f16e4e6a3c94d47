// The platform's directories by kind number, read from the registry's
// version key (Software\Velmont\Corvex3\<CurrentVersion>) and System key,
// the expansion of "%KW_...%" placeholders, and the directory getters.
#pragma once

#include "platform/KwRegistry.h"
#include "platform/OsString.h"

#include <cstdint>
#include <string>

namespace KwKesto {

// Directory kinds (the numbers are the interface).
enum : uint32_t {
    kwPathInstall = 0,
    kwPathConfig = 1,
    kwPathCustomConfig = 2,
    kwPathTarget = 3,
    kwPathSystem = 4,
    kwPathBoot = 5,
    kwPathPlcBoot = 6,
    kwPathRepository = 7,
    kwPathSysCtrl = 8,
    kwPathLogViewer = 9,
    kwPathResource = 10,
    kwPathDriver = 11,
    kwPathDriverAutoInstall = 12,
    kwPathDriverAutoLoad = 13,
    kwPathUser = 14,
    kwPathCurrentProject = 15,
    kwPathBootData = 16,
    kwPathData = 17,
    kwPathUmRuntime = 19,
    kwPathLumUnixSocket = 20,
};

// Result codes: 0 success, 1 buffer too small (size needed reported),
// 2 invalid arguments or no System key, 3 no version key, 4 no value of the
// kind, 5 unknown kind. size: in, the buffer's size; out, the path's length
// plus its NUL. A null buffer with size 0 asks for the size only.
uint32_t KwGetSystemPathEx(char* buffer, uint64_t* size, uint32_t kind, uint32_t index);
uint32_t KwGetSystemPath(char* buffer, uint64_t* size, uint32_t kind, uint32_t flag, uint32_t index);
// The path of the kind; false and an empty string when it cannot be resolved.
bool KwGetSystemPathString(std::string& path, uint32_t kind, uint32_t flag, uint32_t index);

// Replaces the placeholders by their paths: 0, or 234 when the result with
// its NUL does not fit (nothing stored); size becomes that length.
uint32_t KwExpandSystemPaths(const char* input, char* output, uint64_t* size, uint8_t flag);
// "PLACEHOLDER=path" entries, each ended by NUL, then one more NUL.
char* KwGetSystemPathEnvironment(uint32_t mode, uint8_t flag, uint64_t* size);
void KwFreeSystemPathEnvironment(char* block);

// Stores BootDir (kind 5), ResourceDir (10), CurrentProject (15) or
// UserPath<index> (14): 0, 2 when the set fails, 3 without the key, 5 other kinds.
uint32_t KwSetSystemPath(const char* text, uint32_t kind, uint32_t unused, uint32_t index);
uint32_t KwOpenSystemKey(KwRegHandle* key, int32_t readOnly);
uint32_t KwGetVersionKeyPath(char* buffer, uint64_t size, const char* suffix);
uint32_t KwGetVersionKeyPathEx(char* buffer, uint64_t* size, const char* suffix);
bool KwGetRixWin32Path(COsString& path);
bool KwGetRixWin64Path(COsString& path);
uint32_t KwGetImpersonation(char* user, uint32_t* userSize, char* password, uint32_t* passwordSize, char* domain,
                            uint32_t* domainSize, uint8_t* enabled);
int32_t KwGetBaseDir(COsString& dir);
// An entry of the directory functions that does nothing; answers 0.
uint32_t KwSystemPathReserved();

// Directory getters: the path with a separator at its end.
bool KwGetTargetDir(COsString& dir);
bool KwGetBootDir(COsString& dir);
bool KwGetDriverAutoLoadDir(COsString& dir);
bool KwGetDriverAutoInstallDir(COsString& dir);
bool KwGetConfigDir(COsString& dir);
bool KwGetInstallDir(COsString& dir);
bool KwGetDataDir(COsString& dir);
bool KwGetRepositoryDir(COsString& dir);
bool KwGetUserPath(COsString& dir, uint32_t index);
bool KwGetBootDataPath(COsString& dir);
// Replaces the install, config, target, boot project and driver placeholders.
void KwExpandSystemPathsString(COsString& text);

} // namespace KwKesto
