// System directories from the registry: each list kind tries (value, suffix)
// pairs in the version key, the System-key kinds read one value; paths end
// in "/" where the kind asks for it.
#include "platform/SystemDirectories.h"

#include "platform/KwRegistryAccess.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace KwKesto {

namespace {

const char* const productKey = "Software\\Velmont\\Corvex3";
// The order is the search order: the second path is opened only when the first cannot be. A value
// missing from the first key is not looked up in the second.
const char* const systemKeys[2] = {"Software\\Velmont\\Corvex3\\System", "Software\\Velmont\\Corvex\\System"};
const char* const plcKey = "Software\\Velmont\\Corvex3\\Plc";

// One place to look: the registry value to read and the text joined to it when that value is the
// one found.
struct PathPair {
    const char* value;
    const char* suffix; // null: none
};

// none marks a number without a directory. Kind 18 lies inside the table and so passes the range
// check; the switch in KwGetSystemPathEx then answers 5 for it.
enum class Source { none, list, system, plc };

// How one kind is resolved. Pairs are tried from left to right; places left out of an initialiser
// are null, and a null value ends the list early. A row with three pairs ends with the array
// instead.
struct KindRow {
    Source source;
    PathPair pairs[3];
    bool slash;
};

// Indexed by kind; kinds 18 and above 20 are unknown.
const KindRow kinds[] = {
    {Source::list, {{"InstallDir", nullptr}}, true},
    {Source::list, {{"ConfigDir", nullptr}, {"InstallDir", "Config/"}}, true},
    {Source::list, {{"CustomConfigDir", nullptr}, {"DataDir", "CustomConfig/"}, {"InstallDir", "CustomConfig/"}}, true},
    {Source::list, {{"TargetDir", nullptr}, {"InstallDir", "Target/"}}, true},
    {Source::list, {{"SystemDir", nullptr}, {"InstallDir", "System/"}}, true},
    {Source::list, {{"BootDir", nullptr}, {"DataDir", "Boot/"}, {"InstallDir", "Boot/"}}, true},
    {Source::plc, {{"BootDir", nullptr}}, true},
    {Source::list, {{"RepositoryDir", nullptr}, {"DataDir", "Repository/"}, {"InstallDir", "Repository/"}}, true},
    {Source::system, {{"SysCtrlPath", nullptr}}, true},
    {Source::system, {{"LogViewerPath", nullptr}}, true},
    {Source::list, {{"ResourceDir", nullptr}, {"TargetDir", "Resource/"}, {"InstallDir", "Resource/"}}, true},
    {Source::list, {{"DriverDir", nullptr}, {"InstallDir", "Driver/"}}, true},
    {Source::list,
     {{"DriverAutoInstallDir", nullptr}, {"DriverDir", "AutoInstall/"}, {"InstallDir", "Driver/AutoInstall/"}},
     true},
    {Source::list,
     {{"DriverAutoLoadDir", nullptr}, {"DriverDir", "AutoLoad/"}, {"InstallDir", "Driver/AutoLoad/"}},
     true},
    {Source::system, {{"UserPath%d", nullptr}}, false},
    {Source::list, {{"CurrentProject", nullptr}}, false},
    {Source::system, {{"BootDataPath", nullptr}}, true},
    {Source::list, {{"DataDir", nullptr}, {"InstallDir", nullptr}}, true},
    {Source::none, {}, false},
    {Source::list, {{"UmRuntimeDir", nullptr}, {"DataDir", "Runtimes/"}, {"InstallDir", "Runtimes/"}}, true},
    {Source::list, {{"LumUnixSocketDir", nullptr}}, true},
};

// Rows are expanded one after the other over the same text, so a path put in by one row may itself
// hold the placeholder of a later row and have it expanded. One of an earlier row stays as it is.
struct Placeholder {
    const char* text;
    uint32_t kind;
};

// In expansion order; the first ten make the environment block.
const Placeholder placeholders[] = {
    {"%KW_INSTALLPATH%", kwPathInstall},
    {"%KW_CONFIGPATH%", kwPathConfig},
    {"%KW_CUSTOMCONFIGPATH%", kwPathCustomConfig},
    {"%KW_TARGETPATH%", kwPathTarget},
    {"%KW_SYSTEMPATH%", kwPathSystem},
    {"%KW_BOOTPRJPATH%", kwPathBoot},
    {"%KW_RESOURCEPATH%", kwPathResource},
    {"%KW_REPOSITORYPATH%", kwPathRepository},
    {"%KW_DRIVERPATH%", kwPathDriver},
    {"%KW_DRIVERAUTOINSTALLPATH%", kwPathDriverAutoInstall},
    {"%KW_DRIVERAUTOLOADPATH%", kwPathDriverAutoLoad},
};
const char* const userPathPlaceholder = "%KW_USERPATH"; // + digit + "%"

// Closes a key handle at the end of a scope.
class KeyHolder {
public:
    // Valid only while open is true; the destructor closes it on that condition.
    KwRegHandle key = 0;
    bool open = false;
    ~KeyHolder() {
        if (open)
            KwRegCloseKey(key);
    }
    // Call it again only after a failed open, as openSystemKey does. A second success would
    // overwrite the handle of the first, which then would never be closed.
    bool openPath(const char* path) {
        open = KwRegOpenKey(KW_HKEY_LOCAL_MACHINE, path, 0, 0, &key) == kwRegOk;
        return open;
    }
};

// "Software\Velmont\Corvex3\<CurrentVersion>"; 3 when the product key
// cannot be opened, else the query's code.
uint32_t versionKeyText(std::string& text) {
    KeyHolder product;
    if (!product.openPath(productKey))
        return 3;
    // Room for a version text of up to nine characters and its NUL.
    char version[10] = {};
    uint32_t size = sizeof version;
    const uint32_t rc = KwRegQueryValue(product.key, "CurrentVersion", nullptr, nullptr,
                                        reinterpret_cast<uint8_t*>(version), &size);
    if (rc != kwRegOk)
        return rc;
    text = std::string(productKey) + "\\" + version;
    return 0;
}

// The product key is closed again before the version key is opened, since its holder lives only
// inside versionKeyText.
bool openVersionKey(KeyHolder& key) {
    std::string path;
    return versionKeyText(path) == 0 && key.openPath(path.c_str());
}

bool openSystemKey(KeyHolder& key) {
    return key.openPath(systemKeys[0]) || key.openPath(systemKeys[1]);
}

// Accepts a buffer with a size, or a null buffer with size 0 as the question for the length. A
// null buffer with size 1024, or a buffer with size 0, is refused.
bool sizeAgrees(const char* buffer, const uint64_t* size) {
    return (buffer != nullptr) == (*size != 0);
}

// Bridges the 64-bit sizes of this interface and the 32-bit ones of the registry, capping larger
// sizes instead of cutting off their high bits. The size is written back whatever the result, so
// callers that still need the buffer's size must save it first.
uint32_t query(KwRegHandle key, const char* name, char* buffer, uint64_t* size) {
    uint32_t s = *size > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(*size);
    const uint32_t rc = KwRegQueryValue(key, name, nullptr, nullptr, reinterpret_cast<uint8_t*>(buffer), &s);
    *size = s;
    // A value that did not fit leaves the buffer as it was; make it empty so
    // that no older text in it passes for the path.
    if (rc == kwRegMoreData && buffer)
        buffer[0] = '\0';
    return rc;
}

// True when there is no text to append to: the caller asked for the length only, the stored value
// is empty, or query emptied the buffer because the value did not fit.
bool textEmpty(const char* buffer, const uint64_t* size) {
    return !buffer || *size == 0 || buffer[0] == '\0';
}

// Joins the suffix without adding a separator, so the stored directory has to end in '/'. The size
// grows by the suffix even when nothing is written, to tell the caller what is needed. Example:
// "/opt/kw/" with size 9 and "Config/" need 16 bytes; with a buffer of 12 the text is emptied, the
// size becomes 16 and the result is 1.
uint32_t suffixAppend(char* buffer, uint64_t* size, uint64_t callerSize, const char* suffix, uint32_t result) {
    const size_t n = strlen(suffix);
    if (textEmpty(buffer, size)) {
        result = buffer ? 1 : 0;
    } else if (*size + n > callerSize) {
        buffer[0] = '\0';
        result = 1;
    } else {
        strcat(buffer, suffix);
        result = 0;
    }
    *size += n;
    return result;
}

// Runs last, after any suffix. Without text to look at it counts one byte for the slash, so a
// reported length can be one more than the final path needs. An empty value in a given buffer
// yields 1 and does not become "/".
uint32_t slashAppend(char* buffer, uint64_t* size, uint64_t callerSize) {
    if (textEmpty(buffer, size)) {
        *size += 1;
        return buffer ? 1 : 0;
    }
    const size_t len = strlen(buffer);
    if (buffer[len - 1] == '/')
        return 0;
    uint32_t result = 0;
    // The size already counts the NUL, so one more byte is enough: "/srv/boot" with size 10 needs
    // a buffer of 11.
    if (*size + 1 <= callerSize) {
        buffer[len] = '/';
        buffer[len + 1] = '\0';
    } else {
        buffer[0] = '\0';
        result = 1;
    }
    *size += 1;
    return result;
}

// The first pair whose value exists decides, even if that value is empty or too long; later pairs
// serve only when the query fails otherwise. Example for kwPathConfig: without ConfigDir, an
// InstallDir of "/opt/kw/" gives "/opt/kw/Config/".
uint32_t listKind(const KindRow& row, char* buffer, uint64_t* size) {
    KeyHolder key;
    if (!openVersionKey(key))
        return 3;
    // query overwrites the size with the value's length, while the append steps must compare
    // against the room the caller really has.
    const uint64_t callerSize = *size;
    const PathPair* found = nullptr;
    uint32_t result = 4;
    for (const PathPair& pair : row.pairs) {
        if (!pair.value)
            break;
        // Checked in each round because the query before it wrote to the size.
        if (!sizeAgrees(buffer, size))
            return 2;
        const uint32_t rc = query(key.key, pair.value, buffer, size);
        // A value that does not fit counts as found. Going on to the next pair would return a
        // different directory merely because the buffer was small.
        if (rc == kwRegOk || rc == kwRegMoreData) {
            found = &pair;
            result = rc == kwRegOk ? 0 : 1;
            break;
        }
    }
    if (!found)
        return 4;
    if (found->suffix)
        result = suffixAppend(buffer, size, callerSize, found->suffix, result);
    if (row.slash)
        result = slashAppend(buffer, size, callerSize);
    return result;
}

// Kinds stored in the System key have a single value and no suffix. A missing key and mismatched
// arguments share the result 2.
uint32_t systemKind(const KindRow& row, char* buffer, uint64_t* size, uint32_t index) {
    KeyHolder key;
    if (!openSystemKey(key) || !sizeAgrees(buffer, size))
        return 2;
    char name[32];
    // The value name serves as the format: "UserPath%d" with index 3 reads UserPath3. Names
    // without a conversion ignore the index.
    snprintf(name, sizeof name, row.pairs[0].value, static_cast<int>(index));
    const uint64_t callerSize = *size;
    const uint32_t rc = query(key.key, name, buffer, size);
    if (rc == kwRegMoreData) {
        // slashAppend is not reached on this way out, so the byte for the slash is added here; a
        // retry with the reported size then has room for it.
        if (row.slash)
            *size += 1;
        return 1;
    }
    if (rc != kwRegOk)
        return 4;
    return row.slash ? slashAppend(buffer, size, callerSize) : 0;
}

// Prefers BootDir of the Plc key. Without that key or value it takes the ordinary boot directory
// and appends "Plc/", so "/srv/boot/" becomes "/srv/boot/Plc/". Mismatched arguments also go to
// the second way, where listKind refuses them.
uint32_t plcKind(char* buffer, uint64_t* size) {
    const uint64_t callerSize = *size;
    {
        KeyHolder key;
        if (key.openPath(plcKey) && sizeAgrees(buffer, size)) {
            const uint32_t rc = query(key.key, "BootDir", buffer, size);
            if (rc == kwRegOk)
                return slashAppend(buffer, size, callerSize);
            if (rc == kwRegMoreData)
                return 1;
            *size = callerSize;
        }
    }
    // The failed query may have changed the size, which is why it was restored before this call.
    const uint32_t result = listKind(kinds[kwPathBoot], buffer, size);
    // Results 0 and 1 both go on: after 1 the suffix must still be added to the reported length.
    if (result > 1)
        return result;
    return suffixAppend(buffer, size, callerSize, "Plc/", result);
}

// Replaces every occurrence of what by with in text, scanning on after each
// inserted text.
void replaceAll(std::string& text, const std::string& what, const std::string& with) {
    // Searching again from the start of the inserted text would never end if a path contained the
    // placeholder itself.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// Looks a path up only when its placeholder occurs in the text. A placeholder whose path cannot be
// resolved stays in the text, which KwGetSystemPathEnvironment uses to recognise it.
std::string expand(const char* input, uint8_t flag) {
    std::string text = input ? input : "";
    std::string path;
    for (const Placeholder& p : placeholders)
        if (text.find(p.text) != std::string::npos && KwGetSystemPathString(path, p.kind, flag, 0))
            replaceAll(text, p.text, path);
    // The whole placeholder has 14 characters: 12 of prefix, the digit at offset 12 and '%' at 13.
    // "%KW_USERPATH3%" thus asks for index 3. The length is tested before those offsets are read.
    // Only the first occurrence is considered.
    const size_t at = text.find(userPathPlaceholder);
    if (at != std::string::npos && text.size() - at >= 14 && text[at + 13] == '%' &&
        isdigit(static_cast<unsigned char>(text[at + 12])) &&
        KwGetSystemPathString(path, kwPathUser, flag, text[at + 12] - '0'))
        text.replace(at, 14, path);
    return text;
}

// A getter's value from the version key (or the product key itself when
// CurrentVersion cannot be read), with its fallback.
bool directoryGet(COsString& dir, const char* value, const char* fallback, const char* suffix) {
    KeyHolder key;
    std::string versionPath;
    // The version path is used only when versionKeyText succeeded; otherwise the values are looked
    // for directly under the product key.
    if (!key.openPath(versionKeyText(versionPath) == 0 ? versionPath.c_str() : productKey))
        return false;
    char buffer[1024] = {};
    uint32_t size = sizeof buffer;
    if (KwRegQueryValue(key.key, value, nullptr, nullptr, reinterpret_cast<uint8_t*>(buffer), &size) != kwRegOk) {
        // suffix may be null only together with fallback, since this return comes before its first
        // use.
        if (!fallback)
            return false;
        // The first query may have changed the size, so the full room is stated again.
        size = sizeof buffer;
        // The 2 covers the backslash and the NUL: "/opt/kw/" with "Target" needs 8 + 6 + 2 = 16
        // bytes.
        if (KwRegQueryValue(key.key, fallback, nullptr, nullptr, reinterpret_cast<uint8_t*>(buffer), &size) !=
                kwRegOk ||
            strlen(buffer) + strlen(suffix) + 2 > sizeof buffer)
            return false;
        strcat(buffer, suffix);
        strcat(buffer, "\\");
    }
    dir = buffer;
    const int32_t n = dir.GetLength();
    // Either kind of separator at the end is kept; a backslash is added otherwise, also to an
    // empty value.
    if (n == 0 || (dir[n - 1] != '\\' && dir[n - 1] != '/'))
        dir += '\\';
    return true;
}

// Leaves out untouched when the value cannot be read or exceeds the buffer.
bool stringValue(KeyHolder& key, const char* name, COsString& out) {
    char buffer[1024] = {};
    uint32_t size = sizeof buffer;
    if (KwRegQueryValue(key.key, name, nullptr, nullptr, reinterpret_cast<uint8_t*>(buffer), &size) != kwRegOk)
        return false;
    out = buffer;
    return true;
}

bool rixPath(COsString& path, const char* name) {
    KeyHolder key;
    if (!openSystemKey(key) || !stringValue(key, name, path))
        return false;
    // The empty test guards the index, as an empty path has no last character. An empty value
    // becomes "/".
    if (path.IsEmpty() || path[path.GetLength() - 1] != '/')
        path += '/';
    return true;
}

} // namespace

uint32_t KwGetSystemPathEx(char* buffer, uint64_t* size, uint32_t kind, uint32_t index) {
    // A missing size is reported as 2 before the kind is looked at. The range check must precede
    // the table access below.
    if (!size || kind >= sizeof kinds / sizeof kinds[0])
        return size ? 5 : 2;
    const KindRow& row = kinds[kind];
    switch (row.source) {
    case Source::list:
        return listKind(row, buffer, size);
    case Source::system:
        return systemKind(row, buffer, size, index);
    case Source::plc:
        return plcKind(buffer, size);
    default:
        return 5;
    }
}

// The flag is accepted and ignored, so it has no influence on the callers that pass it along.
uint32_t KwGetSystemPath(char* buffer, uint64_t* size, uint32_t kind, uint32_t, uint32_t index) {
    return KwGetSystemPathEx(buffer, size, kind, index);
}

bool KwGetSystemPathString(std::string& path, uint32_t kind, uint32_t flag, uint32_t index) {
    // 1023 characters plus the terminating NUL that std::string keeps make the 1024 bytes
    // announced below.
    path.assign(1023, '\0');
    uint64_t size = 1024;
    uint32_t rc = KwGetSystemPath(path.data(), &size, kind, flag, index);
    // One retry with the length just reported: a size of 1500 gives a string of 1499 characters
    // and its NUL. If the second try fails too, for example because the stored value is empty and
    // the kind wants a slash, the result is false.
    if (rc == 1 && size > 0) {
        path.assign(size - 1, '\0');
        rc = KwGetSystemPath(path.data(), &size, kind, flag, index);
    }
    if (rc != 0) {
        path.clear();
        return false;
    }
    // The string still has the buffer's length; cut it at the first NUL.
    path.resize(strlen(path.c_str()));
    return true;
}

uint32_t KwExpandSystemPaths(const char* input, char* output, uint64_t* size, uint8_t flag) {
    if (!size)
        return kwRegInvalidParameter;
    // A null input expands as an empty text, which needs one byte.
    const std::string text = expand(input, flag);
    const uint64_t needed = text.size() + 1;
    const bool fits = output && *size >= needed;
    if (fits)
        memcpy(output, text.c_str(), needed);
    *size = needed;
    return fits ? 0u : uint32_t(kwRegMoreData);
}

char* KwGetSystemPathEnvironment(uint32_t mode, uint8_t flag, uint64_t* size) {
    std::string block;
    // Any higher mode yields a block without entries.
    if (mode <= 1)
        for (size_t i = 0; i < 10; ++i) {
            // Expanding the placeholder alone gives its path. If it comes back unchanged it could
            // not be resolved, and the entry is left out. Entries keep the percent signs in their
            // names, as in "%KW_INSTALLPATH%=/opt/kw/".
            const std::string path = expand(placeholders[i].text, flag);
            if (path != placeholders[i].text)
                block.append(placeholders[i].text).append("=").append(path).push_back('\0');
        }
    block.push_back('\0');
    // Without entries the block holds just the closing NUL; a second one makes it end in two NULs
    // like a filled block.
    if (block.size() == 1)
        block.push_back('\0');
    // The caller owns the block and gives it back through KwFreeSystemPathEnvironment, which
    // matches this calloc. If the allocation fails, the result is null and the size 0.
    char* out = static_cast<char*>(calloc(block.size(), 1));
    if (out)
        memcpy(out, block.data(), block.size());
    if (size)
        *size = out ? block.size() : 0;
    return out;
}

void KwFreeSystemPathEnvironment(char* block) {
    free(block);
}

uint32_t KwSetSystemPath(const char* text, uint32_t kind, uint32_t, uint32_t index) {
    const char* name;
    // Declared outside the switch because name points into it until the value is set.
    char userName[32];
    KeyHolder key;
    switch (kind) {
    case kwPathBoot:
        name = "BootDir";
        break;
    case kwPathResource:
        name = "ResourceDir";
        break;
    case kwPathCurrentProject:
        name = "CurrentProject";
        break;
    case kwPathUser:
        snprintf(userName, sizeof userName, "UserPath%d", static_cast<int>(index));
        name = userName;
        break;
    default:
        return 5;
    }
    // User paths belong to the System key, where KwGetSystemPathEx reads them for kwPathUser; the
    // other three belong to the version key.
    if (!(kind == kwPathUser ? openSystemKey(key) : openVersionKey(key)))
        return 3;
    // The length leaves out the NUL; a null text is stored with length 0.
    const uint32_t length = text ? static_cast<uint32_t>(strlen(text)) : 0;
    return KwRegSetValue(key.key, name, 0, kwRegSz, reinterpret_cast<const uint8_t*>(text), length) == kwRegOk ? 0
                                                                                                              : 2;
}

// Hands out a bare handle, not a KeyHolder, because it must outlive this call: the caller has to
// close it with KwRegCloseKey. The second parameter has no effect.
uint32_t KwOpenSystemKey(KwRegHandle* key, int32_t) {
    if (!key)
        return kwRegInvalidParameter;
    for (const char* path : systemKeys)
        if (KwRegOpenKey(KW_HKEY_LOCAL_MACHINE, path, 0, 0, key) == kwRegOk)
            return 0;
    return 3;
}

// The suffix is joined as given, so one that names a subkey must bring its own backslash. When the
// result does not fit, nothing is stored and the length needed is not reported.
uint32_t KwGetVersionKeyPath(char* buffer, uint64_t size, const char* suffix) {
    std::string text;
    const uint32_t rc = versionKeyText(text);
    if (rc != 0)
        return rc;
    if (suffix)
        text += suffix;
    if (!buffer || text.size() + 1 > size)
        return kwRegMoreData;
    memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

// The size is only read, never updated.
uint32_t KwGetVersionKeyPathEx(char* buffer, uint64_t* size, const char* suffix) {
    return size ? KwGetVersionKeyPath(buffer, *size, suffix) : kwRegInvalidParameter;
}

bool KwGetRixWin32Path(COsString& path) {
    return rixPath(path, "KwRixWin32Path");
}

bool KwGetRixWin64Path(COsString& path) {
    return rixPath(path, "KwRixWin64Path");
}

uint32_t KwGetImpersonation(char* user, uint32_t* userSize, char* password, uint32_t* passwordSize, char* domain,
                            uint32_t* domainSize, uint8_t* enabled) {
    // Cleared first so that every early return below leaves it at 0; it is set only after all
    // three texts were read.
    if (enabled)
        *enabled = 0;
    KeyHolder key;
    if (!openSystemKey(key))
        return 3;
    uint32_t access = 0, size = 4;
    // A value that is missing or cannot be read as 4 bytes counts as switched off.
    const bool on = KwRegQueryValue(key.key, "ImpersonatedFileAccess", nullptr, nullptr,
                                    reinterpret_cast<uint8_t*>(&access), &size) == kwRegOk &&
                    access != 0;
    const struct {
        const char* name;
        char* buffer;
        uint32_t* size;
    } reads[] = {{"ImpersonateUserName", user, userSize},
                 {"ImpersonatePassword", password, passwordSize},
                 {"ImpersonateUserDomain", domain, domainSize}};
    // Stops at the first text that fails and returns the registry's code. Buffers filled before
    // that keep their contents. The texts are read even when the switch is off.
    for (const auto& r : reads) {
        const uint32_t rc =
            KwRegQueryValue(key.key, r.name, nullptr, nullptr, reinterpret_cast<uint8_t*>(r.buffer), r.size);
        if (rc != kwRegOk)
            return rc;
    }
    if (enabled)
        *enabled = on ? 1 : 0;
    return 0;
}

int32_t KwGetBaseDir(COsString& dir) {
    dir = KwRegBaseDir().c_str();
    return 1;
}

uint32_t KwSystemPathReserved() {
    return 0;
}

bool KwGetTargetDir(COsString& dir) {
    return directoryGet(dir, "TargetDir", "InstallDir", "Target");
}

bool KwGetBootDir(COsString& dir) {
    return directoryGet(dir, "BootDir", "InstallDir", "Boot");
}

bool KwGetDriverAutoLoadDir(COsString& dir) {
    return directoryGet(dir, "DriverAutoLoadDir", "AutoLoad", "AutoLoad");
}

bool KwGetDriverAutoInstallDir(COsString& dir) {
    return directoryGet(dir, "DriverAutoInstallDir", "AutoInstall", "AutoInstall");
}

bool KwGetConfigDir(COsString& dir) {
    return directoryGet(dir, "ConfigDir", "InstallDir", "Config");
}

bool KwGetInstallDir(COsString& dir) {
    // No fallback: a missing value makes the getter fail, and the null suffix is not touched.
    return directoryGet(dir, "InstallDir", nullptr, nullptr);
}

bool KwGetDataDir(COsString& dir) {
    return directoryGet(dir, "DataDir", nullptr, nullptr);
}

bool KwGetRepositoryDir(COsString& dir) {
    return directoryGet(dir, "RepositoryDir", "InstallDir", "Repository");
}

bool KwGetUserPath(COsString& dir, uint32_t index) {
    KeyHolder key;
    char name[32];
    snprintf(name, sizeof name, "UserPath%d", static_cast<int>(index));
    return openVersionKey(key) && stringValue(key, name, dir);
}

bool KwGetBootDataPath(COsString& dir) {
    KeyHolder key;
    return openSystemKey(key) && stringValue(key, "BootDataPath", dir);
}

// Unlike KwExpandSystemPaths, this takes the paths from the directory getters, so a path built
// from a fallback ends in a backslash. Placeholders outside this table stay in the text.
void KwExpandSystemPathsString(COsString& text) {
    const struct {
        const char* placeholder;
        bool (*get)(COsString&);
    } rows[] = {{"%KW_INSTALLPATH%", KwGetInstallDir},
                {"%KW_CONFIGPATH%", KwGetConfigDir},
                {"%KW_TARGETPATH%", KwGetTargetDir},
                {"%KW_BOOTPRJPATH%", KwGetBootDir},
                {"%KW_DRIVERAUTOINSTALLPATH%", KwGetDriverAutoInstallDir},
                {"%KW_DRIVERAUTOLOADPATH%", KwGetDriverAutoLoadDir}};
    for (const auto& row : rows) {
        COsString dir;
        // The search comes first so that the registry is read only for placeholders that occur; if
        // the getter fails, the placeholder stays.
        if (text.Find(row.placeholder) >= 0 && row.get(dir))
            text.Replace(row.placeholder, dir);
    }
}

} // namespace KwKesto
