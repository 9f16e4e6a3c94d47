// File handles and path operations on Linux descriptors: the sharing mode is
// an advisory flock taken without waiting; devices are reached through
// "\\.\NAME" names mapped below /dev.
#include "platform/OsFile.h"

#include "platform/OsTime.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <glob.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <new>
#include <vector>

namespace KwKesto {

// Maps handle-style file calls onto Linux descriptors, path system calls and glob searches.
// OsUserCreateFile wraps an opened descriptor in a heap handle; reading, writing, positioning and
// device control check that handle with fileValid before using the descriptor, and Close ends
// both. Searches keep their state in a separate object: OsUserFindFirstFile collects the whole
// match list at once, findFill steps through it, and OsUserFindClose frees it. Argument checks set
// errno through failWith, while a failed system call leaves its own value there.
class OsFindHandle {
public:
    glob_t matches{};
    size_t next = 0;
};

namespace {

const char* const createFileSignature = "OS_USER_FILE_HANDLE OsUserCreateFile(LPCSTR, DWORD, DWORD, PVOID, DWORD, DWORD, "
                                        "OS_USER_FILE_HANDLE)";
const char* const readFileSignature = "BOOL OsUserReadFile(OS_USER_FILE_HANDLE, LPVOID, DWORD, LPDWORD, PVOID)";
const char* const writeFileSignature = "BOOL OsUserWriteFile(OS_USER_FILE_HANDLE, LPCVOID, DWORD, LPDWORD, PVOID)";

// Null and the all-ones failure value are ruled out before kind is read, because neither points to
// an object. A closed handle cannot be recognised here, since Close deletes it.
bool fileValid(OS_USER_FILE_HANDLE file) {
    return file && file != OS_INVALID_FILE_HANDLE && file->kind == osKindFile;
}

template <class T> T failWith(int error, T result) {
    errno = error;
    return result;
}

// Splits the 64-bit time into halves: 0x01D0000012345678 gives low 0x12345678 and high 0x01D00000.
OsFileTime fileTimeOf(const struct timespec& time) {
    const uint64_t value = OsUserTimespecToFileTime(&time);
    return {static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
}

// "\\.\COM1" -> "/dev/cuau0", "\\.\Rurozeva" -> "/dev/rurozeva". Names that
// could leave /dev ("/", "\" or "..") are refused.
bool devicePath(const char* name, COsString& path) {
    if (strchr(name, '/') || strchr(name, '\\') || strstr(name, ".."))
        return false;
    // Port names count from 1 and the device units from 0, so the character after COM is lowered
    // by one: COM3 becomes /dev/cuau2. A name that ends at COM has no unit and is refused.
    const char* com = strstr(name, "COM");
    if (com) {
        if (!com[3])
            return false;
        path.Format("/dev/cuau%c", com[3] - 1);
    } else {
        path.Format("/dev/%s", name);
    }
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    for (char* p = path.GetBuffer(0); *p; ++p)
        *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    return true;
}

// Fills a find record from the next match that can be examined.
bool findFill(OsFindHandle* find, OsFindData* data) {
    while (find->next < find->matches.gl_pathc) {
        // The index moves on before the match is examined, so a skipped match is not tried again
        // by the next call.
        const char* path = find->matches.gl_pathv[find->next++];
        if (strlen(path) >= 1024)
            continue;
        struct stat status;
        if (stat(path, &status) != 0)
            continue; // a match that cannot be examined (a dangling link): the next one
        memset(data, 0, sizeof *data);
        data->attributes = OsUserAttributesFromMode(&status);
        // struct stat carries no birth time, so the last content change stands in for it.
        data->creationTime = fileTimeOf(status.st_mtim);
        data->lastAccessTime = fileTimeOf(status.st_atim);
        data->lastWriteTime = fileTimeOf(status.st_mtim);
        // A size of 5 GiB, 0x140000000, is stored as high 1 and low 0x40000000.
        data->sizeHigh = static_cast<uint32_t>(uint64_t(status.st_size) >> 32);
        data->sizeLow = static_cast<uint32_t>(status.st_size);
        const char* base = strrchr(path, '/');
        // Only the last path component is reported, so logs/a.txt gives a.txt; snprintf cuts a
        // name longer than 259 characters and still terminates it.
        snprintf(data->name, sizeof data->name, "%s", base ? base + 1 : path);
        return true;
    }
    return false;
}

// Makes a single read or write call without a retry. A short transfer counts as success, and
// reading at the end of a file returns 1 with a count of 0, so callers must look at the count. The
// count is optional and is written only on success.
int32_t transfer(OS_USER_FILE_HANDLE file, void* buffer, uint32_t length, uint32_t* count, void* overlapped,
                 bool writing) {
    if (overlapped) {
        fprintf(stderr, "%s: lpOverlapped not supported", writing ? writeFileSignature : readFileSignature);
        return failWith(EINVAL, 0);
    }
    if (!fileValid(file))
        return failWith(EINVAL, 0);
    const ssize_t n = writing ? write(file->fd, buffer, length) : read(file->fd, buffer, length);
    if (n < 0)
        return 0;
    if (count)
        *count = static_cast<uint32_t>(n);
    return 1;
}

} // namespace

// The object is deleted even when close reports an error, so the handle must not be used again
// whatever the result.
int32_t _OsUserFileHandle::Close() {
    const int rc = close(fd);
    delete this;
    return rc == 0 ? 1 : 0;
}

COsString OsPathNormalize(const char* path) {
    COsString out;
    if (!path)
        return out;
    const int32_t length = static_cast<int32_t>(strlen(path));
    // Normalising never lengthens a path, so a buffer of the input's length is enough.
    char* p = out.GetBuffer(length);
    if (!p)
        return out;
    int32_t n = 0;
    for (int32_t i = 0; i < length; ++i) {
        const char c = path[i] == '\\' ? '/' : path[i];
        // The test looks at the last character written, not the last one read, so mixed runs
        // collapse too: a\/b becomes a/b. A single trailing slash is kept.
        if (c == '/' && n > 0 && p[n - 1] == '/')
            continue;
        p[n++] = c;
    }
    out.ReleaseBuffer(n);
    return out;
}

OS_USER_FILE_HANDLE OsUserCreateFile(const char* path, uint32_t access, uint32_t shareMode, void*,
                                     int32_t creationDisposition, int32_t flagsAndAttributes,
                                     OS_USER_FILE_HANDLE templateFile) {
    if (templateFile) {
        fprintf(stderr, "%s: hTemplateFile not supported\n", createFileSignature);
        return failWith(EINVAL, OS_INVALID_FILE_HANDLE);
    }
    // Zero is accepted, as is any value that includes 0x80; other bits set beside 0x80 are
    // ignored.
    if (flagsAndAttributes != 0 && !(flagsAndAttributes & 0x80)) {
        fprintf(stderr, "%s: only FILE_ATTRIBUTE_NORMAL supported\n", createFileSignature);
        return failWith(EINVAL, OS_INVALID_FILE_HANDLE);
    }
    int flags;
    // These are exact comparisons, so both access bits together, or any other nonzero combination,
    // open the file for reading and writing.
    if (access == OS_GENERIC_READ)
        flags = O_RDONLY;
    else if (access == OS_GENERIC_WRITE)
        flags = O_WRONLY;
    else if (access == 0)
        return failWith(EINVAL, OS_INVALID_FILE_HANDLE);
    else
        flags = O_RDWR;
    switch (creationDisposition) {
    case OS_CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        break;
    case OS_CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OS_OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case OS_TRUNCATE_EXISTING:
        if (!(access & OS_GENERIC_READ))
            return failWith(EINVAL, OS_INVALID_FILE_HANDLE);
        flags |= O_TRUNC;
        break;
    // OS_OPEN_EXISTING arrives here with unknown values: without O_CREAT the file must already
    // exist.
    default:
        break;
    }
    COsString name;
    if (!path)
        return failWith(EINVAL, OS_INVALID_FILE_HANDLE);
    // The device prefix is tested on the raw path, because normalising would turn its backslashes
    // into slashes. At least two characters must follow the four of the prefix; a shorter name is
    // treated as an ordinary path.
    if (strlen(path) >= 6 && strncmp(path, "\\\\.\\", 4) == 0) {
        if (!devicePath(path + 4, name))
            return failWith(EINVAL, OS_INVALID_FILE_HANDLE);
    } else {
        name = OsPathNormalize(path);
    }
    const int fd = open(name.c_str(), flags, 0700);
    if (fd < 0)
        return OS_INVALID_FILE_HANDLE;
    // Read sharing takes a shared lock that other shared holders can join; any other mode asks for
    // an exclusive one. LOCK_NB makes a conflict fail at once instead of blocking. A flock belongs
    // to the open file description, so a second open in the same process can conflict too.
    // EOPNOTSUPP is tolerated, which lets files that cannot be locked open without a sharing
    // check.
    if (flock(fd, ((shareMode & OS_FILE_SHARE_READ) ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0 && errno != EOPNOTSUPP) {
        close(fd);
        return failWith(EACCES, OS_INVALID_FILE_HANDLE);
    }
    // The nothrow form returns null instead of throwing, which gives the code below the chance to
    // close the descriptor. failWith runs after close, so close cannot overwrite ENOMEM.
    OS_USER_FILE_HANDLE handle = new (std::nothrow) _OsUserFileHandle(fd);
    if (!handle) {
        close(fd);
        return failWith(ENOMEM, OS_INVALID_FILE_HANDLE);
    }
    return handle;
}

int32_t OsUserReadFile(OS_USER_FILE_HANDLE file, void* buffer, uint32_t length, uint32_t* bytesRead,
                       void* overlapped) {
    return transfer(file, buffer, length, bytesRead, overlapped, false);
}

int32_t OsUserWriteFile(OS_USER_FILE_HANDLE file, const void* buffer, uint32_t length, uint32_t* bytesWritten,
                        void* overlapped) {
    // Dropping const is only needed for the shared signature: with writing true the buffer goes to
    // write, which does not change it.
    return transfer(file, const_cast<void*>(buffer), length, bytesWritten, overlapped, true);
}

int32_t OsUserDeviceIoControl(OS_USER_FILE_HANDLE file, uint32_t code, void* input, uint32_t inputSize,
                              void* output, uint32_t outputSize, uint32_t* bytesReturned) {
    if (!fileValid(file))
        return failWith(EINVAL, 0);
    // Both buffer addresses travel as 64-bit integers. The request is passed by address, so the
    // byte count is read back from the same record after ioctl succeeds.
    OsDeviceControl request{code, inputSize, 0, outputSize, reinterpret_cast<uintptr_t>(input),
                            reinterpret_cast<uintptr_t>(output)};
    if (ioctl(file->fd, OS_DEVICE_CONTROL_REQUEST, &request) != 0)
        return 0;
    if (bytesReturned)
        *bytesReturned = request.bytesReturned;
    return 1;
}

uint32_t OsUserSetFilePointer(OS_USER_FILE_HANDLE file, int32_t low, uint32_t* high, uint32_t method) {
    if (!fileValid(file) || method > 2)
        return failWith(EINVAL, 0xFFFFFFFFu);
    // Without high, low is a signed distance; with it, low is the unsigned lower half. The bits
    // 0xFFFFFFF0 therefore mean -16 when high is null, but 4294967280 when *high is 0.
    const int64_t offset =
        high ? static_cast<int64_t>((uint64_t(*high) << 32) | static_cast<uint32_t>(low)) : int64_t(low);
    // Indexed by method, which is why values above 2 are refused first.
    static const int whence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
    const off_t position = lseek(file->fd, offset, whence[method]);
    if (position < 0)
        return 0xFFFFFFFF;
    if (high)
        *high = static_cast<uint32_t>(uint64_t(position) >> 32);
    const uint32_t result = static_cast<uint32_t>(position);
    // A valid position can have 0xFFFFFFFF as its lower half, the same value a failure returns.
    // Clearing errno lets the caller tell the two apart.
    if (result == 0xFFFFFFFF)
        errno = 0;
    return result;
}

int32_t OsUserSetEndOfFile(OS_USER_FILE_HANDLE file) {
    if (!fileValid(file))
        return failWith(EINVAL, 0);
    // Seeking by 0 reads the position without moving it. At position 100, a 300-byte file is cut
    // to 100 bytes and a 40-byte file grows to 100, padded with zeros.
    const off_t position = lseek(file->fd, 0, SEEK_CUR);
    return position >= 0 && ftruncate(file->fd, position) == 0 ? 1 : 0;
}

int32_t OsUserGetFileInformation(OS_USER_FILE_HANDLE file, OsFileInformation* info) {
    if (!info)
        return failWith(EINVAL, 0);
    memset(info, 0, sizeof *info);
    struct statx status;
    // The empty path with AT_EMPTY_PATH makes statx describe the descriptor itself.
    if (!fileValid(file) || statx(file->fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &status) != 0)
        return failWith(EINVAL, 0);
    auto toTimespec = [](const struct statx_timestamp& t) { return timespec{t.tv_sec, long(t.tv_nsec)}; };
    // Something that is neither a directory nor a regular file, such as a device, gets 0xFFFFFFFF
    // here while the call still succeeds.
    info->attributes = S_ISDIR(status.stx_mode)   ? OS_FILE_ATTRIBUTE_DIRECTORY
                       : S_ISREG(status.stx_mode) ? OS_FILE_ATTRIBUTE_NORMAL
                                                  : OS_INVALID_FILE_ATTRIBUTES;
    // File systems without birth times give the last change of the content.
    info->creationTime =
        fileTimeOf(toTimespec((status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_mtime));
    info->lastAccessTime = fileTimeOf(toTimespec(status.stx_atime));
    info->lastWriteTime = fileTimeOf(toTimespec(status.stx_mtime));
    info->sizeHigh = static_cast<uint32_t>(status.stx_size >> 32);
    info->sizeLow = static_cast<uint32_t>(status.stx_size);
    return 1;
}

uint32_t OsUserGetFileSize(OS_USER_FILE_HANDLE file, uint32_t* high) {
    struct stat status;
    if (!fileValid(file))
        return failWith(EINVAL, 0xFFFFFFFFu);
    if (fstat(file->fd, &status) != 0)
        return 0xFFFFFFFF;
    if (high)
        *high = static_cast<uint32_t>(uint64_t(status.st_size) >> 32);
    return static_cast<uint32_t>(status.st_size);
}

OS_USER_FIND_HANDLE OsUserFindFirstFile(const char* pattern, OsFindData* data) {
    const auto invalid = reinterpret_cast<OS_USER_FIND_HANDLE>(~uintptr_t(0));
    if (!pattern || !data)
        return failWith(EINVAL, invalid);
    memset(data, 0, sizeof *data);
    OsFindHandle* find = new (std::nothrow) OsFindHandle;
    if (!find)
        return failWith(ENOMEM, invalid);
    // The search also fails when every match was skipped by findFill. matches starts zeroed, so
    // globfree is valid even if glob stored nothing.
    if (glob(OsPathNormalize(pattern).c_str(), 0, nullptr, &find->matches) != 0 || !findFill(find, data)) {
        globfree(&find->matches);
        delete find;
        return invalid;
    }
    return find;
}

int32_t OsUserFindNextFile(OS_USER_FIND_HANDLE find, OsFindData* data) {
    if (!find || find == reinterpret_cast<OS_USER_FIND_HANDLE>(~uintptr_t(0)) || !data)
        return failWith(EINVAL, 0);
    // Running out of matches returns 0 but leaves the handle open for OsUserFindClose.
    return findFill(find, data) ? 1 : 0;
}

int32_t OsUserFindClose(OS_USER_FIND_HANDLE find) {
    if (!find || find == reinterpret_cast<OS_USER_FIND_HANDLE>(~uintptr_t(0)))
        return 0;
    // glob_t has no destructor, so the list must be released before the object.
    globfree(&find->matches);
    delete find;
    return 1;
}

int32_t OsUserDeleteFile(const char* path) {
    return unlink(OsPathNormalize(path).c_str()) == 0 ? 1 : 0;
}

int32_t OsUserCreateDirectory(const char* path) {
    return mkdir(OsPathNormalize(path).c_str(), 0775) == 0 ? 1 : 0;
}

int32_t OsUserRemoveDirectory(const char* path) {
    return rmdir(OsPathNormalize(path).c_str()) == 0 ? 1 : 0;
}

int OsUserMkdir(const char* path, uint32_t mode) {
    return mkdir(OsPathNormalize(path).c_str(), mode);
}

int OsUserRmdir(const char* path) {
    return rmdir(OsPathNormalize(path).c_str());
}

uint32_t OsUserGetFileAttributes(const char* path) {
    struct stat status;
    // stat follows symbolic links, so a link reports its target's attributes.
    if (stat(OsPathNormalize(path).c_str(), &status) != 0)
        return OS_INVALID_FILE_ATTRIBUTES;
    return OsUserAttributesFromMode(&status);
}

int32_t OsUserIsRegularFile(const char* path) {
    struct stat status;
    return stat(OsPathNormalize(path).c_str(), &status) == 0 && S_ISREG(status.st_mode) ? 1 : 0;
}

char* OsUserGetCurrentDirectory(uint32_t size, char* buffer) {
    // Returns null with ERANGE when size cannot hold the path and its terminator.
    return getcwd(buffer, size);
}

uint32_t OsUserAttributesFromMode(const struct stat* status) {
    if (S_ISDIR(status->st_mode))
        return OS_FILE_ATTRIBUTE_DIRECTORY;
    if (S_ISREG(status->st_mode))
        return OS_FILE_ATTRIBUTE_NORMAL;
    return OS_INVALID_FILE_ATTRIBUTES;
}

int32_t OsUserMoveFile(const char* oldPath, const char* newPath, uint32_t flags) {
    const COsString from = OsPathNormalize(oldPath);
    const COsString to = OsPathNormalize(newPath);
    // Only a regular file at the target blocks the move; for anything else rename decides.
    if (!(flags & OS_MOVEFILE_REPLACE_EXISTING) && OsUserIsRegularFile(to))
        return failWith(EEXIST, 0);
    return rename(from.c_str(), to.c_str()) == 0 ? 1 : 0;
}

int32_t OsUserCopyFile(const char* source, const char* destination, int32_t failIfExists) {
    const int in = open(OsPathNormalize(source).c_str(), O_RDONLY);
    if (in < 0)
        return 0;
    struct stat status;
    // The copy starts with mode 0600, so other users cannot open a newly created file before its
    // final mode is set. O_EXCL makes an existing destination fail when failIfExists is set.
    const int out = fstat(in, &status) == 0
                        ? open(OsPathNormalize(destination).c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | (failIfExists ? O_EXCL : 0), 0600)
                        : -1;
    bool done = false;
    // fchmod applies the source's mode exactly, whereas a mode given to open would be reduced by
    // the umask.
    if (out >= 0 && fchmod(out, status.st_mode & 07777) == 0) {
        std::vector<char> chunk(65536);
        for (;;) {
            const ssize_t n = read(in, chunk.data(), chunk.size());
            if (n <= 0) {
                // Zero bytes mean the end of the source and a complete copy; a negative result is
                // a read error.
                done = n == 0;
                break;
            }
            ssize_t at = 0;
            // write may accept only part of a chunk, so the rest is sent again from where it
            // stopped.
            while (at < n) {
                const ssize_t w = write(out, chunk.data() + at, n - at);
                if (w <= 0)
                    break;
                at += w;
            }
            if (at < n)
                break;
        }
    }
    if (out >= 0)
        close(out);
    close(in);
    return done ? 1 : 0;
}

} // namespace KwKesto
