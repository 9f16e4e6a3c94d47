// Rix texts. The state and mode names are those of the wire format's tables;
// the wide forms are built from them once.
#include "rix/RixTexts.h"

#include "rix/RixCommands.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace KwKesto {

namespace {

// Turns numeric states, transmission modes and error codes into constant text, and copies strings
// for callers. A state or mode is first mapped to a table index or to noText, and the narrow and
// wide lookups share that mapping, so both agree on which values have a name. Error codes are
// first made HRESULT values and then take the same lookup as these. An unnamed state or mode gives
// null, while an unknown error gives an empty string.
constexpr int32_t noText = -1;
constexpr int32_t lastNamedMode = RIXTRANS_CLIENT1REQ;

// There are two kinds of unnamed value: outside 0 to 19, such as -1 or 20, the state is shown as
// RIXSTATE_INVALID, while one above RIXSTATE_MAX but still within 19 has no text.
int32_t stateIndex(int32_t state) {
    if (state < 0 || state > 19)
        return RIXSTATE_INVALID;
    return state <= RIXSTATE_MAX ? state : noText;
}

int32_t modeIndex(int32_t mode) {
    if (mode < 0 || mode > 31)
        return RIXTRANS_NOTRANS;
    return mode <= lastNamedMode ? mode : noText;
}

// Converts char by char without decoding, which suits plain ASCII names only. The text must not be
// null.
std::wstring widen(const char* text) { return std::wstring(text, text + std::strlen(text)); }

// Calls name for each index from 0 to N - 1, so it must return a string for every one of them.
template <size_t N, class Name> std::array<std::wstring, N> wideNames(Name name) {
    std::array<std::wstring, N> wide;
    for (size_t i = 0; i < N; ++i)
        wide[i] = widen(name(i));
    return wide;
}

// There is no bounds check: the index must be noText or come from the mapping that belongs to this
// table.
const wchar_t* wideAt(const std::wstring* table, int32_t index) {
    return index == noText ? nullptr : table[index].c_str();
}

struct ErrorText {
    uint32_t code;
    const char* text;
};

// The library's codes 0x700 + k that have a text.
constexpr ErrorText errorTexts[] = {
    {RIXERR_GENERIC, "generic error"},
    {RIXERR_SRVNOTSUPP, "service is not supported by server"},
    {RIXERR_INVALIDGRP, "invalid indexGroup"},
    {RIXERR_INVALIDOFFSET, "invalid indexOffset"},
    {RIXERR_INVALIDACCESS, "reading/writing not permitted"},
    {RIXERR_INVALIDSIZE, "parameter size not correct"},
    {RIXERR_INVALIDDATA, "invalid/corrupt data"},
    {RIXERR_NOTREADY, "device is not in a ready state"},
    {RIXERR_BUSY, "device is busy"},
    {RIXERR_INVALIDCONTEXT, "invalid context (must be InWindows)"},
    {RIXERR_NOMEMORY, "out of memory"},
    {RIXERR_INVALIDPARM, "invalid parameter value(s)"},
    {RIXERR_NOTFOUND, "not found (files, ...)"},
    {RIXERR_SYNTAX, "syntax error in comand or file"},
    {RIXERR_INCOMPATIBLE, "objects do not match"},
    {RIXERR_EXISTS, "object already exists"},
    {RIXERR_SYMBOLNOTFOUND, "symbol not found"},
    {RIXERR_SYMBOLVERSIONINVALID, "symbol version invalid"},
    {RIXERR_INVALIDSTATE, "server is in invalid state"},
    {RIXERR_TRANSMODENOTSUPP, "RixTransMode not supported"},
    {RIXERR_NOTIFYHNDINVALID, "Notification handle is invalid"},
    {RIXERR_CLIENTUNKNOWN, "Notification client not registered"},
    {RIXERR_NOMOREHDLS, "no more notification handles"},
    {RIXERR_INVALIDWATCHSIZE, "size for watch to big"},
    {RIXERR_NOTINIT, "device not initialized"},
    {RIXERR_TIMEOUT, "device has a timeout"},
    {RIXERR_NOINTERFACE, "query interface failed"},
    {RIXERR_INVALIDINTERFACE, "wrong interface required"},
    {RIXERR_INVALIDCLSID, "class ID is invalid"},
    {RIXERR_INVALIDOBJID, "object ID is invalid"},
    {RIXERR_PENDING, "request is pending"},
    {RIXERR_ABORTED, "request is aborted"},
    {RIXERR_WARNING, "signal warning"},
    {RIXERR_INVALIDARRAYIDX, "invalid array index"},
    {RIXERR_SYMBOLNOTACTIVE, "symbol not active -> release handle and try again"},
    {RIXERR_ACCESSDENIED, "access denied"},
    {RIXERR_EXCEPTION, "exception in device specific code"},
    {RIXERR_INVALIDFUNCID, "function ID is invalid"},
    {RIXERR_OUTOFRANGE, "out of range"},
    {RIXERR_INVALIDALIGNMENT, "invalid alignment"},
    {RIXERR_WRONGPLATFORM, "wrong platform level"},
};

// HRESULT values of the system.
constexpr ErrorText systemTexts[] = {
    {0x80004001, "E_NOTIMPL: Not implemented"},
    {0x80004002, "E_NOINTERFACE: No such interface supported"},
    {0x80004003, "E_POINTER: Invalid pointer"},
    {0x80004004, "E_ABORT: Operation aborted"},
    {0x80004005, "E_FAIL: Unspecified error"},
    {0x8000FFFF, "E_UNEXPECTED: Catastrophic failure"},
    {0x80070005, "E_ACCESSDENIED: General access denied error"},
    {0x80070006, "E_HANDLE: Invalid handle"},
    {0x8007000E, "E_OUTOFMEMORY: Ran out of memory"},
    {0x80070057, "E_INVALIDARG: One or more arguments are invalid"},
};

constexpr uint32_t rixHresultFirst = rixHresult(RIXERR_GENERIC); // 0x98110700
// Width of the window of library codes, 0x98110700 to 0x9811073A. The text table has fewer entries
// than that, so some codes inside it yield an empty string.
constexpr uint32_t rixHresultCount = 59;

const char* find(const ErrorText* first, const ErrorText* last, uint32_t code) {
    for (const ErrorText* e = first; e != last; ++e)
        if (e->code == code)
            return e->text;
    return "";
}

} // namespace

const char* RixStateText(int32_t state) {
    const int32_t index = stateIndex(state);
    return index == noText ? nullptr : RixStateName(uint16_t(index));
}

const wchar_t* RixStateTextW(int32_t state) {
    // Built on the first call, which C++ makes thread-safe for a local static, and not changed
    // afterwards, so the returned pointers stay valid until program exit. The + 1 is there because
    // RIXSTATE_MAX is itself a valid index.
    static const auto wide = wideNames<RIXSTATE_MAX + 1>([](size_t i) { return RixStateName(uint16_t(i)); });
    return wideAt(wide.data(), stateIndex(state));
}

const char* RixTransModeText(int32_t mode) {
    const int32_t index = modeIndex(mode);
    return index == noText ? nullptr : RixTransModeName(uint32_t(index));
}

const wchar_t* RixTransModeTextW(int32_t mode) {
    static const auto wide = wideNames<lastNamedMode + 1>([](size_t i) { return RixTransModeName(uint32_t(i)); });
    return wideAt(wide.data(), modeIndex(mode));
}

const char* RixErrorText(uint32_t code) { return RixHResultText(rixHresult(code)); }

const char* RixHResultText(uint32_t value) {
    // Unsigned subtraction covers both bounds in one test, as a value below the first wraps to a
    // large number. 0x98110706 gives 6 and is looked up as RIXERR_GENERIC + 6; 0x80004005 wraps
    // past 59 and goes to the system texts.
    if (value - rixHresultFirst < rixHresultCount)
        return find(std::begin(errorTexts), std::end(errorTexts), value - rixHresultFirst + RIXERR_GENERIC);
    return find(std::begin(systemTexts), std::end(systemTexts), value);
}

// The copy comes from strdup, so the caller owns it and releases it with free. Null and empty text
// are treated alike. A failed copy also falls through to the last line, so the result can be empty
// or null even for non-empty text.
char* RixStrDup(const char* text, uint8_t emptyInsteadOfNull) {
    if (text != nullptr && text[0] != '\0') {
        if (char* copy = strdup(text))
            return copy;
    }
    return emptyInsteadOfNull != 0 ? strdup("") : nullptr;
}

} // namespace KwKesto
