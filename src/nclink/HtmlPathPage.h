// The HTML path view: a page with a WebGL viewer of the sampled path beside
// the program's listing, self-contained (no script or image from outside).
#pragma once

#include <string>
#include <string_view>

namespace KwKesto {

// The page's fixed texts, in the order they are written: the head ends in
// the opening of the vertex array, the separator closes it and opens the
// line array, the tail closes that and ends in the opening of the code pane.
extern const std::string_view htmlPageHead;
extern const std::string_view htmlPageSeparator;
extern const std::string_view htmlPageTail;
extern const std::string_view htmlPageEnd;

// The listing of a display text: one element zelline_i per line i of the
// text; letters and digits as they are, blank and tab as &nbsp;, carriage
// returns dropped, every other byte as a numeric reference to its unsigned
// value.
void htmlListingAppend(std::string& out, std::string_view text);

// Writes the whole page to path, replacing a file of that name; false when
// the file can not be written.
bool htmlPathPageWrite(const std::string& path, std::string_view vertices, std::string_view lineinfo,
                       std::string_view listingText);

} // namespace KwKesto
