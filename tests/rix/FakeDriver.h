// A stand-in for the kernel driver device behind the driver interface's
// system calls: it records every call, answers the net id and port requests
// like the router, and hands out scripted reads. A read with nothing scripted
// waits until something is scripted or the port is closed (then it answers
// the status "nothing"), as the router does after a close request.
#pragma once

#include "HexBytes.h"
#include "rix/lum/DrvControl.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace KwKestoTest {

class FakeDriver {
public:
    using Bytes = std::vector<uint8_t>;

    struct Control {
        int fd;
        unsigned long request;
        Bytes block;        // what the request passes: 128 or 64 bytes
        Bytes pointerInput; // the input behind the pointer form's address
        uint32_t code() const {
            uint32_t c;
            std::memcpy(&c, block.data(), 4);
            return c;
        }
        KwKesto::LumPortRequest portRequest() const {
            KwKesto::LumPortRequest r;
            std::memcpy(&r, block.data() + 64, sizeof r);
            return r;
        }
    };
    struct ReadCall {
        int fd;
        size_t size;
        off_t offset;
    };
    // A scripted read: bytes handed out (a frame, or a status count with the
    // bytes before it), or an errno.
    struct Reply {
        Bytes bytes;
        ssize_t count;
        int error;
    };

    FakeDriver() {
        current() = this;
        previous_ = KwKesto::DrvSetSysCalls(&calls());
    }
    ~FakeDriver() {
        KwKesto::DrvSetSysCalls(previous_);
        current() = nullptr;
    }
    FakeDriver(const FakeDriver&) = delete;
    FakeDriver& operator=(const FakeDriver&) = delete;

    // Configuration, set before the port runs.
    KwKesto::LumNetId netId{{10, 1, 2, 3, 1, 1}};
    uint16_t openResult = 0;
    uint16_t nextAutoPort = 0x8001;
    int failOpenFrom = -1;      // the n-th device open (0-based) and later fail with ENOENT
    uint32_t failControl = 0;   // this control code fails with EIO
    uint32_t queryValue = 0;    // the answer to DRV_CTL_QUERY_VALUE
    uint16_t setAnswer = 0;     // the answer to DRV_CTL_SET_VALUE
    ssize_t writeCount = -1;    // -1: the whole buffer
    int writeErrno = 0;

    void script(Bytes bytes) { push(Reply{bytes, ssize_t(bytes.size()), 0}); }
    void scriptStatus(ssize_t status, uint32_t firstWord = 0) {
        Bytes bytes(4);
        std::memcpy(bytes.data(), &firstWord, 4);
        push(Reply{bytes, status, 0});
    }
    void scriptError(int error) { push(Reply{{}, -1, error}); }
    // Reads wait, whatever is scripted and even after a close request,
    // until the hold ends: a driver whose read does not return.
    void holdReads(bool hold) {
        std::lock_guard<std::mutex> guard(mutex_);
        readsHeld_ = hold;
        changed_.notify_all();
    }
    // From now on every read with nothing scripted fails with EIO at once.
    void failReads() {
        std::lock_guard<std::mutex> hold(mutex_);
        readsFail_ = true;
        changed_.notify_all();
    }

    // Waits until every scripted read was taken and the next read waits.
    bool waitDrained(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, limit, [this] { return replies_.empty() && readersWaiting_ > 0; });
    }
    template <class Pred> bool waitFor(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, limit, [&] { return pred(*this); });
    }

    // Records (read them under lock() or after the port's thread ended).
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }
    std::vector<std::string> opened;
    std::vector<int> closed;
    std::vector<Control> controls;
    std::vector<ReadCall> reads;
    std::vector<Bytes> written;
    int readersWaiting() const { return readersWaiting_; }
    std::vector<int> openFds() const {
        std::vector<int> fds;
        for (int fd = 100; fd < nextFd_; ++fd)
            if (std::find(closed.begin(), closed.end(), fd) == closed.end())
                fds.push_back(fd);
        return fds;
    }

    static const KwKesto::DrvSysCalls& calls() {
        static const KwKesto::DrvSysCalls table = {
            [](const char* path, int flags) { return current()->open(path, flags); },
            [](int fd) { return current()->close(fd); },
            [](int fd, void* buffer, size_t count, off_t offset) { return current()->pread(fd, buffer, count, offset); },
            [](int fd, const void* buffer, size_t count) { return current()->write(fd, buffer, count); },
            [](int fd, unsigned long request, void* argument) { return current()->ioctl(fd, request, argument); },
        };
        return table;
    }

private:
    static FakeDriver*& current() {
        static FakeDriver* instance = nullptr;
        return instance;
    }

    void push(Reply reply) {
        std::lock_guard<std::mutex> hold(mutex_);
        replies_.push_back(std::move(reply));
        changed_.notify_all();
    }

    int open(const char* path, int flags) {
        std::lock_guard<std::mutex> hold(mutex_);
        opened.push_back(std::string(path) + ((flags & O_ACCMODE) == O_RDWR ? " rw" : " ?"));
        if (failOpenFrom >= 0 && int(opened.size()) > failOpenFrom) {
            errno = ENOENT;
            return -1;
        }
        portClosed_ = false;
        return nextFd_++;
    }
    int close(int fd) {
        std::lock_guard<std::mutex> hold(mutex_);
        closed.push_back(fd);
        changed_.notify_all();
        return 0;
    }
    ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
        std::unique_lock<std::mutex> hold(mutex_);
        reads.push_back(ReadCall{fd, count, offset});
        ++readersWaiting_;
        changed_.notify_all();
        changed_.wait(hold, [this] { return !readsHeld_ && (!replies_.empty() || portClosed_ || readsFail_); });
        --readersWaiting_;
        if (replies_.empty()) {
            if (portClosed_)
                return 0;
            errno = EIO;
            return -1;
        }
        Reply reply = std::move(replies_.front());
        replies_.pop_front();
        changed_.notify_all();
        if (reply.count < 0) {
            errno = reply.error;
            return -1;
        }
        std::memcpy(buffer, reply.bytes.data(), std::min(count, reply.bytes.size()));
        return std::min<ssize_t>(reply.count, ssize_t(count));
    }
    ssize_t write(int, const void* buffer, size_t count) {
        std::lock_guard<std::mutex> hold(mutex_);
        const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
        written.emplace_back(bytes, bytes + count);
        changed_.notify_all();
        if (writeErrno != 0) {
            errno = writeErrno;
            return -1;
        }
        return writeCount < 0 ? ssize_t(count) : writeCount;
    }
    int ioctl(int fd, unsigned long request, void* argument) {
        std::lock_guard<std::mutex> hold(mutex_);
        Control control{fd, request, {}, {}};
        const uint8_t* block = static_cast<const uint8_t*>(argument);
        control.block.assign(block, block + ((request >> 16) & 0x1FFF)); // the size the request code names
        KwKesto::DrvControlBlock cb;
        std::memcpy(&cb, argument, request == KwKesto::DRV_IOCTL_INLINE ? 128 : 64);
        if (request == KwKesto::DRV_IOCTL_POINTER) {
            const uint8_t* input = reinterpret_cast<const uint8_t*>(uintptr_t(cb.input));
            control.pointerInput.assign(input, input + cb.inputLength);
        }
        controls.push_back(control);
        changed_.notify_all();
        if (cb.code == failControl) {
            errno = EIO;
            return -1;
        }
        uint8_t* out = static_cast<KwKesto::DrvControlBlock*>(argument)->inlineData;
        if (request != KwKesto::DRV_IOCTL_INLINE)
            return 0;
        if (cb.code == KwKesto::DRV_CTL_LOCAL_NETID) {
            std::memcpy(out, &netId, sizeof netId);
        } else if (cb.code == KwKesto::DRV_CTL_QUERY_VALUE) {
            std::memcpy(out, &queryValue, sizeof queryValue);
        } else if (cb.code == KwKesto::DRV_CTL_SET_VALUE) {
            std::memcpy(out, &setAnswer, sizeof setAnswer);
        } else if (cb.code == KwKesto::DRV_CTL_PORT_REQUEST) {
            KwKesto::LumPortRequest r;
            std::memcpy(&r, cb.inlineData, sizeof r);
            if (r.close != 0) {
                portClosed_ = true;
                return 0;
            }
            KwKesto::LumPortAnswer answer{};
            answer.port = r.portGiven != 0 ? r.port : nextAutoPort++;
            answer.result = (r.portFlags & KwKesto::LUM_PORT_FLAG_ATTACH) != 0 ? 0 : openResult;
            std::memcpy(out, &answer, sizeof answer);
        }
        return 0;
    }

    const KwKesto::DrvSysCalls* previous_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Reply> replies_;
    int readersWaiting_ = 0;
    int nextFd_ = 100;
    bool portClosed_ = false;
    bool readsFail_ = false;
    bool readsHeld_ = false;
};

} // namespace KwKestoTest
