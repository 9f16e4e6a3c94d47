// Reading the path page a stand-alone run writes: its arrays of points and
// of their listing lines.
#pragma once

#include <string>
#include <vector>

namespace KwKestoTest {

// The entries of the page's array between open and close, one per point,
// without tabs and final comma.
inline std::vector<std::string> pageArray(const std::string& page, const std::string& open,
                                          const std::string& close) {
    std::vector<std::string> entries;
    size_t at = page.find(open);
    if (at == std::string::npos)
        return entries;
    const size_t end = page.find(close, at += open.size());
    while (at < end) {
        const size_t eol = page.find('\n', at);
        entries.push_back(page.substr(at + 2, eol - at - 3));
        at = eol + 1;
    }
    return entries;
}

// The points, "x,  y,  z", and their listing lines.
inline std::vector<std::string> pagePoints(const std::string& page) {
    return pageArray(page, "\tvertices = [\n", "\t]; /* VERTICES_END */");
}
inline std::vector<std::string> pageLines(const std::string& page) {
    return pageArray(page, "\tlineinfo = [\n", "\t];\n");
}

} // namespace KwKestoTest
