// The error with which the kernel link reports a Rix error code: answered
// to the kernel as the request's result.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace KwKesto {

class ExceptionRix : public std::exception {
public:
    ExceptionRix(uint32_t code, std::string text) : code(code), given(std::move(text)) {}
    // "RixError ", the code in lower-case hexadecimal, ": " and the text.
    const char* what() const noexcept override;

    uint32_t code;
    std::string given;

private:
    mutable std::string cached_;
};

// Throws ExceptionRix(code, text) unless the condition holds.
inline void rixAssert(bool condition, uint32_t code, const char* text = "") {
    if (!condition)
        throw ExceptionRix(code, text);
}

} // namespace KwKesto
