// Who is at the other end of an accepted TCP connection on this host: the
// owner of the peer's socket, as the kernel's socket tables list it.
#pragma once

#include <sys/types.h>

namespace KwKesto {

// The uid owning the socket connected to the accepted IPv4 connection fd,
// found in /proc/net/tcp (or, for an IPv6 socket on a v4-mapped address,
// /proc/net/tcp6) by its local and remote address. False when no table
// lists it: the peer is on another host, or already gone.
bool TcpPeerOwner(int fd, uid_t& owner);

} // namespace KwKesto
