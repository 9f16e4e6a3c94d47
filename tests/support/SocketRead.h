// Bounded reads from a socket or pipe for tests that speak to a peer in raw
// bytes: nothing waits longer than the time given.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace KwKestoTest {

// Whether fd has something to read (bytes, or its end) within ms.
inline bool readableWithin(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// Up to count bytes, fewer when the other end closes or timeoutMs pass.
inline std::vector<uint8_t> readWithin(int fd, size_t count, int timeoutMs = 5000) {
    std::vector<uint8_t> bytes(count);
    size_t at = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (at < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !readableWithin(fd, int(left)))
            break;
        const ssize_t n = read(fd, bytes.data() + at, count - at);
        if (n <= 0)
            break;
        at += size_t(n);
    }
    bytes.resize(at);
    return bytes;
}

} // namespace KwKestoTest
