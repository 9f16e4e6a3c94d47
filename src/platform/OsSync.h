// Events (manual or automatic reset), mutex and semaphore handles, critical
// sections and atomic operations on 32-bit and pointer-sized values. Timed
// waits measure against the monotonic clock, so setting the clock does not
// stretch or cut them.
#pragma once

#include "platform/OsHandle.h"

#include <pthread.h>

#include <cstdint>

namespace KwKesto {

// An event object for embedding: a flag guarded by a mutex, a condition for
// its waiters and OnSignal, called with the mutex held each time it is set.
class COsUserEvent {
public:
    // With createCondition the condition is created at once (condValid).
    explicit COsUserEvent(bool createCondition = false, bool manualReset = false);
    virtual ~COsUserEvent();
    COsUserEvent(const COsUserEvent&) = delete;
    COsUserEvent& operator=(const COsUserEvent&) = delete;

    // Sets the reset mode and creates the condition if missing; answers condValid.
    bool Create(bool manualReset);
    uint32_t Wait();            // infinite
    uint32_t Wait(uint32_t ms); // 0, 258 or 0xFFFFFFFF
    void Set();
    void Reset();
    void Lock();
    void Unlock();

    bool condValid() const { return condValid_; }
    bool autoReset() const { return autoReset_; }
    // Read under Lock() for a stable answer.
    bool signalled() const { return signalled_; }

protected:
    virtual void OnSignal() {}

private:
    pthread_mutex_t mutex_;
    pthread_cond_t cond_;
    bool condValid_ = false;
    bool autoReset_ = true;
    bool signalled_ = false;
};

class _OsEventHandle;

// The event embedded in an event handle: a set tells the handle's multiple waiters.
class COsUserEventInternal : public COsUserEvent {
public:
    explicit COsUserEventInternal(_OsEventHandle* owner) : owner(owner) {}
    _OsEventHandle* owner;

protected:
    void OnSignal() override;
};

class _OsEventHandle : public _OsUserHandle {
public:
    _OsEventHandle();
    bool CanNotify() const override { return true; }
    void Lock() override { event.Lock(); }
    void Unlock() override { event.Unlock(); }
    bool IsSignalled() const override { return event.signalled(); }
    uint32_t Wait(uint32_t ms) override;

    COsUserEventInternal event;
};

// Not recursive; an unlock by a thread that does not own it fails. A second
// wait by the owner fails (0xFFFFFFFF) instead of deadlocking.
class _MutexHandle : public _OsUserHandle {
public:
    _MutexHandle();
    ~_MutexHandle() override;
    uint32_t Wait(uint32_t ms) override;
    bool Release();
    // The mutex and its condition were created; the create function frees
    // a handle without them.
    bool valid() const { return valid_; }

private:
    pthread_mutex_t mutex_;
    pthread_cond_t cond_;
    bool valid_;
    bool locked_ = false;
    pthread_t owner_{};
};

// A process-private counting semaphore.
class _SemaHandle : public _OsUserHandle {
public:
    explicit _SemaHandle(uint32_t initialCount);
    ~_SemaHandle() override;
    uint32_t Wait(uint32_t ms) override;
    bool Post();
    uint32_t count();
    bool valid() const { return valid_; } // as for the mutex handle

private:
    pthread_mutex_t mutex_;
    pthread_cond_t cond_;
    uint32_t count_;
    bool valid_;
};

using OS_USER_EVENT_HANDLE = _OsEventHandle*;
using OS_USER_MUTEX_HANDLE = _MutexHandle*;
using OS_USER_SEMA_HANDLE = _SemaHandle*;

// Events. Security attributes or a name give null.
OS_USER_EVENT_HANDLE OsUserCreateEvent(void* securityAttributes, int32_t manualReset, int32_t initialState,
                                       const char* name);
int32_t OsUserSetEvent(OS_USER_EVENT_HANDLE event);   // 1
int32_t OsUserResetEvent(OS_USER_EVENT_HANDLE event); // 1
uint32_t OsUserWaitForEventEx(OS_USER_EVENT_HANDLE event, uint32_t ms, int32_t bAlertable);
int32_t OsUserCloseEvent(OS_USER_EVENT_HANDLE event);

// Mutexes. A name is refused (message on standard error) with null; null
// too when the mutex cannot be created.
OS_USER_MUTEX_HANDLE OsUserCreateMutex(void* securityAttributes, int32_t initialOwner, const char* name);
uint32_t OsUserWaitForMutex(OS_USER_MUTEX_HANDLE mutex, uint32_t ms);
int32_t OsUserReleaseMutex(OS_USER_MUTEX_HANDLE mutex); // 0 when the caller does not own it
int32_t OsUserCloseMutex(OS_USER_MUTEX_HANDLE mutex);

// Semaphores. The maximum count is not enforced. Null when the semaphore
// cannot be created.
OS_USER_SEMA_HANDLE OsUserCreateSema(void* securityAttributes, int32_t initialCount, int32_t maximumCount,
                                     const char* name);
uint32_t OsUserWaitForSema(OS_USER_SEMA_HANDLE sema, uint32_t ms);
uint32_t OsUserWaitForSemaEx(OS_USER_SEMA_HANDLE sema, uint32_t ms, int32_t bAlertable);
int32_t OsUserReleaseSema(OS_USER_SEMA_HANDLE sema, int32_t count, int32_t* previousCount);
int32_t OsUserCloseSema(OS_USER_SEMA_HANDLE sema);

// Critical sections: a recursive mutex in the caller's storage.
struct OsCriticalSection {
    pthread_mutex_t mutex;
};
void OsUserInitializeCriticalSection(OsCriticalSection* section);
void OsUserDeleteCriticalSection(OsCriticalSection* section);
void OsUserEnterCriticalSection(OsCriticalSection* section);
void OsUserLeaveCriticalSection(OsCriticalSection* section);
int32_t OsUserTryEnterCriticalSection(OsCriticalSection* section); // 1 when taken

// Holds a critical section for a scope.
class OsCriticalSectionLock {
public:
    explicit OsCriticalSectionLock(OsCriticalSection& section) : section_(section) {
        OsUserEnterCriticalSection(&section_);
    }
    ~OsCriticalSectionLock() { OsUserLeaveCriticalSection(&section_); }
    OsCriticalSectionLock(const OsCriticalSectionLock&) = delete;
    OsCriticalSectionLock& operator=(const OsCriticalSectionLock&) = delete;

private:
    OsCriticalSection& section_;
};

// Sequentially consistent atomics on naturally aligned values.
uint32_t OsUserInterlockedIncrement(uint32_t* value);                       // new value
uint32_t OsUserInterlockedDecrement(uint32_t* value);                       // new value
int32_t OsUserInterlockedIncrement(int32_t* value);                         // new value
int32_t OsUserInterlockedDecrement(int32_t* value);                         // new value
uint32_t OsUserInterlockedExchange(uint32_t* value, uint32_t exchange);     // previous value
uint32_t OsUserInterlockedCompareExchange(uint32_t* value, uint32_t exchange, uint32_t comparand); // previous
uint32_t OsUserInterlockedOr(uint32_t* value, uint32_t mask);  // resulting value
uint32_t OsUserInterlockedAnd(uint32_t* value, uint32_t mask); // resulting value
void* OsUserInterlockedExchangePointer(void** value, void* exchange); // previous value

} // namespace KwKesto
