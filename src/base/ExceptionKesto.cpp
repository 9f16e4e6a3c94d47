// The diagnostics classes: the located message text, and the assert and
// throw helpers that format it.
#include "base/ExceptionKesto.h"

#include <cstdarg>
#include <cstdio>

#include "base/Log.h"

namespace KwKesto {

// Composes the text that what() returns and turns failed checks into throws. A helper whose
// condition is zero formats its message through formatInto and throws a kind whose constructor
// ends here, so the full text exists before anything is caught. Checks without a location start
// with an invalid range, which setLocationIfUnset can fill in later.
ExceptionKesto::ExceptionKesto(const std::string& message, const SourceRange& location) : message_(message) {
    setLocation(location);
}

ExceptionKesto::~ExceptionKesto() = default;

// Rebuilds the text from message_, so a second call replaces the range instead of adding another
// prefix. Pointers obtained earlier from what() may dangle afterwards.
void ExceptionKesto::setLocation(const SourceRange& location) {
    location_ = location;
    text_ = location_.toString();
    text_ += ": ";
    text_ += message_;
}

// The first valid range wins, so an outer handler cannot replace a more precise one.
void ExceptionKesto::setLocationIfUnset(const SourceRange& location) {
    if (!location_.valid)
        setLocation(location);
}

namespace {

// Each formatting helper has its own buffer; thread-local so that
// machines compiled or run on different threads cannot mix messages.
enum Buffer { bufSyntaxAt, bufSyntax, bufSemantic, bufRuntime, bufCount };
thread_local char buffers[bufCount][1024];

std::string formatInto(Buffer which, const char* format, va_list args) {
    char* buf = buffers[which];
    // The size comes from the array because buf is only a pointer.
    int n = vsnprintf(buf, sizeof buffers[0], format, args);
    if (n < 0)
        buf[0] = 0;
    return std::string(buf);
}

} // namespace

void throwSyntaxError(const std::string& message, const SourceRange& location) {
    throw ExceptionSyntax(message, location);
}

int syntaxAssertAt(const SourceRange& location, int32_t condition, const char* format, ...) {
    if (condition)
        return 0;
    va_list args;
    va_start(args, format);
    // Copied into a string first, so that va_end runs before the throw leaves the function.
    std::string message = formatInto(bufSyntaxAt, format, args);
    va_end(args);
    throw ExceptionSyntax(message, location);
}

// Errors raised by these carry the default range, so their text begins with "?: ".
#define KESTO_ASSERT_HELPER(fn, Kind, buffer)                        \
    void fn(int32_t condition, const char* format, ...) {            \
        if (condition)                                               \
            return;                                                  \
        va_list args;                                                \
        va_start(args, format);                                      \
        std::string message = formatInto(buffer, format, args);      \
        va_end(args);                                                \
        throw Kind(message);                                         \
    }
KESTO_ASSERT_HELPER(syntaxAssert, ExceptionSyntax, bufSyntax)
KESTO_ASSERT_HELPER(semanticAssert, ExceptionSemantic, bufSemantic)
KESTO_ASSERT_HELPER(runtimeAssert, ExceptionRuntime, bufRuntime)
#undef KESTO_ASSERT_HELPER

void warnUnless(int32_t condition, const char* format, ...) {
    if (condition)
        return;
    va_list args;
    va_start(args, format);
    Log::vprint(logWarning, format, args);
    va_end(args);
}

} // namespace KwKesto
