// COsString: copy-on-write buffers counted with the layer's atomics. A
// buffer is one allocation of header + capacity + 1; the shared empty buffer
// is static, has refs -1 and is never written.
#include "platform/OsString.h"

#include "platform/OsSync.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace KwKesto {

namespace {

struct EmptyString {
    OsStringData header;
    char text[4];
};
EmptyString emptyString = {{-1, 0, 0}, {0, 0, 0, 0}};

char* emptyText() {
    return emptyString.header.text();
}

bool isEmptyData(const OsStringData* d) {
    return d == &emptyString.header;
}

// Other strings sharing the buffer change the count at any time.
int32_t refsOf(OsStringData* d) {
    return std::atomic_ref<int32_t>(d->refs).load();
}

char upperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

OsStringData* COsString::newData(int32_t capacity) {
    if (capacity < 0 || capacity > maxLength)
        return nullptr;
    auto* d = static_cast<OsStringData*>(std::malloc(sizeof(OsStringData) + capacity + 1));
    if (!d)
        return nullptr;
    d->refs = 1;
    d->length = capacity;
    d->capacity = capacity;
    d->text()[0] = '\0';
    d->text()[capacity] = '\0';
    return d;
}

void COsString::releaseData(OsStringData* d) {
    if (!isEmptyData(d) && OsUserInterlockedDecrement(&d->refs) <= 0)
        std::free(d);
}

COsString::COsString() : text_(emptyText()) {}

COsString::COsString(const char* text) : text_(emptyText()) {
    Assign(text);
}

COsString::COsString(const wchar_t* text) : text_(emptyText()) {
    *this = text;
}

COsString::COsString(const char* text, int32_t count) : text_(emptyText()) {
    Assign(text, count);
}

COsString::COsString(const COsString& other) : text_(emptyText()) {
    *this = other;
}

COsString::~COsString() {
    releaseData(data());
}

COsString& COsString::operator=(const char* text) {
    Assign(text);
    return *this;
}

COsString& COsString::operator=(const wchar_t* text) {
    size_t length = text ? std::wcstombs(nullptr, text, 0) : 0;
    if (length == static_cast<size_t>(-1) || length == 0 || length > static_cast<size_t>(maxLength)) {
        Release();
        return *this;
    }
    if (AllocBeforeWrite(static_cast<int32_t>(length))) {
        std::wcstombs(text_, text, length + 1);
        data()->length = static_cast<int32_t>(length);
        text_[length] = '\0';
    }
    return *this;
}

COsString& COsString::operator=(const COsString& other) {
    if (text_ == other.text_)
        return *this;
    OsStringData* theirs = other.data();
    if (refsOf(theirs) < 0) {
        Assign(other.text_, theirs->length);
        return *this;
    }
    releaseData(data());
    OsUserInterlockedIncrement(&theirs->refs);
    text_ = other.text_;
    return *this;
}

COsString& COsString::operator=(char c) {
    Assign(&c, 1);
    return *this;
}

void COsString::Assign(const char* text) {
    Assign(text, text ? static_cast<int32_t>(std::strlen(text)) : 0);
}

void COsString::Assign(const char* text, int32_t count) {
    if (count <= 0) {
        Release();
        return;
    }
    if (!AllocBeforeWrite(count))
        return;
    std::memmove(text_, text, static_cast<size_t>(count));
    data()->length = count;
    text_[count] = '\0';
}

int COsString::Compare(const char* text) const {
    return std::strcmp(text_, text);
}

int COsString::CompareNoCase(const char* text) const {
    const char* a = text_;
    const char* b = text;
    for (;; ++a, ++b) {
        auto ca = static_cast<unsigned char>(upperAscii(*a));
        auto cb = static_cast<unsigned char>(upperAscii(*b));
        if (ca != cb || ca == 0)
            return ca < cb ? -1 : ca > cb ? 1 : 0;
    }
}

int32_t COsString::Find(const char* text) const {
    if (!text)
        return -1;
    const char* at = std::strstr(text_, text);
    return at ? static_cast<int32_t>(at - text_) : -1;
}

int32_t COsString::Find(char c) const {
    const char* at = std::strchr(text_, c);
    return at ? static_cast<int32_t>(at - text_) : -1;
}

int32_t COsString::ReverseFind(char c) const {
    const char* at = std::strrchr(text_, c);
    return at ? static_cast<int32_t>(at - text_) : -1;
}

bool COsString::AllocCopy(COsString& into, int32_t count, int32_t index, int32_t extra) const {
    int64_t total = static_cast<int64_t>(count) + extra;
    if (total > maxLength)
        return false;
    if (total <= 0) {
        into.Release();
        return true;
    }
    OsStringData* d = newData(static_cast<int32_t>(total));
    if (!d)
        return false;
    std::memcpy(d->text(), text_ + index, static_cast<size_t>(count));
    d->length = count;
    d->text()[count] = '\0';
    into.releaseData(into.data());
    into.text_ = d->text();
    return true;
}

COsString COsString::Left(int32_t count) const {
    return Mid(0, count);
}

COsString COsString::Right(int32_t count) const {
    if (count <= 0)
        return COsString();
    return Mid(count >= GetLength() ? 0 : GetLength() - count, count);
}

COsString COsString::Mid(int32_t first, int32_t count) const {
    int32_t length = GetLength();
    if (first < 0)
        first = 0;
    if (count < 0)
        count = 0;
    if (first > length)
        count = 0;
    else if (static_cast<int64_t>(first) + count > length)
        count = length - first;
    if (first == 0 && count == length)
        return *this;
    COsString piece;
    if (count > 0)
        AllocCopy(piece, count, first, 0);
    return piece;
}

COsString COsString::Mid(int32_t first) const {
    return Mid(first, GetLength() - (first < 0 ? 0 : first));
}

COsString COsString::Concat(const char* a, int32_t aLength, const char* b, int32_t bLength) {
    COsString joined;
    int64_t total = static_cast<int64_t>(aLength) + bLength;
    if (total <= 0 || total > maxLength)
        return joined;
    OsStringData* d = newData(static_cast<int32_t>(total));
    if (!d)
        return joined;
    std::memcpy(d->text(), a, static_cast<size_t>(aLength));
    std::memcpy(d->text() + aLength, b, static_cast<size_t>(bLength));
    joined.text_ = d->text();
    return joined;
}

void COsString::Append(const char* text) {
    if (text)
        Append(text, static_cast<int32_t>(std::strlen(text)));
}

void COsString::Append(char c) {
    Append(&c, 1);
}

void COsString::Append(const COsString& other) {
    Append(other.text_, other.GetLength());
}

void COsString::Append(const char* text, int32_t count) {
    if (count <= 0)
        return;
    OsStringData* d = data();
    int64_t total = static_cast<int64_t>(d->length) + count;
    if (total > maxLength)
        return;
    if (refsOf(d) > 1 || total > d->capacity) {
        COsString joined = Concat(text_, d->length, text, count);
        if (joined.IsEmpty())
            return;
        *this = joined;
        return;
    }
    std::memcpy(text_ + d->length, text, static_cast<size_t>(count));
    d->length = static_cast<int32_t>(total);
    text_[total] = '\0';
}

int32_t COsString::Insert(int32_t index, char c) {
    return Insert(index, &c, 1);
}

int32_t COsString::Insert(int32_t index, const char* text) {
    if (!text || !*text)
        return GetLength();
    size_t count = std::strlen(text);
    if (count > static_cast<size_t>(maxLength))
        return -1;
    return Insert(index, text, static_cast<int32_t>(count));
}

int32_t COsString::Insert(int32_t index, const char* text, int32_t count) {
    int32_t length = GetLength();
    int64_t total = static_cast<int64_t>(length) + count;
    if (total > maxLength)
        return -1;
    if (index < 0)
        index = 0;
    if (index > length)
        index = length;
    COsString joined;
    if (!AllocCopy(joined, length, 0, count))
        return -1;
    char* p = joined.text_;
    std::memmove(p + index + count, p + index, static_cast<size_t>(length - index));
    std::memcpy(p + index, text, static_cast<size_t>(count));
    joined.data()->length = static_cast<int32_t>(total);
    p[total] = '\0';
    *this = joined;
    return static_cast<int32_t>(total);
}

int32_t COsString::Delete(int32_t index, int32_t count) {
    int32_t length = GetLength();
    if (index < 0)
        index = 0;
    if (count >= 1 && index < length) {
        CopyBeforeWrite();
        if (count > length - index)
            count = length - index;
        std::memmove(text_ + index, text_ + index + count, static_cast<size_t>(length - index - count + 1));
        data()->length = length - count;
    }
    return length;
}

int32_t COsString::Replace(const char* oldText, const char* newText) {
    size_t oldLength = oldText ? std::strlen(oldText) : 0;
    if (oldLength == 0)
        return 0;
    size_t newLength = newText ? std::strlen(newText) : 0;
    const char* end = text_ + GetLength();
    // Occurrences within the whole length, past embedded NULs too.
    auto next = [&](const char* from) {
        return static_cast<const char*>(memmem(from, static_cast<size_t>(end - from), oldText, oldLength));
    };
    int32_t count = 0;
    for (const char* at = next(text_); at; at = next(at + oldLength))
        ++count;
    if (count == 0)
        return 0;
    int64_t total = GetLength() + (static_cast<int64_t>(newLength) - static_cast<int64_t>(oldLength)) * count;
    if (total > maxLength)
        return -1;
    COsString result;
    if (total > 0) {
        OsStringData* d = newData(static_cast<int32_t>(total));
        if (!d)
            return -1;
        char* out = d->text();
        const char* from = text_;
        for (const char* at = next(from); at; from = at + oldLength, at = next(from)) {
            std::memcpy(out, from, static_cast<size_t>(at - from));
            out += at - from;
            std::memcpy(out, newText, newLength);
            out += newLength;
        }
        std::memcpy(out, from, static_cast<size_t>(end - from));
        result.text_ = d->text();
    }
    *this = result;
    return count;
}

int32_t COsString::Replace(char oldChar, char newChar) {
    int32_t count = 0;
    if (oldChar == newChar)
        return 0;
    for (int32_t i = 0; i < GetLength(); ++i) {
        if (text_[i] != oldChar)
            continue;
        CopyBeforeWrite();
        text_[i] = newChar;
        ++count;
    }
    return count;
}

void COsString::MakeUpper() {
    CopyBeforeWrite();
    for (int32_t i = 0; i < GetLength(); ++i)
        text_[i] = upperAscii(text_[i]);
}

void COsString::MakeLower() {
    CopyBeforeWrite();
    for (int32_t i = 0; i < GetLength(); ++i)
        text_[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text_[i])));
}

void COsString::Empty() {
    OsStringData* d = data();
    if (isEmptyData(d))
        return;
    if (refsOf(d) < 0) {
        d->length = 0;
        text_[0] = '\0';
        return;
    }
    Release();
}

void COsString::Release() {
    releaseData(data());
    text_ = emptyText();
}

void COsString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void COsString::FormatV(const char* format, va_list args) {
    char* printed = nullptr;
    int length = vasprintf(&printed, format, args);
    if (length > 0)
        Assign(printed, length);
    if (length >= 0)
        std::free(printed);
}

char* COsString::GetBuffer(int32_t minimum) {
    if (minimum < 0 || minimum > maxLength)
        return nullptr;
    OsStringData* d = data();
    if (refsOf(d) > 1 || minimum > d->capacity) {
        int32_t length = d->length;
        COsString copy;
        if (!AllocCopy(copy, length, 0, (minimum > length ? minimum : length) - length))
            return nullptr;
        *this = copy;
    }
    return text_;
}

void COsString::ReleaseBuffer(int32_t length) {
    OsStringData* d = data();
    if (isEmptyData(d))
        return;
    CopyBeforeWrite();
    d = data();
    if (length < 0)
        length = static_cast<int32_t>(strnlen(text_, static_cast<size_t>(d->capacity)));
    if (length > d->capacity)
        length = d->capacity;
    d->length = length;
    text_[length] = '\0';
}

char* COsString::GetBufferSetLength(int32_t length) {
    char* buffer = GetBuffer(length);
    if (!buffer || isEmptyData(data()))
        return buffer;
    data()->length = length;
    buffer[length] = '\0';
    return buffer;
}

bool COsString::AllocBeforeWrite(int32_t length) {
    OsStringData* d = data();
    if (refsOf(d) > 1 || length > d->capacity) {
        Release();
        return AllocBuffer(length);
    }
    return true;
}

bool COsString::AllocBuffer(int32_t length) {
    if (length == 0) {
        text_ = emptyText();
        return true;
    }
    OsStringData* d = newData(length);
    if (!d)
        return false;
    text_ = d->text();
    return true;
}

void COsString::CopyBeforeWrite() {
    OsStringData* d = data();
    if (refsOf(d) > 1) {
        COsString copy;
        AllocCopy(copy, d->length, 0, 0);
        *this = copy;
    }
}

} // namespace KwKesto
