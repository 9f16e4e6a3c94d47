// The log's lock: listeners run under it, one at a time, while the category
// mask and the standard-error switch are read and set without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/Log.h"

using namespace KwKesto;

namespace {

constexpr auto bound = std::chrono::seconds(10);

// Holds the first line until released; counts the listeners running at once.
class HoldingListener : public LogListener {
public:
    void log(uint32_t, const std::string&) override {
        const int now = ++inside_;
        int seen = mostInside.load();
        while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {
        }
        std::unique_lock<std::mutex> lock(mutex_);
        ++lines;
        if (holdFirst && lines == 1) {
            entered_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, bound, [this] { return released_; });
        }
        --inside_;
    }
    bool waitEntered() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [this] { return entered_; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    bool holdFirst = false;
    int lines = 0;
    std::atomic<int> mostInside{0};

private:
    std::atomic<int> inside_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

// Registers the listener and the categories the test writes; restores both.
class LogLocking : public ::testing::Test {
protected:
    void SetUp() override {
        mask_ = Log::categories();
        stderr_ = Log::logStderr();
        Log::logStderrSet(false);
        Log::categorySet(logDebugMem, 1);
        Log::categorySet(logDebugTrc, 0);
        Log::listenerAdd(&listener);
    }
    void TearDown() override {
        Log::listenerRemove(&listener);
        for (uint32_t c = 0; c < logCategoryCount; ++c)
            Log::categorySet(c, int((mask_ >> c) & 1));
        Log::logStderrSet(stderr_);
    }

    HoldingListener listener;

private:
    uint64_t mask_ = 0;
    bool stderr_ = false;
};

} // namespace

TEST_F(LogLocking, SettingsAreReadAndSetWhileAListenerHoldsTheLock) {
    listener.holdFirst = true;
    std::thread writer([] { Log::print(logDebugMem, "held"); });
    ASSERT_TRUE(listener.waitEntered());
    // None of these waits for the lock the listener holds.
    auto settings = std::async(std::launch::async, [] {
        Log::categorySet(logDebugTrc, 1);
        const bool on = Log::categoryTest(logDebugTrc);
        Log::categorySet(logDebugTrc, 0);
        Log::logStderrSet(false);
        // A line of a category that is off returns before the lock.
        Log::print(logDebugTrc, "dropped");
        return on && !Log::categoryTest(logDebugTrc) && !Log::logStderr();
    });
    const bool done = settings.wait_for(bound) == std::future_status::ready;
    listener.release();
    writer.join();
    ASSERT_TRUE(done);
    EXPECT_TRUE(settings.get());
    EXPECT_EQ(listener.lines, 1);
}

TEST_F(LogLocking, ListenersRunOneAtATime) {
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([] {
            for (int i = 0; i < 500; ++i)
                Log::print(logDebugMem, "line %d", i);
        });
    for (std::thread& w : writers)
        w.join();
    EXPECT_EQ(listener.lines, 2000);
    EXPECT_EQ(listener.mostInside.load(), 1);
}
