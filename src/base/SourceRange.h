// Source positions and ranges: where a token, node, instruction, path
// element or error came from. File names are interned, so copying a range
// (every token and instruction carries one) never allocates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace KwKesto {

// A file name held once per process; copies share the stored text and
// equal names are the same object, so comparison is a pointer test.
class SourceFileName {
public:
    SourceFileName();
    SourceFileName(std::string_view name);
    SourceFileName(const std::string& name) : SourceFileName(std::string_view(name)) {}
    SourceFileName(const char* name) : SourceFileName(std::string_view(name)) {}

    const std::string& str() const { return *text_; }
    const char* c_str() const { return text_->c_str(); }
    bool empty() const { return text_->empty(); }

    friend bool operator==(const SourceFileName& a, const SourceFileName& b) { return a.text_ == b.text_; }

private:
    const std::string* text_;
};

struct SourcePosition {
    SourceFileName file;
    uint32_t line = 0;
    uint32_t column = 0;
    uint32_t fileOffset = 0;
    uint32_t inputOffset = 0;
    uint8_t encrypted = 0;
};

struct SourceRange {
    uint8_t valid = 0;
    SourcePosition begin;
    SourcePosition end;

    SourceRange() = default;
    SourceRange(const SourcePosition& b, const SourcePosition& e) : valid(1), begin(b), end(e) {}

    // "file: line.col-line.col", the end file only when it differs; "?" when not valid.
    std::string toString() const;
};

} // namespace KwKesto
