// COsString: a narrow string as one pointer to NUL-terminated characters
// behind a header (reference count, length, capacity), shared copy-on-write.
// Every empty string points to one static empty buffer that is never counted.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace KwKesto {

struct OsStringData {
    int32_t refs;     // sharing strings; negative: may not be shared
    int32_t length;   // characters in use
    int32_t capacity; // characters the buffer holds, without the terminator
    char* text() { return reinterpret_cast<char*>(this + 1); }
};

class COsString {
public:
    // Longest length or capacity.
    static constexpr int32_t maxLength = 0x7FFFFFFD;

    COsString();
    COsString(const char* text);
    COsString(const wchar_t* text);
    COsString(const char* text, int32_t count);
    COsString(const COsString& other);
    ~COsString();

    COsString& operator=(const char* text);
    COsString& operator=(const wchar_t* text);
    COsString& operator=(const COsString& other);
    COsString& operator=(char c);
    void Assign(const char* text);
    void Assign(const char* text, int32_t count);

    const char* c_str() const { return text_; }
    operator const char*() const { return text_; }
    int32_t GetLength() const { return data()->length; }
    bool IsEmpty() const { return data()->length == 0; }
    OsStringData* data() const { return reinterpret_cast<OsStringData*>(text_) - 1; }
    char operator[](int32_t index) const { return text_[index]; }
    char GetAt(int32_t index) const { return text_[index]; }

    int Compare(const char* text) const;
    int CompareNoCase(const char* text) const;
    int32_t Find(const char* text) const;
    int32_t Find(char c) const;
    int32_t ReverseFind(char c) const;

    COsString Left(int32_t count) const;
    COsString Right(int32_t count) const;
    COsString Mid(int32_t first, int32_t count) const;
    COsString Mid(int32_t first) const;
    // A new string of a + b.
    static COsString Concat(const char* a, int32_t aLength, const char* b, int32_t bLength);

    void Append(const char* text);
    void Append(char c);
    void Append(const COsString& other);
    void Append(const char* text, int32_t count);
    COsString& operator+=(const char* text) { Append(text); return *this; }
    COsString& operator+=(char c) { Append(c); return *this; }
    COsString& operator+=(const COsString& other) { Append(other); return *this; }

    int32_t Insert(int32_t index, char c);
    int32_t Insert(int32_t index, const char* text);
    int32_t Delete(int32_t index, int32_t count = 1);
    int32_t Replace(const char* oldText, const char* newText);
    int32_t Replace(char oldChar, char newChar);
    void MakeUpper();
    void MakeLower();

    void Empty();
    void Release();
    [[gnu::format(printf, 2, 3)]] void Format(const char* format, ...);
    void FormatV(const char* format, va_list args);

    char* GetBuffer(int32_t minimum);
    void ReleaseBuffer(int32_t length = -1);
    char* GetBufferSetLength(int32_t length);
    bool AllocBeforeWrite(int32_t length);
    bool AllocBuffer(int32_t length);
    void CopyBeforeWrite();

private:
    // A copy of [text, text + count) in a new buffer with `extra` more room.
    bool AllocCopy(COsString& into, int32_t count, int32_t index, int32_t extra) const;
    int32_t Insert(int32_t index, const char* text, int32_t count);
    static OsStringData* newData(int32_t capacity);
    static void releaseData(OsStringData* d);

    char* text_;
};

} // namespace KwKesto
