// One executed G-code word: the address in lower case ("x", "g", "q1") and
// its programmed value. A block is the sequence of its words in source order.
#pragma once

#include <string>
#include <vector>

namespace KwKesto {

struct GWord {
    std::string address;
    double value = 0;
};

using GBlock = std::vector<GWord>;

} // namespace KwKesto
