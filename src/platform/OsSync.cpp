// Events, mutex and semaphore handles, critical sections and atomics. The
// mutex and semaphore handles are built on a mutex and a monotonic condition
// so that their timed waits share the events' deadline clock; the mutex
// handle records its owner, so a release by another thread fails.
#include "platform/OsSync.h"

#include "platform/OsDeadline.h"

#include <atomic>
#include <cstdio>

namespace KwKesto {

namespace {

// Refusals of unsupported arguments name the operation's signature.
void notSupported(const char* signature, const char* what) {
    // Only reports. Whether the call then fails or goes on is up to the caller: a named mutex or
    // semaphore gives null, an alertable wait carries on as a plain one.
    std::fprintf(stderr, "%s: %s not supported", signature, what);
}

// Waits on cond (mutex held) until ready() holds or the time-out passes: 0,
// 258 or 0xFFFFFFFF. A wake-up that races the deadline still takes a ready state.
template<typename Ready>
uint32_t waitUntil(pthread_cond_t* cond, pthread_mutex_t* mutex, uint32_t ms, Ready ready) {
    // The deadline is fixed once, before the loop, so a wake-up that finds the state not ready
    // does not start the time-out afresh. A null `until` waits without limit.
    timespec deadline{};
    const timespec* until = nullptr;
    if (ms != OS_INFINITE) {
        if (!osDeadline(ms, &deadline))
            return OS_WAIT_FAILED;
        until = &deadline;
    }
    uint32_t result = OS_WAIT_OBJECT_0;
    // The state is tested before the first wait, so a state that is already ready succeeds at
    // once, even with ms 0.
    while (!ready()) {
        result = osCondWait(cond, mutex, until);
        if (result != OS_WAIT_OBJECT_0)
            break;
    }
    if (result == OS_WAIT_TIMEOUT && ready())
        result = OS_WAIT_OBJECT_0;
    return result;
}

// The mutex and monotonic condition of a mutex or semaphore handle; false,
// with neither left, when one of them cannot be created.
bool osLockInit(pthread_mutex_t* mutex, pthread_cond_t* cond) {
    if (pthread_mutex_init(mutex, nullptr) != 0)
        return false;
    if (osCondInit(cond) != 0) {
        pthread_mutex_destroy(mutex);
        return false;
    }
    return true;
}

// Only for a pair that osLockInit created; the handles' destructors check valid_ first.
void osLockDestroy(pthread_mutex_t* mutex, pthread_cond_t* cond) {
    pthread_cond_destroy(cond);
    pthread_mutex_destroy(mutex);
}

} // namespace

// ---- Events

COsUserEvent::COsUserEvent(bool createCondition, bool manualReset) : autoReset_(!manualReset) {
    // The mutex exists from the start, the condition only when asked for. Until Create supplies
    // it, Wait fails and Set and Reset do nothing.
    pthread_mutex_init(&mutex_, nullptr);
    if (createCondition)
        condValid_ = osCondInit(&cond_) == 0;
}

COsUserEvent::~COsUserEvent() {
    pthread_mutex_destroy(&mutex_);
    if (condValid_)
        pthread_cond_destroy(&cond_);
}

// Changes the mode but keeps a condition that exists and the current signalled state, so it may
// follow a constructor that already created the condition.
bool COsUserEvent::Create(bool manualReset) {
    autoReset_ = !manualReset;
    if (!condValid_)
        condValid_ = osCondInit(&cond_) == 0;
    return condValid_;
}

uint32_t COsUserEvent::Wait() {
    return Wait(OS_INFINITE);
}

uint32_t COsUserEvent::Wait(uint32_t ms) {
    if (!condValid_)
        return OS_WAIT_FAILED;
    pthread_mutex_lock(&mutex_);
    uint32_t result = waitUntil(&cond_, &mutex_, ms, [this] { return signalled_; });
    // Taking the signal under the same hold of the mutex as the test makes one Set of an automatic
    // event release a single waiter. The others woken by the broadcast find signalled_ false and
    // wait on.
    if (result == OS_WAIT_OBJECT_0 && autoReset_)
        signalled_ = false;
    pthread_mutex_unlock(&mutex_);
    return result;
}

void COsUserEvent::Set() {
    if (!condValid_)
        return;
    pthread_mutex_lock(&mutex_);
    signalled_ = true;
    // Runs with mutex_ held, and mutex_ is not recursive: an override must not call Lock, Wait,
    // Set or Reset on this event.
    OnSignal();
    // A broadcast, not a signal, since a manual-reset event has to let all its waiters through.
    pthread_cond_broadcast(&cond_);
    pthread_mutex_unlock(&mutex_);
}

void COsUserEvent::Reset() {
    if (!condValid_)
        return;
    pthread_mutex_lock(&mutex_);
    signalled_ = false;
    pthread_mutex_unlock(&mutex_);
}

// The same mutex that guards signalled_. While it is held no Set or Reset can get in between
// reading signalled() and acting on it.
void COsUserEvent::Lock() {
    pthread_mutex_lock(&mutex_);
}

void COsUserEvent::Unlock() {
    pthread_mutex_unlock(&mutex_);
}

// Reached from Set, so the owner's waiters are told while the handle's own Lock is already held;
// the handle's Lock and the event's are one mutex.
void COsUserEventInternal::OnSignal() {
    owner->SignalWaiters();
}

_OsEventHandle::_OsEventHandle() : _OsUserHandle(osKindEvent), event(this) {}

uint32_t _OsEventHandle::Wait(uint32_t ms) {
    return event.Wait(ms);
}

OS_USER_EVENT_HANDLE OsUserCreateEvent(void* securityAttributes, int32_t manualReset, int32_t initialState,
                                       const char* name) {
    if (securityAttributes || name)
        return nullptr;
    auto* handle = new _OsEventHandle;
    // The embedded event is constructed without a condition, so this has to come before the
    // initial set below, which would otherwise do nothing.
    handle->event.Create(manualReset != 0);
    if (initialState)
        OsUserSetEvent(handle);
    return handle;
}

int32_t OsUserSetEvent(OS_USER_EVENT_HANDLE event) {
    event->event.Set();
    return 1;
}

int32_t OsUserResetEvent(OS_USER_EVENT_HANDLE event) {
    event->event.Reset();
    return 1;
}

uint32_t OsUserWaitForEventEx(OS_USER_EVENT_HANDLE event, uint32_t ms, int32_t bAlertable) {
    if (bAlertable)
        notSupported("DWORD OsUserWaitForEventEx(OS_USER_EVENT_HANDLE, DWORD, BOOL)", "bAlertable == TRUE");
    return event->Wait(ms);
}

// Null is answered with 0. Otherwise the handle is freed at once, so no thread may still be
// waiting on it.
int32_t OsUserCloseEvent(OS_USER_EVENT_HANDLE event) {
    if (!event)
        return 0;
    delete event;
    return 1;
}

// ---- Mutexes

_MutexHandle::_MutexHandle() : _OsUserHandle(osKindMutex), valid_(osLockInit(&mutex_, &cond_)) {}

_MutexHandle::~_MutexHandle() {
    if (valid_)
        osLockDestroy(&mutex_, &cond_);
}

// The lock that callers see is locked_ with owner_; mutex_ guards these two fields and is given up
// while waiting and before returning. A holder therefore never keeps mutex_ between Wait and
// Release.
uint32_t _MutexHandle::Wait(uint32_t ms) {
    pthread_t self = pthread_self();
    pthread_mutex_lock(&mutex_);
    uint32_t result = OS_WAIT_FAILED; // the owner locking again
    // owner_ has a meaning only while locked_ is true, because Release leaves the old value in it.
    // A thread that released and locks again therefore gets past this test and takes the mutex
    // normally.
    if (!locked_ || !pthread_equal(owner_, self))
        result = waitUntil(&cond_, &mutex_, ms, [this] { return !locked_; });
    if (result == OS_WAIT_OBJECT_0) {
        locked_ = true;
        owner_ = self;
    }
    pthread_mutex_unlock(&mutex_);
    return result;
}

bool _MutexHandle::Release() {
    pthread_mutex_lock(&mutex_);
    bool owned = locked_ && pthread_equal(owner_, pthread_self());
    if (owned) {
        locked_ = false;
        // One wake-up is enough, as only one thread can take the mutex.
        pthread_cond_signal(&cond_);
    }
    pthread_mutex_unlock(&mutex_);
    return owned;
}

OS_USER_MUTEX_HANDLE OsUserCreateMutex(void*, int32_t initialOwner, const char* name) {
    if (name) {
        notSupported("OS_USER_MUTEX_HANDLE OsUserCreateMutex(PVOID, BOOL, LPCTSTR)", "named mutex");
        return nullptr;
    }
    auto* handle = new _MutexHandle;
    if (!handle->valid()) {
        delete handle;
        return nullptr;
    }
    // No other thread knows the handle yet, so this wait finds the mutex free and returns at once
    // with the caller as owner.
    if (initialOwner)
        handle->Wait(OS_INFINITE);
    return handle;
}

uint32_t OsUserWaitForMutex(OS_USER_MUTEX_HANDLE mutex, uint32_t ms) {
    return mutex->Wait(ms);
}

int32_t OsUserReleaseMutex(OS_USER_MUTEX_HANDLE mutex) {
    return mutex->Release() ? 1 : 0;
}

int32_t OsUserCloseMutex(OS_USER_MUTEX_HANDLE mutex) {
    if (!mutex)
        return 0;
    delete mutex;
    return 1;
}

// ---- Semaphores

namespace {
// The largest count, as for a system semaphore.
constexpr uint32_t semaMaximum = 0x7FFFFFFF;
} // namespace

_SemaHandle::_SemaHandle(uint32_t initialCount)
    : _OsUserHandle(osKindSemaphore), count_(initialCount), valid_(osLockInit(&mutex_, &cond_)) {}

_SemaHandle::~_SemaHandle() {
    if (valid_)
        osLockDestroy(&mutex_, &cond_);
}

uint32_t _SemaHandle::Wait(uint32_t ms) {
    pthread_mutex_lock(&mutex_);
    uint32_t result = waitUntil(&cond_, &mutex_, ms, [this] { return count_ > 0; });
    // The unit is taken under the same hold of the mutex as the test, so count_ cannot drop below
    // zero when several threads wake.
    if (result == OS_WAIT_OBJECT_0)
        --count_;
    pthread_mutex_unlock(&mutex_);
    return result;
}

bool _SemaHandle::Post() {
    pthread_mutex_lock(&mutex_);
    // At the maximum the post is refused and count_ stays as it is. Each accepted post adds one
    // unit and wakes one waiter.
    bool room = count_ < semaMaximum;
    if (room) {
        ++count_;
        pthread_cond_signal(&cond_);
    }
    pthread_mutex_unlock(&mutex_);
    return room;
}

// A snapshot: other threads may have changed the count by the time the caller looks at it.
uint32_t _SemaHandle::count() {
    pthread_mutex_lock(&mutex_);
    uint32_t value = count_;
    pthread_mutex_unlock(&mutex_);
    return value;
}

OS_USER_SEMA_HANDLE OsUserCreateSema(void*, int32_t initialCount, int32_t, const char* name) {
    if (name) {
        notSupported("OS_USER_SEMA_HANDLE OsUserCreateSema(PVOID, LONG, LONG, LPCTSTR)", "named sema");
        return nullptr;
    }
    // Checked before the cast below, which would turn -1 into 0xFFFFFFFF, far above semaMaximum.
    if (initialCount < 0)
        return nullptr;
    auto* handle = new _SemaHandle(static_cast<uint32_t>(initialCount));
    if (!handle->valid()) {
        delete handle;
        return nullptr;
    }
    return handle;
}

uint32_t OsUserWaitForSema(OS_USER_SEMA_HANDLE sema, uint32_t ms) {
    return sema->Wait(ms);
}

uint32_t OsUserWaitForSemaEx(OS_USER_SEMA_HANDLE sema, uint32_t ms, int32_t bAlertable) {
    if (bAlertable)
        notSupported("DWORD OsUserWaitForSemaEx(OS_USER_MUTEX_HANDLE, DWORD, BOOL)", "bAlertable == TRUE");
    return sema->Wait(ms);
}

int32_t OsUserReleaseSema(OS_USER_SEMA_HANDLE sema, int32_t count, int32_t* previousCount) {
    if (previousCount)
        notSupported("BOOL OsUserReleaseSema(OS_USER_MUTEX_HANDLE, LONG, LPLONG)", "lpPreviousCount != NULL");
    // Units are posted one by one, so waiters can take the first before the last is added. Units
    // posted before a refusal stay: releasing 3 at a count of 0x7FFFFFFE, with nobody waiting,
    // adds one and answers 0. A count of zero or less posts nothing and answers 1.
    for (int32_t i = 0; i < count; ++i)
        if (!sema->Post())
            return 0;
    return 1;
}

int32_t OsUserCloseSema(OS_USER_SEMA_HANDLE sema) {
    if (!sema)
        return 0;
    delete sema;
    return 1;
}

// ---- Critical sections

void OsUserInitializeCriticalSection(OsCriticalSection* section) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) {
        pthread_mutex_init(&section->mutex, nullptr);
        return;
    }
    // The recursive type lets the owning thread enter again; the section is free for others only
    // after as many leaves as enters.
    if (pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0)
        pthread_mutex_init(&section->mutex, &attr);
    else
        pthread_mutex_init(&section->mutex, nullptr);
    pthread_mutexattr_destroy(&attr);
}

void OsUserDeleteCriticalSection(OsCriticalSection* section) {
    pthread_mutex_destroy(&section->mutex);
}

void OsUserEnterCriticalSection(OsCriticalSection* section) {
    pthread_mutex_lock(&section->mutex);
}

void OsUserLeaveCriticalSection(OsCriticalSection* section) {
    pthread_mutex_unlock(&section->mutex);
}

int32_t OsUserTryEnterCriticalSection(OsCriticalSection* section) {
    return pthread_mutex_trylock(&section->mutex) == 0 ? 1 : 0;
}

// ---- Atomics

uint32_t OsUserInterlockedIncrement(uint32_t* value) {
    // fetch_add returns the value before the addition, so 1 is added again for the result: 5 in
    // memory becomes 6 and 6 is returned. 0xFFFFFFFF wraps to 0.
    return std::atomic_ref<uint32_t>(*value).fetch_add(1) + 1;
}

uint32_t OsUserInterlockedDecrement(uint32_t* value) {
    return std::atomic_ref<uint32_t>(*value).fetch_sub(1) - 1;
}

int32_t OsUserInterlockedIncrement(int32_t* value) {
    return std::atomic_ref<int32_t>(*value).fetch_add(1) + 1;
}

int32_t OsUserInterlockedDecrement(int32_t* value) {
    return std::atomic_ref<int32_t>(*value).fetch_sub(1) - 1;
}

uint32_t OsUserInterlockedExchange(uint32_t* value, uint32_t exchange) {
    return std::atomic_ref<uint32_t>(*value).exchange(exchange);
}

uint32_t OsUserInterlockedCompareExchange(uint32_t* value, uint32_t exchange, uint32_t comparand) {
    // On a mismatch the call writes the value it found into comparand; on a match comparand
    // already equals it. Either way comparand ends as the previous value. With 7 stored, comparand
    // 5 leaves 7 and returns 7, while comparand 7 with exchange 9 stores 9 and also returns 7.
    std::atomic_ref<uint32_t>(*value).compare_exchange_strong(comparand, exchange);
    return comparand;
}

uint32_t OsUserInterlockedOr(uint32_t* value, uint32_t mask) {
    // fetch_or returns the old value, so the mask is applied once more for the result: old 1 with
    // mask 6 gives 7. Reading *value again could pick up another thread's change.
    return std::atomic_ref<uint32_t>(*value).fetch_or(mask) | mask;
}

uint32_t OsUserInterlockedAnd(uint32_t* value, uint32_t mask) {
    return std::atomic_ref<uint32_t>(*value).fetch_and(mask) & mask;
}

void* OsUserInterlockedExchangePointer(void** value, void* exchange) {
    return std::atomic_ref<void*>(*value).exchange(exchange);
}

} // namespace KwKesto
