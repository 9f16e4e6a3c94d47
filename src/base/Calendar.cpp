// Calendar fields to seconds since 1970 and back, through the days before
// each year and month.
#include "base/Calendar.h"

namespace KwKesto {

namespace {

const int64_t daysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

bool isLeap(int64_t y) { return y % 400 == 0 || (y % 4 == 0 && y % 100 != 0); }

// Days of the year before month m (0 for January), leap day included.
int64_t daysBeforeMonthOf(int m, bool leap) { return daysBeforeMonth[m] + (leap && m >= 2 ? 1 : 0); }

// Days from 1970-01-01 to January 1st of y; 477 leap days lie before 1970.
int64_t daysBeforeYear(int64_t y) {
    return (y - 1970) * 365 + (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400 - 477;
}

} // namespace

int64_t packUtcTime(const UtcFields& f) {
    if (f.year < 1970 || f.month < 1 || f.month > 12)
        return -1;
    int64_t d = daysBeforeYear(f.year) + daysBeforeMonthOf(f.month - 1, isLeap(f.year)) + f.day;
    return ((d * 24 + f.hour) * 60 + f.minute) * 60 + f.second - 86400;
}

UtcFields unpackUtcTime(int64_t t) {
    UtcFields f;
    int64_t days = t / 86400;
    // Start from the mean Gregorian year, then settle on the year whose
    // first day is the last one not after the day count.
    int64_t y = 1970 + t / 31556952;
    while (days - daysBeforeYear(y) < 0)
        --y;
    while (days - daysBeforeYear(y + 1) >= 0)
        ++y;
    int64_t doy = days - daysBeforeYear(y);
    const bool leap = isLeap(y);
    int month = 0;
    while (month < 11 && daysBeforeMonthOf(month + 1, leap) <= doy)
        ++month;
    f.year = static_cast<int16_t>(y);
    f.dayOfYear = static_cast<int16_t>(doy);
    f.month = static_cast<int16_t>(month + 1);
    f.day = static_cast<int16_t>(doy - daysBeforeMonthOf(month, leap) + 1);
    f.weekday = static_cast<int16_t>((days + 4) % 7);
    f.hour = static_cast<int16_t>((t / 3600) % 24);
    f.minute = static_cast<int16_t>((t / 60) % 60);
    f.second = static_cast<int16_t>(t % 60);
    return f;
}

} // namespace KwKesto
