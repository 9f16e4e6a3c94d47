// A log listener for tests that look at the lines a piece of code logs.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/Log.h"

namespace KwKestoTest {

using KwKesto::Log;
using KwKesto::LogListener;
using KwKesto::logCategoryCount;

// Keeps the lines of the log ("[category] message") while it lives and
// switches the given categories on and standard error off, restoring both
// at the end.
class TraceCapture final : public LogListener {
public:
    explicit TraceCapture(std::initializer_list<uint32_t> categories) : saved_(Log::categories()), stderrWas_(Log::logStderr()) {
        Log::logStderrSet(false);
        for (uint32_t c : categories)
            Log::categorySet(c, 1);
        Log::listenerAdd(this);
    }
    ~TraceCapture() {
        Log::listenerRemove(this);
        for (uint32_t c = 0; c < logCategoryCount; ++c)
            Log::categorySet(c, static_cast<int>((saved_ >> c) & 1));
        Log::logStderrSet(stderrWas_);
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;
    void log(uint32_t, const std::string& text) override { lines.push_back(text); }

    std::vector<std::string> lines;

private:
    uint64_t saved_;
    bool stderrWas_;
};

} // namespace KwKestoTest
