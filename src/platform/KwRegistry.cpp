// The registry instance: loading with the file's advisory lock, the broken
// file set aside, default values, and saving through a temporary file
// renamed over the old one.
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
// Same order as rootNames: one index stands for the same root in rootNames, rootHandles and
// roots_, and index 0 is HKLM, on which Init depends.
const KwRegHandle rootHandles[7] = {KW_HKEY_LOCAL_MACHINE,    KW_HKEY_CURRENT_USER,     KW_HKEY_USERS,
                                    KW_HKEY_CLASSES_ROOT,     KW_HKEY_PERFORMANCE_DATA, KW_HKEY_PERFORMANCE_TEXT,
                                    KW_HKEY_PERFORMANCE_NLSTEXT};

// Guards the instance's life: held while it is created, used or destroyed.
std::recursive_mutex instanceLock;
CKwRegistry* instance = nullptr;
std::atomic<uint32_t> useCount{0};
// Text for the next instance to be created; Get empties it after use, so a later instance loads
// the file.
std::string pendingXml;
// The directory settings, read when an instance is constructed.
std::mutex settingsLock;
std::string driverAutoLoadDir;
std::string baseDirOverride;
void (*saveHook)(const char*) = nullptr;

void say(const char* text) {
    fputs(text, stderr);
    fflush(stderr);
}

void lockFailed(const char* first) {
    say(first);
    say("Failed to lock Corvex registry file\n");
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

// Creates the instance on first need or destroys it. writable counts only at creation: an existing
// instance is returned as it is, even if read-only. The lock is recursive because
// KwRegReopenWritable and KwRegistryHold call this while they hold it.
CKwRegistry* CKwRegistry::Get(bool destroy, bool writable) {
    std::lock_guard<std::recursive_mutex> guard(instanceLock);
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

// Loads the document from the given text or, without text, from the file, then fills in missing
// default values. Returns 1 when a default was set, else 0.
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
        // Nothing usable was loaded: start with a document key for HKLM alone. The other roots are
        // cleared, so that none refers to a node of an earlier document.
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
    // This handle serves only the lock; load_file opens the file a second time. A writer locks
    // exclusively because it may move a broken file away, while readers can share.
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
        fprintf(stderr, "Failed to load Corvex registry(%d).\n", static_cast<int>(result.status));
        fflush(stderr);
        // Only a writable instance moves the broken file. The reset clears what the failed parse
        // left behind, so Init adds its KwRegistry element to an empty document.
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
        // The directory already ends in a slash. At most 1023 characters, 14 for the name and the
        // terminator make 1038 bytes, which fit.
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
            if (!roots_[i] && regNameEquals(key.attribute("Name").value(), rootNames[i]))
                roots_[i] = key;
    if (roots_[0])
        handlesRebuild();
}

void CKwRegistry::handlesRebuild() {
    handles_.clear();
    for (int i = 0; i < 7; ++i)
        handles_[rootHandles[i]] = roots_[i];
}

bool CKwRegistry::SetDefaultString(const char* keyPath, const char* name, const char* value, bool force) {
    KwRegHandle key;
    if (OpenKey(KW_HKEY_LOCAL_MACHINE, keyPath, &key, true, nullptr) != kwRegOk)
        return false;
    const uint32_t len = static_cast<uint32_t>(strlen(value));
    // The buffer is sized by the default, not by the stored value: for "3.1" it has 4 bytes. A
    // longer stored string gives kwRegMoreData, which still proves that the value exists, and its
    // text is not needed.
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
    // lock_ keeps the threads of this process apart, the file lock other processes. A first save
    // may find no file to lock; that is reported and the save goes on.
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
    // mkstemp replaces the six X with a unique ending. The file lies in the same directory,
    // because rename can not replace a file across file systems.
    std::string temp = std::string(filePath()) + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    struct stat old;
    // mkstemp creates the file for its owner alone, so the old file's mode is carried over:
    // 0100640 & 07777 gives 0640. Without an old file it becomes 0644.
    fchmod(fd, stat(filePath(), &old) == 0 ? (old.st_mode & 07777) : 0644);
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    bool ok = regDocumentWrite(document_, file);
    // Each call stands left of "&& ok" so that it runs even after an earlier failure, above all
    // the fclose. fflush must come before fsync, which does not reach bytes still in the stream's
    // buffer.
    ok = fflush(file) == 0 && ok;
    ok = fsync(fd) == 0 && ok;
    ok = fclose(file) == 0 && ok;
    if (ok && saveHook)
        saveHook(temp.c_str());
    if (!ok || rename(temp.c_str(), filePath()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    // The rename changes the directory, which needs its own fsync to survive a power loss. A
    // failure here does not count, as the new file is already in place.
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
    // Only the call that raises the count from 0 to 1 stores its text and returns 1; later ones
    // just count.
    if (++useCount != 1)
        return 0;
    std::lock_guard<std::recursive_mutex> guard(instanceLock);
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
    // Held across both steps, so that no other thread makes a read-only one between them.
    std::lock_guard<std::recursive_mutex> guard(instanceLock);
    // Get ignores writable for an existing instance, so the old one has to go first. Pointers to
    // it are invalid afterwards.
    CKwRegistry::Get(true, false);
    return CKwRegistry::Get(false, true) ? 1 : 0;
}

KwRegistryHold::KwRegistryHold(bool create) {
    // Locked before the pointer is read and until the destructor, so that no other thread can
    // destroy the instance while it is held. Without create the registry may be null.
    instanceLock.lock();
    registry_ = create ? CKwRegistry::Get(false, false) : instance;
}

KwRegistryHold::~KwRegistryHold() { instanceLock.unlock(); }

int32_t KwRegSave() {
    KwRegistryHold registry(false);
    return registry && registry->Save(true) ? 1 : 0;
}

int32_t KwRegFlush() {
    KwRegistryHold registry(false);
    if (!registry)
        return kwRegAccessDenied;
    registry->Save(true);
    return 0;
}

int32_t KwRegGetFileText(COsString& text) {
    KwRegistryHold registry(false);
    // Saving first makes the file match the document. Without an instance, or when the save fails,
    // as it does for a read-only one, the text stays untouched.
    if (!registry || !registry->Save(true))
        return 0;
    text.Empty();
    FILE* file = fopen(registry->filePath(), "rb");
    if (!file)
        return 1;
    char chunk[1023];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0)
        text.Append(chunk, static_cast<int32_t>(n));
    fclose(file);
    return 1;
}

void KwGetRegistryPaths(char paths[7][1024]) {
    // Must come before the guard below: KwRegBaseDir takes settingsLock itself, and one thread can
    // not lock a std::mutex twice. With base "/a", paths[0] becomes "/a/KwRegistry.xml" and
    // paths[4] "/a/".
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
    return baseDirOverride.empty() ? std::string(kwRegDefaultBaseDir) : baseDirOverride;
}

void KwRegSetSaveHook(void (*hook)(const char*)) {
    saveHook = hook;
}

namespace {
// The process's one registry user: from static initialisation to exit.
struct RegistryUser {
    // registryUser is defined after the other static objects here, so it is destroyed before them:
    // a final save from its destructor still finds the locks and strings alive.
    RegistryUser() { KwRegInitialize(); }
    ~RegistryUser() { KwRegUninitialize(); }
} registryUser;
} // namespace

} // namespace KwKesto
