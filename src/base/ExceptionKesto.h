// The interpreter's error family and the printf-style check helpers that
// raise it. Every error's text is the range text, ": " and the message.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "base/SourceRange.h"

namespace KwKesto {

class ExceptionKesto : public std::exception {
public:
    ExceptionKesto(const std::string& message, const SourceRange& location);
    ExceptionKesto(const ExceptionKesto&) = default;
    ~ExceptionKesto() override;

    const char* what() const noexcept override { return text_.c_str(); }
    virtual std::unique_ptr<ExceptionKesto> clone() const = 0;

    void setLocation(const SourceRange& location);
    void setLocationIfUnset(const SourceRange& location);

    const SourceRange& location() const { return location_; }
    const std::string& message() const { return message_; }
    const std::string& text() const { return text_; }

private:
    SourceRange location_;
    std::string message_;
    std::string text_;
};

#define KESTO_EXCEPTION_KIND(Name)                                                        \
    class Name : public ExceptionKesto {                                                  \
    public:                                                                               \
        Name(const std::string& message, const SourceRange& location = SourceRange())     \
            : ExceptionKesto(message, location) {}                                        \
        std::unique_ptr<ExceptionKesto> clone() const override {                          \
            return std::make_unique<Name>(message(), location());                         \
        }                                                                                 \
    };
KESTO_EXCEPTION_KIND(ExceptionSyntax)
KESTO_EXCEPTION_KIND(ExceptionSemantic)
KESTO_EXCEPTION_KIND(ExceptionRuntime)
#undef KESTO_EXCEPTION_KIND

// The helpers return at once when the condition is nonzero. Otherwise the
// formatting ones format into a 1024-byte buffer of their own (one per
// thread; longer text is cut to 1023 characters) and throw.
[[noreturn]] void throwSyntaxError(const std::string& message, const SourceRange& location);
[[gnu::format(printf, 3, 4)]] int syntaxAssertAt(const SourceRange& location, int32_t condition, const char* format, ...);
[[gnu::format(printf, 2, 3)]] void syntaxAssert(int32_t condition, const char* format, ...);
[[gnu::format(printf, 2, 3)]] void semanticAssert(int32_t condition, const char* format, ...);
[[gnu::format(printf, 2, 3)]] void runtimeAssert(int32_t condition, const char* format, ...);
// Logs a warning instead of throwing.
[[gnu::format(printf, 2, 3)]] void warnUnless(int32_t condition, const char* format, ...);

} // namespace KwKesto
