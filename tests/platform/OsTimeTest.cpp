// File-time conversions (1970, the last 32-bit second, after 2038, before
// 1970), the clock-setting seam, ticks and sleeps, and the local time-zone
// description.
#include "platform/OsTime.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace KwKesto;

namespace {

// The day of week counts from Sunday as 0, so Thursday, 1 January 1970, is 4. It can be left out
// where the time is only input, since the conversions don't read it.
OsSystemTime at(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second,
                uint16_t ms, uint16_t dayOfWeek = 0) {
    OsSystemTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    t.milliseconds = ms;
    t.dayOfWeek = dayOfWeek;
    return t;
}

// Comparing field by field lets a failure name the field that differs.
void expectSame(const OsSystemTime& a, const OsSystemTime& b) {
    EXPECT_EQ(a.year, b.year);
    EXPECT_EQ(a.month, b.month);
    EXPECT_EQ(a.dayOfWeek, b.dayOfWeek);
    EXPECT_EQ(a.day, b.day);
    EXPECT_EQ(a.hour, b.hour);
    EXPECT_EQ(a.minute, b.minute);
    EXPECT_EQ(a.second, b.second);
    EXPECT_EQ(a.milliseconds, b.milliseconds);
}

} // namespace

TEST(OsTime, SystemTimeAndFileTimeConvertBothWays) {
    // File times count 100 ns units from 1601, so the 1601 row is 0 and 1970 is
    // 116444736000000000. One second is 10000000 units: 1.999 s after 1970 adds 19990000. The two
    // 2038 rows lie on either side of the signed 32-bit limit.
    struct Case {
        OsSystemTime time;
        uint64_t fileTime;
    } cases[] = {
        {at(1970, 1, 1, 0, 0, 0, 0, 4), 116444736000000000ULL},
        {at(1970, 1, 1, 0, 0, 1, 999, 4), 116444736019990000ULL},
        {at(2038, 1, 19, 3, 14, 7, 0, 2), 116444736000000000ULL + 2147483647ULL * 10000000},
        {at(2038, 1, 19, 3, 14, 8, 0, 2), 116444736000000000ULL + 2147483648ULL * 10000000},
        {at(2100, 3, 1, 12, 0, 0, 250, 1), 157520592002500000ULL},
        {at(1601, 1, 1, 0, 0, 0, 0, 1), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time.year);
        // The start value is 1 so that the 0 expected for 1601 has to be written by the call.
        uint64_t fileTime = 1;
        EXPECT_EQ(OsUserSystemTimeToFileTime(&c.time, &fileTime), 1);
        EXPECT_EQ(fileTime, c.fileTime);
        OsSystemTime back;
        EXPECT_EQ(OsUserFileTimeToSystemTime(&c.fileTime, &back, 0), 1);
        expectSame(back, c.time);
    }
}

TEST(OsTime, OutOfRangeFieldsAreNormalisedAndDayOfWeekIgnored) {
    // Day 31 at hour 24 is 30 whole days plus 24 hours, which makes the 31 days expected below.
    OsSystemTime time = at(1970, 1, 31, 24, 0, 0, 0, 6); // 24:00 is the next midnight
    uint64_t fileTime = 0;
    OsUserSystemTimeToFileTime(&time, &fileTime);
    EXPECT_EQ(fileTime, 116444736000000000ULL + 31ULL * 86400 * 10000000);
}

TEST(OsTime, FileTimeMillisecondsAreTruncated) {
    // Rounding to the nearest millisecond would give 2 here; the expected 1 shows that the rest is
    // cut off.
    uint64_t fileTime = 116444736000000000ULL + 15000; // 1.5 ms
    OsSystemTime time;
    OsUserFileTimeToSystemTime(&fileTime, &time, 0);
    expectSame(time, at(1970, 1, 1, 0, 0, 0, 1, 4));
}

TEST(OsTime, FileTimesBefore1970KeepTheirFractionInTheEarlierSecond) {
    // The seconds must be rounded down, not towards zero. Half a second before 1970 is second -1
    // plus 500000000 ns, which keeps the fraction positive, as a timespec needs; in calendar form
    // it is 23:59:59.500 on the day before.
    uint64_t fileTime = 116444736000000000ULL - 5000000; // 0.5 s before 1970
    OsSystemTime time;
    OsUserFileTimeToSystemTime(&fileTime, &time, 0);
    expectSame(time, at(1969, 12, 31, 23, 59, 59, 500, 3));
    timespec ts{};
    OsUserFileTimeToTimespec(&fileTime, &ts);
    EXPECT_EQ(ts.tv_sec, -1);
    EXPECT_EQ(ts.tv_nsec, 500000000);
    EXPECT_EQ(OsUserTimespecToFileTime(&ts), fileTime);
}

TEST(OsTime, SecondsAndTimespecsConvertWith64BitSeconds) {
    // A nanosecond count is divided by 100 to give file-time units. In the second row 999999999 ns
    // become 9999999 units on top of 21474836470000000 for the seconds. The third row's seconds
    // don't fit in a signed 32-bit number.
    struct Case {
        time_t seconds;
        long nanoseconds;
        uint64_t fileTime;
    } cases[] = {
        {0, 0, 116444736000000000ULL},
        {2147483647, 999999999, 116444736000000000ULL + 21474836479999999ULL},
        {4107585600, 250000000, 157520592002500000ULL},
    };
    for (const Case& c : cases) {
        uint64_t fromSeconds = 0;
        OsUserTimeToFileTime(&c.seconds, &fromSeconds);
        // Whole seconds carry no fraction, so the nanoseconds' share is taken off the expected
        // value, for example 2500000 units for 250000000 ns.
        EXPECT_EQ(fromSeconds, c.fileTime - static_cast<uint64_t>(c.nanoseconds / 100));
        timespec ts{c.seconds, c.nanoseconds};
        uint64_t fileTime = 0;
        OsUserTimespecToFileTime(&ts, &fileTime);
        EXPECT_EQ(fileTime, c.fileTime);
        timespec back{};
        OsUserFileTimeToTimespec(&fileTime, &back);
        EXPECT_EQ(back.tv_sec, c.seconds);
        // The last two digits are lost in 100 ns units, so 999999999 comes back as 999999900.
        EXPECT_EQ(back.tv_nsec, c.nanoseconds / 100 * 100);
    }
}

namespace {

// This and clockAnswer are shared by the tests that use the seam, so each sets clockAnswer itself
// before relying on it.
timeval clockSetTo;
int clockAnswer = 0;
// Records the time it is given, even when the answer is a failure, and leaves the machine's clock
// alone.
int fakeSetClock(const struct timeval* time) {
    clockSetTo = *time;
    return clockAnswer;
}

// Runs a test in a time zone given by a POSIX TZ rule, restoring the old one.
class OsTimeZone : public testing::Test {
protected:
    void use(const char* rule) {
        setenv("TZ", rule, 1);
        // The C library takes up a changed TZ at tzset; localtime_r isn't required to reread the
        // variable by itself.
        tzset();
    }
    void SetUp() override {
        // The text is copied because the pointer from getenv may no longer be valid after setenv.
        // The flag keeps an unset variable apart from one set to an empty string, so that TearDown
        // can restore either.
        const char* old = std::getenv("TZ");
        hadTz_ = old != nullptr;
        if (old)
            oldTz_ = old;
    }
    void TearDown() override {
        if (hadTz_)
            setenv("TZ", oldTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // The answer depends on the day the test runs: 2 while daylight time is in force, otherwise 1.
    // It reads the zone in use at the moment, so it must be called after use().
    static int32_t expectedAnswer() {
        time_t now = time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        return local.tm_isdst > 0 ? 2 : 1;
    }

private:
    bool hadTz_ = false;
    std::string oldTz_;
};

} // namespace

TEST(OsTime, SettingTheClockGoesThroughTheSeam) {
    OsSetClockFunction previous = OsSetClockSeam(fakeSetClock);
    // The date is a leap day beyond 2038, so it also checks that the seconds reach the seam
    // without being cut to 32 bits.
    OsSystemTime time = at(2040, 2, 29, 12, 30, 15, 250);
    clockAnswer = 0;
    EXPECT_EQ(OsUserSetSystemTime(&time), 1);
    uint64_t fileTime = 0;
    OsUserSystemTimeToFileTime(&time, &fileTime);
    EXPECT_EQ(static_cast<uint64_t>(clockSetTo.tv_sec), (fileTime - 116444736000000000ULL) / 10000000);
    EXPECT_EQ(clockSetTo.tv_usec, 250000);
    // A failure of the clock function has to come back as 0 from both setters.
    clockAnswer = -1;
    EXPECT_EQ(OsUserSetSystemTime(&time), 0);
    EXPECT_EQ(OsUserSetLocalTime(&time), 0);
    // The seam hands back the function it replaces, which both restores the previous one and
    // proves that the fake was installed.
    EXPECT_EQ(OsSetClockSeam(previous), fakeSetClock);
}

TEST_F(OsTimeZone, SetLocalTimeUsesTheLocalZone) {
    // POSIX rules count the offset westwards, so -3 means three hours ahead of UTC. Local 03:00 on
    // 1 January 1970 is therefore second 0.
    use("<+03>-3");
    OsSetClockFunction previous = OsSetClockSeam(fakeSetClock);
    clockAnswer = 0;
    OsSystemTime time = at(1970, 1, 1, 3, 0, 0, 0);
    EXPECT_EQ(OsUserSetLocalTime(&time), 1);
    EXPECT_EQ(clockSetTo.tv_sec, 0);
    OsSetClockSeam(previous);

    OsSystemTime local;
    // The same fields are now read as UTC, so 03:00 becomes 06:00 local time. The day of week is
    // worked out anew: the input holds 0, the result 4. This conversion answers 0 where the
    // setters answer 1.
    EXPECT_EQ(OsUserSystemTimeToLocalTime(&time, &local), 0);
    expectSame(local, at(1970, 1, 1, 6, 0, 0, 0, 4));
    // 12340000 units are 1.234 s, which with the three hours of the zone gives 03:00:01.234.
    uint64_t fileTime = 116444736000000000ULL + 12340000;
    OsUserFileTimeToLocalTime(&fileTime, &local);
    expectSame(local, at(1970, 1, 1, 3, 0, 1, 234, 4));
}

TEST_F(OsTimeZone, ZoneWithoutDaylightTimeSetsOnlyBiasAndName) {
    use("<+03>-3");
    OsTimeZoneInformation info;
    // The structure is filled with a non-zero pattern so that a field the call fails to write
    // shows up in the checks below.
    std::memset(static_cast<void*>(&info), 0x55, sizeof info);
    EXPECT_EQ(OsUserGetTimeZoneInformation(&info), 1);
    // The bias is the number of minutes to add to local time to get UTC, so a zone three hours
    // ahead has -180.
    EXPECT_EQ(info.bias, -180);
    EXPECT_STREQ(info.standardName, "+03");
    EXPECT_STREQ(info.daylightName, "");
    EXPECT_EQ(info.daylightBias, 0);
    EXPECT_EQ(info.standardBias, 0);
    expectSame(info.standardDate, OsSystemTime{});
    expectSame(info.daylightDate, OsSystemTime{});
}

TEST_F(OsTimeZone, RecurringRulesOfAZoneWithDaylightTime) {
    // M3.5.0 means month 3, week 5 (the last), day 0 (Sunday). With no time given a change happens
    // at 02:00, and with no offset given daylight time is one hour ahead, hence the daylight bias
    // of -60.
    use("CET-1CEST,M3.5.0,M10.5.0/3");
    OsTimeZoneInformation info;
    EXPECT_EQ(OsUserGetTimeZoneInformation(&info), expectedAnswer());
    EXPECT_EQ(info.bias, -60);
    EXPECT_EQ(info.daylightBias, -60);
    EXPECT_EQ(info.standardBias, 0);
    EXPECT_STREQ(info.standardName, "CET");
    EXPECT_STREQ(info.daylightName, "CEST");
    // Last Sunday of March at 02:00, last Sunday of October at 03:00 (daylight time), every year.
    expectSame(info.daylightDate, at(0, 3, 5, 2, 0, 0, 0, 0));
    // In these recurring dates the year is 0 and the day field holds the week's occurrence in the
    // month, 5 for the last, rather than a calendar day.
    expectSame(info.standardDate, at(0, 10, 5, 3, 0, 0, 0, 0));
}

TEST_F(OsTimeZone, SouthernRuleOnAFixedOccurrence) {
    // Daylight time from the first Sunday of October, standard time from
    // the first Sunday of April at 03:00 daylight time.
    use("AEST-10AEDT,M10.1.0,M4.1.0/3");
    OsTimeZoneInformation info;
    EXPECT_EQ(OsUserGetTimeZoneInformation(&info), expectedAnswer());
    EXPECT_EQ(info.bias, -600);
    EXPECT_EQ(info.daylightBias, -60);
    // Here daylight time begins later in the calendar year than it ends, so the two dates can't be
    // told apart by their order in the year. The day field of 1 means the first Sunday.
    expectSame(info.daylightDate, at(0, 10, 1, 2, 0, 0, 0, 0));
    expectSame(info.standardDate, at(0, 4, 1, 3, 0, 0, 0, 0));
}

TEST(OsTime, TicksAdvanceAcrossASleep) {
    uint32_t before = OsUserGetTickCount();
    OsUserSleep(20);
    // Unsigned subtraction gives the right distance even if the counter wraps: from 4294967290 to
    // 15 is 21.
    EXPECT_GE(OsUserGetTickCount() - before, 20u);
}

TEST(OsTime, SleepsBeyond32BitsOfMicrosecondsDoNotWrap) {
    // 4294968 ms are 4294968000 us, which 32 bits hold as 704 us. A child
    // asleep that long has not woken when looked at; it is stopped then.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        OsUserSleep(4294968);
        // _exit ends the child at once, without running the exit handlers and test code it
        // inherited from the parent.
        _exit(0);
    }
    // 300 ms is far longer than 704 us, so a child whose sleep had wrapped would have ended by
    // now.
    OsUserSleep(300);
    int status = 0;
    // With WNOHANG, waitpid answers 0 while the child is still running and its process id once it
    // has ended.
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == 0) {
        // The sleeping child is killed and then reaped, so the test leaves neither a process nor a
        // zombie behind.
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_EQ(ended, 0);
}

TEST(OsTime, SystemTimeIsTheWallClockInUtc) {
    time_t before = time(nullptr);
    OsSystemTime now;
    EXPECT_EQ(OsUserGetSystemTime(&now), 1);
    uint64_t fileTime = 0;
    OsUserSystemTimeToFileTime(&now, &fileTime);
    // The division drops the milliseconds, so the result can be compared with the whole seconds of
    // time() taken before and after.
    int64_t seconds = static_cast<int64_t>((fileTime - 116444736000000000ULL) / 10000000);
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, time(nullptr) + 1); // time() may read a coarser clock
}
