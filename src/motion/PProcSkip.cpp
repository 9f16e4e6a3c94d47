// The chain's switch between a stage path and its bypass.
#include "motion/PProcSkip.h"

namespace KwKesto {

void PProcSkip::flushThrough() {
    flush();
    selected().flushThrough();
}

void PProcSkip::setSkip(uint8_t value) {
    if (skip == value)
        return;
    if (skip == 0)
        flushThrough();
    skip = value;
}

} // namespace KwKesto
