// Monotonic deadlines and condition waits.
#include "platform/OsDeadline.h"

#include "platform/OsHandle.h"

#include <atomic>
#include <cerrno>

namespace KwKesto {

// Puts timed waits on one monotonic clock. osCondInit creates conditions on the clock that
// osDeadline reads, so the absolute time osDeadline builds can be handed to osCondWait. The
// initialiser sits in an atomic, so OsCondInitSeam can swap it while other threads create
// conditions.
uint32_t osMonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}

bool osDeadline(uint32_t ms, timespec* deadline) {
    if (clock_gettime(CLOCK_MONOTONIC, deadline) != 0)
        return false;
    deadline->tv_sec += ms / 1000;
    deadline->tv_nsec += static_cast<long>(ms % 1000) * 1000000;
    // tv_nsec must stay below one second: 2500 ms added at 700000000 ns gives 1200000000, which
    // becomes 200000000 and one more second.
    if (deadline->tv_nsec >= 1000000000) {
        deadline->tv_nsec -= 1000000000;
        deadline->tv_sec += 1;
    }
    return true;
}

namespace {
std::atomic<OsCondInitFunction> condInit{pthread_cond_init};
} // namespace

OsCondInitFunction OsCondInitSeam(OsCondInitFunction init) {
    return condInit.exchange(init != nullptr ? init : pthread_cond_init);
}

int osCondInit(pthread_cond_t* cond) {
    pthread_condattr_t attr;
    int rc = pthread_condattr_init(&attr);
    if (rc != 0)
        return rc;
    rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (rc == 0)
        rc = condInit.load()(cond, &attr);
    pthread_condattr_destroy(&attr);
    return rc;
}

uint32_t osCondWait(pthread_cond_t* cond, pthread_mutex_t* mutex, const timespec* deadline) {
    int rc = deadline ? pthread_cond_timedwait(cond, mutex, deadline) : pthread_cond_wait(cond, mutex);
    if (rc == 0)
        return OS_WAIT_OBJECT_0;
    // pthread calls return their error instead of setting errno.
    return rc == ETIMEDOUT ? OS_WAIT_TIMEOUT : OS_WAIT_FAILED;
}

} // namespace KwKesto
