// Thread handles: a system thread that runs an entry function with one
// argument, optionally held at a start gate until resumed. The object lives
// until both the handle is closed and the thread has ended (reference count),
// and the system thread is joined or detached exactly once.
#pragma once

#include "platform/OsSync.h"

#include <atomic>
#include <cstdint>

namespace KwKesto {

using OsThreadEntry = uint32_t (*)(void* argument);
using OsThreadId = uintptr_t;

class COsThread : public _OsUserHandle {
public:
    COsThread(OsThreadEntry entry, void* argument);
    ~COsThread() override;

    bool CanNotify() const override { return true; }
    void Lock() override;
    void Unlock() override;
    bool IsSignalled() const override { return finished_.load(); }
    int32_t Close() override;
    uint32_t Wait(uint32_t ms) override;

    // Starts the system thread (held at a gate when suspended); 0 or the
    // BSD error number of the failure.
    uint32_t Start(bool suspended);
    void Resume();
    // Only read by the owner of the handle.
    OsThreadId threadId() const { return threadId_; }

private:
    static void* trampoline(void* self);
    void release();

    OsThreadId threadId_ = 0;
    pthread_t thread_{};
    _OsEventHandle* startGate_ = nullptr;
    pthread_mutex_t stateMutex_;
    OsThreadEntry entry_;
    void* argument_;
    std::atomic<uint32_t> refCount_{1};
    std::atomic<bool> finished_{false};
    COsUserEvent finishedEvent_{true, true};
    bool joinable_ = true;
};

using OS_USER_THREAD_HANDLE = COsThread*;

// Flag of OsUserCreateThread's creationFlags that starts the thread suspended.
inline constexpr uint32_t OS_CREATE_SUSPENDED = 4;

// 0 with the handle (and the id when asked for) stored, else the BSD error
// number with the id set to 0. The first value and the priority are ignored.
uint32_t OsUserCreateThreadEx(uintptr_t unused, OsThreadEntry entry, void* argument, int32_t priority,
                              OS_USER_THREAD_HANDLE* handle, OsThreadId* threadId, int32_t suspended);
uint32_t OsUserCreateThreadEx2(uintptr_t unused, OsThreadEntry entry, void* argument, int32_t priority,
                               OS_USER_THREAD_HANDLE* handle, uint32_t unused2, OsThreadId* threadId,
                               int32_t suspended);
// The handle or null; only OS_CREATE_SUSPENDED of the flags counts.
OS_USER_THREAD_HANDLE OsUserCreateThread(void* securityAttributes, size_t stackSize, OsThreadEntry entry,
                                         void* argument, uint32_t creationFlags, OsThreadId* threadId);
int32_t OsUserResumeThread(OS_USER_THREAD_HANDLE thread); // 0
// Waits for the thread's end and joins it once: 0, 258 or 0xFFFFFFFF.
uint32_t OsUserJoinThread(OS_USER_THREAD_HANDLE thread, uint32_t ms);
void OsUserCloseThread(OS_USER_THREAD_HANDLE thread);
int32_t OsUserIsCurrentThread(OsThreadId id);
OsThreadId OsUserGetCurrentThreadId();
// An entry of the thread functions that does nothing; answers 0.
int32_t OsUserThreadReserved();

} // namespace KwKesto
