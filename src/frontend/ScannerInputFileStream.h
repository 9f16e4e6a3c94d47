// A scanner input that streams one file through a window of 1 MiB instead of
// loading it whole: run files of any length. No #include expansion and no
// decryption; the window is refilled only when the scanner looks past it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "frontend/ScannerInput.h"

namespace KwKesto {

class ScannerInputFileStream : public ScannerInput {
public:
    static constexpr uint64_t windowCapacity = 1048576;

    ScannerInputFileStream();
    ScannerInputFileStream(const ScannerInputFileStream&) = delete;
    ScannerInputFileStream& operator=(const ScannerInputFileStream&) = delete;
    ~ScannerInputFileStream() override;

    // An absolute path is opened as it is, a relative one behind each include
    // search path in turn (never relative to the working directory); pipes,
    // devices and sockets are passed over. Raises "Can not open file '%s'"
    // when nothing opens or the path holds a NUL.
    void open(const std::string& path);
    bool isOpen() const { return file_ >= 0; }

    uint16_t charAt(uint32_t offset) override;
    std::string text(uint32_t n) override;
    void consume(uint32_t n) override;
    SourcePosition positionAt(uint32_t offset) override;

    uint64_t readOffset() const { return readOffset_; }

private:
    // Makes n bytes from the read point available unless the file ends
    // first; returns how many are. Raises when n exceeds the window.
    uint64_t fill(uint64_t n);
    const uint8_t* readPoint() const { return window_.get() + (readOffset_ - windowStart_); }

    uint64_t readOffset_ = 0;
    SourcePosition position_;
    std::string path_;
    int file_ = -1;
    std::unique_ptr<uint8_t[]> window_;
    uint64_t windowStart_ = 0;
    uint64_t held_ = 0;
    // Set once a read met the end of the file, so that look-ahead at the end
    // does not ask the file again for every character.
    bool fileEnded_ = false;
};

} // namespace KwKesto
