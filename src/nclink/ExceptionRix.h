// The error with which the kernel link reports a Rix error code: answered
// to the kernel as the request's result.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace KwKesto {

class ExceptionRix : public std::exception {
public:
    // The text is formed here, once: what() only hands it out.
    ExceptionRix(uint32_t code, std::string text);
    // "RixError ", the code in lower-case hexadecimal, ": " and the text.
    const char* what() const noexcept override { return text_.c_str(); }

    const uint32_t code;
    const std::string given;

private:
    const std::string text_;
};

// Throws ExceptionRix(code, text) unless the condition holds.
inline void rixAssert(bool condition, uint32_t code, const char* text = "") {
    if (!condition)
        throw ExceptionRix(code, text);
}

} // namespace KwKesto
