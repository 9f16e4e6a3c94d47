// A channel for the NC natives' tests: the motion tests' processor rig
// (compile front, processor, recording NC interface) plus a run that stops
// before the program's last instruction, so the processor's state can be
// read before the program end resets part of it.
#pragma once

#include <string>

#include "motion/ProcessorRig.h"

namespace KwKestoTest {

struct NcRig : ProcessorRig {
    // Compiles and runs all but the final halt; "" or the first error.
    std::string runOpen(const std::string& source) {
        try {
            load(source);
            while (machine.pcGet() + 1 < static_cast<int64_t>(machine.code().size()))
                machine.step();
        } catch (const ExceptionKesto& e) {
            return e.what();
        }
        return "";
    }
};

} // namespace KwKestoTest
