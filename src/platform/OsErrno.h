// Error numbers as the platform layer exposes them: the BSD numbering. The
// host's errno stays host-numbered inside; every number handed out goes
// through osBsdErrno, built from the one table in OsErrno.def.
#pragma once

#include <cstdint>

namespace KwKesto {

// BSD_EPERM = 1, ..., BSD_ETIMEDOUT = 60, BSD_ECONNREFUSED = 61, ...
enum OsBsdErrno : uint32_t {
#define OS_ERRNO(name, bsd) BSD_##name = bsd,
#include "platform/OsErrno.def"
#undef OS_ERRNO
};

// The BSD number of a host errno value; 0 stays 0, and a host error that
// BSD does not know answers BSD_EIO.
uint32_t osBsdErrno(int hostErrno);

// The calling thread's errno, in BSD numbering.
uint32_t OsUserGetLastError();

// The calling thread's errno as a code of the layer's own numbering:
// ENOMEM 14, EACCES 5, EEXIST 183, EINVAL 13, ETIMEDOUT 1460, any other
// BSD number v as 10000 + v.
int32_t OsUserErrnoToError();

} // namespace KwKesto
