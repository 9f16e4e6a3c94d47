// Monotonic deadlines and condition waits shared by the layer's timed waits.
// Conditions are created on CLOCK_MONOTONIC, so setting the wall clock
// neither stretches nor cuts a wait.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <ctime>

namespace KwKesto {

// CLOCK_MONOTONIC seconds * 1000 + nanoseconds / 1000000, truncated to 32 bits.
uint32_t osMonotonicMs();

// Now plus ms on the monotonic clock; false when the clock cannot be read.
bool osDeadline(uint32_t ms, timespec* deadline);

// pthread_cond_init with the monotonic clock; 0 or the error.
int osCondInit(pthread_cond_t* cond);

// The condition initialisation osCondInit calls, replaceable so that tests
// can make it fail; null puts pthread_cond_init back. Answers the previous one.
using OsCondInitFunction = int (*)(pthread_cond_t* cond, const pthread_condattr_t* attr);
OsCondInitFunction OsCondInitSeam(OsCondInitFunction init);

// One wait on cond (mutex held) until the deadline, or without one when it
// is null: 0 when woken, 258 when the deadline passed, 0xFFFFFFFF otherwise.
uint32_t osCondWait(pthread_cond_t* cond, pthread_mutex_t* mutex, const timespec* deadline);

} // namespace KwKesto
