// The inverse of the transformations through the built zel: an inverse that
// lost its digits (an underflowing cofactor, a subnormal determinant) is
// refused at the block of the move that needs it, with and without the
// page; the axes that a block does not program keep their programmed
// values whatever the transformation, and a position mapped back after the
// transformation changed, or taken from the kernel, is the exact preimage
// of the machine point.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/Nc2Processes.h"
#include "peers/NcKernelPeer.h"
#include "peers/RouterPeer.h"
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

namespace {

const std::string stackA =
    "transrota(1, 1, 1, 45); transscalexyz(0.001, 1000, 0.001); transrota(1, 1, 1, 45); "
    "transscalexyz(1000, 1000, 0.001);";

// The frame as frameReport prints it, then "exact" when it is (x, y, z) to
// the bit.
std::string exactReport(const std::string& x, const std::string& y, const std::string& z) {
    return "{ VAR x, y, z, a, b, c : LREAL; END_VAR\n"
           "frameget(x => x, y => y, z => z, a => a, b => b, c => c);\n"
           "print('frame ', x, ' ', y, ' ', z, '$N');\n"
           "IF x = " + x + " AND y = " + y + " AND z = " + z + " THEN print('exact$N'); END_IF; }\n";
}

struct Nc2lResult {
    int exitCode = -1; // -1: stopped after 60 s
    std::string out;
    std::string err;
    std::vector<std::string> records; // the kernel's journal lines "REC ..."
};

// p.zel of dir through zel nif=nc2l against the kernel peer on a router of
// their own; kernelLines go to the kernel's control before the start.
Nc2lResult nc2lRun(const TempDir& dir, const std::vector<std::string>& kernelLines = {}) {
    Nc2lResult result;
    RouterProcess router({"--no-logger"});
    NcKernelProcess kernel(router.socketPath());
    if (!router.ready() || !kernel.ready()) {
        ADD_FAILURE() << "peers not ready";
        return result;
    }
    for (const std::string& line : kernelLines)
        EXPECT_EQ(kernel.command(line).rfind("OK", 0), 0u) << line;
    result.exitCode = nc2lFileRun(router.socketPath(), dir, "p.zel", result.out, result.err);
    result.records = kernel.journalLines("REC ");
    return result;
}

// x, y, z of the last geometry record.
std::vector<double> lastEnd(const std::vector<std::string>& records) {
    std::vector<double> end;
    for (const std::string& record : records)
        if (journalField(record, "type") == "2")
            end = {std::stod(journalField(record, "x")), std::stod(journalField(record, "y")),
                   std::stod(journalField(record, "z"))};
    return end;
}

} // namespace

// While the transformation stays as it was at the move, the axes that a
// block does not program keep their programmed values to the bit, and the
// machine point is that program point mapped forward, without a kernel,
// with the page and against the kernel. Before, every block mapped the
// machine position back with the composed matrix's adjugate inverse: under
// a rotation, scales of 0.001 and 1000, a rotation and uneven scales z read
// 118.881592 after five Y moves; a scale of 1e50 between two rotations made
// x and y -0.082948; scales 1e158 and 1e-158 under a rotation were refused
// with "Matrix can not be inverted" because the identity check's own terms
// overflowed. After the transformation changes the machine point is mapped
// back exactly through the transformation's elements (z 1304668.659645,
// where the adjugate gave 1304668.401906), and where those leave the range
// although the whole map does not (scales 1e-300 and 2e300), through the
// composed matrix.
TEST(TransformInverse, UnprogrammedAxesKeepTheirProgrammedValues) {
    const struct {
        std::string program;
        std::string out;
        std::vector<double> end; // the last record's machine point, when checked
    } cases[] = {
        {"{ " + stackA + " }\nG1 X1 Y0 Z1 F100\nG1 Y1\nG1 Y2\nG1 Y3\nG1 Y4\nG1 Y5\n" + exactReport("1.0", "5.0", "1.0") +
             "M30\n",
         "frame 1.000000 5.000000 1.000000\nexact\n", {}},
        {"{ " + stackA + " }\nG1 X1 Y1 Z0 F100\nG1 Z1\nG1 Z2\nG1 Z3\nG1 Z4\nG1 Z5\n" + exactReport("1.0", "1.0", "5.0") +
             "M30\n",
         "frame 1.000000 1.000000 5.000000\nexact\n",
         {-407099.294513647, 1054702.22669687, 663013.421646072}},
        {"{ transrota(0, 1, 1, 17); transscalexyz(1.0E50, 1.0, 1.0); transrotz(45); }\nG1 X1 Y1 Z0 F100\nG1 Z1\n" +
             exactReport("1.0", "1.0", "1.0") + "M30\n",
         "frame 1.000000 1.000000 1.000000\nexact\n", {}},
        {"{ transscalexyz(1, 1.0E158, 1.0E-158); transrotx(30); }\nG1 X1 Y2 Z3 F100\nG1 Z5\nG1 X4\n" +
             exactReport("4.0", "2.0", "5.0") + "M30\n",
         "frame 4.000000 2.000000 5.000000\nexact\n", {}},
        {"G1 X1 Y0 Z1 F100\n{ " + stackA + " }\nG1 Y1\n" + frameReport + "M30\n",
         "frame -0.009463 1.000000 1304668.659645\n", {}},
        {"G1 X1.0E10 F100\n{ transscale(1.0E-300); transscale(2.0E300); }\nG1 Y1\n" + frameReport + "M30\n",
         "frame 5000000000.000000 1.000000 0.000000\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        TempDir dir;
        fileWrite(dir.file("p.zel"), c.program);
        for (const char* nif : {"nif=null", "nif=html"}) {
            const ProcessResult r = zelRun({nif, "file=p.zel", "searchpath=./"}, dir.path());
            EXPECT_EQ(r.exitCode, 0) << nif << "\n" << r.err;
            EXPECT_EQ(r.out, c.out) << nif;
        }
        const Nc2lResult r = nc2lRun(dir);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        const std::vector<double> end = lastEnd(r.records);
        ASSERT_EQ(end.size(), 3u);
        for (size_t i = 0; i < c.end.size(); ++i)
            EXPECT_NEAR(end[i], c.end[i], 1e-9 * std::fabs(c.end[i])) << i;
    }
}

// The kernel's axis positions at the start are taken in the program's
// coordinates of the moment (no transformation yet); the first move after
// the transformation maps them back through its elements, as a change does.
TEST(TransformInverse, KernelAxesAreMappedBackExactly) {
    TempDir dir;
    fileWrite(dir.file("p.zel"), "{ " + stackA + " }\nG1 Y1 F100\n" + frameReport + "M30\n");
    const Nc2lResult r = nc2lRun(dir, {"axes 0 1 0 1 0 0 0 0 0"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "frame -0.009463 1.000000 1304668.659645\n");
}
