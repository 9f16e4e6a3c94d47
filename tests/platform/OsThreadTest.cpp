// Thread handles: the start gate, waits that join once, closing a running
// thread, and a thread's end seen by a multiple wait.
#include "platform/OsThread.h"
#include "platform/OsTime.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace KwKesto;

namespace {

// What a test thread does: count its start, optionally wait for `release`
// to be set, then set `done`.
struct Job {
    // The count is atomic because a test may read it while the thread is still alive, as
    // SuspendedThreadRunsOnlyAfterResume does before it resumes the thread.
    std::atomic<int> runs{0};
    OS_USER_EVENT_HANDLE release = nullptr;
    OS_USER_EVENT_HANDLE done = OsUserCreateEvent(nullptr, 1, 0, nullptr);
    explicit Job(bool blocking) {
        if (blocking)
            release = OsUserCreateEvent(nullptr, 1, 0, nullptr);
    }
    // Both events are closed here, so a Job must outlive its thread's last use of them.
    ~Job() {
        if (release)
            OsUserCloseHandle(release);
        OsUserCloseHandle(done);
    }
    static uint32_t entry(void* argument) {
        auto* job = static_cast<Job*>(argument);
        job->runs++;
        if (job->release)
            OsUserWaitForSingleObject(job->release, OS_INFINITE);
        OsUserSetEvent(job->done);
        // The value differs from the 0 that successful waits and joins answer, so a wait that
        // handed on the thread's return value would fail the checks.
        return 7;
    }
};

} // namespace

TEST(OsThread, SuspendedThreadRunsOnlyAfterResume) {
    Job job(false);
    OS_USER_THREAD_HANDLE thread = nullptr;
    OsThreadId id = 0;
    // The last argument, 1, holds the thread at its start gate. The similar call in
    // TimedOutWaitLeavesTheThreadJoinable ends in 0, and its thread runs without a resume.
    ASSERT_EQ(OsUserCreateThreadEx(0, Job::entry, &job, 0, &thread, &id, 1), 0u);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(OsUserWaitForSingleObject(thread, 50), 258u);
    EXPECT_EQ(job.runs.load(), 0);
    EXPECT_EQ(OsUserResumeThread(thread), 0);
    // The gate is already open, so a repeated resume answers 0 as well and must not run the
    // routine again; the count of 1 below checks that.
    EXPECT_EQ(OsUserResumeThread(thread), 0);
    EXPECT_EQ(OsUserWaitForSingleObject(thread, OS_INFINITE), 0u);
    EXPECT_EQ(job.runs.load(), 1);
    EXPECT_EQ(OsUserCloseHandle(thread), 1);
}

TEST(OsThread, CreationFlagFourStartsSuspended) {
    Job job(false);
    OsThreadId id = 0;
    OS_USER_THREAD_HANDLE thread = OsUserCreateThread(nullptr, 0, Job::entry, &job, OS_CREATE_SUSPENDED, &id);
    ASSERT_NE(thread, nullptr);
    // Waiting on the event rather than the thread shows that the routine itself has not run, not
    // merely that the thread has not ended.
    EXPECT_EQ(OsUserWaitForSingleObject(job.done, 30), 258u);
    OsUserResumeThread(thread);
    EXPECT_EQ(OsUserJoinThread(thread, 5000), 0u);
    EXPECT_EQ(job.runs.load(), 1);
    OsUserCloseThread(thread);
}

TEST(OsThread, SecondWaitAnswersZeroWithoutJoiningAgain) {
    Job job(false);
    OS_USER_THREAD_HANDLE thread = OsUserCreateThread(nullptr, 0, Job::entry, &job, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    uint32_t first = 258;
    // A zero timeout only polls. Each 258 (timed out) is followed by a 1 ms sleep, so the loop
    // gives the thread about five seconds before it gives up.
    for (int i = 0; i < 5000 && first == 258; ++i) {
        first = OsUserWaitForSingleObject(thread, 0);
        if (first == 258)
            OsUserSleep(1);
    }
    EXPECT_EQ(first, 0u);
    // The poll above has already seen the end. A system thread can be joined only once, so the
    // handle has to remember that end and answer from it, here and in the join with no time limit.
    EXPECT_EQ(OsUserWaitForSingleObject(thread, 0), 0u);
    EXPECT_EQ(OsUserJoinThread(thread, OS_INFINITE), 0u);
    OsUserCloseHandle(thread);
}

TEST(OsThread, TimedOutWaitLeavesTheThreadJoinable) {
    Job job(true);
    OS_USER_THREAD_HANDLE thread = nullptr;
    ASSERT_EQ(OsUserCreateThreadEx2(0, Job::entry, &job, 0, &thread, 0, nullptr, 0), 0u);
    // The thread is blocked on `release`, so this wait has to time out. It must not use up the one
    // join, because the next wait still needs it.
    EXPECT_EQ(OsUserWaitForSingleObject(thread, 100), 258u);
    OsUserSetEvent(job.release);
    EXPECT_EQ(OsUserWaitForSingleObject(thread, OS_INFINITE), 0u);
    OsUserCloseHandle(thread);
}

TEST(OsThread, ClosedWhileRunningTheThreadStillCompletes) {
    Job job(true);
    OS_USER_THREAD_HANDLE thread = OsUserCreateThread(nullptr, 0, Job::entry, &job, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The thread is still blocked here, as `release` is set only on the next line. A close that
    // waited for the thread to end would hang the test.
    EXPECT_EQ(OsUserCloseHandle(thread), 1);
    OsUserSetEvent(job.release);
    // With the handle closed, the `done` event is the only way left to see that the routine ran to
    // its end.
    EXPECT_EQ(OsUserWaitForSingleObject(job.done, 5000), 0u);
    EXPECT_EQ(job.runs.load(), 1);
}

TEST(OsThread, MultipleWaitAnswersTheThreadsIndexWhenItEndsFirst) {
    Job job(true);
    // Nothing sets this event, so index 0 can't satisfy the wait and an answer of 1 can come only
    // from the thread.
    OS_USER_EVENT_HANDLE never = OsUserCreateEvent(nullptr, 0, 0, nullptr);
    OS_USER_THREAD_HANDLE thread = OsUserCreateThread(nullptr, 0, Job::entry, &job, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    OS_USER_HANDLE handles[2] = {never, thread};
    EXPECT_EQ(OsUserWaitForMultipleObjects(2, handles, 0, 30), 258u);
    OsUserSetEvent(job.release);
    // The third argument, 0, asks for any one handle. A wait for both could not end, because
    // `never` stays unset.
    EXPECT_EQ(OsUserWaitForMultipleObjects(2, handles, 0, OS_INFINITE), 1u);
    // The thread stays signalled: a later wait answers at once.
    EXPECT_EQ(OsUserWaitForMultipleObjects(2, handles, 0, 0), 1u);
    OsUserCloseHandle(thread);
    OsUserCloseHandle(never);
}

namespace {
// The array carries data both ways: ids[0] brings in the creator's id, ids[1] takes this thread's
// own id, and ids[2] takes the result of comparing this thread with the creator.
uint32_t reportCurrent(void* argument) {
    auto* ids = static_cast<OsThreadId*>(argument);
    ids[1] = OsUserGetCurrentThreadId();
    ids[2] = static_cast<OsThreadId>(OsUserIsCurrentThread(ids[0]));
    return 0;
}
} // namespace

TEST(OsThread, IsCurrentThreadComparesWithTheCaller) {
    EXPECT_EQ(OsUserIsCurrentThread(0), 0);
    EXPECT_EQ(OsUserIsCurrentThread(OsUserGetCurrentThreadId()), 1);
    // The 9 makes the expected 0 in ids[2] visible as a value the thread really wrote.
    OsThreadId ids[3] = {OsUserGetCurrentThreadId(), 0, 9};
    OsThreadId created = 0;
    OS_USER_THREAD_HANDLE thread = OsUserCreateThread(nullptr, 0, reportCurrent, ids, 0, &created);
    ASSERT_NE(thread, nullptr);
    // The array is plain memory, so it may be read only after this wait has seen the thread end.
    EXPECT_EQ(OsUserWaitForSingleObject(thread, OS_INFINITE), 0u);
    EXPECT_EQ(ids[1], created);
    EXPECT_EQ(ids[2], 0u);
    EXPECT_EQ(OsUserIsCurrentThread(created), 0);
    OsUserCloseHandle(thread);
}

namespace {
uint32_t postOnce(void* argument) {
    OsUserReleaseSema(static_cast<OS_USER_SEMA_HANDLE>(argument), 1, nullptr);
    return 0;
}
} // namespace

TEST(OsThread, HandlesClosedAtOnceRaceTheirThreadsEndSafely) {
    // The limit of 100 leaves room for all 50 posts, even if every thread finishes before the
    // first wait below.
    OS_USER_SEMA_HANDLE finished = OsUserCreateSema(nullptr, 0, 100, nullptr);
    for (int i = 0; i < 50; ++i) {
        OS_USER_THREAD_HANDLE thread = OsUserCreateThread(nullptr, 0, postOnce, finished, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        // The close may come before, during or after the thread's end; repeating it 50 times gives
        // each order a chance to occur.
        OsUserCloseHandle(thread);
    }
    // One successful wait per thread shows that no post was lost through the early closes.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(OsUserWaitForSingleObject(finished, 5000), 0u);
    OsUserCloseHandle(finished);
}
