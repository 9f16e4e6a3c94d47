// The fuzz input as a scanner input held in memory: the bytes as they came,
// positions counted in lines and columns as the file inputs count them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "frontend/ScannerInput.h"

namespace KwKestoFuzz {

class FuzzInput : public KwKesto::ScannerInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : bytes_(reinterpret_cast<const char*>(data), size) {
        position_.file = KwKesto::SourceFileName("fuzz.zel");
        position_.line = 1;
        position_.column = 1;
    }

    uint16_t charAt(uint32_t offset) override {
        const uint64_t at = uint64_t(read_) + offset;
        return at < bytes_.size() ? static_cast<uint8_t>(bytes_[at]) : endOfInput;
    }
    std::string text(uint32_t n) override { return read_ < bytes_.size() ? bytes_.substr(read_, n) : std::string(); }
    void consume(uint32_t n) override {
        position_ = positionAt(n);
        read_ = position_.inputOffset;
    }
    KwKesto::SourcePosition positionAt(uint32_t offset) override {
        KwKesto::SourcePosition p = position_;
        for (uint32_t i = 0; i < offset && p.inputOffset < bytes_.size(); ++i, ++p.inputOffset, ++p.fileOffset) {
            if (bytes_[p.inputOffset] == '\n') {
                ++p.line;
                p.column = 1;
            } else {
                ++p.column;
            }
        }
        return p;
    }

private:
    std::string bytes_;
    uint32_t read_ = 0;
    KwKesto::SourcePosition position_;
};

// Inputs beyond this are cut: a fuzz run looks for faults, not for the
// size bound on sources, which the tests cover.
inline constexpr size_t fuzzInputLimit = 1 << 16;

} // namespace KwKestoFuzz
