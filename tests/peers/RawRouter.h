// A router stand-in that does only what the router promises its ports: it
// opens ports over the router connection (unix socket, 6-byte message
// prefix), answers the net-id and probe messages, and routes each frame by
// its target alone, unchanged: it never stamps a source. A request for a
// port that nobody holds is answered with header error 6. It runs on a
// thread of the test for the real processes (zel, the kernel peer) that
// connect to its socket in a private temporary directory.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/ProcessRun.h"

namespace KwKestoTest {

// Runs one poll thread that owns all the connections and moves every byte. Bytes read from a
// socket collect in the peer's input buffer, receive cuts them into messages, and handle or route
// answers by appending to the output buffer of the sender or of the target port's owner. The loop
// then sends what is queued and closes the refused peers last. The constructor sets everything up
// before it starts the thread, and the destructor wakes the thread through a pipe and joins it
// before it closes the descriptors. The peer table and the port counter are touched by that thread
// alone, so they need no lock.
class RawRouter {
public:
    RawRouter() : socketPath_(dir_.file("r.sock")) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // The structure is zeroed and one byte is held back, so the path stays terminated; a
        // longer path would be cut.
        std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 16) != 0 || pipe2(stop_, O_CLOEXEC) != 0)
            return;
        // Started last, because the loop reads the listener and the pipe without a lock. After a
        // failed step above there is no thread, and ready() reports false.
        thread_ = std::thread([this] { loop(); });
    }
    ~RawRouter() {
        if (thread_.joinable()) {
            const char byte = 1;
            // The loop never reads this byte; the pipe becoming readable is what ends it.
            [[maybe_unused]] ssize_t n = write(stop_[1], &byte, 1);
            thread_.join();
        }
        // Only after the join, so that the loop cannot poll a closed descriptor. Those that were
        // never opened are still -1.
        for (int fd : {listener_, stop_[0], stop_[1]})
            if (fd >= 0)
                close(fd);
    }
    RawRouter(const RawRouter&) = delete;
    RawRouter& operator=(const RawRouter&) = delete;

    bool ready() const { return thread_.joinable(); }
    const std::string& socketPath() const { return socketPath_; }

private:
    static constexpr uint16_t kindFrame = 0, kindPort = 0x1000, kindState = 0x1001, kindNetId = 0x1002,
                              kindProbe = 0x1003;
    static constexpr size_t prefixSize = 6, headerSize = 32;
    // 16 MiB of data plus one 32-byte frame header, 16777248 bytes.
    static constexpr uint32_t bodyMax = (16u << 20) + 32;
    static constexpr uint32_t errorNoPort = 6;
    static constexpr uint8_t netId[6] = {127, 0, 0, 1, 1, 1};

    struct Peer {
        int fd = -1;
        // 0 until the peer has opened a port; handle accepts frames only after that.
        uint16_t port = 0;
        std::vector<uint8_t> in, out;
    };

    static uint16_t get16(const uint8_t* at) { return uint16_t(at[0] | at[1] << 8); }
    // Little-endian. The top byte is widened first, since shifting it as an int could reach the
    // sign bit.
    static uint32_t get32(const uint8_t* at) { return uint32_t(at[0] | at[1] << 8 | at[2] << 16 | uint32_t(at[3]) << 24); }
    static void put16(uint8_t* at, uint16_t v) {
        at[0] = uint8_t(v);
        at[1] = uint8_t(v >> 8);
    }
    static void put32(uint8_t* at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            at[i] = uint8_t(v >> (8 * i));
    }

    // Only queues the message; the loop sends it. Messages to one peer therefore leave in the
    // order of these calls.
    static void message(Peer& peer, uint16_t kind, const uint8_t* body, size_t length) {
        uint8_t prefix[prefixSize];
        put16(prefix, kind);
        put32(prefix + 2, uint32_t(length));
        peer.out.insert(peer.out.end(), prefix, prefix + prefixSize);
        peer.out.insert(peer.out.end(), body, body + length);
    }

    Peer* owner(uint16_t port) {
        for (auto& [fd, peer] : peers_)
            if (peer->port == port)
                return peer.get();
        return nullptr;
    }

    // False when the peer is to be closed.
    bool handle(Peer& peer, uint16_t kind, const uint8_t* body, uint32_t length) {
        switch (kind) {
        case kindPort: {
            // One port for each connection: a second request closes the peer.
            if (length != 2 || peer.port != 0)
                return false;
            uint16_t port = get16(body);
            // Port 0 asks for a free one. If another peer has claimed 40000 by number, the counter
            // steps over it, this peer gets 40001 and the next search starts at 40002.
            while (port == 0 && owner(nextPort_) != nullptr)
                ++nextPort_;
            if (port == 0)
                port = nextPort_++;
            // A port asked for by number that is already held costs the asking peer its
            // connection; there is no error reply.
            if (owner(port) != nullptr)
                return false;
            peer.port = port;
            // Six bytes of net id, then the port: 40000 gives 7F 00 00 01 01 01 40 9C.
            uint8_t address[8];
            std::memcpy(address, netId, sizeof netId);
            put16(address + 6, port);
            message(peer, kindPort, address, sizeof address);
            uint8_t running[4];
            put32(running, 1);
            message(peer, kindState, running, sizeof running);
            return true;
        }
        case kindNetId:
            message(peer, kindNetId, netId, sizeof netId);
            return true;
        case kindProbe: {
            uint8_t readyValue[4];
            put32(readyValue, 1);
            message(peer, kindProbe, readyValue, sizeof readyValue);
            return true;
        }
        case kindFrame:
            // The length test comes before the read at offset 20, which a shorter body would not
            // contain. The header's data length must fill the message exactly: 8 data bytes need a
            // length of 40.
            return peer.port != 0 && length >= headerSize && headerSize + get32(body + 20) == length && route(peer, body, length);
        default:
            return false;
        }
    }

    // By the target's port on this node; the frame goes on as it came.
    bool route(Peer& sender, const uint8_t* frame, uint32_t length) {
        static constexpr uint8_t localAlias[6] = {127, 0, 0, 1, 1, 1};
        const bool local = std::memcmp(frame, netId, sizeof netId) == 0 || std::memcmp(frame, localAlias, 6) == 0;
        Peer* target = local ? owner(get16(frame + 6)) : nullptr;
        if (target != nullptr) {
            message(*target, kindFrame, frame, length);
            return true;
        }
        // An undeliverable request (not a response, not a notification) is answered.
        const uint16_t flags = get16(frame + 18);
        // Bit 0x4 marks a request, bit 0x1 a response, and command 8 a notification. Other
        // undeliverable frames are dropped, and the sender stays connected.
        if ((flags & 0x4) != 0 && (flags & 0x1) == 0 && get16(frame + 16) != 8) {
            uint8_t answer[headerSize];
            // Target and source change places, so the answer seems to come from the port that was
            // asked.
            std::memcpy(answer, frame + 8, 8);
            std::memcpy(answer + 8, frame, 8);
            // Carries over the command and the invoke id at offset 28, by which the client matches
            // the answer. The flags, length and error copied along are overwritten next: flags
            // 0x0004 become 0x0005.
            std::memcpy(answer + 16, frame + 16, 16);
            put16(answer + 18, uint16_t(flags | 0x1));
            put32(answer + 20, 0);
            put32(answer + 24, errorNoPort);
            message(sender, kindFrame, answer, sizeof answer);
        }
        return true;
    }

    // False when the peer closed or broke its stream.
    bool receive(Peer& peer) {
        uint8_t chunk[65536];
        // The socket is non-blocking, so this reads until nothing is left and recv fails.
        for (;;) {
            const ssize_t n = recv(peer.fd, chunk, sizeof chunk, 0);
            if (n == 0)
                return false;
            if (n < 0)
                break;
            peer.in.insert(peer.in.end(), chunk, chunk + n);
        }
        size_t at = 0;
        while (peer.in.size() - at >= prefixSize) {
            const uint16_t kind = get16(peer.in.data() + at);
            const uint32_t length = get32(peer.in.data() + at + 2);
            if (length > bodyMax)
                return false;
            // An incomplete message stays in the buffer until more bytes arrive: with a length of
            // 8 and only 5 body bytes here, nothing is handled yet.
            if (peer.in.size() - at - prefixSize < length)
                break;
            // The body points into the input buffer. That holds because handling appends to output
            // buffers only.
            if (!handle(peer, kind, peer.in.data() + at + prefixSize, length))
                return false;
            at += prefixSize + length;
        }
        peer.in.erase(peer.in.begin(), peer.in.begin() + ptrdiff_t(at));
        return true;
    }

    void loop() {
        for (;;) {
            // Rebuilt each round: slot 0 is the stop pipe, slot 1 the listener, and the peers
            // start at slot 2.
            std::vector<pollfd> fds = {{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            for (auto& [fd, peer] : peers_)
                fds.push_back({fd, short(POLLIN | (peer->out.empty() ? 0 : POLLOUT)), 0});
            if (poll(fds.data(), fds.size(), 1000) < 0)
                continue;
            if (fds[0].revents != 0)
                break;
            if (fds[1].revents & POLLIN) {
                const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd >= 0) {
                    peers_[fd] = std::make_unique<Peer>();
                    peers_[fd]->fd = fd;
                }
            }
            // Closing waits until the end of the round, so the table still holds every descriptor
            // that was polled.
            std::vector<int> closed;
            for (size_t i = 2; i < fds.size(); ++i) {
                Peer& peer = *peers_.at(fds[i].fd);
                if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && !receive(peer))
                    closed.push_back(peer.fd);
            }
            // Goes over all peers, not just those polled as writable, because a frame read in this
            // round may have queued data for another one.
            for (auto& [fd, peer] : peers_) {
                while (!peer->out.empty()) {
                    const ssize_t n = send(fd, peer->out.data(), peer->out.size(), MSG_NOSIGNAL);
                    // When the socket buffer is full, the rest stays queued and POLLOUT brings the
                    // loop back to it.
                    if (n <= 0)
                        break;
                    peer->out.erase(peer->out.begin(), peer->out.begin() + n);
                }
            }
            for (int fd : closed) {
                close(fd);
                peers_.erase(fd);
            }
        }
        for (auto& [fd, peer] : peers_)
            close(fd);
        peers_.clear();
    }

    // Declared before the path, which is built from it during construction.
    TempDir dir_;
    std::string socketPath_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    uint16_t nextPort_ = 40000;
    std::map<int, std::unique_ptr<Peer>> peers_;
    std::thread thread_;
};

} // namespace KwKestoTest
