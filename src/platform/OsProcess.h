// Running other programs with an optional time-out, starting and ending a
// child, processor and system descriptions, unique identifiers, and a custom
// local time zone compiled with the system's time-zone compiler.
#pragma once

#include "platform/OsTime.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KwKesto {

// Runner results: 0 success, 1 not executable / timed out / ended by a
// signal, 2 program not found, 1168 no child process could be created.
inline constexpr uint32_t OS_RUN_OK = 0;
inline constexpr uint32_t OS_RUN_FAILED = 1;
inline constexpr uint32_t OS_RUN_NOT_FOUND = 2;
inline constexpr uint32_t OS_RUN_NO_CHILD = 1168;

// Runs the command line through "/bin/sh -c", the program (up to the first
// blank) resolved to its absolute path and quoted. Time-out in ms; 0 does
// not wait (exit code 0).
uint32_t OsUserRunProcess(const char* commandLine, uintptr_t unused, uint32_t timeoutMs, uint32_t* exitCode);
// Runs program (in workingDirectory, when given) with arguments split at
// blanks (double quotes keep blanks inside one argument), without a shell.
uint32_t OsUserRunProcessEx(const char* program, const char* workingDirectory, const char* arguments,
                            uintptr_t unused, uint32_t timeoutMs, uint32_t* exitCode);

// The runner on an argument vector (program first), without a shell.
uint32_t osRunArgv(const std::vector<std::string>& argv, uint32_t timeoutMs, uint32_t* exitCode);

struct OsProcessInformation {
    void* process;
    void* thread;
    int32_t processId;
    uint32_t reserved;
    void* last;
};

// Starts the command line without waiting: 0 with the child's id, else the
// runner's code; 2 without a record.
uint32_t OsUserStartProcess(const char* commandLine, uintptr_t unused, OsProcessInformation* info);
// SIGTERM to the recorded child, then waits for it: 0, 1 when the wait
// fails or the id is below 1 (nothing is sent), 2 without a record.
uint32_t OsUserTerminateProcess(OsProcessInformation* info);
// Collects finished children, or asks the runner that is waiting with a
// time-out to do it when it ends.
void OsUserReapChildren();

// Packages times cores from the boot messages; 1 when found.
int32_t OsUserGetCoreCount(uint32_t* count);

struct OsSystemInfo {
    uint16_t processorArchitecture;
    uint16_t reserved;
    uint32_t pageSize;
    void* minimumApplicationAddress;
    void* maximumApplicationAddress;
    uint32_t activeProcessorMask;
    uint32_t numberOfProcessors;
    uint32_t processorType;
    uint32_t allocationGranularity;
    uint16_t processorLevel;
    uint16_t processorRevision;
};
void OsUserGetSystemInfo(OsSystemInfo* info);

struct OsVersionInfo {
    uint32_t size; // 148
    uint32_t majorVersion;
    uint32_t minorVersion;
    uint32_t buildNumber;
    uint32_t platformId;
    char text[128];
};
static_assert(sizeof(OsVersionInfo) == 148);
int32_t OsUserGetVersionInfo(OsVersionInfo* info);

struct OsUuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
inline constexpr uint32_t OS_E_FAIL = 0x80004005;
uint32_t OsUserCreateUuid(OsUuid* uuid);
// Accepts the text with or without braces.
uint32_t OsUserUuidFromString(const char* text, OsUuid* uuid);
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", allocated with malloc.
uint32_t OsUserUuidToString(const OsUuid* uuid, char** text);

// "Jan" .. "Dec" for 1 .. 12, else "Invalid".
const char* OsUserMonthName(int32_t month);

// An entry of the process functions that does nothing; answers 0.
uint32_t OsUserProcessReserved();
// A process-wide flag that nothing else reads: cleared, set, and a test
// that answers true while it is clear. It starts clear.
void OsUserClearProcessFlag();
void OsUserSetProcessFlag();
bool OsUserProcessFlagClear();

// The time-zone compiler's input for the zone: two rule lines (daylight,
// standard) and the zone line.
std::string OsCustomTimeZoneText(const OsTimeZoneInformation* zone, const char* zoneName);
// Compiles the zone and makes it the local time zone (the link and TZ); 1 or 0.
int32_t OsUserSetCustomTimeZone(const OsTimeZoneInformation* zone);

// Where the time-zone installation reads and writes. The defaults are the
// system's: "/usr/sbin/zic", "/usr/share/zoneinfo", "/etc/localtime", and
// the rule file in a private directory below $TMPDIR (else /tmp).
struct OsTimeZonePaths {
    std::string compiler;
    std::string zoneInfoDir;
    std::string localTime;
    std::string tempDir; // empty: $TMPDIR, else /tmp
};
// Replaces the paths; answers the previous ones.
OsTimeZonePaths OsTimeZonePathsSeam(const OsTimeZonePaths& paths);

} // namespace KwKesto
