// Thread handles. The trampoline holds the new thread at its start gate,
// runs the entry function, reports the end to waiters and drops its
// reference; the first completed wait joins the system thread, a close
// before that detaches it, and the state mutex keeps the two exclusive.
#include "platform/OsThread.h"

#include "platform/OsErrno.h"

#include <cstdio>

namespace KwKesto {

COsThread::COsThread(OsThreadEntry entry, void* argument)
    : _OsUserHandle(osKindThread), entry_(entry), argument_(argument) {
    pthread_mutex_init(&stateMutex_, nullptr);
}

COsThread::~COsThread() {
    // Null for a thread that was not started suspended. The object goes only after the trampoline
    // has passed the gate or when no thread was started.
    delete startGate_;
    pthread_mutex_destroy(&stateMutex_);
}

void COsThread::Lock() {
    pthread_mutex_lock(&stateMutex_);
}

void COsThread::Unlock() {
    pthread_mutex_unlock(&stateMutex_);
}

uint32_t COsThread::Start(bool suspended) {
    // Created before the thread, so the trampoline finds it. It is manual-reset and starts unset:
    // a resume that comes before the new thread reaches the gate is not lost.
    if (suspended)
        startGate_ = OsUserCreateEvent(nullptr, 1, 0, nullptr);
    // The running thread's own reference, next to the handle's. It is taken before pthread_create
    // because the thread may end and call release before that call returns.
    refCount_.fetch_add(1);
    int rc = pthread_create(&thread_, nullptr, trampoline, this);
    if (rc != 0) {
        refCount_.fetch_sub(1);
        uint32_t error = osBsdErrno(rc);
        std::printf("<3>Creating non real-time thread failed (%d).\n", static_cast<int>(error));
        std::fflush(stdout);
        return error;
    }
    threadId_ = static_cast<OsThreadId>(thread_);
    return 0;
}

void COsThread::Resume() {
    // Without a gate there is nothing to do, and as the gate stays open once set, a second resume
    // has no effect.
    if (startGate_ && startGate_->event.condValid())
        OsUserSetEvent(startGate_);
}

void* COsThread::trampoline(void* self) {
    auto* thread = static_cast<COsThread*>(self);
    if (thread->startGate_)
        thread->startGate_->event.Wait();
    thread->entry_(thread->argument_);
    // Set before the waiters are told, so that they find IsSignalled true. The release comes last,
    // because it may delete the object that the lines above it use.
    thread->finished_.store(true);
    thread->SignalWaiters();
    thread->finishedEvent_.Set();
    thread->release();
    return nullptr;
}

void COsThread::release() {
    if (refCount_.fetch_sub(1) == 1)
        delete this;
}

uint32_t COsThread::Wait(uint32_t ms) {
    // The id is 0 until Start has succeeded and again after Close.
    if (threadId_ == 0)
        return OS_WAIT_FAILED;
    uint32_t result = finishedEvent_.Wait(ms);
    if (result != OS_WAIT_OBJECT_0)
        return result;
    Lock();
    // Several waiters can get here, as finishedEvent_ is manual-reset, but a thread may be joined
    // only once. By now it has little more than its release left to run, so holding the state
    // mutex over the join is brief.
    if (joinable_) {
        pthread_join(thread_, nullptr);
        joinable_ = false;
    }
    Unlock();
    return OS_WAIT_OBJECT_0;
}

int32_t COsThread::Close() {
    if (threadId_ != 0) {
        Lock();
        // Detaches only if no wait has joined the thread, so that the system can free its
        // resources when it ends.
        if (joinable_) {
            pthread_detach(thread_);
            joinable_ = false;
        }
        threadId_ = 0;
        Unlock();
    }
    // Drops the handle's reference. If the thread has already ended this deletes the object, so no
    // member may be touched afterwards.
    release();
    return 1;
}

namespace {

uint32_t createThread(OsThreadEntry entry, void* argument, bool suspended, OS_USER_THREAD_HANDLE* handle,
                      OsThreadId* threadId) {
    auto* thread = new COsThread(entry, argument);
    uint32_t rc = thread->Start(suspended);
    if (rc != 0) {
        // A direct delete is right here: no thread runs and Start has taken back the reference it
        // added.
        delete thread;
        if (threadId)
            *threadId = 0;
        return rc;
    }
    *handle = thread;
    if (threadId)
        *threadId = thread->threadId();
    return 0;
}

} // namespace

uint32_t OsUserCreateThreadEx(uintptr_t, OsThreadEntry entry, void* argument, int32_t,
                              OS_USER_THREAD_HANDLE* handle, OsThreadId* threadId, int32_t suspended) {
    return createThread(entry, argument, suspended != 0, handle, threadId);
}

uint32_t OsUserCreateThreadEx2(uintptr_t, OsThreadEntry entry, void* argument, int32_t,
                               OS_USER_THREAD_HANDLE* handle, uint32_t, OsThreadId* threadId, int32_t suspended) {
    return createThread(entry, argument, suspended != 0, handle, threadId);
}

OS_USER_THREAD_HANDLE OsUserCreateThread(void*, size_t, OsThreadEntry entry, void* argument,
                                         uint32_t creationFlags, OsThreadId* threadId) {
    // Stays null when createThread fails, as the handle is stored only on success; the error
    // number is dropped.
    OS_USER_THREAD_HANDLE handle = nullptr;
    createThread(entry, argument, (creationFlags & OS_CREATE_SUSPENDED) != 0, &handle, threadId);
    return handle;
}

int32_t OsUserResumeThread(OS_USER_THREAD_HANDLE thread) {
    thread->Resume();
    return 0;
}

uint32_t OsUserJoinThread(OS_USER_THREAD_HANDLE thread, uint32_t ms) {
    return OsUserWaitForSingleObject(thread, ms);
}

void OsUserCloseThread(OS_USER_THREAD_HANDLE thread) {
    thread->Close();
}

int32_t OsUserIsCurrentThread(OsThreadId id) {
    // 0 stands for no thread, as in a failed creation, and is not passed to pthread_equal.
    if (id == 0)
        return 0;
    return pthread_equal(static_cast<pthread_t>(id), pthread_self()) ? 1 : 0;
}

OsThreadId OsUserGetCurrentThreadId() {
    return static_cast<OsThreadId>(pthread_self());
}

int32_t OsUserThreadReserved() {
    return 0;
}

} // namespace KwKesto
