// The registry instance: loading with the file's advisory lock, the broken
// file set aside, default values, key and value operations on the document,
// and saving through a temporary file renamed over the old one.
#include "platform/KwRegistry.h"

#include "platform/OsFile.h"
#include "platform/RegistryXml.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KwKesto {

namespace {

const char* const rootNames[7] = {"HKLM", "HKCU", "HKU", "HKCR", "HKPERFORMANCED", "HKPERFORMANCET",
                                  "HKPERFORMANCENLST"};
const KwRegHandle rootHandles[7] = {KW_HKEY_LOCAL_MACHINE,    KW_HKEY_CURRENT_USER,     KW_HKEY_USERS,
                                    KW_HKEY_CLASSES_ROOT,     KW_HKEY_PERFORMANCE_DATA, KW_HKEY_PERFORMANCE_TEXT,
                                    KW_HKEY_PERFORMANCE_NLSTEXT};
const KwRegHandle lastOpenHandle = 0x7FFFFFFF;

std::mutex instanceLock;
CKwRegistry* instance = nullptr;
std::atomic<uint32_t> useCount{0};
std::string pendingXml;
// The directory settings, read when an instance is constructed.
std::mutex settingsLock;
std::string driverAutoLoadDir;
std::string baseDirOverride;
void (*saveHook)(const char*) = nullptr;

CKwRegistry* instanceIfAny() {
    std::lock_guard<std::mutex> guard(instanceLock);
    return instance;
}

void say(const char* text) {
    fputs(text, stdout);
    fflush(stdout);
}

void lockFailed(const char* first) {
    say(first);
    say("Failed to lock Corvex registry file\n");
}

const char* nameOf(pugi::xml_node node) {
    return node.attribute("Name").value();
}

bool isKey(pugi::xml_node node) {
    return node.type() == pugi::node_element && strcmp(node.name(), "Key") == 0;
}

// A key directly below the document's top-level element.
bool isRootKey(pugi::xml_node key) {
    return key.parent().parent().type() == pugi::node_document;
}

bool isValue(pugi::xml_node node) {
    return node.type() == pugi::node_element && strcmp(node.name(), "Value") == 0;
}

pugi::xml_node valueFind(pugi::xml_node key, const char* name) {
    for (pugi::xml_node v : key.children("Value"))
        if (regNameEquals(nameOf(v), name))
            return v;
    return {};
}

// The class outputs of enumeration and key description: always empty.
uint32_t classClear(char* className, uint32_t* classSize, uint32_t answer) {
    if (!classSize)
        return answer;
    if (className && *classSize != 0) {
        className[0] = '\0';
    } else if (*classSize == 0) {
        answer = kwRegMoreData;
    }
    *classSize = 0;
    return answer;
}

// Whether a well-formed document can be parsed from path.
bool fileParses(const char* path) {
    pugi::xml_document probe;
    return probe.load_file(path);
}

} // namespace

CKwRegistry::CKwRegistry() {
    OsUserInitializeCriticalSection(&lock_);
    KwGetRegistryPaths(paths_);
}

CKwRegistry::~CKwRegistry() {
    OsUserDeleteCriticalSection(&lock_);
}

CKwRegistry* CKwRegistry::Get(bool destroy, bool writable) {
    std::lock_guard<std::mutex> guard(instanceLock);
    if (!destroy) {
        if (!instance) {
            instance = new CKwRegistry;
            instance->Init(pendingXml.c_str(), false, writable);
            pendingXml.clear();
        }
        return instance;
    }
    if (instance) {
        if (instance->writable_ && instance->dirty_)
            instance->Save(true);
        delete instance;
        instance = nullptr;
    }
    return nullptr;
}

int CKwRegistry::Init(const char* xmlText, bool forceDefaults, bool writable) {
    if (writable)
        writable_ = true;
    bool loaded;
    if (xmlText && *xmlText) {
        OsCriticalSectionLock guard(lock_);
        loaded = document_.load_buffer(xmlText, strlen(xmlText), pugi::parse_default, pugi::encoding_utf8);
        if (loaded)
            rootsFind();
    } else {
        loaded = loadFile();
    }
    if (!loaded) {
        OsCriticalSectionLock guard(lock_);
        pugi::xml_node key = document_.append_child("KwRegistry").append_child("Key");
        key.append_attribute("Name") = "HKLM";
        for (pugi::xml_node& root : roots_)
            root = pugi::xml_node();
        roots_[0] = key;
        handlesRebuild();
    } else if (!writable_) {
        return 0;
    }

    const char* version = "Software\\Velmont\\Corvex3\\3.1";
    bool changed = SetDefaultString("Software\\Velmont\\Corvex3", "CurrentVersion", "3.1", false);
    changed |= SetDefaultDword("Software\\Velmont\\Corvex3\\System", "RunAsDevice", 1);
    changed |= SetDefaultString(version, "BootDir", paths_[2], forceDefaults);
    changed |= SetDefaultString(version, "ConfigDir", paths_[3], forceDefaults);
    changed |= SetDefaultString(version, "InstallDir", paths_[4], forceDefaults);
    changed |= SetDefaultString(version, "TargetDir", paths_[5], forceDefaults);
    changed |= SetDefaultString(version, "DriverAutoLoadDir", paths_[6], forceDefaults);
    changed |= SetDefaultString("Ident", "DeviceType", "KW/BSD", false);
    if (!changed)
        return 0;
    Save(false);
    return 1;
}

bool CKwRegistry::loadFile() {
    OsCriticalSectionLock guard(lock_);
    FILE* file = fopen(filePath(), "r");
    if (!file) {
        lockFailed("Failed to open file for lock file\n");
        return false;
    }
    if (flock(fileno(file), writable_ ? LOCK_EX : LOCK_SH) != 0) {
        lockFailed("Failed to lock file\n");
        fclose(file);
        return false;
    }
    bool loaded = false;
    pugi::xml_parse_result result = document_.load_file(filePath(), pugi::parse_default, pugi::encoding_auto);
    if (result) {
        rootsFind();
        loaded = true;
    } else {
        printf("Failed to load Corvex registry(%d).\n", static_cast<int>(result.status));
        fflush(stdout);
        if (result.status != pugi::status_file_not_found && writable_) {
            setBroken();
            document_.reset();
        }
    }
    flock(fileno(file), LOCK_UN);
    fclose(file);
    return loaded;
}

// The broken file becomes the backup, unless the backup is a well-formed
// file: that one is kept, and the broken file goes to "KwRegistry.bad".
void CKwRegistry::setBroken() {
    if (OsUserIsRegularFile(backupPath()) && fileParses(backupPath())) {
        char bad[1100];
        snprintf(bad, sizeof bad, "%sKwRegistry.bad", paths_[4]);
        OsUserMoveFile(filePath(), bad, 1);
        return;
    }
    OsUserMoveFile(filePath(), backupPath(), 1);
}

void CKwRegistry::rootsFind() {
    for (pugi::xml_node& root : roots_)
        root = pugi::xml_node();
    pugi::xml_node registry = document_.child("KwRegistry");
    for (pugi::xml_node key : registry.children("Key"))
        for (int i = 0; i < 7; ++i)
            if (!roots_[i] && regNameEquals(nameOf(key), rootNames[i]))
                roots_[i] = key;
    if (roots_[0])
        handlesRebuild();
}

void CKwRegistry::handlesRebuild() {
    handles_.clear();
    for (int i = 0; i < 7; ++i)
        handles_[rootHandles[i]] = roots_[i];
}

pugi::xml_node CKwRegistry::node(KwRegHandle key) const {
    auto it = handles_.find(key);
    return it == handles_.end() ? pugi::xml_node() : it->second;
}

uint32_t CKwRegistry::valueLookup(KwRegHandle key, const char* name, pugi::xml_node& k, pugi::xml_node& value) const {
    k = node(key);
    if (!k)
        return kwRegBadHandle;
    value = valueFind(k, name);
    return value ? kwRegOk : kwRegNotFound;
}

uint32_t CKwRegistry::resolve(KwRegHandle key, const char* path, bool create, pugi::xml_node& out, bool& created) {
    created = false;
    if (!path || !*path || *path == '\\')
        return kwRegInvalidParameter;
    pugi::xml_node at = node(key);
    if (!at)
        return kwRegBadHandle;
    std::string component;
    const char* p = path;
    while (*p) {
        const char* end = strchr(p, '\\');
        if (!end)
            end = p + strlen(p);
        if (end == p)
            break;
        component.assign(p, end);
        pugi::xml_node next;
        if (!created)
            for (pugi::xml_node k : at.children("Key"))
                if (regNameEquals(nameOf(k), component.c_str())) {
                    next = k;
                    break;
                }
        if (!next) {
            if (!create)
                return kwRegNotFound;
            next = at.append_child("Key");
            next.append_attribute("Name") = component.c_str();
            created = true;
            dirty_ = true;
        }
        at = next;
        p = *end ? end + 1 : end;
    }
    out = at;
    return kwRegOk;
}

uint32_t CKwRegistry::OpenKey(KwRegHandle key, const char* path, KwRegHandle* result, bool create,
                              uint32_t* disposition) {
    OsCriticalSectionLock guard(lock_);
    if (!path || !*path || *path == '\\' || !result)
        return kwRegInvalidParameter;
    KwRegHandle chosen = lastHandle_;
    for (KwRegHandle tries = 0;; ++tries) {
        if (tries == lastOpenHandle)
            return kwRegBadHandle;
        chosen = chosen >= lastOpenHandle ? 1 : chosen + 1;
        if (!handles_.count(chosen))
            break;
    }
    lastHandle_ = chosen;
    pugi::xml_node found;
    bool created = false;
    const uint32_t rc = resolve(key, path, create, found, created);
    if (rc != kwRegOk)
        return rc;
    handles_[chosen] = found;
    *result = chosen;
    if (disposition)
        *disposition = created ? 1 : 2;
    return kwRegOk;
}

uint32_t CKwRegistry::CloseKey(KwRegHandle key) {
    OsCriticalSectionLock guard(lock_);
    return handles_.erase(key) ? kwRegOk : kwRegBadHandle;
}

uint32_t CKwRegistry::QueryValue(KwRegHandle key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size) {
    OsCriticalSectionLock guard(lock_);
    if (!name || (data && !size))
        return kwRegInvalidParameter;
    pugi::xml_node k, value;
    if (const uint32_t rc = valueLookup(key, name, k, value))
        return rc;
    const uint32_t t = regValueType(value);
    if (type)
        *type = t;
    if (!size)
        return kwRegOk;
    if (!regTypeReadable(t)) {
        *size = 0;
        return kwRegAccessDenied;
    }
    const uint32_t needed = regValueSize(value, t);
    if (!data) {
        *size = needed;
        return kwRegOk;
    }
    const bool fits = regValueRead(value, t, data, *size);
    *size = needed;
    return fits ? kwRegOk : kwRegMoreData;
}

uint32_t CKwRegistry::SetValue(KwRegHandle key, const char* name, uint32_t type, const uint8_t* data,
                               uint32_t size) {
    OsCriticalSectionLock guard(lock_);
    if (!name || !data)
        return kwRegInvalidParameter;
    pugi::xml_node k = node(key);
    if (!k)
        return kwRegBadHandle;
    pugi::xml_node value = valueFind(k, name);
    if (value) {
        pugi::xml_attribute typeAttr = value.attribute("Type");
        if (!typeAttr)
            return kwRegNotFound;
        typeAttr = regTypeText(type);
    } else {
        pugi::xml_node firstKey = k.child("Key");
        value = firstKey ? k.insert_child_before("Value", firstKey) : k.append_child("Value");
        if (!value || !value.append_attribute("Name").set_value(name) ||
            !value.append_attribute("Type").set_value(regTypeText(type)))
            return kwRegNotFound;
    }
    dirty_ = true;
    return regValueWrite(value, type, data, size);
}

uint32_t CKwRegistry::DeleteValue(KwRegHandle key, const char* name) {
    OsCriticalSectionLock guard(lock_);
    if (!name)
        return kwRegInvalidParameter;
    pugi::xml_node k, value;
    if (const uint32_t rc = valueLookup(key, name, k, value))
        return rc;
    k.remove_child(value);
    dirty_ = true;
    return kwRegOk;
}

uint32_t CKwRegistry::EnumKey(KwRegHandle key, uint32_t index, char* name, uint32_t* nameSize, char* className,
                              uint32_t* classSize, uint64_t* lastWrite) {
    OsCriticalSectionLock guard(lock_);
    if (!name || !nameSize || *nameSize == 0 || (className && !classSize))
        return kwRegInvalidParameter;
    if (lastWrite)
        *lastWrite = 0;
    pugi::xml_node k = node(key);
    if (!k)
        return kwRegBadHandle;
    pugi::xml_node entry;
    uint32_t i = 0;
    for (pugi::xml_node sub : k.children("Key"))
        if (i++ == index) {
            entry = sub;
            break;
        }
    if (!entry)
        return kwRegNoMoreItems;
    const char* text = nameOf(entry);
    const uint32_t len = static_cast<uint32_t>(strlen(text));
    uint32_t answer = kwRegOk;
    if (len + 1 <= *nameSize)
        memcpy(name, text, len + 1);
    else
        answer = kwRegMoreData;
    *nameSize = len;
    return classClear(className, classSize, answer);
}

uint32_t CKwRegistry::EnumValue(KwRegHandle key, uint32_t index, char* name, uint32_t* nameSize, uint32_t* type,
                                uint8_t* data, uint32_t* dataSize) {
    OsCriticalSectionLock guard(lock_);
    if (!name || !nameSize || *nameSize == 0 || (data && !dataSize))
        return kwRegInvalidParameter;
    pugi::xml_node k = node(key);
    if (!k)
        return kwRegBadHandle;
    if (!k.first_child())
        return kwRegNoMoreItems;
    pugi::xml_node entry;
    uint32_t i = 0;
    for (pugi::xml_node v : k.children("Value"))
        if (v.attribute("Name") && i++ == index) {
            entry = v;
            break;
        }
    if (!entry)
        return kwRegNoMoreItems;
    const char* text = nameOf(entry);
    const uint32_t len = static_cast<uint32_t>(strlen(text));
    if (len + 1 > *nameSize) {
        *nameSize = len;
        return kwRegMoreData;
    }
    memcpy(name, text, len + 1);
    *nameSize = len;
    return QueryValue(key, text, type, data, dataSize);
}

uint32_t CKwRegistry::QueryInfoKey(KwRegHandle key, char* className, uint32_t* classSize, uint32_t* subKeys,
                                   uint32_t* maxSubKeyLen, uint32_t* maxClassLen, uint32_t* values,
                                   uint32_t* maxValueNameLen, uint32_t* maxValueLen, uint32_t* securityDescriptor,
                                   uint64_t* lastWrite) {
    OsCriticalSectionLock guard(lock_);
    if (className && !classSize)
        return kwRegInvalidParameter;
    pugi::xml_node k = node(key);
    if (!k)
        return kwRegBadHandle;
    uint32_t keyCount = 0, keyLen = 0, valueCount = 0, valueLen = 0, dataLen = 0;
    for (pugi::xml_node child : k.children()) {
        const uint32_t len = static_cast<uint32_t>(strlen(nameOf(child)));
        if (isKey(child)) {
            ++keyCount;
            keyLen = std::max(keyLen, len);
        } else if (isValue(child)) {
            ++valueCount;
            valueLen = std::max(valueLen, len);
            const uint32_t t = regValueType(child);
            if (regTypeReadable(t))
                dataLen = std::max(dataLen, regValueSize(child, t));
        }
    }
    if (subKeys)
        *subKeys = keyCount;
    if (maxSubKeyLen)
        *maxSubKeyLen = keyLen;
    if (values)
        *values = valueCount;
    if (maxValueNameLen)
        *maxValueNameLen = valueLen;
    if (maxValueLen)
        *maxValueLen = dataLen;
    if (maxClassLen)
        *maxClassLen = 0;
    if (securityDescriptor)
        *securityDescriptor = 0;
    if (lastWrite)
        *lastWrite = 0;
    return classClear(className, classSize, kwRegOk);
}

// Open handles on removed keys stay in the map without a node.
void CKwRegistry::handlesDrop(pugi::xml_node removed) {
    for (auto& entry : handles_)
        for (pugi::xml_node n = entry.second; n; n = n.parent())
            if (n == removed) {
                entry.second = pugi::xml_node();
                break;
            }
}

uint32_t CKwRegistry::DeleteKey(KwRegHandle key, const char* path) {
    OsCriticalSectionLock guard(lock_);
    pugi::xml_node found;
    bool created;
    const uint32_t rc = resolve(key, path, false, found, created);
    if (rc != kwRegOk)
        return rc;
    if (isRootKey(found) || found.child("Key"))
        return kwRegAccessDenied;
    handlesDrop(found);
    found.parent().remove_child(found);
    dirty_ = true;
    return kwRegOk;
}

uint32_t CKwRegistry::DeleteTree(KwRegHandle key, const char* path) {
    OsCriticalSectionLock guard(lock_);
    if (!path) {
        pugi::xml_node k = node(key);
        if (!k)
            return kwRegBadHandle;
        for (pugi::xml_node child = k.first_child(); child;) {
            pugi::xml_node next = child.next_sibling();
            if (isKey(child) || isValue(child)) {
                handlesDrop(child);
                k.remove_child(child);
            }
            child = next;
        }
        dirty_ = true;
        return kwRegOk;
    }
    pugi::xml_node found;
    bool created;
    const uint32_t rc = resolve(key, path, false, found, created);
    if (rc != kwRegOk)
        return rc;
    if (isRootKey(found))
        return kwRegAccessDenied;
    handlesDrop(found);
    found.parent().remove_child(found);
    dirty_ = true;
    return kwRegOk;
}

bool CKwRegistry::SetDefaultString(const char* keyPath, const char* name, const char* value, bool force) {
    KwRegHandle key;
    if (OpenKey(KW_HKEY_LOCAL_MACHINE, keyPath, &key, true, nullptr) != kwRegOk)
        return false;
    const uint32_t len = static_cast<uint32_t>(strlen(value));
    std::string buffer(len + 1, '\0');
    uint32_t size = len + 1;
    const uint32_t rc = QueryValue(key, name, nullptr, reinterpret_cast<uint8_t*>(buffer.data()), &size);
    const bool exists = rc == kwRegOk || rc == kwRegMoreData;
    bool changed = false;
    if (!exists || force) {
        if (exists)
            DeleteValue(key, name);
        SetValue(key, name, kwRegSz, reinterpret_cast<const uint8_t*>(value), len + 1);
        changed = true;
    }
    CloseKey(key);
    return changed;
}

bool CKwRegistry::SetDefaultDword(const char* keyPath, const char* name, uint32_t value) {
    KwRegHandle key;
    if (OpenKey(KW_HKEY_LOCAL_MACHINE, keyPath, &key, true, nullptr) != kwRegOk)
        return false;
    uint32_t current = 0, type = 0, size = 4;
    const uint32_t rc = QueryValue(key, name, &type, reinterpret_cast<uint8_t*>(&current), &size);
    bool changed = false;
    if (rc != kwRegOk || type != kwRegDword) {
        SetValue(key, name, kwRegDword, reinterpret_cast<const uint8_t*>(&value), 4);
        changed = true;
    }
    CloseKey(key);
    return changed;
}

bool CKwRegistry::Save(bool withFileLock) {
    if (!writable_)
        return false;
    OsCriticalSectionLock guard(lock_);
    dirty_ = false;
    FILE* lockFile = nullptr;
    if (withFileLock) {
        lockFile = fopen(filePath(), "r");
        if (!lockFile)
            say("Failed to open file for lock file\n");
        else if (flock(fileno(lockFile), LOCK_EX) != 0)
            say("Failed to lock file\n");
    }
    const bool written = writeAtomic();
    if (lockFile) {
        flock(fileno(lockFile), LOCK_UN);
        fclose(lockFile);
    }
    return written;
}

// A new file beside the old one, flushed to disk, then renamed over it: a
// crash at any point leaves either the old or the new file whole.
bool CKwRegistry::writeAtomic() {
    std::string temp = std::string(filePath()) + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    struct stat old;
    fchmod(fd, stat(filePath(), &old) == 0 ? (old.st_mode & 07777) : 0644);
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    bool ok = regDocumentWrite(document_, file);
    ok = fflush(file) == 0 && ok;
    ok = fsync(fd) == 0 && ok;
    ok = fclose(file) == 0 && ok;
    if (ok && saveHook)
        saveHook(temp.c_str());
    if (!ok || rename(temp.c_str(), filePath()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    const int dir = open(paths_[4], O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

int KwRegInitialize() {
    return KwRegInitializeFromXml(nullptr);
}

int KwRegInitializeFromXml(const char* xml) {
    if (++useCount != 1)
        return 0;
    std::lock_guard<std::mutex> guard(instanceLock);
    pendingXml = xml ? xml : "";
    return 1;
}

void KwRegUninitialize() {
    if (--useCount == 0)
        CKwRegistry::Get(true, false);
}

void KwRegSetDriverAutoLoadDir(const char* dir) {
    std::lock_guard<std::mutex> guard(settingsLock);
    driverAutoLoadDir = dir ? dir : "";
}

CKwRegistry* KwRegOpenWritable() {
    return CKwRegistry::Get(false, true);
}

int32_t KwRegReopenWritable() {
    CKwRegistry::Get(true, false);
    return CKwRegistry::Get(false, true) ? 1 : 0;
}

int32_t KwRegSave() {
    CKwRegistry* registry = instanceIfAny();
    return registry && registry->Save(true) ? 1 : 0;
}

int32_t KwRegFlush() {
    CKwRegistry* registry = instanceIfAny();
    if (!registry)
        return kwRegAccessDenied;
    registry->Save(true);
    return 0;
}

int32_t KwRegGetFileText(COsString& text) {
    CKwRegistry* registry = instanceIfAny();
    if (!registry || !registry->Save(true))
        return 0;
    text.Empty();
    FILE* file = fopen(registry->filePath(), "rb");
    if (!file)
        return 1;
    char piece[1023];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, file)) > 0)
        text.Append(piece, static_cast<int32_t>(n));
    fclose(file);
    return 1;
}

void KwGetRegistryPaths(char paths[7][1024]) {
    const std::string baseDir = KwRegBaseDir();
    const char* base = baseDir.c_str();
    snprintf(paths[0], 1024, "%s/KwRegistry.xml", base);
    snprintf(paths[1], 1024, "%s/KwRegistry.bak", base);
    snprintf(paths[2], 1024, "%s/Boot/", base);
    snprintf(paths[3], 1024, "%s/Config/", base);
    snprintf(paths[4], 1024, "%s/", base);
    snprintf(paths[5], 1024, "%s/Target/", base);
    std::lock_guard<std::mutex> guard(settingsLock);
    if (!driverAutoLoadDir.empty())
        snprintf(paths[6], 1024, "%s/", driverAutoLoadDir.c_str());
    else
        snprintf(paths[6], 1024, "%s/Driver/AutoLoad/", base);
}

void KwRegSetBaseDir(const char* dir) {
    std::lock_guard<std::mutex> guard(settingsLock);
    baseDirOverride = dir ? dir : "";
}

std::string KwRegBaseDir() {
    std::lock_guard<std::mutex> guard(settingsLock);
    if (!baseDirOverride.empty())
        return baseDirOverride;
    const char* fromEnvironment = getenv("KW_REGISTRY_DIR");
    return fromEnvironment && *fromEnvironment ? fromEnvironment : kwRegDefaultBaseDir;
}

void KwRegSetSaveHook(void (*hook)(const char*)) {
    saveHook = hook;
}

namespace {
// The process's one registry user: from static initialisation to exit.
struct RegistryUser {
    RegistryUser() { KwRegInitialize(); }
    ~RegistryUser() { KwRegUninitialize(); }
} registryUser;
} // namespace

} // namespace KwKesto
