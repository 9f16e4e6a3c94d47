// Encrypted ZEL sources: 32-bit little-endian words (magic, version 1, the
// plain length as two words, a random seed), then the plain text as words,
// each XORed with a xorshift128 keystream. The key (three constants and three
// shift amounts) is not built in: it is read from a key file in the working
// directory whenever an encrypted source is read or written.
#pragma once

#include <cstdint>
#include <string>

namespace KwKesto {

inline constexpr uint32_t encryptedMagic = 0x115EEED2;
inline constexpr uint32_t encryptedVersion = 1;
inline constexpr uint32_t encryptedHeaderBytes = 20;
// A stored length may exceed the scrambled data by this much (the missing
// bytes read as zero); anything longer cannot be real and is refused.
inline constexpr uint64_t encryptedLengthPad = 16;

struct SourceKey {
    uint32_t constants[3];
    uint32_t shifts[3];
};

// The directory of the key file; start-up sets it to the working directory.
// Empty: the process's current directory.
extern std::string sourceKeyDirectory;
inline constexpr char sourceKeyFileName[] = "zelsource.key";

// sourceKeyDirectory joined with sourceKeyFileName.
std::string sourceKeyPath();
// Reads and checks the key file; sourceName is the encrypted source that
// needs it, named when there is no key file.
SourceKey sourceKeyLoad(const std::string& sourceName);
// Lines "name = value" for constant1..3 (0 to 0xFFFFFFFF) and shift1..3 (1 to
// 31), each exactly once; "#" starts a comment; numbers in decimal or 0x hex.
SourceKey sourceKeyParse(const std::string& content, const std::string& keyPath);

// At least 8 bytes, a multiple of 4 long, and the magic in the first word.
bool isEncryptedSource(const std::string& content);

// The encrypted file for the plain bytes, with a seed from /dev/urandom and
// the key file's key; sourceName names the source in errors.
std::string encryptSource(const std::string& plain, const std::string& sourceName);
std::string encryptSourceWithKey(const std::string& plain, const SourceKey& key, uint32_t seed);

// The plain bytes of an encrypted file; content that is not encrypted comes
// back unchanged. A recognised file with a short header, another version or
// a length its data cannot hold is refused naming sourceName; the header is
// checked before the key file is read.
std::string decryptSource(const std::string& content, const std::string& sourceName);
std::string decryptSourceWithKey(const std::string& content, const SourceKey& key, const std::string& sourceName);

// The option secEncrypt: writes the encrypted form of the file to the file
// name plus ".e".
void encryptSourceFile(const std::string& fileName);

} // namespace KwKesto
