// Binary log records and the log sink of Rix endpoints. A record is a 48-byte
// head followed by the printf format and its arguments in binary form; the
// logger on port 100 formats the text, the sender never does.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace KwKesto {

// One log record, built in local storage for each message. Head (little-endian):
// 0 u32 0, 4 u64 time stamp, 12 u64 0, 20 u32 data length, 24 u32 message
// type, 28 16 bytes device name, 44 u32 message id; then the data area.
class RixLogRecord {
public:
    static constexpr uint32_t HEAD_SIZE = 48;
    static constexpr uint32_t DATA_SIZE = 255;   // an item fits while it ends below this
    static constexpr uint32_t SIGNATURE_MAX = 32; // two characters per item
    static constexpr uint32_t NAME_SIZE = 16;
    // Offsets of the head's fields.
    static constexpr uint32_t OFFSET_TIME = 4;
    static constexpr uint32_t OFFSET_LENGTH = 20;
    static constexpr uint32_t OFFSET_TYPE = 24;
    static constexpr uint32_t OFFSET_NAME = 28;
    static constexpr uint32_t OFFSET_ID = 44;

    RixLogRecord() { Clear(); }

    void Clear(uint32_t type = 0, uint32_t id = 0);

    // Items with their signature entry; false when the data area or the
    // signature is full (nothing is then added).
    bool AddU32(uint32_t value);  // "%d", 4 bytes
    bool AddU64(uint64_t value);  // "%p", 8 bytes; needs four free signature characters
    bool AddF64(double value);    // "%f", 8 bytes
    bool AddString(const char* text);                // "%s", characters and NUL
    bool AddBytes(const void* data, uint32_t count); // "%q", u8 count (0..255) and the bytes
    bool AddChar(char value);     // "%c", 1 byte
    // Without a signature entry.
    bool AddRawPointer(const void* pointer); // 8 bytes
    bool AddRawBytes(const void* data, uint32_t count);

    // Up to 16 characters, NUL-padded; a longer or missing name leaves the field zero.
    void SetDeviceName(const char* name);
    void SetTimeStamp(uint64_t fileTime);

    uint32_t Size() const { return HEAD_SIZE + pos_ + 1; } // head, used data, one zero byte
    const uint8_t* Data() const { return bytes_; }
    const uint8_t* DataArea() const { return bytes_ + HEAD_SIZE; }
    uint32_t DataLength() const { return pos_; }
    const char* Signature() const { return signature_; }

private:
    bool Fits(uint64_t count) const { return pos_ + count < DATA_SIZE; }
    bool SignatureFits(uint32_t chars) const { return sigLen_ + chars <= SIGNATURE_MAX; }
    void Put(const void* data, uint32_t count);
    void Sign(char letter);
    void PutHead32(uint32_t offset, uint32_t value);

    uint8_t bytes_[HEAD_SIZE + DATA_SIZE];
    uint32_t pos_ = 0;
    uint32_t sigLen_ = 0;
    char signature_[SIGNATURE_MAX + 1];
};

// Log sink of a Rix endpoint: builds records and hands them to LogOutput,
// which the endpoint overrides to stamp and send them.
class CRixLog {
public:
    virtual ~CRixLog() = default;

    // Stamps (device name, time) and sends the record; 1793 when the endpoint
    // has no output.
    virtual uint32_t LogOutput(RixLogRecord& record);
    virtual const char* GetDeviceName();

    // Message type with bit 0x40 cleared, id 0, the format as first item and
    // one item per conversion. 0, 1802, 1803 or the result of LogOutput.
    // Arguments by conversion: "*", "c", "d", "i", "o", "u", "x", "X" an int
    // (a long with "l"); "e", "E", "f", "g", "G" a double; "i", "u", "x", "X"
    // with "ll" an unsigned long long; "p", "P" a pointer; "q", "Q" an
    // unsigned long long (sent as 8 counted bytes); "a", "s" a text.
    uint32_t LogPrintf(uint32_t type, const char* format, ...);
    uint32_t LogPrintfV(uint32_t type, const char* format, va_list args);

    uint32_t LogMessage(uint32_t type, uint32_t id);
    // The arguments packed by the format; the format itself is not stored.
    uint32_t LogIdArgs(uint32_t type, uint32_t id, const char* format, ...);
    uint32_t LogIdArgsV(uint32_t type, uint32_t id, const char* format, va_list args);
    // Packs the arguments behind what the record holds and outputs it; the two
    // words are ignored. The record is left unchanged when packing fails.
    uint32_t LogRecordArgs(RixLogRecord& record, uint32_t ignored1, uint32_t ignored2, const char* format, ...);
    uint32_t LogIdU32(uint32_t type, uint32_t id, uint32_t v1);
    uint32_t LogIdU32(uint32_t type, uint32_t id, uint32_t v1, uint32_t v2);
    uint32_t LogIdU32(uint32_t type, uint32_t id, uint32_t v1, uint32_t v2, uint32_t v3);
    uint32_t LogIdF64(uint32_t type, uint32_t id, double v1);
    uint32_t LogIdF64(uint32_t type, uint32_t id, double v1, double v2);
    uint32_t LogIdF64(uint32_t type, uint32_t id, double v1, double v2, double v3);

protected:
    // What an endpoint's LogOutput does before sending.
    void StampRecord(RixLogRecord& record, uint64_t fileTime);
};

} // namespace KwKesto
