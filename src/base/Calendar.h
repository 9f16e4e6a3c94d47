// Calendar fields <-> seconds since 1970-01-01 00:00:00 UTC, proleptic
// Gregorian, no time zones. Callers scale to nanoseconds themselves.
#pragma once

#include <cstdint>

namespace KwKesto {

struct UtcFields {
    int16_t year = 0;
    int16_t month = 0;
    int16_t day = 0;
    int16_t hour = 0;
    int16_t minute = 0;
    int16_t second = 0;
    int16_t weekday = 0;   // 0 Sunday .. 6 Saturday, set by unpacking
    int16_t dayOfYear = 0; // from 0, set by unpacking
};

// Seconds for the fields; -1 for a year before 1970 or a month outside 1..12.
// Day and time fields are not range-checked and carry into the next unit.
int64_t packUtcTime(const UtcFields& f);

// Fields of an instant. Negative instants keep the truncated day and give
// time-of-day fields of zero or below.
UtcFields unpackUtcTime(int64_t t);

} // namespace KwKesto
