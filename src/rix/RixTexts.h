// Texts of Rix states, transmission modes and error codes, and a text copy.
// The texts are constant and live as long as the program.
#pragma once

#include <cstdint>

namespace KwKesto {

// The state's name for 0..16; "INVALID" below 0 or above 19; null for 17..19.
const char* RixStateText(int32_t state);
const wchar_t* RixStateTextW(int32_t state);
// The mode's name ("" for 5..9); "NOTRANS" below 0 or above 31; null for 11..31.
const char* RixTransModeText(int32_t mode);
const wchar_t* RixTransModeTextW(int32_t mode);
// The text of a Rix error code, through its HRESULT form; "" for 0 and for
// codes without a text.
const char* RixErrorText(uint32_t code);
// The text of an HRESULT: the Rix codes 0x98110700 + k (k 0..58) and the
// common system values; "" for any other.
const char* RixHResultText(uint32_t value);
// A heap copy of a text that is present and not empty, else null; with
// emptyInsteadOfNull a copy of "" in place of null (also when the copy
// fails). Released with std::free.
char* RixStrDup(const char* text, uint8_t emptyInsteadOfNull);

} // namespace KwKesto
