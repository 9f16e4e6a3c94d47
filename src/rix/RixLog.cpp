// Log records: packing the arguments of a printf-style call by scanning its
// format. The format is only scanned for its conversions; no text is formatted
// here, and an argument is read with the type its conversion names.
#include "rix/RixLog.h"

#include "rix/RixErrors.h"

#include <bit>
#include <cstring>
#include <initializer_list>

namespace KwKesto {

// Turns the arguments of a log call into a record: a head, the packed values, and a signature
// string naming the kind of each signed value. scanFormat lists the conversions of a format,
// packArgs fetches one argument per item and adds it to the record, and the finished record goes
// to LogOutput. A bad format or a value that does not fit ends the call before that. The signature
// names the stored type, not the conversion: %u and %x arguments are both signed %d.
static_assert(std::endian::native == std::endian::little, "records hold values in the machine's byte order");

namespace {

constexpr uint32_t MAX_ITEMS = 17;
constexpr size_t MAX_FORMAT = 256;   // longer: 1803
constexpr size_t MAX_PRINTF_FORMAT = 253; // LogPrintf stores the format; 254..256: 1802

// One conversion: its item letter ("L" for a 64-bit integer) and whether an
// "l" asks for a long argument.
struct Item {
    // A '*' here stands for the int argument that gives a width or precision.
    char letter;
    bool isLong;
};

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The item letters of a format, at most MAX_ITEMS: 0 or 1803.
uint32_t scanFormat(const char* p, Item* items, uint32_t& count) {
    // Stops without an error at 17 items, so later conversions are neither checked nor packed. The
    // loop and the '*' branch both test count, which keeps each store inside items.
    count = 0;
    while (*p != '\0' && count < MAX_ITEMS) {
        if (*p++ != '%')
            continue;
        bool literal = false;
        for (; !isLetter(*p); ++p) { // flags, width and precision
            if (*p == '\0' || *p == ',')
                return RIXERR_INVALIDPARM;
            if (*p == '%') {
                literal = true;
                ++p;
                break;
            }
            if (*p == '*') {
                items[count++] = {'*', false};
                // The conversion this '*' belongs to is then dropped too.
                if (count == MAX_ITEMS)
                    return RIXERR_NOERROR;
            }
        }
        if (literal)
            continue;
        bool isLong = false;
        bool is64 = false;
        // "%llu" becomes an L item and "%lu" a long u, while "%lld" ends with 1803, because only
        // i, u, x and X take ll.
        if (*p == 'l') {
            ++p;
            is64 = *p == 'l';
            isLong = !is64;
            if (is64)
                ++p;
        }
        // After a format ending in "%l" this takes the NUL and p moves past it; the default case
        // returns before p is read again.
        char c = *p++;
        switch (c) {
        case 'd': case 'c': case 'o': case 'e': case 'E': case 'f': case 'g': case 'G':
        case 'a': case 's': case 'p': case 'P': case 'q': case 'Q': case '*':
            if (is64)
                return RIXERR_INVALIDPARM;
            items[count++] = {c, isLong};
            break;
        case 'i': case 'u': case 'x': case 'X':
            items[count++] = {is64 ? 'L' : c, isLong};
            break;
        default: // another letter, or the end of the format
            return RIXERR_INVALIDPARM;
        }
    }
    return RIXERR_NOERROR;
}

// One argument per item: 0, 1802 or 1803.
uint32_t packArgs(RixLogRecord& record, const Item* items, uint32_t count, va_list* args) {
    // Arguments must be fetched in the format's order and with their promoted types; a wrong type
    // in va_arg is undefined behaviour.
    for (uint32_t i = 0; i < count; ++i) {
        bool fits = false;
        switch (items[i].letter) {
        case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
            if (items[i].isLong) {
                // Only the low 32 bits are kept: where long has 64 bits, 0x100000005 is stored as
                // 5.
                fits = record.AddU32(static_cast<uint32_t>(va_arg(*args, long)));
                break;
            }
            [[fallthrough]];
        // A char arrives promoted to int, so %c takes 4 bytes and is signed %d, unlike AddChar.
        case '*': case 'c':
            fits = record.AddU32(static_cast<uint32_t>(va_arg(*args, int)));
            break;
        case 'e': case 'E': case 'f': case 'g': case 'G':
            fits = record.AddF64(va_arg(*args, double));
            break;
        case 'L':
            fits = record.AddU64(va_arg(*args, unsigned long long));
            break;
        case 'p': case 'P':
            fits = record.AddU64(reinterpret_cast<uintptr_t>(va_arg(*args, void*)));
            break;
        // Stored as a count byte of 8 and the 8 value bytes, 9 in all.
        case 'q': case 'Q': {
            uint64_t value = va_arg(*args, unsigned long long);
            fits = record.AddBytes(&value, sizeof value);
            break;
        }
        // Here %a reads a text pointer, not the double that standard printf expects.
        case 'a': case 's':
            fits = record.AddString(va_arg(*args, const char*)); // a null text does not fit
            break;
        default:
            return RIXERR_INVALIDPARM;
        }
        if (!fits)
            return RIXERR_NOMEMORY;
    }
    return RIXERR_NOERROR;
}

// Scans the format first, so a bad one leaves the record as it was; a failure while packing leaves
// the values already added.
uint32_t scanAndPack(RixLogRecord& record, const char* format, va_list args) {
    Item items[MAX_ITEMS];
    uint32_t count = 0;
    if (uint32_t error = scanFormat(format, items, count))
        return error;
    // va_list may be an array type, which decays to a pointer as a parameter, so &args could have
    // the wrong type. The local copy avoids that.
    va_list copy;
    va_copy(copy, args);
    uint32_t error = packArgs(record, items, count, &copy);
    va_end(copy);
    return error;
}

} // namespace

void RixLogRecord::Clear(uint32_t type, uint32_t id) {
    std::memset(bytes_, 0, sizeof bytes_);
    std::memset(signature_, 0, sizeof signature_);
    pos_ = 0;
    sigLen_ = 0;
    PutHead32(OFFSET_TYPE, type);
    PutHead32(OFFSET_ID, id);
}

void RixLogRecord::PutHead32(uint32_t offset, uint32_t value) { std::memcpy(bytes_ + offset, &value, sizeof value); }

// Checks no room itself: callers must ask Fits first. The head's length is renewed each time, so
// it matches the data after every call.
void RixLogRecord::Put(const void* data, uint32_t count) {
    if (count != 0)
        std::memcpy(bytes_ + HEAD_SIZE + pos_, data, count);
    pos_ += count;
    PutHead32(OFFSET_LENGTH, pos_);
}

// Overwrites the previous NUL: AddU32 and then AddF64 give "%d%f". sigLen_ does not count the NUL.
void RixLogRecord::Sign(char letter) {
    signature_[sigLen_++] = '%';
    signature_[sigLen_++] = letter;
    signature_[sigLen_] = '\0';
}

bool RixLogRecord::AddU32(uint32_t value) {
    if (!Fits(sizeof value) || !SignatureFits(2))
        return false;
    Put(&value, sizeof value);
    Sign('d');
    return true;
}

// 64-bit integers and pointers share the letter p, so the signature does not tell them apart.
bool RixLogRecord::AddU64(uint64_t value) {
    if (!Fits(sizeof value) || !SignatureFits(4))
        return false;
    Put(&value, sizeof value);
    Sign('p');
    return true;
}

bool RixLogRecord::AddF64(double value) {
    if (!Fits(sizeof value) || !SignatureFits(2))
        return false;
    Put(&value, sizeof value);
    Sign('f');
    return true;
}

bool RixLogRecord::AddString(const char* text) {
    if (text == nullptr)
        return false;
    // The bound stops the scan at DATA_SIZE when the text has no NUL. "abc" takes 4 bytes with its
    // NUL.
    size_t length = strnlen(text, DATA_SIZE);
    if (!Fits(uint64_t{length} + 1) || !SignatureFits(2))
        return false;
    Put(text, static_cast<uint32_t>(length) + 1); // the NUL lies within the scanned bytes
    Sign('s');
    return true;
}

bool RixLogRecord::AddBytes(const void* data, uint32_t count) {
    // The count is stored in one byte, hence the limit of 255. Null is accepted for an empty
    // block.
    if (count > 255 || (data == nullptr && count != 0) || !Fits(uint64_t{count} + 1) || !SignatureFits(2))
        return false;
    uint8_t n = static_cast<uint8_t>(count);
    Put(&n, 1);
    Put(data, count);
    Sign('q');
    return true;
}

bool RixLogRecord::AddChar(char value) {
    if (!Fits(1) || !SignatureFits(2))
        return false;
    Put(&value, 1);
    Sign('c');
    return true;
}

// Like AddRawBytes, leaves the signature alone, so a reader must know by other means that these
// bytes are there.
bool RixLogRecord::AddRawPointer(const void* pointer) {
    uint64_t value = reinterpret_cast<uintptr_t>(pointer);
    if (!Fits(sizeof value))
        return false;
    Put(&value, sizeof value);
    return true;
}

bool RixLogRecord::AddRawBytes(const void* data, uint32_t count) {
    if ((data == nullptr && count != 0) || !Fits(count))
        return false;
    Put(data, count);
    return true;
}

void RixLogRecord::SetDeviceName(const char* name) {
    std::memset(bytes_ + OFFSET_NAME, 0, NAME_SIZE);
    if (name == nullptr)
        return;
    // Scanning one byte past NAME_SIZE tells a full name from a longer one. A full name is stored
    // without a NUL; a longer one is not cut but leaves the field zero.
    size_t length = strnlen(name, NAME_SIZE + 1);
    if (length <= NAME_SIZE)
        std::memcpy(bytes_ + OFFSET_NAME, name, length);
}

void RixLogRecord::SetTimeStamp(uint64_t fileTime) { std::memcpy(bytes_ + OFFSET_TIME, &fileTime, sizeof fileTime); }

uint32_t CRixLog::LogOutput(RixLogRecord&) { return RIXERR_SRVNOTSUPP; }

const char* CRixLog::GetDeviceName() { return "Unknown Device"; }

// The Log methods below do not call this, so a record they build reaches LogOutput with name and
// time still zero.
void CRixLog::StampRecord(RixLogRecord& record, uint64_t fileTime) {
    record.SetDeviceName(GetDeviceName());
    record.SetTimeStamp(fileTime);
}

uint32_t CRixLog::LogPrintf(uint32_t type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    uint32_t result = LogPrintfV(type, format, args);
    va_end(args);
    return result;
}

uint32_t CRixLog::LogPrintfV(uint32_t type, const char* format, va_list args) {
    RixLogRecord record;
    record.Clear(type & ~0x40u, 0);
    if (format == nullptr)
        return RIXERR_INVALIDPARM;
    size_t length = strnlen(format, MAX_FORMAT + 1);
    if (length > MAX_FORMAT)
        return RIXERR_INVALIDPARM;
    // The format is itself the first value: "x=%d" with 5 stores 5 text bytes and 4 value bytes,
    // signed "%s%d".
    if (length > MAX_PRINTF_FORMAT || !record.AddString(format))
        return RIXERR_NOMEMORY;
    if (uint32_t error = scanAndPack(record, format, args))
        return error;
    return LogOutput(record);
}

uint32_t CRixLog::LogMessage(uint32_t type, uint32_t id) {
    RixLogRecord record;
    record.Clear(type, id);
    return LogOutput(record);
}

uint32_t CRixLog::LogIdArgs(uint32_t type, uint32_t id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    uint32_t result = LogIdArgsV(type, id, format, args);
    va_end(args);
    return result;
}

// The format only gives the argument types and is not stored; the record carries the id and the
// values.
uint32_t CRixLog::LogIdArgsV(uint32_t type, uint32_t id, const char* format, va_list args) {
    RixLogRecord record;
    record.Clear(type, id);
    if (format == nullptr || strnlen(format, MAX_FORMAT + 1) > MAX_FORMAT)
        return RIXERR_INVALIDPARM;
    if (uint32_t error = scanAndPack(record, format, args))
        return error;
    return LogOutput(record);
}

uint32_t CRixLog::LogRecordArgs(RixLogRecord& record, uint32_t, uint32_t, const char* format, ...) {
    if (format == nullptr)
        return RIXERR_INVALIDPARM;
    // Packing into a copy leaves the caller's record unchanged on failure. On success the new
    // values follow those already there, even if LogOutput then fails. The two unnamed arguments
    // are ignored: the record keeps its own type and id.
    RixLogRecord packed = record;
    va_list args;
    va_start(args, format);
    uint32_t error = scanAndPack(packed, format, args);
    va_end(args);
    if (error)
        return error;
    record = packed;
    return LogOutput(record);
}

namespace {

// The member pointer add packs one value, which lets the U32 and F64 overloads share this code.
template <class T, class Add>
uint32_t logValues(CRixLog& log, uint32_t type, uint32_t id, std::initializer_list<T> values, Add add) {
    RixLogRecord record;
    record.Clear(type, id);
    for (T value : values)
        (record.*add)(value); // at most three items: always fit
    return log.LogOutput(record);
}

} // namespace

uint32_t CRixLog::LogIdU32(uint32_t type, uint32_t id, uint32_t v1) {
    return logValues(*this, type, id, {v1}, &RixLogRecord::AddU32);
}
uint32_t CRixLog::LogIdU32(uint32_t type, uint32_t id, uint32_t v1, uint32_t v2) {
    return logValues(*this, type, id, {v1, v2}, &RixLogRecord::AddU32);
}
// Three values give 12 data bytes and the signature "%d%d%d".
uint32_t CRixLog::LogIdU32(uint32_t type, uint32_t id, uint32_t v1, uint32_t v2, uint32_t v3) {
    return logValues(*this, type, id, {v1, v2, v3}, &RixLogRecord::AddU32);
}
uint32_t CRixLog::LogIdF64(uint32_t type, uint32_t id, double v1) {
    return logValues(*this, type, id, {v1}, &RixLogRecord::AddF64);
}
uint32_t CRixLog::LogIdF64(uint32_t type, uint32_t id, double v1, double v2) {
    return logValues(*this, type, id, {v1, v2}, &RixLogRecord::AddF64);
}
uint32_t CRixLog::LogIdF64(uint32_t type, uint32_t id, double v1, double v2, double v3) {
    return logValues(*this, type, id, {v1, v2, v3}, &RixLogRecord::AddF64);
}

} // namespace KwKesto
