/*
 * Reads a regular file into a string under a size limit, and masks text that messages must not
 * quote. The limit is checked against the reported size and again as bytes arrive, and the
 * descriptor's owner closes it on return and on an exception alike. The masking helpers share no
 * state with the reading.
 */
#include "frontend/SourceText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/ExceptionKesto.h"
#include "frontend/Messages.h"

namespace KwKesto {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd(fd) {}
    ~FileDescriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    const int fd;
};

} // namespace

bool fileReadWhole(const std::string& path, std::string& content, const std::string& shownName, uint64_t limit,
                   FileIdentity* identity) {
    // Non-blocking, so that opening a pipe without a writer does not wait.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0)
        return false;
    // A failed open leaves content as it was; from here on a false return leaves it empty.
    content.clear();
    struct stat st;
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    syntaxAssert(static_cast<uint64_t>(st.st_size) <= limit, msgFileTooLarge, shownName.c_str(),
                 static_cast<unsigned long long>(limit));
    content.reserve(static_cast<size_t>(st.st_size));
    if (identity)
        *identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        // A signal interrupted the read before it delivered data, so the same read is tried again.
        if (got < 0 && errno == EINTR)
            continue;
        syntaxAssert(got >= 0, msgErrorReading, shownName.c_str());
        if (got == 0)
            return true;
        // The file may have grown since fstat, so the running total is checked before the append
        // and content never exceeds the limit.
        syntaxAssert(content.size() + static_cast<uint64_t>(got) <= limit, msgFileTooLarge, shownName.c_str(),
                     static_cast<unsigned long long>(limit));
        content.append(buffer, static_cast<size_t>(got));
    }
}

std::string maskedText(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c != '\r' && c != '\n')
            c = '*';
    return out;
}

bool rangeHidesText(const SourceRange& range) {
    return range.valid && (range.begin.encrypted || range.end.encrypted);
}

} // namespace KwKesto
