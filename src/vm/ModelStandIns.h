// Stand-ins for the two program-model records the controller and the machine
// use (a variable's name and word offset, the shared area's size and
// layout) until the program model provides Variable and MemoryShared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KwKesto {

struct Variable {
    std::string name;
    uint64_t offset = 0;
};

struct MemoryShared {
    uint64_t size = 0;
    std::vector<Variable*> variables;
};

} // namespace KwKesto
