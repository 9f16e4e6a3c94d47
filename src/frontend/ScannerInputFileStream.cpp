// The window of a streamed file: bytes from the window start up to the held
// count; the bytes behind the read point move to the front before a refill.
// A refill takes what the file has, up to the window's room.
#include "frontend/ScannerInputFileStream.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/ExceptionKesto.h"
#include "frontend/IncludeSearchPaths.h"
#include "frontend/Messages.h"
#include "frontend/ScannerInputFile.h"

namespace KwKesto {

namespace {

constexpr char msgWindowExceeded[] =
    "Local access on file '%s' of size %llu exceeds limit of %llu bytes at offset %llu";

void positionAdvance(SourcePosition& p, const uint8_t* bytes, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i) {
        if (bytes[i] == '\n') {
            ++p.line;
            p.column = 1;
        } else {
            ++p.column;
        }
    }
    p.fileOffset += static_cast<uint32_t>(n);
    p.inputOffset += static_cast<uint32_t>(n);
}

} // namespace

ScannerInputFileStream::ScannerInputFileStream() : window_(new uint8_t[windowCapacity]) {}

ScannerInputFileStream::~ScannerInputFileStream() {
    if (file_ >= 0)
        ::close(file_);
}

void ScannerInputFileStream::open(const std::string& path) {
    // A NUL would cut the name that the system opens short of the one asked for.
    syntaxAssert(path.find('\0') == std::string::npos, msgCanNotOpenFile, path.c_str());
    std::string directory, name;
    bool absolute = false;
    splitPath(path, directory, name, absolute);
    // Without blocking, so that a pipe nobody writes cannot hold the
    // controller. A regular file or a folder is taken (a folder fails at its
    // first read); a pipe, device or socket counts as a file that does not
    // open.
    auto openRead = [](const std::string& name) {
        int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st;
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))) {
            ::close(fd);
            fd = -1;
        }
        return fd;
    };
    int file = -1;
    if (absolute) {
        file = openRead(path);
    } else {
        for (const std::string& entry : includeSearchPaths)
            if ((file = openRead(entry + path)) >= 0)
                break;
    }
    syntaxAssert(file >= 0, msgCanNotOpenFile, path.c_str());
    if (file_ >= 0)
        ::close(file_);
    file_ = file;
    path_ = path;
    readOffset_ = windowStart_ = held_ = 0;
    fileEnded_ = false;
    position_ = SourcePosition{SourceFileName(path), 1, 1, 0, 0, 0};
}

uint64_t ScannerInputFileStream::fill(uint64_t n) {
    if (file_ < 0)
        return 0;
    const uint64_t available = windowStart_ + held_ - readOffset_;
    // Called for every character: the common case returns before any check.
    if (n <= available)
        return available;
    syntaxAssert(n <= windowCapacity, msgWindowExceeded, path_.c_str(), static_cast<unsigned long long>(n),
                 static_cast<unsigned long long>(windowCapacity), static_cast<unsigned long long>(readOffset_));
    if (fileEnded_)
        return available;
    if (windowStart_ != readOffset_) {
        std::memmove(window_.get(), readPoint(), available);
        windowStart_ = readOffset_;
        held_ = available;
    }
    while (held_ < n) {
        const ssize_t got = ::read(file_, window_.get() + held_, windowCapacity - held_);
        if (got < 0 && errno == EINTR)
            continue;
        syntaxAssert(got >= 0, msgErrorReading, path_.c_str());
        if (got == 0) {
            fileEnded_ = true;
            break;
        }
        held_ += static_cast<uint64_t>(got);
    }
    return held_;
}

uint16_t ScannerInputFileStream::charAt(uint32_t offset) {
    if (fill(uint64_t(offset) + 1) <= offset)
        return endOfInput;
    return readPoint()[offset];
}

std::string ScannerInputFileStream::text(uint32_t n) {
    const uint64_t available = fill(n);
    return std::string(reinterpret_cast<const char*>(readPoint()), available < n ? available : n);
}

void ScannerInputFileStream::consume(uint32_t n) {
    // The scanner consumes only what it has looked at; never move past it.
    const uint64_t available = windowStart_ + held_ - readOffset_;
    const uint64_t step = available < n ? available : n;
    positionAdvance(position_, readPoint(), step);
    readOffset_ += step;
}

SourcePosition ScannerInputFileStream::positionAt(uint32_t offset) {
    const uint64_t available = fill(uint64_t(offset) + 1);
    SourcePosition p = position_;
    positionAdvance(p, readPoint(), available < offset ? available : offset);
    return p;
}

} // namespace KwKesto
