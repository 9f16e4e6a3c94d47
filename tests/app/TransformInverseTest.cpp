// The inverse of the transformations through the built zel: an inverse that
// lost its digits (an underflowing cofactor, a subnormal determinant) is
// refused at the block of the move that needs it, with and without the
// page; transformations whose inverse inverts leave the axes that a block
// does not program where they are.
#include <gtest/gtest.h>

#include <string>

#include "support/ProcessRun.h"

using namespace KwKestoTest;

namespace {

const std::string frameReport = "{ VAR x, y, z, a, b, c : LREAL; END_VAR\n"
                                "frameget(x => x, y => y, z => z, a => a, b => b, c => c);\n"
                                "print('frame ', x, ' ', y, ' ', z, '$N'); }\n";

// The transformation, a move of all three axes, then five blocks that
// program Z alone, and the frame's position.
std::string zOnlyProgram(const std::string& transformation) {
    return "{ " + transformation + " }\nG1 X1 Y1 Z0 F100\nG1 Z1\nG1 Z2\nG1 Z3\nG1 Z4\nG1 Z5\n" + frameReport + "M30\n";
}

size_t movesLogged(const std::string& log) {
    size_t count = 0;
    for (size_t at = log.find("MOVE LINE"); at != std::string::npos; at = log.find("MOVE LINE", at + 1))
        ++count;
    return count;
}

} // namespace

// The machine's z went from 1e200 to 0 (the cofactor 1e-400 is 0), and x
// and y read 1.000067 after blocks that programmed Z alone (a determinant
// of 1e-320 keeps a few digits).
TEST(TransformInverse, AnInverseThatDoesNotInvertStopsTheRunAtTheMove) {
    const std::string programs[] = {
        "{ transscalexyz(1.0E-200, 1.0E-200, 1.0E200); }\nG1 X1 Y1 Z1 F100\nG1 X2\n" + frameReport + "M30\n",
        zOnlyProgram("transscalexyz(1.0E-160, 1.0E-160, 1.0);"),
    };
    TempDir dir;
    for (const std::string& program : programs) {
        fileWrite(dir.file("t.zel"), program);
        for (const char* nif : {"nif=null", "nif=html"}) {
            const ProcessResult r = zelRun({nif, "file=t.zel", "searchpath=./", "debugGProcessor"}, dir.path());
            EXPECT_EQ(r.exitCode, 1) << nif << "\n" << program;
            EXPECT_NE(r.err.find("[error] Stackmachine t.zel error (t.zel: 2.1-3.1: Matrix can not be inverted). "
                                 "Stopping controller."),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(movesLogged(r.err), 0u) << program;
            EXPECT_EQ(r.out, "") << program;
        }
    }
}

// Neighbours whose inverse keeps its digits, and a stack of a rotation, a
// scale of 1000, a translation and a mirror: the axes that the blocks do
// not program stay at 1.
TEST(TransformInverse, UnprogrammedAxesStayWhereTheyAre) {
    TempDir dir;
    for (const char* transformation :
         {"transscalexyz(1.0E-150, 1.0E-150, 1.0E150);", "transscalexyz(1.0E-155, 1.0E-155, 1.0E155);",
          "transrotz(30); transscale(1000); transtranslate(5, 6, 7); transscalexyz(-1, 1, 1);",
          "transscalexyz(0.001, 1000, 1); transrotx(45);"}) {
        fileWrite(dir.file("t.zel"), zOnlyProgram(transformation));
        const ProcessResult r = zelRun({"nif=null", "file=t.zel", "searchpath=./"}, dir.path());
        EXPECT_EQ(r.exitCode, 0) << transformation << "\n" << r.err;
        EXPECT_EQ(r.out, "frame 1.000000 1.000000 5.000000\n") << transformation;
    }
}
