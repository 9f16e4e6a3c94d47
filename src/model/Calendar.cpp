#include "model/Calendar.h"

namespace KwKesto {

namespace {

const int64_t daysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
const int64_t monthEndCommon[12] = {31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
const int64_t monthEndLeap[12] = {31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};

bool isLeap(int64_t y) { return y % 400 == 0 || (y % 4 == 0 && y % 100 != 0); }

// Days from 1970-01-01 to January 1st of y; 477 leap days lie before 1970.
int64_t daysBeforeYear(int64_t y) {
    return (y - 1970) * 365 + (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400 - 477;
}

} // namespace

int64_t packUtcTime(const UtcFields& f) {
    if (f.year < 1970 || f.month < 1 || f.month > 12)
        return -1;
    int64_t d = daysBeforeYear(f.year) + daysBeforeMonth[f.month - 1] + f.day;
    if (f.month >= 3 && isLeap(f.year))
        d += 1;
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
    const int64_t* ends = isLeap(y) ? monthEndLeap : monthEndCommon;
    int month = 0;
    while (month < 11 && ends[month] <= doy)
        ++month;
    f.year = static_cast<int16_t>(y);
    f.dayOfYear = static_cast<int16_t>(doy);
    f.month = static_cast<int16_t>(month + 1);
    f.day = static_cast<int16_t>(doy - (month ? ends[month - 1] : 0) + 1);
    f.weekday = static_cast<int16_t>((days + 4) % 7);
    f.hour = static_cast<int16_t>((t / 3600) % 24);
    f.minute = static_cast<int16_t>((t / 60) % 60);
    f.second = static_cast<int16_t>(t % 60);
    return f;
}

} // namespace KwKesto
