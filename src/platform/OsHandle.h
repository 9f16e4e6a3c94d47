// Operating-system objects as handles: the common handle base with its list
// of multiple-wait blocks, closing, single and multiple waits. Kinds: file 1,
// thread 2, event 3, mutex 4, semaphore 5.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace KwKesto {

enum OsHandleKind : uint32_t {
    osKindFile = 1,
    osKindThread = 2,
    osKindEvent = 3,
    osKindMutex = 4,
    osKindSemaphore = 5,
};

// Wait results and time-outs (milliseconds).
inline constexpr uint32_t OS_WAIT_OBJECT_0 = 0; // signalled; multiple waits add the index
inline constexpr uint32_t OS_WAIT_TIMEOUT = 258;
inline constexpr uint32_t OS_WAIT_FAILED = 0xFFFFFFFF;
inline constexpr uint32_t OS_INFINITE = 0xFFFFFFFF;

// One per notified multiple wait, on the waiting thread's stack.
struct OsWaitBlock;

class _OsUserHandle {
public:
    explicit _OsUserHandle(uint32_t kind) : kind(kind) {}
    virtual ~_OsUserHandle();
    _OsUserHandle(const _OsUserHandle&) = delete;
    _OsUserHandle& operator=(const _OsUserHandle&) = delete;

    // Whether the handle reports its signalled state to wait blocks.
    virtual bool CanNotify() const { return false; }
    // The kind's own state lock, taken before the waiter lock.
    virtual void Lock() {}
    virtual void Unlock() {}
    virtual bool IsSignalled() const { return false; }

    // Marks every registered block that has no signalled handle yet with
    // this handle and wakes its waiter.
    virtual bool SignalWaiters();
    // Registers a block (false for kinds that cannot notify); a handle that
    // is already signalled marks the block at once.
    virtual bool AddWaiter(OsWaitBlock* block);
    virtual bool RemoveWaiter(OsWaitBlock* block);

    // The kind's close, reached through OsUserCloseHandle once the kind is
    // known: releases the object (threads: drop the handle's reference) and
    // answers 1, or 0 when the close failed.
    virtual int32_t Close();
    // The kind's wait, reached through OsUserWaitForSingleObject.
    virtual uint32_t Wait(uint32_t ms);

    uint32_t kind;

private:
    void markBlock(OsWaitBlock* block);

    std::vector<OsWaitBlock*> waiters_;
    std::mutex waiterLock_;
};

using OS_USER_HANDLE = _OsUserHandle*;

// 1 on success, 0 on failure; an unknown kind sets errno EINVAL.
int32_t OsUserCloseHandle(OS_USER_HANDLE handle);

// 0, 258 or 0xFFFFFFFF; files and unknown kinds fail with errno EINVAL.
uint32_t OsUserWaitForSingleObject(OS_USER_HANDLE handle, uint32_t ms);
uint32_t OsUserWaitForSingleObjectEx(OS_USER_HANDLE handle, uint32_t ms);

// Without waitAll: 0 + the index of the first signalled handle, or 258.
// With waitAll: 0 once every handle has been acquired, or 258.
uint32_t OsUserWaitForMultipleObjects(uint32_t count, const OS_USER_HANDLE* handles, int32_t waitAll,
                                      uint32_t ms);

} // namespace KwKesto
