// Host errno -> BSD numbering, from the table in OsErrno.def.
#include "platform/OsErrno.h"

#include <cerrno>

namespace KwKesto {

// Translates host errno values through a switch generated from the table; the two functions below
// apply it to the calling thread's errno.
uint32_t osBsdErrno(int hostErrno) {
    switch (hostErrno) {
    case 0:
        return 0;
#define OS_ERRNO(name, bsd) \
    case name:              \
        return bsd;
#include "platform/OsErrno.def"
#undef OS_ERRNO
    default:
        return BSD_EIO;
    }
}

uint32_t OsUserGetLastError() {
    return osBsdErrno(errno);
}

int32_t OsUserErrnoToError() {
    uint32_t e = osBsdErrno(errno);
    switch (e) {
    case BSD_ENOMEM:
        return 14;
    case BSD_EACCES:
        return 5;
    case BSD_EEXIST:
        return 183;
    case BSD_EINVAL:
        return 13;
    case BSD_ETIMEDOUT:
        return 1460;
    default:
        // BSD_ECONNREFUSED, 61, becomes 10061.
        return static_cast<int32_t>(10000 + e);
    }
}

} // namespace KwKesto
