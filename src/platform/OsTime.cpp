// Clocks, file-time conversions and the local time-zone description.
// Seconds are time_t (64-bit) throughout.
#include "platform/OsTime.h"

#include <cerrno>
#include <cstring>

namespace KwKesto {

namespace {

constexpr int64_t ticksPerSecond = 10000000; // file-time units

int defaultSetClock(const struct timeval* time) {
    return settimeofday(time, nullptr);
}

// Both clock setters go through this pointer, so a replacement from OsSetClockSeam receives the
// time instead of the system clock.
OsSetClockFunction setClock = defaultSetClock;

void fromTm(const tm& t, uint32_t milliseconds, OsSystemTime* out) {
    // tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0 become 2024 and 1.
    out->year = static_cast<uint16_t>(t.tm_year + 1900);
    out->month = static_cast<uint16_t>(t.tm_mon + 1);
    out->dayOfWeek = static_cast<uint16_t>(t.tm_wday);
    out->day = static_cast<uint16_t>(t.tm_mday);
    out->hour = static_cast<uint16_t>(t.tm_hour);
    out->minute = static_cast<uint16_t>(t.tm_min);
    out->second = static_cast<uint16_t>(t.tm_sec);
    out->milliseconds = static_cast<uint16_t>(milliseconds);
}

tm toTm(const OsSystemTime& time) {
    tm t{};
    t.tm_year = time.year - 1900;
    t.tm_mon = time.month - 1;
    t.tm_mday = time.day;
    t.tm_hour = time.hour;
    t.tm_min = time.minute;
    t.tm_sec = time.second;
    // Lets mktime work out whether daylight time applies at that local time; timegm reads the
    // fields as UTC. dayOfWeek is not carried over, since neither function uses it.
    t.tm_isdst = -1;
    return t;
}

// Wall-clock now in the given breakdown.
int32_t currentTime(OsSystemTime* time, tm* (*breakDown)(const time_t*, tm*)) {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm t{};
    breakDown(&now.tv_sec, &t);
    // Microseconds are cut, not rounded: 999999 gives 999, so the milliseconds never reach 1000.
    fromTm(t, static_cast<uint32_t>(now.tv_usec / 1000), time);
    return 1;
}

int32_t setClockTo(time_t seconds, uint16_t milliseconds) {
    timeval value{};
    value.tv_sec = seconds;
    value.tv_usec = static_cast<suseconds_t>(milliseconds) * 1000;
    return setClock(&value) == 0 ? 1 : 0;
}

// Seconds and the non-negative remainder in file-time units of a file time;
// before 1970 the seconds round down, so the remainder stays a fraction of
// the following second.
int64_t splitFileTime(uint64_t fileTime, int64_t& remainder) {
    // The unsigned difference wraps for times before 1970, and the cast turns it into a negative
    // count.
    int64_t units = static_cast<int64_t>(fileTime - OS_FILETIME_1970);
    int64_t seconds = units / ticksPerSecond;
    remainder = units % ticksPerSecond;
    // Division rounds toward zero. One unit before 1970 gives seconds 0 and remainder -1,
    // corrected here to -1 and 9999999.
    if (remainder < 0) {
        remainder += ticksPerSecond;
        --seconds;
    }
    return seconds;
}

} // namespace

uint32_t OsUserGetTickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The cast keeps the low 32 bits, so the count returns to 0 after 4294967296 ms, about 49.7
    // days. Unsigned differences of two readings stay right across one such wrap.
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}

void OsUserSleep(uint32_t ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    // When a signal interrupts the sleep, nanosleep stores the time still to go in `left`, so the
    // loop sleeps only the rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int32_t OsUserGetSystemTime(OsSystemTime* time) {
    return currentTime(time, gmtime_r);
}

int32_t OsUserGetLocalTime(OsSystemTime* time) {
    return currentTime(time, localtime_r);
}

OsSetClockFunction OsSetClockSeam(OsSetClockFunction function) {
    OsSetClockFunction previous = setClock;
    // Null puts the system clock function back. The previous function is returned so that a caller
    // can restore it.
    setClock = function ? function : defaultSetClock;
    return previous;
}

int32_t OsUserSetSystemTime(const OsSystemTime* time) {
    tm t = toTm(*time);
    return setClockTo(timegm(&t), time->milliseconds);
}

int32_t OsUserSetLocalTime(const OsSystemTime* time) {
    tm t = toTm(*time);
    // mktime reads the fields as local time, where OsUserSetSystemTime uses timegm for UTC; that
    // is the only difference between the two.
    return setClockTo(mktime(&t), time->milliseconds);
}

int32_t OsUserSystemTimeToLocalTime(const OsSystemTime* utc, OsSystemTime* local) {
    tm t = toTm(*utc);
    time_t seconds = timegm(&t);
    tm l{};
    localtime_r(&seconds, &l);
    fromTm(l, utc->milliseconds, local);
    return 0;
}

int32_t OsUserSystemTimeToFileTime(const OsSystemTime* time, uint64_t* fileTime) {
    tm t = toTm(*time);
    // Negative before 1970. The casts below wrap, and adding the 1970 offset wraps back: -1 second
    // ends 10000000 units below OS_FILETIME_1970. A millisecond is 10000 units.
    int64_t seconds = timegm(&t);
    *fileTime = OS_FILETIME_1970 + static_cast<uint64_t>(seconds * ticksPerSecond) +
                static_cast<uint64_t>(time->milliseconds) * 10000;
    return 1;
}

int32_t OsUserFileTimeToSystemTime(const uint64_t* fileTime, OsSystemTime* time, int32_t local) {
    int64_t remainder = 0;
    time_t seconds = splitFileTime(*fileTime, remainder);
    tm t{};
    if (local)
        localtime_r(&seconds, &t);
    else
        gmtime_r(&seconds, &t);
    fromTm(t, static_cast<uint32_t>(remainder / 10000), time);
    return 1;
}

int32_t OsUserFileTimeToLocalTime(const uint64_t* fileTime, OsSystemTime* time) {
    return OsUserFileTimeToSystemTime(fileTime, time, 1);
}

void OsUserTimeToFileTime(const time_t* seconds, uint64_t* fileTime) {
    *fileTime = OS_FILETIME_1970 + static_cast<uint64_t>(static_cast<int64_t>(*seconds) * ticksPerSecond);
}

uint64_t OsUserTimespecToFileTime(const struct timespec* time) {
    // A file-time unit is 100 ns, and a smaller part is cut: 199 ns counts as one unit.
    return OS_FILETIME_1970 + static_cast<uint64_t>(static_cast<int64_t>(time->tv_sec) * ticksPerSecond) +
           static_cast<uint64_t>(time->tv_nsec / 100);
}

void OsUserTimespecToFileTime(const struct timespec* time, uint64_t* fileTime) {
    *fileTime = OsUserTimespecToFileTime(time);
}

void OsUserFileTimeToTimespec(const uint64_t* fileTime, struct timespec* time) {
    int64_t remainder = 0;
    time->tv_sec = splitFileTime(*fileTime, remainder);
    // The remainder is 0 to 9999999, so the nanoseconds stay within 0 to 999999900, as a timespec
    // requires, also before 1970.
    time->tv_nsec = static_cast<long>(remainder * 100);
}

namespace {

struct Transition {
    OsSystemTime rule;
    bool toDaylight;
    int year; // tm_year of the first minute of the new state
};

// Rule date of a change whose first minute in the new state is `first`.
OsSystemTime ruleDate(time_t first) {
    tm now{}, before{}, weekLater{};
    localtime_r(&first, &now);
    time_t last = first - 60;
    localtime_r(&last, &before);
    time_t later = first + 604800;
    localtime_r(&later, &weekLater);
    OsSystemTime rule;
    rule.year = static_cast<uint16_t>(now.tm_year + 1900);
    rule.month = static_cast<uint16_t>(now.tm_mon + 1);
    rule.dayOfWeek = static_cast<uint16_t>(now.tm_wday);
    // The change is given in the old state's clock: one minute after its last. When clocks jump
    // from 01:59 to 03:00 the rule says 02:00, not 03:00.
    int hour = before.tm_hour, minute = before.tm_min + 1;
    if (minute == 60) {
        minute = 0;
        ++hour;
    }
    rule.hour = static_cast<uint16_t>(hour);
    rule.minute = static_cast<uint16_t>(minute);
    // The day is the weekday's occurrence in the month, with 5 for the last. A change on the 10th
    // gives (10 + 6) / 7 = 2; one on 31 March gives 5, because a week later is already April.
    rule.day = static_cast<uint16_t>(weekLater.tm_mon == now.tm_mon ? (now.tm_mday + 6) / 7 : 5);
    return rule;
}

bool sameRule(const OsSystemTime& a, const OsSystemTime& b) {
    // The year is left out, so that the changes of two years can be compared.
    return a.month == b.month && a.dayOfWeek == b.dayOfWeek && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute;
}

void copyName(char (&to)[32], const char* from) {
    std::strncpy(to, from ? from : "", sizeof to - 1);
    // strncpy writes no terminator when the name fills the 31 characters it may copy.
    to[sizeof to - 1] = '\0';
}

} // namespace

int32_t OsUserGetTimeZoneInformation(OsTimeZoneInformation* info) {
    *info = OsTimeZoneInformation{};
    time_t now = time(nullptr);
    tm nowTm{};
    localtime_r(&now, &nowTm);

    tm january{};
    january.tm_year = nowTm.tm_year;
    january.tm_mday = 1;
    january.tm_isdst = -1;
    Transition found[4];
    int count = 0;
    // -1 means no day has been seen yet, so the first day cannot count as a change.
    int previousDst = -1;
    // Samples one moment per day from 1 January of this year to the end of the next, or until four
    // changes are found: two years with two changes each.
    for (time_t day = mktime(&january); count < 4; day += 86400) {
        tm dayTm{};
        localtime_r(&day, &dayTm);
        if (dayTm.tm_year >= nowTm.tm_year + 2)
            break;
        if (previousDst >= 0 && dayTm.tm_isdst != previousDst) {
            time_t minute = day;
            tm minuteTm = dayTm;
            // The change lies between the previous sample and this one. Stepping back by minutes
            // stops at the last minute of the old state, so the new state begins one minute later.
            while (minuteTm.tm_isdst == dayTm.tm_isdst) {
                minute -= 60;
                localtime_r(&minute, &minuteTm);
            }
            time_t first = minute + 60;
            tm firstTm{};
            localtime_r(&first, &firstTm);
            Transition& change = found[count++];
            change = {ruleDate(first), firstTm.tm_isdst > 0, firstTm.tm_year};
            // Past changes stay in `found` for the comparison below, but only coming ones fill the
            // result.
            if (first > now) {
                bool thisYear = change.year == nowTm.tm_year;
                int32_t offset = static_cast<int32_t>(-firstTm.tm_gmtoff / 60);
                // A change of next year is used only while the name is still empty, that is, when
                // this year has no such change left.
                if (change.toDaylight && (thisYear || info->daylightName[0] == '\0')) {
                    info->daylightDate = change.rule;
                    // Holds the full offset from UTC for now; it becomes relative to bias after
                    // the loop, once both are known.
                    info->daylightBias = offset;
                    copyName(info->daylightName, firstTm.tm_zone);
                } else if (!change.toDaylight && (thisYear || info->standardName[0] == '\0')) {
                    info->standardDate = change.rule;
                    info->standardBias = 0;
                    info->bias = offset;
                    copyName(info->standardName, firstTm.tm_zone);
                }
            }
        }
        previousDst = dayTm.tm_isdst;
    }

    if (count > 0) {
        // Offsets count minutes west of UTC. With standard time one hour east, bias is -60 and the
        // daylight offset -120, which leaves -60 here.
        info->daylightBias -= info->bias;
        // Changes alternate, so entries 0 and 2 are the same kind one year apart, as are 1 and 3.
        // If both pairs match, year 0 marks the dates as yearly rules; otherwise they keep their
        // actual year.
        if (count == 4 && sameRule(found[0].rule, found[2].rule) && sameRule(found[1].rule, found[3].rule)) {
            info->standardDate.year = 0;
            info->daylightDate.year = 0;
        }
    } else {
        // No change in either year: the current offset and name describe the zone, and the dates
        // keep their initial values.
        info->bias = static_cast<int32_t>(-nowTm.tm_gmtoff / 60);
        copyName(info->standardName, nowTm.tm_zone);
    }
    // 2 while daylight time is in force, else 1, also for a zone without changes.
    return nowTm.tm_isdst > 0 ? 2 : 1;
}

} // namespace KwKesto
