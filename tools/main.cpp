// The entry of the table generator that the build runs.
#include <iostream>

#include "LrTool.h"

int main(int argc, char** argv) {
    return KwKesto::lrToolRun(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
