// The process-wide logger: 17 categories selected by a bit mask, a time
// stamp per line, standard error, an optional log file and listeners.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

namespace KwKesto {

enum LogCategory : uint32_t {
    logError = 0,
    logWarning = 1,
    logInfo = 2,
    logDebugCode = 3,
    logDebugStackmachine = 4,
    logDebugStackOp = 5,
    logDebugGCode = 6,
    logDebugGProcessor = 7,
    logDebugKiState = 8,
    logDebugKiIO = 9,
    logDebugKiGeo = 10,
    logDebugController = 11,
    logDebugNCmdQueue = 12,
    logDebugPerf = 13,
    logDebugSema = 14,
    logDebugMem = 15,
    logDebugTrc = 16,
    logCategoryCount = 17
};

// Receives every written line without its time stamp ("[category] message").
// Called under the log's mutex: a listener must not log.
class LogListener {
public:
    virtual void log(uint32_t category, const std::string& text) = 0;

protected:
    ~LogListener() = default;
};

class Log {
public:
    static const char* categoryName(uint32_t category);

    [[gnu::format(printf, 2, 3)]] static void print(uint32_t category, const char* format, ...);
    static void vprint(uint32_t category, const char* format, va_list args);

    static bool categoryTest(uint32_t category) { return (categories() >> (category % 64)) & 1; }
    // The categories that are on, bit category % 64 each.
    static uint64_t categories() { return mask_.load(std::memory_order_relaxed); }
    static void categorySet(uint32_t category, int on);

    static void logStderrSet(bool on) { instance().logStderr_.store(on, std::memory_order_relaxed); }
    static bool logStderr() { return instance().logStderr_.load(std::memory_order_relaxed); }

    // Closes an open file, then opens path truncated (append 0) or for appending.
    static void fileOpen(const std::string& path, int append);
    static void fileClose();

    static void listenerAdd(LogListener* listener);
    static void listenerRemove(LogListener* listener);

    // "%lld.%04lld " of the wall clock: seconds and tenths of milliseconds.
    static std::string stampFormat(int64_t seconds, int64_t nanoseconds);

    virtual ~Log();

private:
    Log() = default;
    // Inline: a guard check and the address.
    static Log& instance() {
        static Log log;
        return log;
    }

    // Outside the instance: the tests of the hot paths need no guard check.
    static constinit inline std::atomic<uint64_t> mask_{0};
    std::atomic<bool> logStderr_{false};
    std::ofstream file_;
    std::mutex mutex_;
    std::set<LogListener*> listeners_;
    char line_[8192];
};

} // namespace KwKesto
