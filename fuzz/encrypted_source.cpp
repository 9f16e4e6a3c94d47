// The encrypted-file reader over any bytes: recognition, header checks and
// decryption with a fixed key, and the key-file parser on the same bytes.
// A refusal is an answer; a crash or a sanitizer report is a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/ExceptionKesto.h"
#include "frontend/EncryptedSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const KwKesto::SourceKey key{{0x12345678u, 0x9ABCDEF0u, 0x0F1E2D3Cu}, {11, 19, 8}};
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        if (KwKesto::isEncryptedSource(bytes)) {
            const std::string plain = KwKesto::decryptSourceWithKey(bytes, key, "fuzz.zel.e");
            // What was read back encrypts to a file that reads back the same.
            if (KwKesto::decryptSourceWithKey(KwKesto::encryptSourceWithKey(plain, key, 7), key, "again") != plain)
                __builtin_trap();
        }
    } catch (const KwKesto::ExceptionKesto&) {
    }
    try {
        KwKesto::sourceKeyParse(bytes, "fuzz.key");
    } catch (const KwKesto::ExceptionKesto&) {
    }
    return 0;
}
