// Closing and waiting on handles: unknown kinds, multiple waits by
// notification and by polling, and the BSD error numbers of the last error.
#include "platform/OsErrno.h"
#include "platform/OsSync.h"
#include "platform/OsTime.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

using namespace KwKesto;

namespace {

// Owns up to three unsignalled events and closes them when it goes out of scope. The count must
// not exceed 3, and entries beyond it are left unset. Threads using the events have to be joined
// before the object ends, as the tests do.
struct Events {
    OS_USER_HANDLE handles[3];
    Events(int32_t manualReset, int count = 3) : count(count) {
        for (int i = 0; i < count; ++i)
            handles[i] = OsUserCreateEvent(nullptr, manualReset, 0, nullptr);
    }
    ~Events() {
        for (int i = 0; i < count; ++i)
            OsUserCloseHandle(handles[i]);
    }
    OS_USER_EVENT_HANDLE operator[](int i) { return static_cast<OS_USER_EVENT_HANDLE>(handles[i]); }
    int count;
};

} // namespace

TEST(OsHandle, UnknownKindIsRefusedWithEinval) {
    // The error number is cleared before each call, so 22 must come from the refusal itself. The
    // handle lives on the stack, so the close must refuse it without trying to free it.
    _OsUserHandle handle(9);
    errno = 0;
    EXPECT_EQ(OsUserCloseHandle(&handle), 0);
    EXPECT_EQ(OsUserGetLastError(), 22u);
    errno = 0;
    EXPECT_EQ(OsUserWaitForSingleObject(&handle, 0), 0xFFFFFFFFu);
    EXPECT_EQ(OsUserGetLastError(), 22u);
}

TEST(OsHandle, FilesCannotBeWaitedOn) {
    // The kind is a known one this time, yet waiting on it is refused in the same way.
    _OsUserHandle file(osKindFile);
    errno = 0;
    EXPECT_EQ(OsUserWaitForSingleObjectEx(&file, 0), 0xFFFFFFFFu);
    EXPECT_EQ(OsUserGetLastError(), 22u);
}

TEST(OsMultipleWait, AnswersTheFirstSignalledIndexFromTheFirstPass) {
    // With a time-out of 0 there is no sleep. Only the second event is set, so the answer is its
    // index, 1; 258 is the answer for a time-out.
    Events events(0, 2);
    OsUserSetEvent(events[1]);
    EXPECT_EQ(OsUserWaitForMultipleObjects(2, events.handles, 0, 0), 1u);
    // The auto-reset event was consumed by the pass.
    EXPECT_EQ(OsUserWaitForMultipleObjects(2, events.handles, 0, 0), 258u);
}

TEST(OsMultipleWait, SleepsUntilAnEventIsSetFromAnotherThread) {
    Events events(0);
    std::thread setter([&] {
        // The delay gives the main thread time to fall asleep in the wait before the event is set.
        OsUserSleep(20);
        OsUserSetEvent(events[2]);
    });
    EXPECT_EQ(OsUserWaitForMultipleObjects(3, events.handles, 0, OS_INFINITE), 2u);
    setter.join();
    EXPECT_EQ(OsUserWaitForSingleObject(events[2], 0), 258u);
}

TEST(OsMultipleWait, FiniteWaitOnEventsTimesOut) {
    Events events(1);
    uint32_t start = OsUserGetTickCount();
    EXPECT_EQ(OsUserWaitForMultipleObjects(3, events.handles, 0, 50), 258u);
    // The unsigned difference stays right even if the tick counter wraps between the two readings.
    EXPECT_GE(OsUserGetTickCount() - start, 50u);
}

// The events are set in the order 0, 2, 1, so the wait cannot simply follow the array. Waiting for
// all answers 0 and not the index of the last one, and each auto-reset event must be unsignalled
// afterwards.
TEST(OsMultipleWait, WaitAllAnswersOnlyAfterTheLastEventAndConsumesEach) {
    Events events(0);
    OsUserSetEvent(events[0]);
    std::thread setter([&] {
        OsUserSleep(10);
        OsUserSetEvent(events[2]);
        OsUserSleep(10);
        OsUserSetEvent(events[1]);
    });
    EXPECT_EQ(OsUserWaitForMultipleObjects(3, events.handles, 1, 5000), 0u);
    setter.join();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(OsUserWaitForSingleObject(events.handles[i], 0), 258u) << i;
}

// Manual-reset events 0 and 1 stay signalled, but event 2 is never set, so two out of three must
// not satisfy the wait.
TEST(OsMultipleWait, WaitAllTimesOutWhileOneIsMissing) {
    Events events(1);
    OsUserSetEvent(events[0]);
    OsUserSetEvent(events[1]);
    EXPECT_EQ(OsUserWaitForMultipleObjects(3, events.handles, 1, 30), 258u);
}

TEST(OsMultipleWait, WithAMutexPollsAndHonoursTheTimeOut) {
    // Created as owned by this thread, so the waits run on other threads, for which the mutex is
    // taken.
    OS_USER_MUTEX_HANDLE mutex = OsUserCreateMutex(nullptr, 1, nullptr);
    Events events(1, 1);
    OS_USER_HANDLE handles[2] = {events.handles[0], mutex};
    uint32_t result = 0, elapsed = 0;
    std::thread other([&] {
        uint32_t start = OsUserGetTickCount();
        result = OsUserWaitForMultipleObjects(2, handles, 0, 50);
        elapsed = OsUserGetTickCount() - start;
    });
    other.join();
    EXPECT_EQ(result, 258u);
    EXPECT_GE(elapsed, 50u);

    // Released by its owner, the mutex is acquired by the polling wait.
    OsUserReleaseMutex(mutex);
    // The thread that acquired the mutex also has to release it. Joining before result is read
    // makes the plain variable sufficient.
    std::thread([&] {
        result = OsUserWaitForMultipleObjects(2, handles, 0, 1000);
        OsUserReleaseMutex(mutex);
    }).join();
    EXPECT_EQ(result, 1u);
    OsUserCloseHandle(mutex);
}

TEST(OsMultipleWait, SemaphoreUnitIsTakenByThePollingLoop) {
    OS_USER_SEMA_HANDLE sema = OsUserCreateSema(nullptr, 0, 1, nullptr);
    Events events(1, 1);
    OS_USER_HANDLE handles[2] = {events.handles[0], sema};
    std::thread poster([&] {
        OsUserSleep(10);
        OsUserReleaseSema(sema, 1, nullptr);
    });
    EXPECT_EQ(OsUserWaitForMultipleObjects(2, handles, 0, 5000), 1u);
    poster.join();
    // The count is back at 0, which shows that the wait took the posted unit and did not merely
    // notice it.
    EXPECT_EQ(sema->count(), 0u);
    OsUserCloseHandle(sema);
}

// The host side uses the named constants because their numbers differ between systems: EAGAIN is
// 11 on Linux and must become 35. Each pair is checked through the direct conversion and through
// the last error.
TEST(OsErrno, HostNumbersBecomeBsdNumbers) {
    struct Case {
        int host;
        uint32_t bsd;
    } cases[] = {{0, 0},
                 {EPERM, 1},
                 {EINVAL, 22},
                 {ERANGE, 34},
                 {EAGAIN, 35},
                 {EWOULDBLOCK, 35},
                 {EINPROGRESS, 36},
                 {ENOTSOCK, 38},
                 {EOPNOTSUPP, 45},
                 {EADDRINUSE, 48},
                 {ECONNRESET, 54},
                 {ETIMEDOUT, 60},
                 {ECONNREFUSED, 61},
                 {ENAMETOOLONG, 63},
                 {EHOSTUNREACH, 65},
                 {ENOTEMPTY, 66},
                 {ENOSYS, 78},
                 {ECANCELED, 85},
                 {EOWNERDEAD, 96},
                 {ENOKEY, 5}}; // no BSD counterpart
    for (const Case& c : cases) {
        EXPECT_EQ(osBsdErrno(c.host), c.bsd) << c.host;
        errno = c.host;
        EXPECT_EQ(OsUserGetLastError(), c.bsd) << c.host;
    }
}

// This mapping is separate from the BSD numbers above: ETIMEDOUT is 60 there and 1460 here, EINVAL
// 22 there and 13 here.
TEST(OsErrno, ErrnoToErrorMapsTheLayersOwnCodes) {
    struct Case {
        int host;
        int32_t code;
    } cases[] = {{ENOMEM, 14},     {EACCES, 5},        {EEXIST, 183}, {EINVAL, 13},
                 {ETIMEDOUT, 1460}, {ECONNREFUSED, 10061}, {ENOENT, 10002}};
    for (const Case& c : cases) {
        errno = c.host;
        EXPECT_EQ(OsUserErrnoToError(), c.code) << c.host;
    }
}

TEST(OsMultipleWait, NoSetIsLostBetweenRegistrationAndSleep) {
    // Setter and waiter race anew in each round, with event 0 in even rounds and event 1 in odd
    // ones. A set that slipped in unnoticed before the sleep would show as 258 after 5 seconds.
    for (int round = 0; round < 200; ++round) {
        Events events(0, 2);
        int which = round % 2;
        std::thread setter([&] { OsUserSetEvent(events[which]); });
        EXPECT_EQ(OsUserWaitForMultipleObjects(2, events.handles, 0, 5000), static_cast<uint32_t>(which));
        setter.join();
    }
}
