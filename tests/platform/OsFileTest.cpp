// File handles and path operations: normalised paths, the sharing lock,
// positioning past 4 GiB boundaries, information, pattern search, moves,
// copies, refused arguments and device names.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/OsErrno.h"
#include "platform/OsFile.h"
#include "platform/OsTime.h"
#include "support/ProcessRun.h"

using namespace KwKesto;
using namespace KwKestoTest;

namespace {

// By default the file is created if missing and opened for reading and writing, so most calls
// state just the path and the sharing mode.
OS_USER_FILE_HANDLE openFile(const std::string& path, uint32_t share, int32_t disposition = OS_OPEN_ALWAYS,
                             uint32_t access = OS_GENERIC_READ | OS_GENERIC_WRITE) {
    return OsUserCreateFile(path.c_str(), access, share, nullptr, disposition, 0, nullptr);
}

} // namespace

TEST(OsFile, PathsAreNormalised) {
    // Backslashes turn into slashes and runs of either, even mixed ones, shrink to a single slash.
    // A trailing slash is kept and an empty path stays empty.
    EXPECT_STREQ(OsPathNormalize("a\\\\b//c").c_str(), "a/b/c");
    EXPECT_STREQ(OsPathNormalize("\\\\x\\/y/").c_str(), "/x/y/");
    EXPECT_STREQ(OsPathNormalize("").c_str(), "");
    TempDir dir;
    std::filesystem::create_directories(dir.file("a/b"));
    fileWrite(dir.file("a/b/c"), "x");
    // The same rules have to apply inside a file operation: the mixed spelling must reach a/b/c.
    // Deleting the file a second time then fails with 2, the number for a missing file.
    EXPECT_EQ(OsUserDeleteFile((dir.path() + "\\a\\\\b//c").c_str()), 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("a/b/c")));
    EXPECT_EQ(OsUserDeleteFile(dir.file("a/b/c").c_str()), 0);
    EXPECT_EQ(OsUserGetLastError(), 2u);
}

// Sharing mode 0 takes the file exclusively, and OS_FILE_SHARE_READ lets holders of the same mode
// coexist. The lock works between handles of one process, and a conflict is reported as 13. The
// two shared handles also ask for write access, which does not make them conflict.
TEST(OsFile, SharingModeIsAnAdvisoryLock) {
    TempDir dir;
    const std::string path = dir.file("f");
    OS_USER_FILE_HANDLE first = openFile(path, 0);
    ASSERT_NE(first, OS_INVALID_FILE_HANDLE);
    EXPECT_EQ(openFile(path, 0), OS_INVALID_FILE_HANDLE);
    EXPECT_EQ(OsUserGetLastError(), 13u);
    EXPECT_EQ(openFile(path, OS_FILE_SHARE_READ), OS_INVALID_FILE_HANDLE);
    // Closing releases the exclusive lock; without it the shared opens below would be refused.
    EXPECT_EQ(OsUserCloseHandle(first), 1);
    OS_USER_FILE_HANDLE a = openFile(path, OS_FILE_SHARE_READ);
    OS_USER_FILE_HANDLE b = openFile(path, OS_FILE_SHARE_READ);
    EXPECT_NE(a, OS_INVALID_FILE_HANDLE);
    EXPECT_NE(b, OS_INVALID_FILE_HANDLE);
    EXPECT_EQ(OsUserCloseHandle(a), 1);
    EXPECT_EQ(OsUserCloseHandle(b), 1);
}

TEST(OsFile, ReadWritePositionAndInformation) {
    TempDir dir;
    const std::string path = dir.file("data");
    OS_USER_FILE_HANDLE file = openFile(path, 0, OS_CREATE_NEW);
    ASSERT_NE(file, OS_INVALID_FILE_HANDLE);
    uint32_t count = 0;
    EXPECT_EQ(OsUserWriteFile(file, "hello world", 11, &count, nullptr), 1);
    EXPECT_EQ(count, 11u);
    uint32_t high = 0; // the high half is read and written
    // Offset 6 from the start skips "hello ", so the read that follows returns "world". It asks
    // for 16 bytes and gets 5, which counts as success with the shorter length in count.
    EXPECT_EQ(OsUserSetFilePointer(file, 6, &high, 0), 6u);
    EXPECT_EQ(high, 0u);
    char buffer[16] = {};
    EXPECT_EQ(OsUserReadFile(file, buffer, sizeof buffer, &count, nullptr), 1);
    EXPECT_EQ(std::string(buffer, count), "world");
    // The read left the position at 11, and 6 back from there is 5. The end of the file is then
    // set at the current position, which cuts the contents to "hello".
    EXPECT_EQ(OsUserSetFilePointer(file, -6, nullptr, 1), 5u);
    EXPECT_EQ(OsUserSetEndOfFile(file), 1);
    EXPECT_EQ(OsUserGetFileSize(file, &high), 5u);

    OsFileInformation info;
    ASSERT_EQ(OsUserGetFileInformation(file, &info), 1);
    EXPECT_EQ(info.attributes, OS_FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(info.sizeLow, 5u);
    EXPECT_EQ(info.sizeHigh, 0u);
    // The time comes in two 32-bit halves and counts units of 100 ns, so a second is 10000000 of
    // them.
    const uint64_t written = uint64_t(info.lastWriteTime.high) << 32 | info.lastWriteTime.low;
    const uint64_t now = OS_FILETIME_1970 + uint64_t(time(nullptr)) * 10000000;
    // Adding 2 s before comparing allows a difference in either direction without unsigned
    // wrap-around. If the file time is half a second ahead, the sum is 15000000, below the limit
    // of 40000000.
    EXPECT_LT(now - written + 20000000, 40000000u); // within 2 s

    // Position 0xFFFFFFFF: the low half looks like a failure, errno tells.
    high = 0;
    // A stale error is planted to show that a successful call clears it. With the high half
    // supplied, the low half -1 is taken as 0xFFFFFFFF and not as one step back.
    errno = 5;
    EXPECT_EQ(OsUserSetFilePointer(file, -1, &high, 0), 0xFFFFFFFFu);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(errno, 0);
    // High half 1 and low half 16 give position 4294967296 + 16 = 4294967312, and both halves must
    // come back.
    high = 1;
    EXPECT_EQ(OsUserSetFilePointer(file, 16, &high, 0), 16u);
    EXPECT_EQ(high, 1u);
    // 3 is not a valid starting point, so the same return value now is a real failure, told apart
    // by the last error 22.
    EXPECT_EQ(OsUserSetFilePointer(file, 0, nullptr, 3), 0xFFFFFFFFu);
    EXPECT_EQ(OsUserGetLastError(), 22u);
    // A regular file takes no device requests.
    EXPECT_EQ(OsUserDeviceIoControl(file, 1, nullptr, 0, nullptr, 0, &count), 0);
    EXPECT_EQ(OsUserGetLastError(), 25u);
    EXPECT_EQ(OsUserCloseHandle(file), 1);
    // Moving far beyond the end has not lengthened the file.
    EXPECT_EQ(fileRead(path), "hello");
}

TEST(OsFile, RefusedArguments) {
    TempDir dir;
    const std::string path = dir.file("f");
    // A null message means that the refusal must be silent: the loop then expects empty standard
    // error.
    struct Case {
        const char* what;
        std::function<OS_USER_FILE_HANDLE()> open;
        uint32_t error;
        const char* message;
    };
    const std::string signature = "OS_USER_FILE_HANDLE OsUserCreateFile(LPCSTR, DWORD, DWORD, PVOID, DWORD, DWORD, "
                                  "OS_USER_FILE_HANDLE)";
    // Stays open throughout the table. It serves as the template handle, as the file that
    // OS_CREATE_NEW must not replace, and later as the target of the refused read.
    OS_USER_FILE_HANDLE existing = openFile(dir.file("existing"), 1);
    // The last three rows use the device prefix followed by a name with a separator or "..". They
    // must fail with 22 and not be resolved to a path elsewhere.
    const std::vector<Case> cases = {
        {"template", [&] { return OsUserCreateFile(path.c_str(), OS_GENERIC_READ, 0, nullptr, 4, 0, existing); }, 22,
         "hTemplateFile not supported\n"},
        {"flags", [&] { return OsUserCreateFile(path.c_str(), OS_GENERIC_READ, 0, nullptr, 4, 0x40, nullptr); }, 22,
         "only FILE_ATTRIBUTE_NORMAL supported\n"},
        {"no access", [&] { return openFile(path, 0, 4, 0); }, 22, nullptr},
        {"truncate without read", [&] { return openFile(path, 0, OS_TRUNCATE_EXISTING, OS_GENERIC_WRITE); }, 22,
         nullptr},
        {"create new on existing", [&] { return openFile(dir.file("existing"), 1, OS_CREATE_NEW); }, 17, nullptr},
        {"open missing", [&] { return openFile(dir.file("missing"), 0, OS_OPEN_EXISTING); }, 2, nullptr},
        {"device with ..", [&] { return openFile("\\\\.\\..\\etc\\passwd", 0, OS_OPEN_EXISTING); }, 22, nullptr},
        {"device with /", [&] { return openFile("\\\\.\\x/../../etc/passwd", 0, OS_OPEN_EXISTING); }, 22, nullptr},
        {"device with \\", [&] { return openFile("\\\\.\\shm\\x", 0, OS_OPEN_EXISTING); }, 22, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.open(), OS_INVALID_FILE_HANDLE);
        EXPECT_EQ(OsUserGetLastError(), c.error);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message ? signature + ": " + c.message : "");
    }
    testing::internal::CaptureStderr();
    char byte;
    // Any non-null last argument is refused, so the address of the byte will do. The write to a
    // null handle falls under the same capture and must add nothing to the message.
    EXPECT_EQ(OsUserReadFile(existing, &byte, 1, nullptr, &byte), 0);
    EXPECT_EQ(OsUserGetLastError(), 22u);
    EXPECT_EQ(OsUserWriteFile(nullptr, &byte, 1, nullptr, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "BOOL OsUserReadFile(OS_USER_FILE_HANDLE, LPVOID, DWORD, LPDWORD, PVOID): lpOverlapped not supported");
    EXPECT_EQ(OsUserCloseHandle(existing), 1);
}

TEST(OsFile, SearchByPattern) {
    TempDir dir;
    // The files are created out of order to show that matches come back sorted by name. Each one
    // contains its own name, so a.txt is 5 bytes long.
    for (const char* name : {"b.txt", "a.txt", "c.log"})
        fileWrite(dir.file(name), name);
    OsFindData data;
    OS_USER_FIND_HANDLE find = OsUserFindFirstFile((dir.path() + "\\*.txt").c_str(), &data);
    // A failed search is marked by a handle with all bits set, not by null.
    ASSERT_NE(find, reinterpret_cast<OS_USER_FIND_HANDLE>(~uintptr_t(0)));
    EXPECT_STREQ(data.name, "a.txt");
    EXPECT_EQ(data.attributes, OS_FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(data.sizeLow, 5u);
    EXPECT_EQ(OsUserFindNextFile(find, &data), 1);
    EXPECT_STREQ(data.name, "b.txt");
    EXPECT_EQ(OsUserFindNextFile(find, &data), 0);
    EXPECT_EQ(OsUserFindClose(find), 1);
    EXPECT_EQ(OsUserFindFirstFile(dir.file("*.zip").c_str(), &data), reinterpret_cast<OS_USER_FIND_HANDLE>(~uintptr_t(0)));
    EXPECT_EQ(OsUserFindClose(nullptr), 0);
}

// A match that cannot be examined (a link to nothing) is passed over, first or later.
TEST(OsFile, SearchSkipsMatchesItCannotExamine) {
    TempDir dir;
    fileWrite(dir.file("b.txt"), "b");
    fileWrite(dir.file("d.txt"), "d");
    // The dangling links sort before b.txt and between b.txt and d.txt, so one has to be skipped
    // by the first call and the other by a later one.
    ASSERT_EQ(symlink(dir.file("missing").c_str(), dir.file("a.txt").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("missing").c_str(), dir.file("c.txt").c_str()), 0);
    OsFindData data;
    OS_USER_FIND_HANDLE find = OsUserFindFirstFile(dir.file("*.txt").c_str(), &data);
    ASSERT_NE(find, reinterpret_cast<OS_USER_FIND_HANDLE>(~uintptr_t(0)));
    EXPECT_STREQ(data.name, "b.txt");
    EXPECT_EQ(OsUserFindNextFile(find, &data), 1);
    EXPECT_STREQ(data.name, "d.txt");
    EXPECT_EQ(OsUserFindNextFile(find, &data), 0);
    EXPECT_EQ(OsUserFindClose(find), 1);
}

TEST(OsFile, MoveCopyAndDirectories) {
    TempDir dir;
    fileWrite(dir.file("a"), "A");
    fileWrite(dir.file("b"), "B");
    // Without the replace flag an existing target is refused with 17 and keeps its contents.
    EXPECT_EQ(OsUserMoveFile(dir.file("a").c_str(), dir.file("b").c_str(), 0), 0);
    EXPECT_EQ(OsUserGetLastError(), 17u);
    EXPECT_EQ(fileRead(dir.file("b")), "B");
    EXPECT_EQ(OsUserMoveFile(dir.file("a").c_str(), dir.file("b").c_str(), OS_MOVEFILE_REPLACE_EXISTING), 1);
    EXPECT_EQ(fileRead(dir.file("b")), "A");

    // The single odd byte lets the comparison notice blocks that were swapped, which a file of
    // identical bytes would hide.
    std::string big(200000, 'x');
    big[123456] = 'y';
    fileWrite(dir.file("big"), big);
    // The permissions are set explicitly so that the copy can be checked for carrying them over.
    chmod(dir.file("big").c_str(), 0640);
    EXPECT_EQ(OsUserCopyFile(dir.file("big").c_str(), dir.file("copy").c_str(), 1), 1);
    EXPECT_EQ(fileRead(dir.file("copy")), big);
    struct stat status;
    ASSERT_EQ(stat(dir.file("copy").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    // The last argument 1 forbids overwriting and 0 allows it. The allowed copy puts 1 byte over
    // 200000, so the old remainder must be gone.
    EXPECT_EQ(OsUserCopyFile(dir.file("b").c_str(), dir.file("copy").c_str(), 1), 0);
    EXPECT_EQ(OsUserCopyFile(dir.file("b").c_str(), dir.file("copy").c_str(), 0), 1);
    EXPECT_EQ(fileRead(dir.file("copy")), "A");
    EXPECT_EQ(OsUserCopyFile(dir.file("none").c_str(), dir.file("copy2").c_str(), 0), 0);

    EXPECT_EQ(OsUserCreateDirectory(dir.file("d").c_str()), 1);
    EXPECT_EQ(OsUserGetFileAttributes(dir.file("d").c_str()), OS_FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(OsUserGetFileAttributes(dir.file("b").c_str()), OS_FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(OsUserGetFileAttributes(dir.file("none").c_str()), OS_INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(OsUserIsRegularFile(dir.file("d").c_str()), 0);
    EXPECT_EQ(OsUserCreateDirectory(dir.file("d").c_str()), 0);
    EXPECT_EQ(OsUserRemoveDirectory(dir.file("d").c_str()), 1);
    // This pair answers 0 for success and -1 for failure, unlike the directory calls above with 1
    // and 0.
    EXPECT_EQ(OsUserMkdir(dir.file("e").c_str(), 0700), 0);
    EXPECT_EQ(OsUserMkdir(dir.file("e").c_str(), 0700), -1);
    EXPECT_EQ(OsUserRmdir(dir.file("e").c_str()), 0);
    EXPECT_EQ(OsUserRmdir(dir.file("e").c_str()), -1);
    char cwd[4096];
    EXPECT_EQ(OsUserGetCurrentDirectory(sizeof cwd, cwd), cwd);
    // One byte has room for the terminator alone, so the call must answer null and not a cut path.
    EXPECT_EQ(OsUserGetCurrentDirectory(1, cwd), nullptr);
}
