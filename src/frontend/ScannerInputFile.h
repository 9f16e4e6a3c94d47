// The source input of a compilation: a top file with its #include lines
// expanded (search paths, recursion guard) and encrypted files decrypted,
// held whole in memory beside a display text in which encrypted content is
// masked, with a source position for every character.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "frontend/ScannerInput.h"
#include "frontend/SourceText.h"

namespace KwKesto {

class ScannerInputFile : public ScannerInput {
public:
    ScannerInputFile() = default;
    ScannerInputFile(const ScannerInputFile&) = delete;
    ScannerInputFile& operator=(const ScannerInputFile&) = delete;

    // Reads the file from scratch; a relative name is looked up in the
    // include search paths only. Exceptions leave the object to be discarded.
    void open(const std::string& fileName);
    // Appends one file with its includes expanded. With search the name is
    // tried behind every include search path in turn.
    void includeFile(const std::string& name, bool search);

    uint16_t charAt(uint32_t offset) override;
    std::string text(uint32_t n) override;
    void consume(uint32_t n) override;
    SourcePosition positionAt(uint32_t offset) override;
    bool hidesText(uint32_t n) override;

    // The next n characters of the display text from the read point.
    virtual std::string displayText(uint32_t n);
    // The position of any offset of the text.
    virtual SourcePosition positionOfOffset(uint32_t textOffset);

    // The whole texts by absolute offset, for listings and the kernel's
    // source-line reads after compilation.
    uint32_t textLength() const { return static_cast<uint32_t>(text_.size()); }
    std::string displayTextAt(uint32_t textOffset, uint32_t n) const;
    const std::string& preprocessedText() const { return text_; }
    const std::string& displayTextWhole() const { return display_; }

private:
    struct LineEntry {
        uint32_t textOffset;
        SourcePosition position;
    };
    struct Frame;

    void frameEnter(std::vector<Frame>& stack, const std::string& name, bool search, bool hiddenName);
    // Appends content [from, to) of the frame's file, with its line entries.
    void chunkAppend(Frame& f, size_t to);
    // Parses the directive at the frame's read place and moves behind it;
    // returns the name to include and whether to search for it.
    std::string directiveParse(Frame& f, bool& search);
    void lineAdd(uint32_t textOffset, const SourcePosition& position);
    void textLimitCheck(const Frame& f, size_t more) const;

    std::string text_;
    std::string display_;
    uint32_t readOffset_ = 0;
    // Sorted by text offset, one entry per source line that contributes text.
    std::vector<LineEntry> lines_;
    size_t lineHint_ = 0;
    // The files being read right now, by identity: a path may name a file
    // in many ways ("./a.zel", "sub/../a.zel", links).
    std::set<FileIdentity> includeChain_;
    // Text offsets [begin, end) of content from encrypted files, ascending.
    std::vector<std::pair<uint32_t, uint32_t>> encryptedSpans_;
};

// Splits at the last "/": directory up to and including it, name the rest.
// Absolute when the path begins with "/".
void splitPath(const std::string& path, std::string& directory, std::string& name, bool& absolute);

} // namespace KwKesto
