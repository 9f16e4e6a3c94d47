// The handle base, closing, and single and multiple waits. A multiple wait
// over events and threads sleeps on one wait block that the first handle to
// be signalled marks; anything else (mutexes, semaphores, waitAll) polls
// every millisecond.
#include "platform/OsHandle.h"

#include "platform/OsDeadline.h"
#include "platform/OsTime.h"

#include <algorithm>
#include <cerrno>

namespace KwKesto {

// Lets one thread sleep on several handles through a block on its own stack. waitOnBlock registers
// the block with each handle, and SignalWaiters, or AddWaiter for a handle already signalled,
// marks it and wakes the sleeper. The mark only names a candidate: OsUserWaitForMultipleObjects
// still has to complete that handle's own wait. Locks are taken in the order kind lock, waiter
// lock, block mutex, and the block must leave every waiter list before it goes out of scope.
struct OsWaitBlock {
    pthread_cond_t cond;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    _OsUserHandle* signalled = nullptr; // guarded by mutex
    uint32_t count = 0;
    const OS_USER_HANDLE* handles = nullptr;
};

_OsUserHandle::~_OsUserHandle() = default;

void _OsUserHandle::markBlock(OsWaitBlock* block) {
    pthread_mutex_lock(&block->mutex);
    // The first mark wins; later handles, or the same one listed twice, leave it unchanged.
    if (!block->signalled) {
        block->signalled = this;
        pthread_cond_broadcast(&block->cond);
    }
    pthread_mutex_unlock(&block->mutex);
}

bool _OsUserHandle::SignalWaiters() {
    std::lock_guard<std::mutex> guard(waiterLock_);
    for (OsWaitBlock* block : waiters_)
        markBlock(block);
    return true;
}

bool _OsUserHandle::AddWaiter(OsWaitBlock* block) {
    if (!CanNotify())
        return false;
    // The kind's lock keeps the signalled state still while it is tested;
    // it comes before the waiter lock, as when an event is set.
    Lock();
    {
        std::lock_guard<std::mutex> guard(waiterLock_);
        waiters_.push_back(block);
        // A handle signalled before registration may not signal again, so without this test the
        // sleeper could miss it.
        if (IsSignalled())
            markBlock(block);
    }
    Unlock();
    return true;
}

bool _OsUserHandle::RemoveWaiter(OsWaitBlock* block) {
    std::lock_guard<std::mutex> guard(waiterLock_);
    // Removes every entry for the block, including duplicates from a handle listed twice.
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), block), waiters_.end());
    return true;
}

int32_t _OsUserHandle::Close() {
    // Handles must come from new, and the pointer is dead after this call.
    delete this;
    return 1;
}

uint32_t _OsUserHandle::Wait(uint32_t) {
    errno = EINVAL;
    return OS_WAIT_FAILED;
}

namespace {

bool knownKind(uint32_t kind) {
    return kind >= osKindFile && kind <= osKindSemaphore;
}

// One sleep on a wait block registered with every handle: the signalled
// handle, or null after a time-out, a spurious wake-up or when the block's
// condition cannot be created.
_OsUserHandle* waitOnBlock(uint32_t count, const OS_USER_HANDLE* handles, uint32_t ms) {
    OsWaitBlock block;
    if (osCondInit(&block.cond) != 0)
        return nullptr;
    block.count = count;
    block.handles = handles;
    for (uint32_t i = 0; i < count; ++i)
        handles[i]->AddWaiter(&block);
    timespec deadline{};
    bool timed = ms != OS_INFINITE;
    pthread_mutex_lock(&block.mutex);
    // A registration may already have marked the block, so sleeping without this test could lose
    // the wake-up. If the deadline cannot be computed, the sleep is skipped and the caller falls
    // back to polling.
    if (!block.signalled && (!timed || osDeadline(ms, &deadline)))
        osCondWait(&block.cond, &block.mutex, timed ? &deadline : nullptr);
    _OsUserHandle* signalled = block.signalled;
    // The mutex is released before RemoveWaiter takes the waiter lock; holding it would reverse
    // the lock order and could deadlock with SignalWaiters.
    pthread_mutex_unlock(&block.mutex);
    for (uint32_t i = 0; i < count; ++i)
        handles[i]->RemoveWaiter(&block);
    // Marking happens under the waiter lock, so after removal no handle can still reach the block.
    pthread_cond_destroy(&block.cond);
    pthread_mutex_destroy(&block.mutex);
    return signalled;
}

} // namespace

int32_t OsUserCloseHandle(OS_USER_HANDLE handle) {
    if (!knownKind(handle->kind)) {
        errno = EINVAL;
        return 0;
    }
    return handle->Close();
}

uint32_t OsUserWaitForSingleObject(OS_USER_HANDLE handle, uint32_t ms) {
    if (!knownKind(handle->kind) || handle->kind == osKindFile) {
        errno = EINVAL;
        return OS_WAIT_FAILED;
    }
    return handle->Wait(ms);
}

uint32_t OsUserWaitForSingleObjectEx(OS_USER_HANDLE handle, uint32_t ms) {
    return OsUserWaitForSingleObject(handle, ms);
}

uint32_t OsUserWaitForMultipleObjects(uint32_t count, const OS_USER_HANDLE* handles, int32_t waitAll,
                                      uint32_t ms) {
    std::vector<uint8_t> done;
    if (waitAll) {
        done.assign(count, 0);
    } else {
        for (uint32_t i = 0; i < count; ++i)
            if (OsUserWaitForSingleObject(handles[i], 0) == OS_WAIT_OBJECT_0)
                return OS_WAIT_OBJECT_0 + i;
    }
    bool timed = ms != OS_INFINITE;
    uint32_t start = timed ? osMonotonicMs() : 0;

    bool poll = waitAll != 0;
    for (uint32_t i = 0; i < count && !poll; ++i)
        poll = !handles[i]->CanNotify();
    if (!poll) {
        if (_OsUserHandle* signalled = waitOnBlock(count, handles, ms)) {
            const OS_USER_HANDLE* at = std::find(handles, handles + count, signalled);
            if (at != handles + count) {
                uint32_t remaining = OS_INFINITE;
                if (timed) {
                    // Unsigned subtraction survives the 32-bit wrap: from 0xFFFFFFF0 to 0x10 is 32
                    // ms.
                    uint32_t elapsed = osMonotonicMs() - start;
                    remaining = elapsed > ms ? 0 : ms - elapsed;
                }
                // Another thread may have taken the handle since the mark, so its own wait runs
                // again with the time that is left.
                if (OsUserWaitForSingleObject(*at, remaining) == OS_WAIT_OBJECT_0)
                    return OS_WAIT_OBJECT_0 + static_cast<uint32_t>(at - handles);
                return OS_WAIT_TIMEOUT;
            }
        }
    }

    // Also reached when waitOnBlock returned null, so the handles get another look before a
    // time-out is reported.
    uint32_t doneCount = 0;
    for (;;) {
        for (uint32_t i = 0; i < count; ++i) {
            if (waitAll && done[i])
                continue;
            if (OsUserWaitForSingleObject(handles[i], 0) != OS_WAIT_OBJECT_0)
                continue;
            if (!waitAll)
                return OS_WAIT_OBJECT_0 + i;
            // A handle whose wait succeeded is not waited on again, so doneCount counts each index
            // once.
            done[i] = 1;
            if (++doneCount == count)
                return OS_WAIT_OBJECT_0;
        }
        OsUserSleep(1);
        if (timed && osMonotonicMs() - start >= ms)
            return OS_WAIT_TIMEOUT;
    }
}

} // namespace KwKesto
