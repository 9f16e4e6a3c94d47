// Events, mutex and semaphore handles, critical sections and atomics.
#include "platform/OsDeadline.h"
#include "platform/OsSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

using namespace KwKesto;

namespace {

// Closes its handle when the scope ends, also when an ASSERT leaves the test early. Threads using
// the handle must be joined before that.
struct HandleCloser {
    OS_USER_HANDLE handle;
    ~HandleCloser() { OsUserCloseHandle(handle); }
};

} // namespace

TEST(OsEvent, AutoResetCreatedSetPassesOneWaitOnly) {
    OS_USER_EVENT_HANDLE event = OsUserCreateEvent(nullptr, 0, 1, nullptr);
    HandleCloser closer{event};
    // The event is created set, so even the endless wait returns at once and uses up the signal.
    // The next wait finds nothing and answers 258, the time-out result.
    EXPECT_EQ(OsUserWaitForSingleObject(event, OS_INFINITE), 0u);
    EXPECT_EQ(OsUserWaitForSingleObject(event, 0), 258u);
    OsUserSetEvent(event);
    EXPECT_EQ(OsUserWaitForSingleObject(event, 0), 0u); // a zero time-out consumes it too
    EXPECT_EQ(OsUserWaitForSingleObject(event, 20), 258u);
}

TEST(OsEvent, ManualResetStaysSetUntilReset) {
    OS_USER_EVENT_HANDLE event = OsUserCreateEvent(nullptr, 1, 0, nullptr);
    HandleCloser closer{event};
    EXPECT_EQ(OsUserWaitForSingleObject(event, 0), 258u);
    EXPECT_EQ(OsUserSetEvent(event), 1);
    // Repeated waits show that passing a manual-reset event does not consume its signal.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(OsUserWaitForSingleObject(event, 0), 0u);
    EXPECT_EQ(OsUserResetEvent(event), 1);
    EXPECT_EQ(OsUserWaitForSingleObject(event, 0), 258u);
}

TEST(OsEvent, NameOrSecurityAttributesAreRefused) {
    int attributes = 0;
    // Any non-null pointer will do, since the attributes are refused as such.
    EXPECT_EQ(OsUserCreateEvent(&attributes, 0, 0, nullptr), nullptr);
    EXPECT_EQ(OsUserCreateEvent(nullptr, 0, 0, "name"), nullptr);
}

TEST(OsEvent, OneSetReleasesExactlyOneOfTwoWaiters) {
    OS_USER_EVENT_HANDLE event = OsUserCreateEvent(nullptr, 0, 0, nullptr);
    HandleCloser closer{event};
    std::atomic<int> passed{0}, timedOut{0};
    auto waiter = [&] {
        // The time-out lets the waiter that gets no signal finish, so the test can join both
        // threads.
        uint32_t result = OsUserWaitForSingleObject(event, 500);
        (result == 0 ? passed : timedOut)++;
    };
    std::thread a(waiter), b(waiter);
    // This may run before either thread waits. An auto-reset event keeps the signal until one wait
    // takes it, so the outcome does not depend on the order.
    OsUserSetEvent(event);
    a.join();
    b.join();
    EXPECT_EQ(passed.load(), 1);
    EXPECT_EQ(timedOut.load(), 1);
}

TEST(OsEvent, SetWakesAnInfiniteWaiter) {
    OS_USER_EVENT_HANDLE event = OsUserCreateEvent(nullptr, 0, 0, nullptr);
    HandleCloser closer{event};
    // Starts at 1, so that a result which is never written cannot pass for success.
    std::atomic<uint32_t> result{1};
    std::thread waiter([&] { result = OsUserWaitForSingleObject(event, OS_INFINITE); });
    OsUserSetEvent(event);
    waiter.join();
    EXPECT_EQ(result.load(), 0u);
}

TEST(OsEvent, AlertableWaitIsRefusedWithItsSignatureAndStillWaits) {
    OS_USER_EVENT_HANDLE event = OsUserCreateEvent(nullptr, 1, 1, nullptr);
    HandleCloser closer{event};
    testing::internal::CaptureStderr();
    // The event is already set, so the refused alertable flag costs only the message: the wait
    // itself still succeeds.
    EXPECT_EQ(OsUserWaitForEventEx(event, 0, 1), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "DWORD OsUserWaitForEventEx(OS_USER_EVENT_HANDLE, DWORD, BOOL): bAlertable == TRUE not supported");
}

TEST(OsEvent, WithoutConditionWaitsFailAndSetIsIgnored) {
    // Constructed this way, the event has no condition until Create is called.
    COsUserEvent event(false, true);
    event.Set();
    EXPECT_EQ(event.Wait(0), 0xFFFFFFFFu);
    EXPECT_EQ(event.Wait(), 0xFFFFFFFFu);
    EXPECT_TRUE(event.Create(true));
    // The Set made before Create was not remembered, so this wait times out; only the Set below
    // counts.
    EXPECT_EQ(event.Wait(0), 258u);
    event.Set();
    EXPECT_EQ(event.Wait(0), 0u);
}

TEST(OsMutex, InitialOwnerHoldsOtherThreadsUntilReleased) {
    OS_USER_MUTEX_HANDLE mutex = OsUserCreateMutex(nullptr, 1, nullptr);
    HandleCloser closer{mutex};
    uint32_t first = 1, second = 1, third = 1;
    // The wait runs on another thread because the mutex already belongs to this one. The immediate
    // join makes it correct to read the plain variable afterwards.
    std::thread([&] { first = OsUserWaitForSingleObject(mutex, 100); }).join();
    EXPECT_EQ(first, 258u);
    std::thread([&] { second = OsUserWaitForSingleObject(mutex, 0); }).join();
    EXPECT_EQ(second, 258u);
    EXPECT_EQ(OsUserReleaseMutex(mutex), 1);
    std::thread([&] {
        third = OsUserWaitForSingleObject(mutex, 100);
        // Only the thread that took the mutex can give it back, so this has to happen inside the
        // lambda.
        OsUserReleaseMutex(mutex);
    }).join();
    EXPECT_EQ(third, 0u);
}

TEST(OsMutex, ReleaseByAThreadThatDoesNotOwnItFails) {
    OS_USER_MUTEX_HANDLE mutex = OsUserCreateMutex(nullptr, 1, nullptr);
    HandleCloser closer{mutex};
    int32_t foreign = 1;
    std::thread([&] { foreign = OsUserReleaseMutex(mutex); }).join();
    EXPECT_EQ(foreign, 0);
    // Still succeeds, which shows that the foreign attempt did not take the ownership away.
    EXPECT_EQ(OsUserReleaseMutex(mutex), 1);
    EXPECT_EQ(OsUserReleaseMutex(mutex), 0); // no longer owned by anyone
}

TEST(OsMutex, OwnerWaitingAgainFailsInsteadOfDeadlocking) {
    OS_USER_MUTEX_HANDLE mutex = OsUserCreateMutex(nullptr, 0, nullptr);
    HandleCloser closer{mutex};
    EXPECT_EQ(OsUserWaitForMutex(mutex, OS_INFINITE), 0u);
    // The mutex is not recursive: a second wait by its owner fails instead of blocking for ever.
    // It adds no second level, so the single release below is enough.
    EXPECT_EQ(OsUserWaitForMutex(mutex, OS_INFINITE), 0xFFFFFFFFu);
    EXPECT_EQ(OsUserReleaseMutex(mutex), 1);
}

TEST(OsMutex, InfiniteWaiterGetsItOnRelease) {
    OS_USER_MUTEX_HANDLE mutex = OsUserCreateMutex(nullptr, 1, nullptr);
    HandleCloser closer{mutex};
    std::atomic<uint32_t> result{1};
    std::thread waiter([&] {
        result = OsUserWaitForSingleObject(mutex, OS_INFINITE);
        OsUserReleaseMutex(mutex);
    });
    // Whether the waiter is already blocked or only arrives later, it must get the mutex after
    // this release.
    OsUserReleaseMutex(mutex);
    waiter.join();
    EXPECT_EQ(result.load(), 0u);
}

TEST(OsMutex, NamedMutexIsRefusedWithItsSignature) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(OsUserCreateMutex(nullptr, 0, "name"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "OS_USER_MUTEX_HANDLE OsUserCreateMutex(PVOID, BOOL, LPCTSTR): named mutex not supported");
}

TEST(OsSemaphore, CountsUnitsTakenAndReleased) {
    OS_USER_SEMA_HANDLE sema = OsUserCreateSema(nullptr, 0, 10, nullptr);
    HandleCloser closer{sema};
    EXPECT_EQ(OsUserWaitForSingleObject(sema, 0), 258u);
    // Releasing no units is a valid call that leaves the count at 0.
    EXPECT_EQ(OsUserReleaseSema(sema, 0, nullptr), 1);
    EXPECT_EQ(sema->count(), 0u);
    // Two units allow exactly the two waits that follow, one through the general call and one
    // through the semaphore's own. The third runs into its time-out.
    EXPECT_EQ(OsUserReleaseSema(sema, 2, nullptr), 1);
    EXPECT_EQ(OsUserWaitForSingleObject(sema, 0), 0u);
    EXPECT_EQ(OsUserWaitForSema(sema, OS_INFINITE), 0u);
    EXPECT_EQ(OsUserWaitForSingleObject(sema, 20), 258u);

    std::atomic<uint32_t> result{1};
    std::thread waiter([&] { result = OsUserWaitForSingleObject(sema, OS_INFINITE); });
    OsUserReleaseSema(sema, 1, nullptr);
    waiter.join();
    EXPECT_EQ(result.load(), 0u);
}

TEST(OsSemaphore, RefusalsNameTheirSignature) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(OsUserCreateSema(nullptr, 0, 1, "name"), nullptr);
    OS_USER_SEMA_HANDLE sema = OsUserCreateSema(nullptr, 0, 1, nullptr);
    HandleCloser closer{sema};
    int32_t previous = 77;
    // The previous count cannot be delivered, so the variable keeps its 77, but the unit is
    // released all the same. That is why the next wait succeeds.
    EXPECT_EQ(OsUserReleaseSema(sema, 1, &previous), 1);
    EXPECT_EQ(OsUserWaitForSemaEx(sema, 0, 1), 0u);
    // Messages carry no line ends, so the three refusals follow each other directly, in the order
    // of the calls.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "OS_USER_SEMA_HANDLE OsUserCreateSema(PVOID, LONG, LONG, LPCTSTR): named sema not supported"
              "BOOL OsUserReleaseSema(OS_USER_MUTEX_HANDLE, LONG, LPLONG): lpPreviousCount != NULL not supported"
              "DWORD OsUserWaitForSemaEx(OS_USER_MUTEX_HANDLE, DWORD, BOOL): bAlertable == TRUE not supported");
    EXPECT_EQ(previous, 77);
}

// A mutex or semaphore handle whose condition cannot be created is freed
// and not handed out.
TEST(OsMutexAndSemaphore, FailedConditionGivesNoHandle) {
    // While an object of this type lives, making a condition fails with EAGAIN. The destructor
    // puts the earlier function back, so that later tests can create handles again.
    struct FailingConditions {
        OsCondInitFunction previous = OsCondInitSeam([](pthread_cond_t*, const pthread_condattr_t*) { return EAGAIN; });
        ~FailingConditions() { OsCondInitSeam(previous); }
    };
    {
        FailingConditions failing;
        EXPECT_EQ(OsUserCreateMutex(nullptr, 0, nullptr), nullptr);
        // An initially owned mutex takes the same failure path: no handle may come back that looks
        // locked.
        EXPECT_EQ(OsUserCreateMutex(nullptr, 1, nullptr), nullptr);
        EXPECT_EQ(OsUserCreateSema(nullptr, 1, 1, nullptr), nullptr);
    }
    // With the real function back in place, creation works again and both objects can be taken at
    // once.
    OS_USER_MUTEX_HANDLE mutex = OsUserCreateMutex(nullptr, 0, nullptr);
    OS_USER_SEMA_HANDLE sema = OsUserCreateSema(nullptr, 1, 1, nullptr);
    HandleCloser closeMutex{mutex}, closeSema{sema};
    EXPECT_EQ(OsUserWaitForSingleObject(mutex, 0), 0u);
    EXPECT_EQ(OsUserWaitForSingleObject(sema, 0), 0u);
}

// Timed waits run against CLOCK_MONOTONIC: the conditions of events,
// mutexes and semaphores are made on it, and deadlines are taken from it.
TEST(OsDeadline, WaitsRunOnTheMonotonicClock) {
    // Static, because the seam takes a plain function pointer: the lambda can capture nothing and
    // may only use variables of static lifetime.
    static std::atomic<int> made{0}, monotonic{0};
    struct RecordedConditions {
        OsCondInitFunction previous = OsCondInitSeam([](pthread_cond_t* cond, const pthread_condattr_t* attr) {
            // Starts as the other clock, so missing attributes or a failed query are not counted
            // as monotonic.
            clockid_t clock = CLOCK_REALTIME;
            ++made;
            if (attr != nullptr && pthread_condattr_getclock(attr, &clock) == 0 && clock == CLOCK_MONOTONIC)
                ++monotonic;
            // Still makes a real condition, so that the timed waits below work.
            return pthread_cond_init(cond, attr);
        });
        ~RecordedConditions() { OsCondInitSeam(previous); }
    };
    {
        RecordedConditions recorded;
        HandleCloser event{OsUserCreateEvent(nullptr, 0, 0, nullptr)};
        HandleCloser mutex{OsUserCreateMutex(nullptr, 0, nullptr)};
        HandleCloser sema{OsUserCreateSema(nullptr, 0, 1, nullptr)};
        EXPECT_EQ(OsUserWaitForSingleObject(event.handle, 10), 258u);
        EXPECT_EQ(OsUserWaitForSingleObject(sema.handle, 10), 258u);
    }
    // One for each of the three handles at least; the next check demands that every condition made
    // was on the monotonic clock, however many there were.
    EXPECT_GE(made.load(), 3);
    EXPECT_EQ(monotonic.load(), made.load());

    timespec before{}, deadline{};
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &before), 0);
    ASSERT_TRUE(osDeadline(1500, &deadline));
    // The nanosecond part may be negative and is balanced by the seconds: from 10.9 s to 12.4 s
    // gives 2000 - 500 = 1500 ms. Because the clock was read before the deadline was made, the
    // result cannot be below 1500. The wide upper bound allows for a slow machine.
    const int64_t ahead = (deadline.tv_sec - before.tv_sec) * 1000 + (deadline.tv_nsec - before.tv_nsec) / 1000000;
    EXPECT_GE(ahead, 1500);
    EXPECT_LT(ahead, 1500 + 60000);
    // Nanoseconds must be carried into the seconds: timed waits reject a value of a full second or
    // more.
    EXPECT_LT(deadline.tv_nsec, 1000000000);
}

TEST(OsCriticalSection, RecursiveForItsOwnerExclusiveForOthers) {
    OsCriticalSection section;
    OsUserInitializeCriticalSection(&section);
    OsUserEnterCriticalSection(&section);
    // The owner may enter again, which makes a second level. Two leaves are therefore needed
    // before another thread can get in.
    EXPECT_EQ(OsUserTryEnterCriticalSection(&section), 1);
    int32_t other = -1;
    std::thread([&] { other = OsUserTryEnterCriticalSection(&section); }).join();
    EXPECT_EQ(other, 0);
    OsUserLeaveCriticalSection(&section);
    OsUserLeaveCriticalSection(&section);
    std::thread([&] {
        other = OsUserTryEnterCriticalSection(&section);
        // A section entered on this thread must be left on it too, before the section is deleted.
        if (other)
            OsUserLeaveCriticalSection(&section);
    }).join();
    EXPECT_EQ(other, 1);
    OsUserDeleteCriticalSection(&section);
}

TEST(OsInterlocked, AnswersNewOrPreviousValuesAsEachOperationSays) {
    uint32_t v = 1;
    EXPECT_EQ(OsUserInterlockedDecrement(&v), 0u);
    // Going below 0 wraps to the largest 32-bit value, and the increment that follows wraps back
    // to 0.
    EXPECT_EQ(OsUserInterlockedDecrement(&v), 0xFFFFFFFFu);
    EXPECT_EQ(OsUserInterlockedIncrement(&v), 0u);
    v = 0x0F;
    // Or and And answer the new value: 0x0F | 0xF0 is 0xFF, then 0xFF & 0x3C is 0x3C. Exchange
    // answers the previous one, so it gives 0x3C while storing 7.
    EXPECT_EQ(OsUserInterlockedOr(&v, 0xF0), 0xFFu);
    EXPECT_EQ(OsUserInterlockedAnd(&v, 0x3C), 0x3Cu);
    EXPECT_EQ(OsUserInterlockedExchange(&v, 7), 0x3Cu);
    // The new value comes before the expected one. 8 does not match the stored 7, so nothing is
    // written; with 7 as the expected value the 9 goes in. The value found is answered both times.
    EXPECT_EQ(OsUserInterlockedCompareExchange(&v, 9, 8), 7u);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(OsUserInterlockedCompareExchange(&v, 9, 7), 7u);
    EXPECT_EQ(v, 9u);
    int a = 0, b = 0;
    void* p = &a;
    EXPECT_EQ(OsUserInterlockedExchangePointer(&p, &b), &a);
    EXPECT_EQ(p, &b);
}

TEST(OsInterlocked, CountsFromManyThreadsWithoutLoss) {
    uint32_t counter = 0;
    std::thread threads[4];
    for (auto& t : threads)
        t = std::thread([&] {
            for (int i = 0; i < 10000; ++i) {
                // Each round adds two and takes one away, a net gain of one: 4 threads times 10000
                // rounds is 40000. Mixing both directions also catches losses between increments
                // and decrements.
                OsUserInterlockedIncrement(&counter);
                OsUserInterlockedIncrement(&counter);
                OsUserInterlockedDecrement(&counter);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 40000u);
}
