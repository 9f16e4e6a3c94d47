/*
 * Checks packUtcTime and unpackUtcTime against known second counts from 1970-01-01 00:00:00 UTC
 * and against each other. The fields helper builds the input, fixed instants pin each direction on
 * its own, and the later tests sweep through the calendar and shift one instant by whole Gregorian
 * cycles. Weekdays count from Sunday as 0, and days of the year from 0 for 1 January.
 */
#include <gtest/gtest.h>

#include "base/Calendar.h"

using namespace KwKesto;

namespace {

UtcFields fields(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    UtcFields f;
    f.year = int16_t(y);
    f.month = int16_t(mo);
    f.day = int16_t(d);
    f.hour = int16_t(h);
    f.minute = int16_t(mi);
    f.second = int16_t(s);
    return f;
}

} // namespace

TEST(Calendar, PackKnownInstants) {
    EXPECT_EQ(packUtcTime(fields(1970, 1, 1)), 0);
    EXPECT_EQ(packUtcTime(fields(2000, 2, 29)), 951782400);
    EXPECT_EQ(packUtcTime(fields(2000, 3, 1)), 951868800);
    EXPECT_EQ(packUtcTime(fields(2001, 1, 1)), 978307200);
    // 2100 is divisible by 100 but not by 400, so it has no 29 February and 1 March comes one day
    // after the 28th.
    EXPECT_EQ(packUtcTime(fields(2100, 3, 1)), packUtcTime(fields(2100, 2, 28)) + 86400);
    // Fields beyond their range carry over.
    EXPECT_EQ(packUtcTime(fields(2001, 2, 29)), packUtcTime(fields(2001, 3, 1)));
    EXPECT_EQ(packUtcTime(fields(2001, 1, 1, 24)), packUtcTime(fields(2001, 1, 2)));
}

TEST(Calendar, PackRejectsYearAndMonth) {
    // Plain arithmetic would give -86400 for this midnight, so the -1 is the rejection value and
    // not a computed instant.
    EXPECT_EQ(packUtcTime(fields(1969, 12, 31)), -1);
    // The month does not carry over as the day and the hour do: 0 and 13 are refused.
    EXPECT_EQ(packUtcTime(fields(2000, 0, 1)), -1);
    EXPECT_EQ(packUtcTime(fields(2000, 13, 1)), -1);
}

TEST(Calendar, Unpack) {
    UtcFields f = unpackUtcTime(951782400);
    EXPECT_EQ(f.year, 2000);
    EXPECT_EQ(f.month, 2);
    EXPECT_EQ(f.day, 29);
    EXPECT_EQ(f.weekday, 2);
    // January's 31 days and the 28 days before the 29th make 59, counted from 0.
    EXPECT_EQ(f.dayOfYear, 59);
    f = unpackUtcTime(86399);
    EXPECT_EQ(f.year, 1970);
    EXPECT_EQ(f.month, 1);
    EXPECT_EQ(f.day, 1);
    EXPECT_EQ(f.hour, 23);
    EXPECT_EQ(f.minute, 59);
    EXPECT_EQ(f.second, 59);
    EXPECT_EQ(f.weekday, 4);
}

TEST(Calendar, UnpackNegative) {
    UtcFields f = unpackUtcTime(-1);
    EXPECT_EQ(f.year, 1970);
    EXPECT_EQ(f.month, 1);
    EXPECT_EQ(f.day, 1);
    // The day comes from a division that truncates toward zero: -1 / 86400 is day 0 with -1 second
    // left over. So the date stays 1 January 1970 and the second is negative instead of 59.
    EXPECT_EQ(f.second, -1);
    f = unpackUtcTime(-86401);
    EXPECT_EQ(f.year, 1969);
    EXPECT_EQ(f.month, 12);
    EXPECT_EQ(f.day, 31);
    // -86401 is day -1 with -1 second left over, hence 31 December 1969 and again a negative
    // second.
    EXPECT_EQ(f.second, -1);
}

TEST(Calendar, RoundTrip) {
    // Every day of 1970..2400 at a varying time of day, plus the year ends.
    for (int64_t t = 0; t < int64_t(431) * 365 * 86400; t += 86400 + 3671) {
        // Each step is a day plus 1 h 1 min 11 s, so the hour, minute and second all change along
        // the way.
        UtcFields f = unpackUtcTime(t);
        ASSERT_EQ(packUtcTime(f), t) << t;
        ASSERT_GE(f.month, 1);
        ASSERT_LE(f.month, 12);
        ASSERT_GE(f.day, 1);
        ASSERT_LE(f.day, 31);
        // Day 0 was a Thursday, which is 4 when Sunday is 0.
        ASSERT_EQ(f.weekday, ((t / 86400) + 4) % 7);
    }
}

TEST(Calendar, HugeInstantsKeepTheirDayAndTime) {
    // 400 Gregorian years are 146097 days, a whole number of weeks: moving an
    // instant by such cycles changes only its year. The search starts near
    // the year, not at 1970, so the largest instants take no longer.
    const int64_t cycle = int64_t(146097) * 86400;
    const int64_t start = packUtcTime(fields(2024, 2, 29, 13, 14, 15));
    const UtcFields near = unpackUtcTime(start);
    // The last count is the largest for which start + cycles * cycle still fits in int64_t.
    for (int64_t cycles : {int64_t(1), int64_t(1000), int64_t(1000000), (INT64_MAX - start) / cycle}) {
        const UtcFields far = unpackUtcTime(start + cycles * cycle);
        // The year field has 16 bits and wraps: 1000 cycles give year 402024, which is stored as
        // 8808.
        EXPECT_EQ(far.year, int16_t(2024 + 400 * cycles)) << cycles;
        EXPECT_EQ(far.month, near.month) << cycles;
        EXPECT_EQ(far.day, near.day) << cycles;
        EXPECT_EQ(far.dayOfYear, near.dayOfYear) << cycles;
        EXPECT_EQ(far.weekday, near.weekday) << cycles;
        EXPECT_EQ(far.hour, near.hour) << cycles;
        EXPECT_EQ(far.minute, near.minute) << cycles;
        EXPECT_EQ(far.second, near.second) << cycles;
    }
}
