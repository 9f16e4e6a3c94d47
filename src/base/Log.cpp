// The process-wide log: its categories, the standard-error and file
// targets, and the time-stamped lines it writes.
#include "base/Log.h"

#include <cstdio>
#include <ctime>

#include "base/TextEscape.h"

namespace KwKesto {

namespace {

// Filters messages by category bit, then builds each line under one mutex and passes it to
// standard error, the file and the listeners. print only wraps vprint, where the work happens;
// opening and closing the file take the same mutex, so a line is never split between two files.
// The names are indexed by LogCategory and must keep the enum's order.
const char* const categoryNames[logCategoryCount] = {
    "error", "warning", "info", "debugCode", "debugStackmachine", "debugStackOp",
    "debugGCode", "debugGProcessor", "debugKiState", "debugKiIO", "debugKiGeo",
    "debugController", "debugNCmdQueue", "debugPerf", "debugSema", "debugMem", "debugTrc"};

} // namespace

Log::~Log() {
    if (file_.is_open())
        file_.close();
}

const char* Log::categoryName(uint32_t category) {
    return category < logCategoryCount ? categoryNames[category] : "";
}

// The atomic update keeps concurrent changes to other bits. Category 3 maps to mask value 8.
void Log::categorySet(uint32_t category, int on) {
    uint64_t bit = uint64_t(1) << (category % 64);
    if (on)
        mask_.fetch_or(bit, std::memory_order_relaxed);
    else
        mask_.fetch_and(~bit, std::memory_order_relaxed);
}

std::string Log::stampFormat(int64_t seconds, int64_t nanoseconds) {
    char buf[48];
    // Cut, not rounded: 1 s and 5000000 ns give "1.0050 ".
    snprintf(buf, sizeof buf, "%lld.%04lld ", static_cast<long long>(seconds),
             static_cast<long long>(nanoseconds / 100000));
    return buf;
}

void Log::print(uint32_t category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprint(category, format, args);
    va_end(args);
}

void Log::vprint(uint32_t category, const char* format, va_list args) {
    // Tested before locking, so a disabled category costs neither the mutex nor any formatting.
    if (!categoryTest(category))
        return;
    Log& log = instance();
    std::lock_guard<std::mutex> lock(log.mutex_);

    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::string stamp = stampFormat(now.tv_sec, now.tv_nsec);

    // line_ is shared by all threads, hence filled only under the mutex.
    int prefix = snprintf(log.line_, sizeof log.line_, "[%s] ", categoryName(category));
    if (prefix < 0 || prefix >= static_cast<int>(sizeof log.line_))
        prefix = 0;
    int n = vsnprintf(log.line_ + prefix, sizeof log.line_ - prefix, format, args);
    // A failed format still logs the category prefix.
    if (n < 0)
        log.line_[prefix] = 0;
    // Texts from files may be quoted in the line: no raw control bytes leave.
    std::string body = escapedText(log.line_);

    if (log.logStderr_.load(std::memory_order_relaxed)) {
        std::string out = stamp + body + "\n";
        fwrite(out.data(), 1, out.size(), stderr);
        fflush(stderr);
    }
    if (log.file_.is_open()) {
        log.file_ << stamp << body << '\n';
        log.file_.flush();
    }
    for (LogListener* listener : log.listeners_)
        listener->log(category, body);
}

void Log::fileOpen(const std::string& path, int append) {
    Log& log = instance();
    std::lock_guard<std::mutex> lock(log.mutex_);
    if (log.file_.is_open())
        log.file_.close();
    log.file_.clear();
    // If opening fails, the file stays closed and vprint skips it.
    log.file_.open(path, append ? std::ios::out | std::ios::app : std::ios::out | std::ios::trunc);
}

void Log::fileClose() {
    Log& log = instance();
    std::lock_guard<std::mutex> lock(log.mutex_);
    if (log.file_.is_open())
        log.file_.close();
}

// The set holds a listener once, however often it is added. It must outlive its registration,
// since only the pointer is kept.
void Log::listenerAdd(LogListener* listener) { instance().listeners_.insert(listener); }

void Log::listenerRemove(LogListener* listener) { instance().listeners_.erase(listener); }

} // namespace KwKesto
