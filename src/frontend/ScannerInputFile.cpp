/*
 * Expands a source file and its nested includes into one text in memory, then serves characters
 * and positions from it. A loop over a stack of frames appends each file's text up to its next
 * directive, enters the included file and resumes the includer once that file ends. The display
 * text, the line entries and the encrypted spans grow along with the text and are looked up by the
 * same offsets. Reading afterwards moves only the read offset, and positions come from the line
 * entry that covers an offset.
 */
#include "frontend/ScannerInputFile.h"

#include <algorithm>
#include <cstring>

#include "base/ExceptionKesto.h"
#include "frontend/EncryptedSource.h"
#include "frontend/IncludeSearchPaths.h"
#include "frontend/Messages.h"
#include "frontend/SourceText.h"

namespace KwKesto {

// One file being read; the files being read right now form a stack, the
// top file the one whose text is being appended.
struct ScannerInputFile::Frame {
    std::string name;      // as requested: positions and the include chain use it
    std::string shownName; // as errors quote it: masked when an encrypted file asked for it
    std::string directory; // of the path that was opened, for quoted includes
    std::string content;   // decrypted
    SourceFileName file;
    FileIdentity identity;
    // Both are offsets into content: pos is the first character not yet handled, lineStart the
    // beginning of the line that the line counter names.
    size_t pos = 0;
    size_t lineStart = 0;
    uint32_t line = 1;
    uint8_t encrypted = 0;
    // False once an included file has put line entries behind this file's own.
    bool ownsLastEntry = true;
};

namespace {

constexpr char directive[] = "#include";
constexpr size_t directiveLength = sizeof directive - 1;

// The next "#include" at the start of the content, behind a LF, or behind
// a CR that stands behind a LF.
size_t directiveFind(const std::string& c, size_t from) {
    // An occurrence anywhere else, such as one behind a blank, is stepped over by one character
    // and stays ordinary text.
    for (size_t p = from;; ++p) {
        p = c.find(directive, p);
        if (p == std::string::npos || p == 0 || c[p - 1] == '\n' || (c[p - 1] == '\r' && p >= 2 && c[p - 2] == '\n'))
            return p;
    }
}

bool pathAbsolute(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

} // namespace

void splitPath(const std::string& path, std::string& directory, std::string& name, bool& absolute) {
    absolute = pathAbsolute(path);
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        directory.clear();
        name = path;
        return;
    }
    directory = path.substr(0, slash + 1);
    name = path.substr(slash + 1);
}

void ScannerInputFile::open(const std::string& fileName) {
    text_.clear();
    display_.clear();
    lines_.clear();
    // The hint is an index into lines_, so it has to go back to 0 together with the cleared table.
    lineHint_ = 0;
    includeChain_.clear();
    encryptedSpans_.clear();
    readOffset_ = 0;
    includeFile(fileName, !pathAbsolute(fileName));
}

void ScannerInputFile::includeFile(const std::string& name, bool search) {
    // Nested includes are kept on this stack, not on the C++ stack.
    std::vector<Frame> stack;
    frameEnter(stack, name, search, false);
    while (!stack.empty()) {
        Frame& f = stack.back();
        size_t at = directiveFind(f.content, f.pos);
        chunkAppend(f, at == std::string::npos ? f.content.size() : at);
        if (at != std::string::npos) {
            bool childSearch = false;
            std::string child = directiveParse(f, childSearch);
            // This must happen before frameEnter, whose push_back may move the frames and leave f
            // dangling.
            f.ownsLastEntry = false;
            frameEnter(stack, child, childSearch, f.encrypted != 0);
            continue;
        }
        // Makes room for the LF added behind each file, which keeps its last line from running
        // into the includer's next text.
        textLimitCheck(f, 1);
        // A file that ends with a directive gets an entry of its own for its
        // closing "\n", so that it is not taken for part of the included file.
        if (!f.ownsLastEntry) {
            uint32_t end = static_cast<uint32_t>(text_.size());
            lineAdd(end, {f.file, f.line, static_cast<uint32_t>(f.content.size() - f.lineStart + 1),
                          static_cast<uint32_t>(f.content.size()), end, f.encrypted});
        }
        text_ += '\n';
        display_ += '\n';
        // Once off the chain the file may be included again; only one that is still being read is
        // refused.
        includeChain_.erase(f.identity);
        stack.pop_back();
    }
}

void ScannerInputFile::frameEnter(std::vector<Frame>& stack, const std::string& name, bool search, bool hiddenName) {
    Frame f;
    f.name = name;
    f.shownName = hiddenName ? maskedText(name) : escapedText(name);
    const char* shown = f.shownName.c_str();
    // A NUL would cut the name that the system opens short of the one asked for.
    syntaxAssert(name.find('\0') == std::string::npos, msgCanNotOpenFile, shown);
    std::string opened;
    if (search) {
        // directiveParse returns names in angle brackets unchecked, so an absolute one is refused
        // here.
        semanticAssert(!pathAbsolute(name), msgIncludeAbsoluteSearch);
        for (const std::string& dir : includeSearchPaths) {
            if (fileReadWhole(dir + name, f.content, f.shownName, sourceFileLimit, &f.identity)) {
                opened = dir + name;
                break;
            }
        }
        syntaxAssert(!opened.empty(), msgCanNotOpenFile, shown);
    } else {
        syntaxAssert(fileReadWhole(name, f.content, f.shownName, sourceFileLimit, &f.identity), msgCanNotOpenFile,
                     shown);
        opened = name;
    }
    // The insertion fails when the same file is still open further down the stack, which ends a
    // cycle whatever path led to it.
    syntaxAssert(includeChain_.insert(f.identity).second, msgIncludeRecursive, shown);
    std::string fileName;
    bool absolute = false;
    splitPath(opened, f.directory, fileName, absolute);
    if (isEncryptedSource(f.content)) {
        f.content = decryptSource(f.content, f.shownName);
        f.encrypted = 1;
    }
    f.file = SourceFileName(name);
    uint32_t at = static_cast<uint32_t>(text_.size());
    // An empty file gets its only position from this entry, for its closing LF. Otherwise the
    // first chunk or an include at the very start replaces it.
    lineAdd(at, {f.file, 1, 1, 0, at, f.encrypted});
    stack.push_back(std::move(f));
}

void ScannerInputFile::chunkAppend(Frame& f, size_t to) {
    size_t from = f.pos;
    if (to == from)
        return;
    textLimitCheck(f, to - from);
    const uint32_t base = static_cast<uint32_t>(text_.size());
    // Column 1 holds because a chunk begins at the start of the file or right behind a directive's
    // line.
    lineAdd(base, {f.file, f.line, 1, static_cast<uint32_t>(from), base, f.encrypted});
    f.ownsLastEntry = true;
    const char* c = f.content.data();
    for (size_t i = from;;) {
        const void* lf = std::memchr(c + i, '\n', to - i);
        if (!lf)
            break;
        size_t next = static_cast<size_t>(static_cast<const char*>(lf) - c) + 1;
        ++f.line;
        f.lineStart = next;
        // A LF that ends the chunk adds no entry, as no character of the chunk stands on the new
        // line; the line counter has moved on all the same.
        if (next < to) {
            uint32_t at = base + static_cast<uint32_t>(next - from);
            lineAdd(at, {f.file, f.line, 1, static_cast<uint32_t>(next), at, f.encrypted});
        }
        i = next;
    }
    text_.append(f.content, from, to - from);
    if (f.encrypted) {
        display_ += maskedText(std::string_view(f.content).substr(from, to - from));
        uint32_t end = static_cast<uint32_t>(text_.size());
        // An encrypted file included from another begins where the includer's chunk ended, so
        // [0,50) and [50,80) merge into [0,80). The LF added behind a file stays outside the
        // spans.
        if (!encryptedSpans_.empty() && encryptedSpans_.back().second == base)
            encryptedSpans_.back().second = end;
        else
            encryptedSpans_.emplace_back(base, end);
    } else {
        display_.append(f.content, from, to - from);
    }
    f.pos = to;
}

std::string ScannerInputFile::directiveParse(Frame& f, bool& search) {
    const std::string& c = f.content;
    const size_t n = c.size();
    size_t p = f.pos + directiveLength;
    while (p < n && c[p] == ' ')
        ++p;
    syntaxAssert(p < n && (c[p] == '"' || c[p] == '<'), msgIncludeMissingDelimiter);
    const char opener = c[p];
    const size_t begin = ++p;
    // Either closing delimiter stops the scan, so a name can contain neither: "a>b" stops at the
    // ">" and raises the missing quote error.
    while (p < n && c[p] != '"' && c[p] != '>' && c[p] != '\n')
        ++p;
    if (opener == '"')
        syntaxAssert(p < n && c[p] == '"', msgIncludeMissingQuote);
    else
        syntaxAssert(p < n && c[p] == '>', msgIncludeMissingAngle);
    std::string written = c.substr(begin, p - begin);
    ++p;
    while (p < n && (c[p] == ' ' || c[p] == '\t' || c[p] == '\r'))
        ++p;
    if (p < n) {
        syntaxAssert(c[p] == '\n', msgIncludeTrailing);
        f.pos = p + 1;
        f.lineStart = f.pos;
        ++f.line;
    } else {
        // The file ends on the directive's own line, so line and lineStart stay put for the
        // closing entry that includeFile adds.
        f.pos = n;
    }
    search = opener == '<';
    if (search || pathAbsolute(written))
        return written;
    // A quoted name is relative to the file that holds the directive: "c.zel" inside /p/b.zel
    // becomes /p/c.zel and is opened without a search.
    return f.directory + written;
}

void ScannerInputFile::lineAdd(uint32_t textOffset, const SourcePosition& position) {
    // Replacing an entry at the same offset keeps the offsets strictly ascending for the binary
    // search. It happens when a file begins with a directive and the included file's entry takes
    // over.
    if (!lines_.empty() && lines_.back().textOffset == textOffset)
        lines_.back().position = position;
    else
        lines_.push_back({textOffset, position});
}

void ScannerInputFile::textLimitCheck(const Frame& f, size_t more) const {
    // The limit applies to the whole expanded text, so small includes can reach it together;
    // callers check before they append.
    syntaxAssert(text_.size() + more <= sourceFileLimit, msgTextTooLarge, f.shownName.c_str(),
                 static_cast<unsigned long long>(sourceFileLimit));
}

uint16_t ScannerInputFile::charAt(uint32_t offset) {
    // The 64-bit sum cannot wrap round to a valid index. The cast to uint8_t below keeps a byte
    // 0xFF from turning into 65535, the value of endOfInput, where char is signed.
    uint64_t at = static_cast<uint64_t>(readOffset_) + offset;
    return at < text_.size() ? static_cast<uint8_t>(text_[at]) : endOfInput;
}

std::string ScannerInputFile::text(uint32_t n) {
    return readOffset_ < text_.size() ? text_.substr(readOffset_, n) : std::string();
}

std::string ScannerInputFile::displayText(uint32_t n) {
    return displayTextAt(readOffset_, n);
}

std::string ScannerInputFile::displayTextAt(uint32_t textOffset, uint32_t n) const {
    return textOffset < display_.size() ? display_.substr(textOffset, n) : std::string();
}

void ScannerInputFile::consume(uint32_t n) {
    // Stopping at the end of the text keeps the read offset within it, however large n is.
    readOffset_ = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(readOffset_) + n, text_.size()));
}

SourcePosition ScannerInputFile::positionAt(uint32_t offset) {
    return positionOfOffset(readOffset_ + offset);
}

SourcePosition ScannerInputFile::positionOfOffset(uint32_t textOffset) {
    if (lines_.empty()) {
        SourcePosition none;
        none.inputOffset = textOffset;
        return none;
    }
    // The scanner asks in ascending order: try the entry of the last answer first.
    size_t i = lineHint_;
    if (!(lines_[i].textOffset <= textOffset && (i + 1 == lines_.size() || lines_[i + 1].textOffset > textOffset))) {
        // Finds the first entry beyond the offset; the one before it covers the offset. With
        // entries at 0, 10 and 25, offset 12 picks the entry at 10, and delta 2 turns column 1
        // into 3.
        auto it = std::upper_bound(lines_.begin(), lines_.end(), textOffset,
                                   [](uint32_t t, const LineEntry& e) { return t < e.textOffset; });
        i = it == lines_.begin() ? 0 : static_cast<size_t>(it - lines_.begin()) - 1;
        lineHint_ = i;
    }
    const LineEntry& e = lines_[i];
    SourcePosition p = e.position;
    uint32_t delta = textOffset - e.textOffset;
    p.column += delta;
    p.fileOffset += delta;
    p.inputOffset = textOffset;
    return p;
}

bool ScannerInputFile::hidesText(uint32_t n) {
    uint64_t begin = readOffset_, end = begin + n;
    // Finds the first span that ends behind the read point; it overlaps if it starts before end.
    // With spans [10,20) and [30,40), 5 characters from 18 hit the first, while 10 characters from
    // 20 touch neither.
    auto it = std::upper_bound(encryptedSpans_.begin(), encryptedSpans_.end(), begin,
                               [](uint64_t b, const std::pair<uint32_t, uint32_t>& s) { return b < s.second; });
    return it != encryptedSpans_.end() && it->first < end;
}

} // namespace KwKesto
