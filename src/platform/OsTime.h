// Clocks and time conversions: the monotonic tick count, sleeping, the
// broken-down date and time, file times (100 ns units since 1601-01-01 UTC)
// and the local time-zone description. Seconds are 64-bit throughout, so
// dates after 2038-01-19 03:14:07 UTC convert too.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <ctime>

namespace KwKesto {

struct OsSystemTime {
    uint16_t year = 0;      // full year; 0 in a time-zone rule: every year
    uint16_t month = 0;     // 1..12
    uint16_t dayOfWeek = 0; // 0 Sunday .. 6
    uint16_t day = 0;       // 1..31; in a time-zone rule the weekday's occurrence 1..4, 5 for the last
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
};

struct OsTimeZoneInformation {
    int32_t bias = 0; // minutes to add to local standard time to get UTC
    char standardName[32] = {};
    OsSystemTime standardDate; // rule of the change to standard time
    int32_t standardBias = 0;
    char daylightName[32] = {};
    OsSystemTime daylightDate; // rule of the change to daylight time
    int32_t daylightBias = 0;  // minutes added to bias during daylight time
};

// File time of 1970-01-01 00:00:00 UTC.
inline constexpr uint64_t OS_FILETIME_1970 = 116444736000000000ULL;

// Monotonic milliseconds, wrapping at 32 bits: compare by unsigned difference.
uint32_t OsUserGetTickCount();
void OsUserSleep(uint32_t ms);

int32_t OsUserGetSystemTime(OsSystemTime* time); // UTC, 1
int32_t OsUserGetLocalTime(OsSystemTime* time);  // 1

// Set the clock to a UTC or local date and time: 1, or 0 when refused.
int32_t OsUserSetSystemTime(const OsSystemTime* time);
int32_t OsUserSetLocalTime(const OsSystemTime* time);

// The call that sets the clock; the default is settimeofday. Tests install a
// fake. Answers the previous one.
using OsSetClockFunction = int (*)(const struct timeval* time);
OsSetClockFunction OsSetClockSeam(OsSetClockFunction setClock);

int32_t OsUserSystemTimeToLocalTime(const OsSystemTime* utc, OsSystemTime* local); // 0
// UTC fields (dayOfWeek ignored, out-of-range fields normalised) -> file time; 1.
int32_t OsUserSystemTimeToFileTime(const OsSystemTime* time, uint64_t* fileTime);
// File time -> fields in UTC, or local time when local is nonzero; 1.
int32_t OsUserFileTimeToSystemTime(const uint64_t* fileTime, OsSystemTime* time, int32_t local);
int32_t OsUserFileTimeToLocalTime(const uint64_t* fileTime, OsSystemTime* time);
void OsUserTimeToFileTime(const time_t* seconds, uint64_t* fileTime);
void OsUserTimespecToFileTime(const struct timespec* time, uint64_t* fileTime);
uint64_t OsUserTimespecToFileTime(const struct timespec* time);
void OsUserFileTimeToTimespec(const uint64_t* fileTime, struct timespec* time);

// The local zone's bias, names and transition rules; 2 while daylight time
// is in effect, else 1.
int32_t OsUserGetTimeZoneInformation(OsTimeZoneInformation* info);

} // namespace KwKesto
