// A custom local time zone: the rules written for the time-zone compiler in
// a private directory, compiled, and the local-time link replaced by a new
// link renamed over the old one.
#include "platform/OsProcess.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace KwKesto {

namespace {

std::mutex pathsLock;
OsTimeZonePaths paths{"/usr/sbin/zic", "/usr/share/zoneinfo", "/etc/localtime", ""};
std::atomic<unsigned> nameToggle{0};

const char* weekdayName(uint16_t day) {
    static const char* const names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    return names[day > 6 ? 6 : day];
}

// Hours and minutes of minus the bias ("1:00", "-5:30"); an offset of less
// than an hour west keeps its sign ("-0:30").
std::string offsetText(int32_t bias) {
    const int32_t value = -bias;
    char text[32];
    snprintf(text, sizeof text, "%s%d:%02d", value < 0 && value > -60 ? "-" : "", value / 60, abs(value % 60));
    return text;
}

std::string ruleLine(const OsSystemTime& date, int32_t bias, char letter) {
    char day[16];
    if (date.day == 5)
        snprintf(day, sizeof day, "last%s", weekdayName(date.dayOfWeek));
    else
        snprintf(day, sizeof day, "%s>=%d", weekdayName(date.dayOfWeek), date.day * 7 - 6);
    char line[128];
    snprintf(line, sizeof line, "Rule\tCustom\t1970\tmax\t-\t%s %s\t%02d:%02d\t%s\t%c\n", OsUserMonthName(date.month),
             day, date.hour, date.minute, offsetText(bias).c_str(), letter);
    return line;
}

bool fileWriteSynced(int fd, const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return fsync(fd) == 0;
}

// Points link at target: a new link beside it, renamed over the old one.
bool linkReplace(const std::string& target, const std::string& link) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = link + ".new" + std::to_string(getpid()) + "." + std::to_string(attempt);
        if (symlink(target.c_str(), temp.c_str()) != 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        if (rename(temp.c_str(), link.c_str()) != 0) {
            unlink(temp.c_str());
            return false;
        }
        return true;
    }
    return false;
}

} // namespace

std::string OsCustomTimeZoneText(const OsTimeZoneInformation* zone, const char* zoneName) {
    return ruleLine(zone->daylightDate, zone->daylightBias, 'D') + ruleLine(zone->standardDate, zone->standardBias, 'S') +
           "Zone\t" + zoneName + "\t" + offsetText(zone->bias) + "\tCustom\tKWTIME\n";
}

OsTimeZonePaths OsTimeZonePathsSeam(const OsTimeZonePaths& next) {
    std::lock_guard<std::mutex> guard(pathsLock);
    OsTimeZonePaths previous = paths;
    paths = next;
    return previous;
}

int32_t OsUserSetCustomTimeZone(const OsTimeZoneInformation* zone) {
    if (!zone)
        return 0;
    OsTimeZonePaths p;
    {
        std::lock_guard<std::mutex> guard(pathsLock);
        p = paths;
    }
    const char* zoneName = nameToggle++ % 2 == 0 ? "KwCustom0/Timezone" : "KwCustom1/Timezone";

    // The rule file goes into a fresh directory that only we can write.
    std::string tempDir = p.tempDir;
    if (tempDir.empty()) {
        const char* env = getenv("TMPDIR");
        tempDir = env && *env ? env : "/tmp";
    }
    std::string privateDir = tempDir + "/kw_custom_timezone.XXXXXX";
    if (!mkdtemp(privateDir.data()))
        return 0;
    const std::string ruleFile = privateDir + "/kw_custom_timezone.zone";
    const int fd = open(ruleFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    bool ok = fd >= 0 && fileWriteSynced(fd, OsCustomTimeZoneText(zone, zoneName));
    if (fd >= 0)
        close(fd);
    uint32_t exitCode = 1;
    ok = ok && osRunArgv({p.compiler, "-d", p.zoneInfoDir, ruleFile}, 10000, &exitCode) == OS_RUN_OK &&
         exitCode == 0;
    unlink(ruleFile.c_str());
    rmdir(privateDir.c_str());
    if (!ok)
        return 0;

    const std::string target = p.zoneInfoDir + "/" + zoneName;
    if (!linkReplace(target, p.localTime))
        return 0;
    setenv("TZ", (":" + target).c_str(), 1);
    tzset();
    return 1;
}

} // namespace KwKesto
