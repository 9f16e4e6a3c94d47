// Text that came from files, as messages and the log may show it: control
// bytes and bytes that are not valid UTF-8 are written as "\xHH", so a NUL
// never ends a message and no terminal control sequence from a file reaches
// standard error or the log.
#pragma once

#include <string>
#include <string_view>

namespace KwKesto {

// The text with every byte escaped that is a control character (C0, DEL and
// the C1 range in UTF-8) or not part of a valid UTF-8 sequence. TAB, LF and
// CR, which lay out source lines, stay as they are.
std::string escapedText(std::string_view text);

} // namespace KwKesto
