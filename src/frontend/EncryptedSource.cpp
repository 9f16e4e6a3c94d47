/*
 * Scrambles source text by XOR with a keystream and restores it the same way. encryptSource and
 * decryptSource fetch the key through sourceKeyLoad, which reads the key file and hands its text
 * to sourceKeyParse; the WithKey functions then do the work without touching a file. XOR undoes
 * itself, so both directions build the same Keystream from key and seed and draw one word for each
 * word of text, in order. The key directory is the only state kept between calls and must be set
 * before a key is loaded.
 */
#include "frontend/EncryptedSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "base/ExceptionKesto.h"
#include "frontend/Messages.h"
#include "frontend/SourceText.h"

namespace KwKesto {

std::string sourceKeyDirectory;

namespace {

// A key file holds six short lines and comments.
constexpr uint64_t keyFileLimit = 65536;

constexpr const char* keyNames[6] = {"constant1", "constant2", "constant3", "shift1", "shift2", "shift3"};

// Also drops a trailing carriage return, so key files with CR LF line ends parse alike.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Decimal or 0x hexadecimal, the whole text; false otherwise.
bool numberParse(std::string_view s, uint64_t& value) {
    int base = 10;
    // More than two characters are required, so a bare "0x" stays decimal, stops at the x and is
    // refused.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    // The end test refuses trailing characters, as in "12ab"; a number too large for 64 bits fails
    // through ec.
    return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// The index counts words, not bytes, and the caller must make sure that the word lies within the
// text. Reading through unsigned char keeps a byte such as 0x80 from being sign-extended into the
// higher bytes.
uint32_t wordAt(const std::string& bytes, size_t index) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 4 * index;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Low byte first on any host: 0x11223344 is appended as 44 33 22 11. It must stay the inverse of
// wordAt.
void wordAppend(std::string& out, uint32_t w) {
    const char bytes[4] = {static_cast<char>(w), static_cast<char>(w >> 8), static_cast<char>(w >> 16),
                           static_cast<char>(w >> 24)};
    out.append(bytes, 4);
}

// Marsaglia's xorshift128, seeded from the file's seed and the key's constants.
class Keystream {
public:
    // The four state words are the seed itself and the seed XORed with each constant, so files
    // under one key but with different seeds start from different states.
    Keystream(const SourceKey& key, uint32_t seed)
        : x_(seed), y_(seed ^ key.constants[0]), z_(seed ^ key.constants[1]), w_(seed ^ key.constants[2]),
          a_(key.shifts[0]), b_(key.shifts[1]), c_(key.shifts[2]) {}

    // The oldest word is mixed into t before the other three move down one place. The last step
    // still needs the old w_, which z_ has just copied, so the order of the lines matters.
    uint32_t next() {
        uint32_t t = x_ ^ (x_ << a_);
        x_ = y_;
        y_ = z_;
        z_ = w_;
        w_ = w_ ^ (w_ >> b_) ^ t ^ (t >> c_);
        return w_;
    }

private:
    uint32_t x_, y_, z_, w_;
    const uint32_t a_, b_, c_;
};

// The header checks of an encrypted file; returns the plain length.
uint64_t headerCheck(const std::string& content, const std::string& sourceName) {
    size_t words = content.size() / 4;
    // Recognition needs only 8 bytes, so a file of 8 to 16 bytes gets this far and is refused
    // here, before words 2 to 4 are read.
    syntaxAssert(words >= 5, msgEncryptedShortHeader, sourceName.c_str());
    uint32_t version = wordAt(content, 1);
    syntaxAssert(version == encryptedVersion, msgEncryptedVersion, sourceName.c_str(), version);
    uint64_t length = static_cast<uint64_t>(wordAt(content, 2)) | static_cast<uint64_t>(wordAt(content, 3)) << 32;
    uint64_t data = 4 * static_cast<uint64_t>(words - 5);
    // Seven words leave 8 data bytes, so a stored length of up to 24 passes. The second bound also
    // limits what decryptSourceWithKey reserves.
    syntaxAssert(length <= data + encryptedLengthPad && length <= sourceTextLimit, msgEncryptedLength,
                 sourceName.c_str(), static_cast<unsigned long long>(length), static_cast<unsigned long long>(data));
    return length;
}

uint32_t randomSeed() {
    const char* device = "/dev/urandom";
    int fd = ::open(device, O_RDONLY | O_CLOEXEC);
    syntaxAssert(fd >= 0, msgCanNotOpenFile, device);
    std::string bytes(4, '\0');
    ssize_t got;
    // Only a read interrupted by a signal is repeated; a short read falls through to the check
    // below, after the descriptor is closed.
    do
        got = ::read(fd, bytes.data(), 4);
    while (got < 0 && errno == EINTR);
    ::close(fd);
    syntaxAssert(got == 4, msgErrorReading, device);
    return wordAt(bytes, 0);
}

} // namespace

std::string sourceKeyPath() {
    if (sourceKeyDirectory.empty())
        return sourceKeyFileName;
    std::string path = sourceKeyDirectory;
    if (path.back() != '/')
        path += '/';
    return path + sourceKeyFileName;
}

SourceKey sourceKeyLoad(const std::string& sourceName) {
    std::string path = sourceKeyPath();
    std::string content;
    // The source name goes into the message because the user asked for that source, not for the
    // key file.
    syntaxAssert(fileReadWhole(path, content, path, keyFileLimit), msgKeyMissing, path.c_str(), sourceName.c_str());
    return sourceKeyParse(content, path);
}

SourceKey sourceKeyParse(const std::string& content, const std::string& keyPath) {
    uint64_t values[6] = {};
    bool given[6] = {};
    const char* file = keyPath.c_str();
    std::string_view rest(content);
    // Blank and comment lines are counted too, so the number in a message matches the line in an
    // editor.
    for (uint32_t lineNumber = 1; !rest.empty(); ++lineNumber) {
        size_t eol = rest.find('\n');
        std::string_view line = rest.substr(0, eol);
        // The last line may lack a newline; then everything left is consumed and the loop ends.
        rest.remove_prefix(eol == std::string_view::npos ? rest.size() : eol + 1);
        line = trimmed(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        size_t eq = line.find('=');
        syntaxAssert(eq != std::string_view::npos, msgKeyLine, file, lineNumber);
        std::string name(trimmed(line.substr(0, eq)));
        // The index found here also selects the rule below: 0 to 2 are constants, 3 to 5 are
        // shifts.
        size_t i = 0;
        while (i < 6 && name != keyNames[i])
            ++i;
        syntaxAssert(i < 6, msgKeyName, file, name.c_str());
        syntaxAssert(!given[i], msgKeyTwice, file, keyNames[i]);
        given[i] = true;
        bool number = numberParse(trimmed(line.substr(eq + 1)), values[i]);
        // The number flag is tested first, since values[i] means nothing after a failed parse. A
        // shift of 0 would XOR a word with itself and give zero, and a shift of 32 is undefined
        // for a 32-bit word.
        if (i < 3)
            syntaxAssert(number && values[i] <= 0xFFFFFFFFu, msgKeyConstant, file, keyNames[i]);
        else
            syntaxAssert(number && values[i] >= 1 && values[i] <= 31, msgKeyShift, file, keyNames[i]);
    }
    SourceKey key;
    // Absent names can be reported only after the whole text is read, because the lines may come
    // in any order.
    for (size_t i = 0; i < 6; ++i) {
        syntaxAssert(given[i], msgKeyAbsent, file, keyNames[i]);
        (i < 3 ? key.constants[i] : key.shifts[i - 3]) = static_cast<uint32_t>(values[i]);
    }
    return key;
}

bool isEncryptedSource(const std::string& content) {
    // The size test comes first so that wordAt has four bytes to read.
    return content.size() >= 8 && content.size() % 4 == 0 && wordAt(content, 0) == encryptedMagic;
}

std::string encryptSource(const std::string& plain, const std::string& sourceName) {
    SourceKey key = sourceKeyLoad(sourceName);
    return encryptSourceWithKey(plain, key, randomSeed());
}

std::string encryptSourceWithKey(const std::string& plain, const SourceKey& key, uint32_t seed) {
    uint64_t n = plain.size();
    std::string out;
    // The length is rounded up to whole words: 5 plain bytes need 20 + 8 = 28 bytes.
    out.reserve(encryptedHeaderBytes + (n + 3) / 4 * 4);
    wordAppend(out, encryptedMagic);
    wordAppend(out, encryptedVersion);
    wordAppend(out, static_cast<uint32_t>(n));
    wordAppend(out, static_cast<uint32_t>(n >> 32));
    wordAppend(out, seed);
    Keystream stream(key, seed);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(plain.data());
    for (uint64_t i = 0; i < n; i += 4) {
        uint32_t word = 0;
        // The last word may be partial; its missing high bytes stay zero before the XOR. For 5
        // bytes the second word holds just the fifth byte, in its low place.
        for (uint64_t b = 0; b < 4 && i + b < n; ++b)
            word |= static_cast<uint32_t>(p[i + b]) << (8 * b);
        wordAppend(out, word ^ stream.next());
    }
    return out;
}

std::string decryptSource(const std::string& content, const std::string& sourceName) {
    if (!isEncryptedSource(content))
        return content;
    // This check comes before the key is loaded; decryptSourceWithKey repeats it because it can be
    // called directly and needs the length.
    headerCheck(content, sourceName);
    return decryptSourceWithKey(content, sourceKeyLoad(sourceName), sourceName);
}

std::string decryptSourceWithKey(const std::string& content, const SourceKey& key, const std::string& sourceName) {
    if (!isEncryptedSource(content))
        return content;
    uint64_t n = headerCheck(content, sourceName);
    size_t words = content.size() / 4;
    Keystream stream(key, wordAt(content, 4));
    std::string plain;
    plain.reserve(n);
    for (size_t i = 5; i < words && plain.size() < n; ++i)
        wordAppend(plain, wordAt(content, i) ^ stream.next());
    // Cuts the padding of the last word or adds the missing bytes: with two data words, a length
    // of 5 cuts 8 bytes to 5, and a length of 10 adds two zeros.
    plain.resize(n, '\0');
    return plain;
}

void encryptSourceFile(const std::string& fileName) {
    std::string plain;
    syntaxAssert(fileReadWhole(fileName, plain, fileName), msgCanNotOpenFile, fileName.c_str());
    std::string encrypted = encryptSource(plain, fileName);
    std::string outName = fileName + ".e";
    // The output is opened only after encryption has succeeded, so a missing key does not truncate
    // an earlier output file.
    int fd = ::open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    syntaxAssert(fd >= 0, msgCanNotOpenEncryptOutput, fileName.c_str());
    size_t done = 0;
    bool ok = true;
    // A write may take only part of the data, so the loop goes on from done. A result of zero
    // counts as failure, which keeps the loop from spinning.
    while (ok && done < encrypted.size()) {
        ssize_t put = ::write(fd, encrypted.data() + done, encrypted.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        ok = put > 0;
        if (ok)
            done += static_cast<size_t>(put);
    }
    // The close stands on the left of the && so that it runs even after a failed write; an error
    // it reports also counts. The partial file is then removed before the error is raised.
    ok = (::close(fd) == 0) && ok;
    if (!ok)
        ::unlink(outName.c_str());
    syntaxAssert(ok, msgErrorWritingEncryptOutput, fileName.c_str());
}

} // namespace KwKesto
