// A stand-in router for the router client's tests, driven byte by byte: a
// listening unix-domain socket in a private directory (or on a free loopback
// TCP port), one accepted connection at a time, bounded waits throughout.
#pragma once

#include "HexBytes.h"
#include "support/SocketRead.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

namespace KwKestoTest {

class UmRawPeer {
public:
    explicit UmRawPeer(const std::string& path) : path_(path) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 8) != 0) {
            close(listener_);
            listener_ = -1;
        }
    }
    // On 127.0.0.1 at a port the system picks.
    UmRawPeer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            close(listener_);
            listener_ = -1;
        }
        port_ = ntohs(address.sin_port);
    }
    ~UmRawPeer() {
        drop();
        if (listener_ >= 0) {
            close(listener_);
            if (!path_.empty())
                unlink(path_.c_str());
        }
    }
    UmRawPeer(const UmRawPeer&) = delete;
    UmRawPeer& operator=(const UmRawPeer&) = delete;

    bool listening() const { return listener_ >= 0; }
    uint16_t port() const { return port_; } // the loopback port, host order

    // Whether a client is waiting to be accepted, within ms.
    bool waiting(int ms) { return readableWithin(listener_, ms); }

    bool accept(int ms = 5000) {
        drop();
        if (!waiting(ms))
            return false;
        connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        return connection_ >= 0;
    }

    // Up to count bytes as hex, fewer when the client closes or ms pass.
    std::string read(size_t count, int ms = 5000) {
        return KwKesto::handhex::hexOf(readWithin(connection_, count, ms));
    }

    // True when the client closed its end within ms.
    bool closedByClient(int ms = 5000) {
        char byte;
        return readableWithin(connection_, ms) && recv(connection_, &byte, 1, 0) == 0;
    }

    bool write(const std::string& hex) {
        auto bytes = KwKesto::handhex::hexBytes(hex);
        return send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }

    // Each piece written on its own, with a pause so that the client
    // receives them as separate chunks.
    bool writeApart(std::initializer_list<std::string> pieces) {
        for (const std::string& piece : pieces) {
            if (!write(piece))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Reads nothing more, while still writing: the client's sends fail.
    void stopReading() { shutdown(connection_, SHUT_RD); }

    void drop() {
        if (connection_ >= 0)
            close(connection_);
        connection_ = -1;
    }

private:
    std::string path_;
    int listener_ = -1;
    int connection_ = -1;
    uint16_t port_ = 0;
};

} // namespace KwKestoTest
