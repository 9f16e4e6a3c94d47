// Reads every byte a fuzz target was handed, so that the sanitizers see a
// read past a buffer even where the target itself looks at nothing.
#pragma once

#include <cstdint>

namespace KwKestoFuzz {

// Where results go that nothing else reads.
inline volatile uint32_t sink;

inline void touch(const uint8_t* data, uint32_t length) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i)
        sum += data[i];
    sink = sum;
}

} // namespace KwKestoFuzz
