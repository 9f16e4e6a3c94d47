// The registry: keys and typed values kept in one XML file
// ("KwRegistry.xml", backup "KwRegistry.bak") in the base directory. One
// process-wide instance holds the parsed document and the open key handles.
#pragma once

#include "platform/OsString.h"
#include "platform/OsSync.h"
#include "platform/RegistryXml.h"

#include <cstdint>
#include <map>
#include <string>

#include <pugixml.hpp>

namespace KwKesto {

using KwRegHandle = uint64_t;

// Predefined root handles: 32-bit values sign-extended.
inline constexpr KwRegHandle KW_HKEY_CLASSES_ROOT = 0xFFFFFFFF80000000ull;
inline constexpr KwRegHandle KW_HKEY_CURRENT_USER = 0xFFFFFFFF80000001ull;
inline constexpr KwRegHandle KW_HKEY_LOCAL_MACHINE = 0xFFFFFFFF80000002ull;
inline constexpr KwRegHandle KW_HKEY_USERS = 0xFFFFFFFF80000003ull;
inline constexpr KwRegHandle KW_HKEY_PERFORMANCE_DATA = 0xFFFFFFFF80000004ull;
inline constexpr KwRegHandle KW_HKEY_PERFORMANCE_TEXT = 0xFFFFFFFF80000050ull;
inline constexpr KwRegHandle KW_HKEY_PERFORMANCE_NLSTEXT = 0xFFFFFFFF80000060ull;

// Result codes of the key and value operations.
enum : uint32_t {
    kwRegOk = 0,
    kwRegNotFound = 2,
    kwRegAccessDenied = 5,
    kwRegNotSupported = 50,
    kwRegInvalidParameter = 87,
    kwRegMoreData = 234,
    kwRegNoMoreItems = 259,
    kwRegBadHandle = 1168,
};

inline constexpr const char* kwRegDefaultBaseDir = "/usr/local/etc/Corvex/3.1";

class CKwRegistry {
public:
    // Without destroy: the instance, created and loaded on first use. With
    // destroy: saves a writable, changed instance, frees it, answers null.
    static CKwRegistry* Get(bool destroy, bool writable);

    // Loads from xmlText (when not empty) or the file, writes the default
    // values; answers 1 when a default changed the document.
    int Init(const char* xmlText, bool forceDefaults, bool writable);
    // Writes the document (only when writable); withFileLock takes the
    // file's advisory lock exclusively while writing.
    bool Save(bool withFileLock);

    uint32_t OpenKey(KwRegHandle key, const char* path, KwRegHandle* result, bool create, uint32_t* disposition);
    uint32_t CloseKey(KwRegHandle key);
    uint32_t QueryValue(KwRegHandle key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size);
    uint32_t SetValue(KwRegHandle key, const char* name, uint32_t type, const uint8_t* data, uint32_t size);
    uint32_t DeleteValue(KwRegHandle key, const char* name);
    uint32_t EnumKey(KwRegHandle key, uint32_t index, char* name, uint32_t* nameSize, char* className,
                     uint32_t* classSize, uint64_t* lastWrite);
    uint32_t EnumValue(KwRegHandle key, uint32_t index, char* name, uint32_t* nameSize, uint32_t* type,
                       uint8_t* data, uint32_t* dataSize);
    uint32_t QueryInfoKey(KwRegHandle key, char* className, uint32_t* classSize, uint32_t* subKeys,
                          uint32_t* maxSubKeyLen, uint32_t* maxClassLen, uint32_t* values,
                          uint32_t* maxValueNameLen, uint32_t* maxValueLen, uint32_t* securityDescriptor,
                          uint64_t* lastWrite);
    uint32_t DeleteKey(KwRegHandle key, const char* path);
    uint32_t DeleteTree(KwRegHandle key, const char* path);

    bool writable() const { return writable_; }
    bool dirty() const { return dirty_; }
    const char* filePath() const { return paths_[0]; }
    const char* backupPath() const { return paths_[1]; }

    ~CKwRegistry();

private:
    CKwRegistry();
    CKwRegistry(const CKwRegistry&) = delete;
    CKwRegistry& operator=(const CKwRegistry&) = delete;

    bool loadFile();
    void setBroken();
    void rootsFind();
    void handlesRebuild();
    pugi::xml_node node(KwRegHandle key) const;
    // The key of the handle and its value of that name: 0, 1168 or 2.
    uint32_t valueLookup(KwRegHandle key, const char* name, pugi::xml_node& k, pugi::xml_node& value) const;
    uint32_t resolve(KwRegHandle key, const char* path, bool create, pugi::xml_node& out, bool& created);
    void handlesDrop(pugi::xml_node removed);
    bool SetDefaultString(const char* keyPath, const char* name, const char* value, bool force);
    bool SetDefaultDword(const char* keyPath, const char* name, uint32_t value);
    bool writeAtomic();

    pugi::xml_document document_;
    pugi::xml_node roots_[7];
    std::map<KwRegHandle, pugi::xml_node> handles_;
    KwRegHandle lastHandle_ = 0;
    OsCriticalSection lock_;
    bool writable_ = false;
    bool dirty_ = false;
    // filePath, backupPath, defaultBootDir, defaultConfigDir,
    // defaultInstallDir, defaultTargetDir, defaultDriverAutoLoadDir.
    char paths_[7][1024];
};

// The process-wide instance kept for a scope: the lock that guards its life
// is held, so a concurrent KwRegUninitialize waits until the scope ends.
// With create the instance is made (read-only) when there is none; without,
// only an existing one is taken.
class KwRegistryHold {
public:
    explicit KwRegistryHold(bool create = true);
    ~KwRegistryHold();
    KwRegistryHold(const KwRegistryHold&) = delete;
    KwRegistryHold& operator=(const KwRegistryHold&) = delete;

    CKwRegistry* operator->() const { return registry_; }
    explicit operator bool() const { return registry_ != nullptr; }

private:
    CKwRegistry* registry_;
};

// One more user of the registry; 1 when it is the first.
int KwRegInitialize();
// As KwRegInitialize; the next instance is parsed from xml instead of the file.
int KwRegInitializeFromXml(const char* xml);
// One user less; the last one destroys the instance.
void KwRegUninitialize();
void KwRegSetDriverAutoLoadDir(const char* dir);
CKwRegistry* KwRegOpenWritable();
int32_t KwRegReopenWritable();
int32_t KwRegSave();
int32_t KwRegFlush();
// Saves and reads the file back: 1 with its text, 0 without an instance or
// when the save failed.
int32_t KwRegGetFileText(COsString& text);

// The registry's file, backup and default directory paths: filePath,
// backupPath, BootDir, ConfigDir, InstallDir, TargetDir, DriverAutoLoadDir.
void KwGetRegistryPaths(char paths[7][1024]);

// Where the registry lives, instead of kwRegDefaultBaseDir (null: back to
// the default); read when the next instance is constructed.
void KwRegSetBaseDir(const char* dir);
std::string KwRegBaseDir();
// Called between writing the new file and renaming it over the old one.
void KwRegSetSaveHook(void (*hook)(const char* tempPath));

} // namespace KwKesto
