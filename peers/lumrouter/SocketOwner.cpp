#include "lumrouter/SocketOwner.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace KwKesto {

namespace {

struct Endpoint {
    uint8_t address[16] = {};
    uint16_t port = 0;
};

bool parseHex(const char*& text, int digits, uint32_t& value) {
    const auto [end, error] = std::from_chars(text, text + digits, value, 16);
    const bool whole = error == std::errc() && end == text + digits;
    text += digits;
    return whole;
}

// "ADDRESS:PORT" of a socket table: the address as 32-bit words printed in
// hex in the host's byte order (the bytes of the address as they lie in
// memory), then the port in hex.
bool parseEndpoint(const char* text, size_t words, Endpoint& endpoint) {
    for (size_t w = 0; w < words; ++w) {
        uint32_t word = 0;
        if (!parseHex(text, 8, word))
            return false;
        std::memcpy(endpoint.address + 4 * w, &word, sizeof word);
    }
    uint32_t port = 0;
    if (*text++ != ':' || !parseHex(text, 4, port) || *text != '\0')
        return false;
    endpoint.port = uint16_t(port);
    return true;
}

bool sameEndpoint(const Endpoint& a, const Endpoint& b, size_t words) {
    return a.port == b.port && std::memcmp(a.address, b.address, 4 * words) == 0;
}

// The owner of the table's socket whose local end is local and remote end
// remote (addresses of words 32-bit words).
bool findOwner(const char* table, size_t words, const Endpoint& local, const Endpoint& remote, uid_t& owner) {
    FILE* file = std::fopen(table, "re");
    if (file == nullptr)
        return false;
    bool found = false;
    char line[512];
    while (!found && std::fgets(line, sizeof line, file) != nullptr) {
        char localText[64], remoteText[64];
        unsigned long uid = 0;
        Endpoint l, r;
        found = std::sscanf(line, "%*s %63s %63s %*s %*s %*s %*s %lu", localText, remoteText, &uid) == 3 &&
                parseEndpoint(localText, words, l) && parseEndpoint(remoteText, words, r) &&
                sameEndpoint(l, local, words) && sameEndpoint(r, remote, words);
        if (found)
            owner = uid_t(uid);
    }
    std::fclose(file);
    return found;
}

// The endpoint as the IPv4 table lists it, and as the IPv6 table lists an
// IPv6 socket on the v4-mapped address.
void endpoints(const sockaddr_in& address, Endpoint& v4, Endpoint& v6) {
    v4.port = v6.port = ntohs(address.sin_port);
    std::memcpy(v4.address, &address.sin_addr, 4);
    v6.address[10] = v6.address[11] = 0xFF;
    std::memcpy(v6.address + 12, &address.sin_addr, 4);
}

} // namespace

bool TcpPeerOwner(int fd, uid_t& owner) {
    sockaddr_in ours{}, theirs{};
    socklen_t oursSize = sizeof ours, theirsSize = sizeof theirs;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &oursSize) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirsSize) != 0 || ours.sin_family != AF_INET ||
        theirs.sin_family != AF_INET)
        return false;
    // The peer's socket has the peer's address as its local end and ours as
    // its remote end.
    Endpoint peer4, peer6, router4, router6;
    endpoints(theirs, peer4, peer6);
    endpoints(ours, router4, router6);
    return findOwner("/proc/net/tcp", 1, peer4, router4, owner) ||
           findOwner("/proc/net/tcp6", 4, peer6, router6, owner);
}

} // namespace KwKesto
